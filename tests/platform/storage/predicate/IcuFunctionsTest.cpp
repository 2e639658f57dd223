// Folding with ICU loaded on first need gives exactly what ICU linked into the process gives:
// the folded forms kept in images and matched against must not change with how the library
// came in. The test links ICU itself, as ostrell does, so both reach one copy.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/support/Errors.h"

namespace {

std::u16string Normalized(const std::u16string& in) {
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfkd = unorm2_getNFKDInstance(&error);
    std::u16string out(in.size() * 4 + 16, u'\0');
    const int32_t length = unorm2_normalize(nfkd, in.data(), int32_t(in.size()), out.data(),
                                            int32_t(out.size()), &error);
    EXPECT_TRUE(U_SUCCESS(error));
    out.resize(size_t(length));
    return out;
}

// The folded form as Fold.h defines it, by the ICU the test links.
std::string IcuFold(const std::string& text) {
    std::u16string units;
    for (size_t at = 0; at < text.size();) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, text.size(), c);
        units.append(c < 0x10000 ? 1 : 2, u'\0');
        if (c < 0x10000) {
            units.back() = char16_t(c);
        } else {
            units[units.size() - 2] = char16_t(U16_LEAD(c));
            units.back() = char16_t(U16_TRAIL(c));
        }
    }
    const std::u16string decomposed = Normalized(units);
    UErrorCode error = U_ZERO_ERROR;
    std::u16string caseFolded(decomposed.size() * 3 + 16, u'\0');
    caseFolded.resize(
        size_t(u_strFoldCase(caseFolded.data(), int32_t(caseFolded.size()), decomposed.data(),
                             int32_t(decomposed.size()), U_FOLD_CASE_DEFAULT, &error)));
    const std::u16string again = Normalized(caseFolded);
    std::string folded;
    for (size_t i = 0; i < again.size();) {
        UChar32 c = 0;
        U16_NEXT(again.data(), i, again.size(), c);
        if (u_charType(c) == U_NON_SPACING_MARK) {
            continue;
        }
        char bytes[4];
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(bytes, length, 4, c, failed);
        EXPECT_FALSE(failed);
        folded.append(bytes, size_t(length));
    }
    return folded;
}

TEST(IcuFunctionsTest, FoldsAsTheLinkedIcuDoes) {
    std::vector<std::string> texts;
    std::string everyAscii;
    for (int c = 1; c < 0x80; ++c) {
        everyAscii.push_back(char(c));
        texts.push_back(std::string(1, char(c)));
    }
    texts.push_back(everyAscii);
    // None of these meets the letters Fold.h maps beyond ICU (ø, æ, quotes, ...).
    for (const char* text : {"",
                             "Beat It.MP3",
                             "AC/DC - T.N.T. [Live] (1977)",
                             "Björk",
                             "ÉCOLE",
                             "Straße",
                             "ǅemal",
                             "ﬁnale",
                             "ＦＵＬＬ",
                             "Ｗｉｄｅ ２０２４",
                             "Ελληνικά ΣΊΣΥΦΟΣ",
                             "Кино",
                             "日本語",
                             "한국어",
                             "e\xcc\x81tude",
                             "İstanbul",
                             "\xf0\x9d\x90\x80\xf0\x9d\x90\x81",
                             "\xf0\x90\x90\x80",
                             "Ǆ ǈ ǋ",
                             "ﬀ ﬃ ﬅ",
                             "Ⅻ ⅻ",
                             "①②",
                             "ḀḁẞẛSS",
                             "Ångström Zoë"}) {
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        std::string folded;
        ASSERT_TRUE(predicate::Fold(text, &folded)) << text;
        EXPECT_EQ(folded, IcuFold(text)) << text;
    }
    EXPECT_EQ(predicate::IcuStatus(), B_OK);
}

TEST(IcuFunctionsTest, AsciiFoldsWithoutLoadingIcu) {
    std::string folded;
    ASSERT_TRUE(predicate::Fold("ABBA - Dancing Queen.MP3", &folded));
    EXPECT_EQ(folded, "abba - dancing queen.mp3");
    ASSERT_TRUE(predicate::FoldPattern("*[bB]EAT*", &folded));
    std::string script;
    ASSERT_TRUE(predicate::FoldScript("Plain ASCII", &script));
    EXPECT_TRUE(script.empty());
    // Nothing has needed it yet, so the process has not loaded a second copy: the functions
    // it hands out once asked are those of the ICU linked in.
    const predicate::IcuFunctions* icu = predicate::Icu();
    ASSERT_NE(icu, nullptr);
    EXPECT_EQ(icu->strFoldCase, &u_strFoldCase);
    EXPECT_EQ(icu->normalize, &unorm2_normalize);
}

}  // namespace
