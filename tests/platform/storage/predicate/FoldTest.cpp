// Folding against an independent oracle (Python's own Unicode database, fold_oracle.py), and
// string terms under both matchings.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/FoldedTexts.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"

extern char** environ;

namespace {

using predicate::Matching;
using predicate::Node;
using predicate::Value;

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : text) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

std::string Unhex(const std::string& hex) {
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return text;
}

// The oracle's folded form of each text, by text; empty when python3 cannot be run.
std::map<std::string, std::string> OracleFold(const std::vector<std::string>& texts) {
    std::vector<std::string> args = {"python3", VESKAL_SOURCE_DIR
                                     "/tests/platform/storage/predicate/"
                                     "fold_oracle.py"};
    for (const std::string& text : texts) {
        args.push_back(Hex(text));
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, size_t(got));
    }
    close(pipeFds[0]);
    int status = -1;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0) {
        return {};
    }
    std::map<std::string, std::string> folded;
    size_t at = 0;
    for (const std::string& text : texts) {
        const size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            return {};
        }
        folded[text] = Unhex(output.substr(at, end - at));
        at = end + 1;
    }
    return folded;
}

std::string Folded(const std::string& text) {
    std::string folded;
    EXPECT_TRUE(predicate::Fold(text, &folded)) << text;
    return folded;
}

bool TermMatches(const std::string& op, const std::string& pattern, const Value& value,
                 Matching matching) {
    std::string text = "(Audio:Artist" + op + "'";
    for (const char c : pattern) {
        if (c == '\'') {
            text.push_back('\\');
        }
        text.push_back(c);
    }
    text += "')";
    std::unique_ptr<Node> tree;
    EXPECT_EQ(predicate::Parse(text, &tree), B_OK) << text;
    return tree && tree->term.Matches(value, matching);
}

// A value and a name that should find it, or should not.
struct Pair {
    const char* value;
    const char* typed;
    bool same;
};

const Pair kPairs[] = {
    {"Björk", "bjork", true},
    {"Björk", "BJÖRK", true},
    {"Björk", "björk", true},
    {"Sigur Rós", "sigur ros", true},
    {"Ágætis byrjun", "ágætis byrjun", true},
    {"Ágætis byrjun", "agaetis byrjun", true},
    {"Motörhead", "MOTORHEAD", true},
    {"Beyoncé", "beyonce", true},
    {"Zoë", "zoe", true},
    {"Œuvre", "oeuvre", true},
    {"Straße", "STRASSE", true},
    {"Ørjan", "orjan", true},
    {"Łódź", "lodz", true},
    {"İstanbul", "istanbul", true},
    {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
    {"КИНО", "кино", true},
    {"日本", "日本", true},
    {"日本", "日", false},
    {"ﬁre", "fire", true},
    {"Ａ", "a", true},
    {"Guns N’ Roses", "Guns N' Roses", true},
    {"„Quote“", "\"quote\"", true},
    {"Þór", "thor", true},
    {"Bjo\xcc\x88rk", "björk", true},  // decomposed as some taggers write it
    {"Björk", "bjork!", false},
    {"Kino", "кино", false},  // Latin and Cyrillic letters stay apart
    {"Sigur Rós", "sigurros", false},
};

TEST(Fold, AgreesWithPythonsUnicodeDatabase) {
    std::vector<std::string> texts;
    for (const Pair& pair : kPairs) {
        texts.push_back(pair.value);
        texts.push_back(pair.typed);
    }
    // More of the forms ICU and the table handle: ligatures, Roman numerals, Greek with
    // iota subscript, Hangul, supplementary characters, titlecase digraphs, a lone mark.
    for (const char* extra :
         {"ǿ", "Ǆemal", "ﬀ ﬃ", "Ⅻ", "ᾳ ᾼ", "한국어", "\xf0\x9f\x8e\xb5 Sigur Rós", "𝐁𝐣ö𝐫𝐤",
          "\xcc\x81", "ı İ ŀ Ħ Ŧ Đ Ð", "ǅ ǈ", "Ｂｊöｒｋ", "\xe2\x80\xb2\xe2\x80\xb3", "ĳssel",
          "Hélène Ségara", "Dvořák", "Şahin", "", "plain ASCII 123 !?*[]"}) {
        texts.push_back(extra);
    }
    const std::map<std::string, std::string> oracle = OracleFold(texts);
    ASSERT_EQ(oracle.size(), std::set<std::string>(texts.begin(), texts.end()).size())
        << "python3 did not answer";
    for (const std::string& text : texts) {
        EXPECT_EQ(Folded(text), oracle.at(text)) << text;
    }
    // The pairs: the oracle says whether both sides fold alike, and the term agrees with it
    // under accents; exact matching is the bytes as they stand.
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(std::string(pair.value) + " / " + pair.typed);
        const bool same = oracle.at(pair.value) == oracle.at(pair.typed);
        EXPECT_EQ(same, pair.same);
        const Value value = Value::String(pair.value);
        EXPECT_EQ(TermMatches("==", pair.typed, value, Matching::Accents), same);
        EXPECT_EQ(TermMatches("=", pair.typed, value, Matching::Accents), same);
        EXPECT_EQ(TermMatches("!=", pair.typed, value, Matching::Accents), !same);
        const bool bytes = std::string(pair.value) == pair.typed;
        EXPECT_EQ(TermMatches("==", pair.typed, value, Matching::Exact), bytes);
        EXPECT_EQ(TermMatches("!=", pair.typed, value, Matching::Exact), !bytes);
        // A caller that has the folded form at hand gets the same answers.
        const std::string folded = Folded(pair.value);
        const Value given = Value::String(pair.value, Value::Folded::Given, folded);
        EXPECT_EQ(TermMatches("==", pair.typed, given, Matching::Accents), same);
        EXPECT_EQ(TermMatches("!=", pair.typed, given, Matching::Accents), !same);
    }
}

