/*
 * Compiles a term's value into a shared matcher once, then answers each test through it.
 */
#include <utility>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/predicate/TermMatcher.h"

namespace predicate {

Term Term::Make(std::string attribute, Op op, std::string value, bool quoted) {
    Term term;
    term.attribute = std::move(attribute);
    term.op = op;
    term.value = std::move(value);
    term.quoted = quoted;
    // Reads term.value because the parameter has already been moved from.
    term.matcher = std::make_shared<const TermMatcher>(op, term.value);
    return term;
}

bool Term::Matches(const Value& value, Matching matching) const {
    if (matcher) {
        return matcher->Matches(value, matching);
    }
    // The parameter hides the member, hence this->value.
    return TermMatcher(op, this->value).Matches(value, matching);
}

}  // namespace predicate
