/*
 * Puts a predicate into words by reading it backwards and checking the result forwards. WordsFor
 * takes clauses off the front one at a time: ReadClause splits the text, then Reading looks for a
 * row and operator that explain it and has Clause write it again for comparison. The first clause
 * that fails makes the whole predicate its own text, so no partly worded result is returned. The
 * readings are joined only after every clause has passed.
 */
#include "query/PredicateWords.h"

#include <optional>
#include <vector>

#include "query/CriterionTable.h"
#include "query/PredicateBuilder.h"

namespace query {
namespace {

// One clause as written: "(attribute op value)".
struct WrittenClause {
    // The views point into the predicate given to WordsFor; value is a copy because undoing the
    // escapes changes the bytes.
    std::string_view whole;
    std::string_view attribute;
    std::string_view op;
    std::string value;  // unquoted, its escapes undone
    bool quoted = false;
};

// Reads the clause at the front of `rest`, or nothing when none stands there.
std::optional<WrittenClause> ReadClause(std::string_view* rest) {
    // *rest moves on only when a whole clause was read; every failure leaves it where it was.
    const std::string_view text = *rest;
    if (text.empty() || text[0] != '(') {
        return std::nullopt;
    }
    WrittenClause clause;
    const size_t op = text.find_first_of("=!<>", 1);
    if (op == std::string_view::npos || op == 1) {
        return std::nullopt;
    }
    clause.attribute = text.substr(1, op - 1);
    // ">=", "<=" and "!=" take two bytes, while "=" is one even before another "=".
    const bool twoBytes = op + 1 < text.size() && text[op + 1] == '=' && text[op] != '=';
    clause.op = text.substr(op, twoBytes ? 2 : 1);
    size_t at = op + clause.op.size();
    if (at < text.size() && text[at] == '\'') {
        clause.quoted = true;
        for (++at; at < text.size() && text[at] != '\''; ++at) {
            // The backslash is dropped and the byte after it kept without being tested as the end,
            // so an escaped quote does not close the value: N\' gives N'.
            if (text[at] == '\\' && at + 1 < text.size()) {
                ++at;
            }
            clause.value += text[at];
        }
        if (at == text.size()) {
            return std::nullopt;
        }
        ++at;
    } else {
        const size_t end = text.find(')', at);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        clause.value = std::string(text.substr(at, end - at));
        at = end;
    }
    if (at >= text.size() || text[at] != ')') {
        return std::nullopt;
    }
    clause.whole = text.substr(0, at + 1);
    *rest = text.substr(at + 1);
    return clause;
}

// The typed text behind a folded value: "[bB]" back to "b"; every other byte as it is.
std::string Unfolded(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Only the lower-then-upper pair that Folded writes is undone; [Bb] or [ab] is copied as
        // it is and then fails the comparison in Reading.
        if (c == '[' && i + 3 < value.size() && value[i + 1] >= 'a' && value[i + 1] <= 'z' &&
            value[i + 2] == value[i + 1] - 'a' + 'A' && value[i + 3] == ']') {
            text += value[i + 1];
            i += 3;
        } else {
            text += c;
        }
    }
    return text;
}

struct Candidate {
    std::string_view label;
    std::string_view op;
    bool leadingStar;
    bool trailingStar;
};

// The most telling reading first: a value "*a*" is "contains a" rather than "is *a*".
constexpr Candidate kCandidates[] = {
    {"contains", "=", true, true}, {"does not contain", "!=", true, true},
    {"starts", "=", false, true},  {"does not start", "!=", false, true},
    {"ends", "=", true, false},    {"does not end", "!=", true, false},
    {"is", "=", false, false},     {"is not", "!=", false, false},
    {"after", ">=", false, false}, {"before", "<=", false, false},
};

struct Said {
    std::string_view label;  // the row's
    std::string_view op;     // the operator's label
    std::string text;
    bool year = false;
};

// The row and operator the builder would have made the clause from.
std::optional<Said> Reading(const WrittenClause& clause) {
    for (const Criterion& criterion : kCriteria) {
        if (clause.attribute != criterion.attribute) {
            continue;
        }
        const auto operators = Operators(criterion.operators);
        for (const Candidate& candidate : kCandidates) {
            if (candidate.op != clause.op) {
                continue;
            }
            // kCandidates serves both menus, so a label counts only if this row's menu has it:
            // ">=" is not read as "after" on a text row.
            bool offered = false;
            for (const char* label : operators) {
                offered = offered || candidate.label == label;
            }
            std::string_view value = clause.value;
            // One star cannot be both the leading and the trailing one. On a text row '*' is too
            // short for "contains", leaves "starts" and "ends" an empty text that Clause refuses,
            // and so is read as "is *".
            if (!offered || value.size() < size_t(candidate.leadingStar + candidate.trailingStar)) {
                continue;
            }
            if (candidate.leadingStar) {
                if (value.front() != '*') {
                    continue;
                }
                value.remove_prefix(1);
            }
            if (candidate.trailingStar) {
                if (value.empty() || value.back() != '*') {
                    continue;
                }
                value.remove_suffix(1);
            }
            std::string text = Unfolded(value);
            // The deciding test: the parsing above also accepts forms the builder does not write,
            // such as ='beat', where Clause would give [bB][eE][aA][tT].
            if (Clause(criterion.attribute, text, candidate.label) == clause.whole) {
                return Said{criterion.label, candidate.label, std::move(text),
                            criterion.operators == OperatorList::Year};
            }
        }
        return std::nullopt;  // one row is enough to ask: the rows of one attribute agree
    }
    return std::nullopt;
}

}  // namespace

PredicateWords WordsFor(std::string_view predicate) {
    PredicateWords own{std::string(predicate), false};
    std::vector<Said> said;
    std::string_view rest = predicate;
    while (!rest.empty()) {
        if (!said.empty()) {
            if (rest.substr(0, 2) != "&&") {
                return own;
            }
            rest.remove_prefix(2);
        }
        const std::optional<WrittenClause> clause = ReadClause(&rest);
        // Also reached after a trailing "&&", when rest is empty.
        if (!clause) {
            return own;
        }
        std::optional<Said> reading = Reading(*clause);
        if (!reading) {
            return own;
        }
        said.push_back(std::move(*reading));
    }
    if (said.empty()) {
        return own;
    }
    PredicateWords words{{}, true};
    for (size_t i = 0; i < said.size(); ++i) {
        if (!words.text.empty()) {
            words.text += ", ";
        }
        const Said& one = said[i];
        // Only an adjacent pair in this order becomes a range: after 1990, before 1999 gives
        // 1990–1999, and the extra ++i skips the clause used up. In the other order both are said
        // separately.
        if (one.year && one.op == "after" && i + 1 < said.size() && said[i + 1].year &&
            said[i + 1].op == "before") {
            words.text += std::string(one.label) + " " + one.text + "\u2013" + said[i + 1].text;
            ++i;
            continue;
        }
        words.text += std::string(one.label) + " " + std::string(one.op) + " " + one.text;
    }
    return words;
}

}  // namespace query
