// The ASCII text helpers: which blanks each reader trims, and that no byte of UTF-8 changes.
#include "platform/support/Text.h"

#include <gtest/gtest.h>

namespace {

// Feeds the ASCII helpers fixed strings and all 256 byte values. Trim cuts from both ends only the
// blanks in the set it is handed, so the same text can give two results, and the case functions
// may change nothing outside A to Z and a to z.
TEST(TextTest, TrimsOnlyTheBlanksItIsGiven) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view blanks;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"all blanks of the C locale", " \t\n\r\f\vkey = v\v\f\r\n\t ", text::kBlanks, "key = v"},
        {"inner blanks stay", "a \t b", text::kBlanks, "a \t b"},
        {"only blanks", " \t\r\n", text::kBlanks, ""},
        {"empty", "", text::kBlanks, ""},
        {"a line keeps its form feed", "\f key\t\r", text::kLineBlanks, "\f key"},
        {"a line's newline is not cut", "\nvalue\r", text::kLineBlanks, "\nvalue"},
        {"no-break space is text", "\xC2\xA0x\xC2\xA0", text::kBlanks, "\xC2\xA0x\xC2\xA0"},
        {"a NUL is text", std::string_view("\0 ", 2), text::kBlanks, std::string_view("\0", 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::Trim(c.text, c.blanks), c.trimmed) << c.name;
    }
    // The counter is an int because a byte could never reach 256 and the loop would not end.
    // IsBlank must agree with kBlanks for every value.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = char(byte);
        EXPECT_EQ(text::IsBlank(c), text::kBlanks.find(c) != std::string_view::npos) << byte;
    }
}

TEST(TextTest, LowersAsciiLettersAndLeavesEveryOtherByte) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = char(byte);
        const bool upper = byte >= 'A' && byte <= 'Z';
        const bool lower = byte >= 'a' && byte <= 'z';
        // The two cases lie 32 apart in ASCII: 'A' is 65 and becomes 97, while '[' is 91, outside
        // both ranges, and stays.
        EXPECT_EQ(text::ToLower(c), upper ? char(byte + 32) : c) << byte;
        EXPECT_EQ(text::ToUpper(c), lower ? char(byte - 32) : c) << byte;
    }
    EXPECT_EQ(text::Lowered("Audio/X-MPEGURL \xC3\x89t\xC3\xA9"),
              "audio/x-mpegurl \xC3\x89t\xC3\xA9");
}

}  // namespace
