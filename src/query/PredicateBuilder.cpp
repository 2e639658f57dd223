#include "query/PredicateBuilder.h"

#include <utility>

#include "diag/Trace.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Text.h"

namespace query {

namespace {

struct Clause {
    std::string_view label;
    std::string_view prefix;
    std::string_view suffix;
    bool quoted;  // the prefix opens a quoted value and the suffix closes it
};

constexpr Clause kClauses[] = {
    {"is", "='", "')", true},         {"is not", "!='", "')", true},
    {"contains", "='*", "*')", true}, {"does not contain", "!='*", "*')", true},
    {"starts", "='", "*')", true},    {"does not start", "!='", "*')", true},
    {"ends", "='*", "')", true},      {"does not end", "!='*", "')", true},
    {"before", "<=", ")", false},     {"after", ">=", ")", false},
};

const Clause* ClauseOf(std::string_view label) {
    for (const Clause& clause : kClauses) {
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

void UnCase(std::string* value) {
    diag::trace::UnCase();
    std::string folded;
    folded.reserve(value->size() * 4);
    for (char c : *value) {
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
    *value = std::move(folded);
    diag::trace::NewString(*value);
}

void Append(std::string* predicate, std::string_view attribute, std::string_view text,
            std::string_view label) {
    diag::trace::Append();
    const Clause* clause = ClauseOf(label);
    if (text.empty() || text == " " || clause == nullptr) {
        return;
    }
    std::string value(text);
    UnCase(&value);
    if (!predicate->empty()) {
        *predicate += "&&";
    }
    *predicate += '(';
    *predicate += attribute;
    *predicate += clause->prefix;
    if (clause->quoted) {
        AppendEscaped(predicate, value);
    } else if (predicate::IsBareValue(value)) {
        *predicate += value;
    } else {
        // A bare value that would end early or run into the next clause.
        *predicate += '\'';
        AppendEscaped(predicate, value);
        *predicate += '\'';
    }
    *predicate += clause->suffix;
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