TEST(Fold, RefusesTextThatIsNotUtf8) {
    for (const char* bad : {"Bj\xf6rk", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80",
                            "ok \xff", "\xe2\x80"}) {
        std::string folded = "left over";
        EXPECT_FALSE(predicate::Fold(bad, &folded)) << Hex(bad);
        EXPECT_TRUE(folded.empty());
    }
}

TEST(FoldPattern, FoldsLiteralsAndClassMembersAndKeepsTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"*Björk*", "*bjork*"},
        {"*[bB][jJ]Ö[rR]*", "*[\\b\\b][\\j\\j]o[\\r\\r]*"},
        {"[ÖöO]", "[\\o\\o\\o]"},
        {"[^Ö]x", "[^\\o]x"},
        {"[A-Z]É", "[\\A-\\Z]e"},  // a range keeps its ends
        {"[ßa]x", "[ßa]x"},        // ß folds to two letters: the class stays as written
        {"[æ]", "[æ]"},
        {"\\*Ö\\?", "\\*o\\?"},  // escapes stay literal
        {"a[b", "a\\[b"},        // a [ without its ] is a plain character
        {"＊？", "\\*\\?"},      // full-width wildcards fold to literal ones
        {"ﬁ?", "fi?"},
        {"[]Ö]", "[\\]\\o]"},
        {"", ""},
    };
    for (const auto& [pattern, expected] : cases) {
        std::string folded;
        EXPECT_TRUE(predicate::FoldPattern(pattern, &folded)) << pattern;
        EXPECT_EQ(folded, expected) << pattern;
    }
    std::string folded;
    EXPECT_FALSE(predicate::FoldPattern("Bj\xf6rk*", &folded));
}

TEST(FoldedMatching, GlobsKeepTheirMeaning) {
    struct Case {
        const char* pattern;
        const char* value;
        bool accents;
    };
    const Case cases[] = {
        {"*[bB][jJ][oO][rR][kK]*", "BJÖRK – Homogenic", true},  // the search form
        {"*[bB][jJ]ö[rR][kK]*", "BJÖRK – Homogenic", true},
        {"*bjork*", "Björk – Homogenic", true},
        {"bj?rk", "Björk", true},  // ? is one byte of the folded form
        {"Bj?rk", "Bjork", true},
        {"*[oö]rk", "Björk", true},    // a class of characters once folded
        {"[A-Z]*", "björk", false},    // a range is not folded: ASCII upper case only
        {"[A-Z]*", "Björk", true},     // as written
        {"[a-z]jork", "Björk", true},  // the folded B falls in a-z
        {"\\*", "＊", true},
        {"＊", "anything", false},  // a full-width star is a character, not a wildcard
        {"*", "", true},
        {"Stra[ß]e", "Straße", false},  // the class stays a class of bytes
        {"strasse", "Straße", true},
        {"199*", "1995", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.value);
        EXPECT_EQ(TermMatches("==", c.pattern, Value::String(c.value), Matching::Accents),
                  c.accents);
        EXPECT_EQ(TermMatches("!=", c.pattern, Value::String(c.value), Matching::Accents),
                  !c.accents);
    }
    // Numbers matched as text fold as ASCII does; numeric comparisons are unchanged.
    EXPECT_TRUE(TermMatches("==", "199*", Value::Integer(1995), Matching::Accents));
    EXPECT_TRUE(TermMatches("==", "1995", Value::Integer(1995), Matching::Accents));
}

TEST(FoldedMatching, InvalidUtf8IsMatchedAsWrittenOnly) {
    const Value latin1 = Value::String("Bj\xf6rk");
    EXPECT_TRUE(TermMatches("==", "Bj?rk", latin1, Matching::Accents));
    EXPECT_FALSE(TermMatches("==", "bj?rk", latin1, Matching::Accents));
    EXPECT_TRUE(TermMatches("!=", "bj?rk", latin1, Matching::Accents));
    EXPECT_TRUE(TermMatches("==", "*", latin1, Matching::Accents));
    // A pattern that is not UTF-8 has no folded form either.
    EXPECT_TRUE(TermMatches("==", "Bj\xf6rk", latin1, Matching::Accents));
    EXPECT_FALSE(TermMatches("==", "bj\xf6rk", latin1, Matching::Accents));
    EXPECT_FALSE(TermMatches("==", "*\xf6*", Value::String("Björk"), Matching::Accents));
    // A caller that knows the value has no folded form.
    const Value none = Value::String("BJORK", Value::Folded::None, {});
    EXPECT_FALSE(TermMatches("==", "bjork", none, Matching::Accents));
}

