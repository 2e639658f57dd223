/*
 * Turns the form's rows into one predicate. MakePredicate passes each row in kPredicateOrder to
 * Append, which skips a row without a usable text or operator and joins the others. Clause finds
 * the operator's spelling by its label, folds the text into case classes and then writes it quoted
 * or bare. It prints no trace, so code that only compares clauses can call it as well.
 */
#include "query/PredicateBuilder.h"

#include <utility>

#include "diag/Trace.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Text.h"

namespace query {

namespace {

struct ClauseForm {
    std::string_view label;
    std::string_view prefix;
    std::string_view suffix;
    bool quoted;  // the prefix opens a quoted value and the suffix closes it
};

// Each suffix also closes the parenthesis that Clause opens, and the stars stand inside the
// quotes: "does not end" with b7 gives !='*[bB]7'). The year forms include the year itself:
// "before" with 1999 gives <=1999).
constexpr ClauseForm kClauses[] = {
    {"is", "='", "')", true},         {"is not", "!='", "')", true},
    {"contains", "='*", "*')", true}, {"does not contain", "!='*", "*')", true},
    {"starts", "='", "*')", true},    {"does not start", "!='", "*')", true},
    {"ends", "='*", "')", true},      {"does not end", "!='*", "')", true},
    {"before", "<=", ")", false},     {"after", ">=", ")", false},
};

const ClauseForm* ClauseOf(std::string_view label) {
    for (const ClauseForm& clause : kClauses) {
        if (clause.label == label) {
            return &clause;
        }
    }
    return nullptr;
}

void AppendEscaped(std::string* out, std::string_view value) {
    for (char c : value) {
        if (c == '\'' || c == '\\') {
            *out += '\\';
        }
        *out += c;
    }
}

}  // namespace

namespace {

std::string Folded(std::string_view value) {
    std::string folded;
    // A letter grows to four bytes, so this is the longest possible result; b7 becomes [bB]7.
    folded.reserve(value.size() * 4);
    for (char c : value) {
        const char lo = text::ToLower(c);
        const char up = text::ToUpper(c);
        if (lo != up) {
            folded += '[';
            folded += lo;
            folded += up;
            folded += ']';
        } else {
            folded += lo;
        }
    }
    return folded;
}

}  // namespace

void UnCase(std::string* value) {
    diag::trace::UnCase();
    *value = Folded(*value);
    diag::trace::NewString(*value);
}

std::string Clause(std::string_view attribute, std::string_view text, std::string_view label) {
    const ClauseForm* clause = ClauseOf(label);
    if (text.empty() || text == " " || clause == nullptr) {
        return {};
    }
    const std::string value = Folded(text);
    std::string out = "(";
    out += attribute;
    out += clause->prefix;
    if (clause->quoted) {
        AppendEscaped(&out, value);
    } else if (predicate::IsBareValue(value)) {
        out += value;
    } else {
        // A bare value that would end early or run into the next clause.
        out += '\'';
        AppendEscaped(&out, value);
        out += '\'';
    }
    out += clause->suffix;
    return out;
}

void Append(std::string* predicate, std::string_view attribute, std::string_view text,
            std::string_view label) {
    diag::trace::Append();
    // The same test as in Clause: if a row passed here that Clause refuses, "&&" would be joined
    // to nothing.
    if (text.empty() || text == " " || ClauseOf(label) == nullptr) {
        return;
    }
    // Clause folds without tracing, so the two lines UnCase would print are issued here, around
    // it.
    diag::trace::UnCase();
    const std::string clause = Clause(attribute, text, label);
    diag::trace::NewString(Folded(text));
    if (!predicate->empty()) {
        *predicate += "&&";
    }
    *predicate += clause;
}

std::string MakePredicate(const Form& form) {
    diag::trace::MakePredicate();
    std::string predicate;
    for (Row row : kPredicateOrder) {
        const RowInput& input = form[row];
        Append(&predicate, CriterionOf(row).attribute, input.text, input.label);
    }
    diag::trace::Predicate(predicate);
    return predicate;
}

}  // namespace query
