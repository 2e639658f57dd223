// A process whose ICU cannot be loaded: ASCII still folds, a text that is not ASCII fails to
// fold with a reason naming the library, and neither a pattern nor a list of texts is taken
// for one without a folded form. Each test runs in a process of its own (as CTest runs them),
// the library swapped for a file that is not there before anything is folded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/FoldedTexts.h"
#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"

namespace {

constexpr const char* kGone = "libveskal-gone-icuuc.so.72";

class IcuMissingTest : public testing::Test {
protected:
    void SetUp() override { predicate::SetIcuLibraryForTesting(kGone); }
};

TEST_F(IcuMissingTest, AsciiFoldsAndTextThatIsNotFailsWithTheReason) {
    std::string folded;
    ASSERT_TRUE(predicate::Fold("Beat It.MP3", &folded));
    EXPECT_EQ(folded, "beat it.mp3");
    std::unique_ptr<predicate::Node> tree;
    EXPECT_EQ(predicate::Parse("(name='*.[mM][pP]3') && (Audio:Artist='*Beat*')", &tree), B_OK);
    EXPECT_EQ(predicate::IcuStatus(), B_OK) << "nothing needed it yet";

    EXPECT_FALSE(predicate::Fold("Björk", &folded));
    EXPECT_TRUE(folded.empty());
    std::string reason;
    EXPECT_EQ(predicate::IcuStatus(&reason), B_MISSING_LIBRARY);
    EXPECT_NE(reason.find(kGone), std::string::npos) << reason;
    EXPECT_NE(reason.find("cannot open shared object file"), std::string::npos) << reason;
    EXPECT_EQ(predicate::Icu(), nullptr);
    // Still ASCII folds, and a pattern that is all ASCII parses.
    ASSERT_TRUE(predicate::Fold("ABBA", &folded));
    EXPECT_EQ(folded, "abba");
    EXPECT_EQ(predicate::Parse("(Audio:Artist='*ABBA*')", &tree), B_OK);
}

TEST_F(IcuMissingTest, PatternThatIsNotAsciiIsRefused) {
    std::unique_ptr<predicate::Node> tree;
    EXPECT_EQ(predicate::Parse("(Audio:Artist='Björk*')", &tree), B_MISSING_LIBRARY);
    EXPECT_EQ(tree, nullptr);
}

TEST_F(IcuMissingTest, TextsThatAreNotAsciiAreNotTakenForUnfoldable) {
    const std::vector<std::string> ascii = {"ABBA", "Beat It"};
    predicate::FoldedTexts asciiForms;
    EXPECT_TRUE(
        asciiForms.Build(ascii.size(), [&](size_t i) { return std::string_view(ascii[i]); }));
    const std::vector<std::string> texts = {"ABBA", "Björk", "Sigur Rós"};
    predicate::FoldedTexts forms;
    EXPECT_FALSE(forms.Build(texts.size(), [&](size_t i) { return std::string_view(texts[i]); }));
    EXPECT_EQ(predicate::IcuStatus(), B_MISSING_LIBRARY);
}

}  // namespace
