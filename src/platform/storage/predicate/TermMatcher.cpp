/*
 * Turns a term's value into the forms a test may need, then picks one by the kind of attribute it
 * meets. The constructor prepares the globs, the unescaped text and the number. Matches compares
 * numerically when both sides are numbers; otherwise it hands the string, or the number's decimal
 * digits, to MatchesText. From there = and != go through GlobMatches, and the ordering operators
 * through Compare.
 */
#include "platform/storage/predicate/TermMatcher.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/storage/predicate/Fold.h"
#include "platform/support/Text.h"

namespace predicate {

namespace {

template <typename T>
bool ReadWhole(std::string_view text, T* number) {
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, *number);
    // Text left over or a number out of range is a failure, so "12abc" is not read as 12.
    return error == std::errc() && ptr == end;
}

}  // namespace

std::string Unescape(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        text.push_back(value[i]);
    }
    return text;
}

TermMatcher::TermMatcher(Op op, std::string_view value) : op_(op), text_(Unescape(value)) {
    if (op == Op::Equal || op == Op::NotEqual) {
        // The glob needs the escapes: \* is a literal star there, a difference text_ has lost.
        glob_ = Glob(value);
        std::string folded;
        folds_ = FoldPattern(value, &folded);
        if (folds_) {
            folded_ = Glob(folded, true);
        }
    }
    std::string_view number = text::Trim(text_);
    // from_chars takes a minus sign but no plus.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    if (number.empty()) {
        return;
    }
    // Integers come first to stay exact; 9223372036854775808 overflows int64_t and is read as a
    // real. "inf" and "nan" parse as reals but are not finite, so they stay text.
    if (ReadWhole(number, &integer_)) {
        number_ = Number::Integer;
    } else if (ReadWhole(number, &real_) && std::isfinite(real_)) {
        number_ = Number::Real;
    }
}

// When a real attribute is NaN, only != holds.
template <typename T>
bool TermMatcher::Compare(T a, T b) const {
    switch (op_) {
        case Op::Equal:
            return a == b;
        case Op::NotEqual:
            return !(a == b);
        case Op::Less:
            return a < b;
        case Op::LessEqual:
            return a <= b;
        case Op::Greater:
            return a > b;
        case Op::GreaterEqual:
            return a >= b;
    }
    return false;
}

bool TermMatcher::GlobMatches(const Value& value, std::string_view text, Matching matching) const {
    // Trying the text as written first spares the folding when it already matches.
    if (glob_.Matches(text)) {
        return true;
    }
    if (matching == Matching::Exact || !folds_) {
        return false;
    }
    Value::Folded state =
        value.kind == Value::Kind::String ? value.foldedState : Value::Folded::Self;  // digits
    if (state == Value::Folded::Unknown) {
        if (IsAscii(text)) {
            state = Value::Folded::Self;
        } else {
            std::string folded;
            return Fold(text, &folded) && folded_.Matches(folded);
        }
    }
    switch (state) {
        case Value::Folded::Self:
            return folded_.Matches(text);
        case Value::Folded::Given:
            return folded_.Matches(value.folded);
        case Value::Folded::Script: {
            // Kept per thread so that its capacity is reused from one value to the next.
            thread_local std::string folded;
            return ApplyFoldScript(text, value.folded, &folded) && folded_.Matches(folded);
        }
        default:
            return false;
    }
}

bool TermMatcher::MatchesText(const Value& value, std::string_view text, Matching matching) const {
    switch (op_) {
        case Op::Equal:
            return GlobMatches(value, text, matching);
        case Op::NotEqual:
            return !GlobMatches(value, text, matching);
        default:
            // string_view compares bytes as unsigned.
            return Compare(text.compare(text_), 0);
    }
}

// A != term passes values that lack its text, so only = can require any.
bool TermMatcher::Required(std::string* asWritten, std::string* folded) const {
    if (op_ != Op::Equal) {
        return false;
    }
    *asWritten = glob_.Required();
    *folded = folds_ ? folded_.Required() : "";
    return true;
}

bool TermMatcher::Matches(const Value& value, Matching matching) const {
    // Room for the longest output: 20 characters for an int64_t, 24 for a double in shortest form.
    char digits[32];
    switch (value.kind) {
        case Value::Kind::String:
            return MatchesText(value, value.text, matching);
        case Value::Kind::Integer: {
            if (number_ == Number::Integer) {
                return Compare(value.integer, integer_);
            }
            if (number_ == Number::Real) {
                return Compare(static_cast<double>(value.integer), real_);
            }
            // The ordering operators compare these digits as bytes: 10 passes < '9a' because '1'
            // sorts before '9'.
            auto result = std::to_chars(digits, digits + sizeof digits, value.integer);
            return MatchesText(value,
                               std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
                               matching);
        }
        case Value::Kind::Real: {
            if (number_ == Number::Integer) {
                return Compare(value.real, static_cast<double>(integer_));
            }
            if (number_ == Number::Real) {
                return Compare(value.real, real_);
            }
            // Gives the shortest text that reads back as the same double, so 2.0 is matched as
            // "2".
            auto result = std::to_chars(digits, digits + sizeof digits, value.real);
            return MatchesText(value,
                               std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
                               matching);
        }
    }
    return false;
}

}  // namespace predicate
