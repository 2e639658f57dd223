// Glob matching: the wildcards, classes and escapes, and that no pattern backtracks.
#include "platform/storage/predicate/Glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using predicate::Glob;

struct Case {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesTheTableOfCases) {
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "ab", false},
        {"*", "", true},
        {"*", "anything", true},
        {"***", "", true},
        {"a*", "a", true},
        {"a*", "abc", true},
        {"a*", "ba", false},
        {"*a", "ba", true},
        {"*a", "ab", false},
        {"*b*", "abc", true},
        {"*b*", "ac", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"a*a", "a", false},  // prefix and suffix may not share the byte
        {"a*a", "aa", true},
        {"?", "x", true},
        {"?", "", false},
        {"??", "x", false},
        {"a?c", "abc", true},
        {"*?", "", false},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[^a-c]", "d", true},
        {"[^a-c]", "b", false},
        {"[]a]", "]", true},
        {"[^]a]", "]", false},
        {"[a-]", "-", true},
        {"[z-a]", "m", false},  // a range written backwards holds nothing
        {"[", "[", true},       // a [ without its ] is a plain byte
        {"[ab", "[ab", true},
        {"[]", "[]", true},  // the ] is the class's first member, so it is unclosed
        {"[^]", "[^]", true},
        {"[\\]", "[]", true},   // an escaped ] closes nothing
        {"[[\\]]", "]", true},  // but is a member of the class the next ] closes
        {"[[\\]]", "[", true},
        {"[a-\\]", "[a-]", true},  // nor does one that ends a range
        {"x[[[[y]", "xy", true},   // one class, the [ after the first its members
        {"x[[[[y]", "x[", true},
        {"[[[[y", "[[[[y", true},
        {"*[bB][eE][aA][tT]*", "The Beatles", true},
        {"*[bB][eE][aA][tT]*", "BEAT", true},
        {"*[bB][eE][aA][tT]*", "bet", false},
        {"*[bB][eE][aA][tT]*", "bebeat", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"\\?", "x", false},
        {"\\[a]", "[a]", true},
        {"a\\\\b", "a\\b", true},
        {"don\\'t", "don't", true},
        {"[\\]]", "]", true},
        {"x\\", "x\\", true},  // a backslash at the end is itself
        {"*.[mM][pP]3", "song.MP3", true},
        {"*.[mM][pP]3", "song.mp4", false},
        {"*\xC3\xA9*", "caf\xC3\xA9", true},  // bytes of a multi-byte character
        {"[\xC3]*", "\xC3\xA9", true},
        {"*a*a*a*b", "aaaaaaaab", true},
        {"*[xy]z*", "ayz", true},  // a pair that is no case pair
        {"*[xy]z*", "azz", false},
        {"*[@`]*", "a`b", true},
        {"*?[bB]*", "b", false},
        {"*?[bB]*", "ab", true},
        {"*[tT]he*[eE]nd", "The End", true},
        {"*[tT]he*[eE]nd", "The Ends", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(Glob(c.pattern).Matches(c.text), c.matches);
    }
}

TEST(Glob, HandlesNulBytesAsBytes) {
    const std::string text("a\0b", 3);
    EXPECT_TRUE(Glob(std::string("a\0b", 3)).Matches(text));
    EXPECT_TRUE(Glob("a?b").Matches(text));
    EXPECT_FALSE(Glob("ab").Matches(text));
}

// Patterns that make a backtracking matcher take exponential or cubic time. With a
// timeout per test these fail by hanging rather than by an assertion.
TEST(Glob, AnswersPathologicalPatternsAtOnce) {
    const std::string longA(100000, 'a');
    std::string manyStars;
    for (int i = 0; i < 5000; ++i) {
        manyStars += "*a";
    }
    EXPECT_FALSE(Glob(manyStars + "*b*").Matches(longA));
    EXPECT_FALSE(Glob(manyStars + "b").Matches(longA));
    EXPECT_TRUE(Glob(manyStars + "*").Matches(longA));
    EXPECT_FALSE(Glob(std::string(10000, '*') + "b").Matches(longA));
    EXPECT_FALSE(Glob("*" + std::string(200, '?') + "b*").Matches(longA));
    // Each [ without its ] once read to the end of the pattern: quadratic in their count.
    EXPECT_TRUE(Glob(std::string(64000, '[')).Matches(std::string(64000, '[')));
    EXPECT_TRUE(Glob("*" + std::string(64000, '[') + "x]").Matches("[x"));
}

TEST(Glob, NamesTheLongestRunEveryMatchHolds) {
    const std::pair<const char*, const char*> cases[] = {
        {"*[bB][eE][aA][tT]*", "beat"},
        {"The *Beat?les*", "the "},
        {"*ab*[a-z]cdef*", "cdef"},
        {"*[xy]z*", "z"},
        {"[a-z]*?", ""},
        {"*", ""},
        {"a\\*b", "a*b"},
    };
    for (const auto& [pattern, required] : cases) {
        EXPECT_EQ(Glob(pattern).Required(), required) << pattern;
    }
}

}  // namespace