TEST(FoldedMatching, OrderingComparesBytesAsBefore) {
    for (const Matching matching : {Matching::Exact, Matching::Accents}) {
        EXPECT_TRUE(TermMatches("<", "b", Value::String("B"), matching));
        EXPECT_FALSE(TermMatches("<", "f", Value::String("é"), matching));
        EXPECT_TRUE(TermMatches(">=", "z", Value::String("Ábel"), matching));
        EXPECT_FALSE(TermMatches(">=", "bjork", Value::String("Björk"), matching));
    }
}

TEST(FoldedTexts, KeepsOnlyTheFormsThatAreNotTheTextsOwn) {
    const std::vector<std::string> texts = {"Blur",     "Björk",     "日本", "Bj\xf6rk",
                                            "The Beat", "Sigur Rós", "КИНО", "ΣΊΣΥΦΟΣ 🎵"};
    const auto textOf = [&](size_t i) { return std::string_view(texts[i]); };
    predicate::FoldedTexts folded;
    folded.Build(texts.size(), textOf);
    const auto vector = [](std::span<const uint32_t> numbers) {
        return std::vector<uint32_t>(numbers.begin(), numbers.end());
    };
    EXPECT_EQ(vector(folded.Get().numbers), (std::vector<uint32_t>{1, 5, 6, 7}));
    EXPECT_EQ(vector(folded.Get().unfoldable), (std::vector<uint32_t>{3}));
    // Looked up in rising order, some passed over, each answers as folding it anew does.
    predicate::FoldedTexts::Cursor cursor(folded);
    for (const uint32_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
        const Value value = cursor.At(i, texts[i]);
        SCOPED_TRACE(texts[i]);
        for (const char* pattern :
             {"bjork", "*sigur ros*", "日本", "*кино", "Bj?rk", "blur", "σισυφος*"}) {
            EXPECT_EQ(TermMatches("==", pattern, value, Matching::Accents),
                      TermMatches("==", pattern, Value::String(texts[i]), Matching::Accents))
                << pattern;
        }
    }
    EXPECT_EQ(cursor.At(3, texts[3]).foldedState, Value::Folded::None);

    // Parts read back are checked against their texts before they are trusted.
    EXPECT_TRUE(folded.Check(texts.size(), textOf));
    predicate::FoldedTexts copy;
    copy.Refer(folded.Get());
    EXPECT_TRUE(copy.Check(texts.size(), textOf));
    EXPECT_EQ(copy.Get().scripts, folded.Get().scripts);
    EXPECT_FALSE(copy.Check(7, textOf));  // a number beyond the list
    const std::vector<std::string> shorter = {"", "B", "", "", "", "S", "К", "Σ"};
    EXPECT_FALSE(copy.Check(texts.size(), [&](size_t i) { return std::string_view(shorter[i]); }));
    predicate::FoldedTexts::Parts broken = folded.Get();
    const std::vector<uint32_t> ends = {1, 2, 3, 100};
    broken.ends = ends;
    copy.Refer(broken);
    EXPECT_FALSE(copy.Check(texts.size(), textOf));
    const std::vector<uint32_t> swapped = {5, 1, 6, 7};
    broken = folded.Get();
    broken.numbers = swapped;
    copy.Refer(broken);
    EXPECT_FALSE(copy.Check(texts.size(), textOf));  // numbers out of order
}

TEST(FoldScript, MakesTheFoldedFormFromTheText) {
    for (const char* text :
         {"Björk", "ΣΊΣΥΦΟΣ", "Bjo\xcc\x88rk", "\xf0\x9f\x8e\xb5 Rós", "ﬁre Ａ",
          "Liner notes: Zéphyr Ångström Fjørd Lumière", "日本", "КИНО", "ASCII Only", "", "ᾳ ᾼ"}) {
        std::string script;
        ASSERT_TRUE(predicate::FoldScript(text, &script)) << text;
        std::string folded;
        ASSERT_TRUE(predicate::ApplyFoldScript(text, script, &folded)) << text;
        EXPECT_EQ(folded, Folded(text)) << text;
    }
    std::string script;
    ASSERT_TRUE(predicate::FoldScript("Zéphyr Ångström", &script));
    EXPECT_EQ(script.size(), 12u);  // three edits: bytes kept, bytes replaced, one letter
    std::string folded;
    EXPECT_FALSE(predicate::ApplyFoldScript("Zé", script, &folded));
    EXPECT_FALSE(predicate::FoldScript("Bj\xf6rk", &script));
}

}  // namespace
