// KeyScanner against a plain search for each key: overlapping keys, keys inside keys, case.
#include "platform/storage/predicate/KeyScanner.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using predicate::KeyScanner;

// Gathers the reported keys into a set, so the order of the reports and repeats of one key make no
// difference. The numbers are positions in the list the scanner was built from.
std::set<uint32_t> Found(const KeyScanner& scanner, std::string_view text) {
    std::set<uint32_t> found;
    scanner.Scan(text, [&](uint32_t key) { found.insert(key); });
    return found;
}

// Lowers ASCII letters alone: 'A' (0x41) | 0x20 gives 'a' (0x61). Bytes above 0x7f pass unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
    }
    return text;
}

TEST(KeyScanner, FindsEveryKeyThatOccursInOnePass) {
    const std::vector<std::string> keys = {"he", "she", "his", "hers", "e", "beat", "\xc3\xa9t"};
    const KeyScanner scanner(keys);
    // "ushers" holds "she" from its second letter and "he", "hers" and "e" inside or across it,
    // hence 0, 1, 3 and 4.
    const std::pair<const char*, std::set<uint32_t>> cases[] = {
        {"ushers", {0, 1, 3, 4}},   {"HIS", {2}}, {"The Beatles", {0, 4, 5}},
        {"\xc3\xa9t\xc3\xa9", {6}}, {"", {}},     {"xyz", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Found(scanner, text), expected) << text;
    }
}

TEST(KeyScanner, AgreesWithASearchForEachKey) {
    std::mt19937 random(99);
    const auto word = [&](size_t most) {
        std::string text;
        for (size_t n = random() % most; n > 0; --n) {
            text.push_back("abAB \xc3"[random() % 6]);
        }
        return text;
    };
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        std::string key = Lower(word(6));
        // An empty key would be found in every text by find(), so "a" takes its place. Repeated
        // keys stay in the list, and each of their positions must be reported.
        keys.push_back(key.empty() ? "a" : key);
    }
    const KeyScanner scanner(keys);
    for (int round = 0; round < 500; ++round) {
        const std::string text = word(30);
        std::set<uint32_t> expected;
        for (uint32_t k = 0; k < keys.size(); ++k) {
            // Only this side lowers the text; the scanner gets it as drawn and has to ignore ASCII
            // case itself.
            if (Lower(text).find(keys[k]) != std::string::npos) {
                expected.insert(k);
            }
        }
        EXPECT_EQ(Found(scanner, text), expected) << text;
    }
}

}  // namespace
