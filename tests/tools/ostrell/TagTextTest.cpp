// The clean-up of tag texts and the reading of years and track numbers.
#include "ostrell/TagText.h"

#include <gtest/gtest.h>

namespace {

using ostrell::CleanText;
using ostrell::ParseTrack;
using ostrell::ParseYear;

// The expected value is an optional, so a text with nothing left must come back as no value and
// not as an empty string. A byte that belongs to no well-formed sequence turns into a U+FFFD of
// its own (EF BF BD): the surrogate ED A0 80 gives three of them, F4 90 80 80 gives four.
TEST(CleanText, MakesValidUtf8WithoutControls) {
    struct Case {
        const char* name;
        // A std::string because the "nul dropped" row holds five bytes with a NUL among them; a
        // plain C string would end at "ab".
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"plain", "Beatles", "Beatles"},
        {"accents kept", "Bj\xC3\xB6rk", "Bj\xC3\xB6rk"},
        {"four-byte kept", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"blanks trimmed", "  Abba \n", "Abba"},
        {"only blanks", " \t ", std::nullopt},
        {"empty", "", std::nullopt},
        {"nul dropped", std::string("ab\0cd", 5), "abcd"},
        {"controls dropped, newline kept",
         "a\x01\x1B"
         "b\nc\x7F",
         "ab\nc"},
        {"lone continuation",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence", "a\xC3", "a\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"latin-1 byte", "Bj\xF6rk", "Bj\xEF\xBF\xBDrk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanText(c.in), c.out) << c.name;
    }
}

// Digits count up to the first other character, so "1e3" is 1 and not 1000. A leading blank is
// skipped but a minus sign is not, and zero or a five-digit number gives no year.
TEST(ParseYear, TakesTheLeadingYearOfADate) {
    const std::pair<const char*, std::optional<int32>> cases[] = {
        {"1999", 1999},          {"1999-05-01", 1999}, {"2001/02", 2001},
        {" 1987", 1987},         {"0999", 999},        {"abc", std::nullopt},
        {"99999", std::nullopt}, {"0", std::nullopt},  {"", std::nullopt},
        {"-1999", std::nullopt}, {"1e3", 1},           {"2147483648", std::nullopt},
    };
    for (const auto& [text, year] : cases) {
        EXPECT_EQ(ParseYear(text), year) << text;
    }
}

// The pair around 2147483647 pins the upper edge: the largest int32 is still a track, one more
// gives no value instead of wrapping round.
TEST(ParseTrack, TakesTheNumberBeforeTheTotal) {
    const std::pair<const char*, std::optional<int32>> cases[] = {
        {"7", 7},
        {"07/12", 7},
        {"0", std::nullopt},
        {"x", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"99999999999999", std::nullopt},
    };
    for (const auto& [text, track] : cases) {
        EXPECT_EQ(ParseTrack(text), track) << text;
    }
}

}  // namespace
