// The compiled matcher of one term: the glob of = and != and the caseless glob of its folded
// pattern, the unescaped text of the ordering operators, and the number the value stands
// for, if it is one. Immutable once built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/storage/predicate/Glob.h"
#include "platform/storage/predicate/Predicate.h"

namespace predicate {

class TermMatcher {
public:
    // `value` as written, escapes kept.
    TermMatcher(Op op, std::string_view value);

    bool Matches(const Value& value, Matching matching) const;

    // For a term of = or ==: the text that a string value holds (its ASCII letters read in
    // lower case) wherever it matches as written, and the text its folded form holds wherever
    // it matches folded (KeyScanner's keys). Either is "" when there is none; false for
    // another operator.
    bool Required(std::string* asWritten, std::string* folded) const;

    // Whether the folded pattern matches the text's folded form: an ASCII text as it is, or
    // the folded form of another. False when the pattern has no folded form.
    bool FoldedMatches(std::string_view folded) const { return folds_ && folded_.Matches(folded); }

private:
    enum class Number : uint8_t { None, Integer, Real };

    bool GlobMatches(const Value& value, std::string_view text, Matching matching) const;
    bool MatchesText(const Value& value, std::string_view text, Matching matching) const;
    template <typename T>
    bool Compare(T a, T b) const;

    Op op_;
    Glob glob_;    // = and !=
    Glob folded_;  // = and != folded, when the value is valid UTF-8
    bool folds_ = false;
    std::string text_;  // the value without its escapes, for < <= > >=
    Number number_ = Number::None;
    int64_t integer_ = 0;
    double real_ = 0;
};

// The value without its escapes: each backslash gives way to the byte after it.
std::string Unescape(std::string_view value);

}  // namespace predicate
