/*
 * Builds a term with its compiled test, or compiles a temporary one for the call when a term has
 * none.
 */
#include <utility>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/predicate/TermTest.h"

namespace predicate {

Term Term::Make(std::string attribute, Op op, std::string value, bool quoted) {
    Term term;
    term.attribute = std::move(attribute);
    term.op = op;
    term.value = std::move(value);
    term.quoted = quoted;
    // Compiled from term.value, because the parameter has already been moved from.
    term.test = std::make_shared<const TermTest>(op, term.value);
    return term;
}

bool Term::Matches(const Value& value, Matching matching) const {
    if (test) {
        return test->Matches(value, matching);
    }
    return TermTest(op, this->value).Matches(value, matching);
}

}  // namespace predicate
