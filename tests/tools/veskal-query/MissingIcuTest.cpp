// veskal-query in a process whose ICU cannot be loaded: an ASCII search of a current image
// still answers, and a search that would need to fold text that is not ASCII fails with the
// library's name and the loader's reason, never with an answer that ignores the folding.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/support/Errors.h"
#include "veskal-query/QueryRunner.h"

namespace {

using ::testing::HasSubstr;

constexpr const char* kGone = "libveskal-gone-icuuc.so.72";

class MissingIcuTest : public ::testing::Test {
protected:
    void SetUp() override {
        predicate::SetIcuLibraryForTesting(kGone);
        fixtures::WriteFile(user_.Volume("music") + "/Björk - Jóga.mp3",
                            fixtures::TaggedMp3({{"TPE1", "Björk"}}));
        fixtures::WriteFile(user_.Volume("music") + "/Cher.mp3",
                            fixtures::TaggedMp3({{"TPE1", "Cher"}}));
        const fixtures::RunResult run =
            fixtures::RunProgram({fixtures::OstrellProgram(), "index", user_.Volume("music")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    status_t Search(const std::string& predicate, std::vector<veskal_query::Match>* matches,
                    std::vector<std::string>* problems) {
        return veskal_query::RunQuery(predicate, false, predicate::Matching::Accents, matches,
                                      problems);
    }

    fixtures::IsolatedUser user_;
};

TEST_F(MissingIcuTest, ASearchThatNeedsIcuSaysItIsMissing) {
    std::vector<veskal_query::Match> matches;
    std::vector<std::string> problems;
    // The image ostrell left holds the folded forms: an ASCII pattern needs nothing more.
    ASSERT_EQ(Search("(Audio:Artist='*BJORK*')", &matches, &problems), B_OK);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_THAT(matches[0].path, HasSubstr("Björk - Jóga.mp3"));

    matches.clear();
    EXPECT_EQ(Search("(Audio:Artist='Björk')", &matches, &problems), B_MISSING_LIBRARY);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], HasSubstr(kGone));
    EXPECT_THAT(problems[0], HasSubstr("cannot open shared object file"));
    EXPECT_TRUE(matches.empty());
}

TEST_F(MissingIcuTest, ASnapshotThatNeedsIcuIsNotBuilt) {
    // Without its image the snapshot is built from the store, which folds its names and values.
    for (const auto& entry : std::filesystem::directory_iterator(user_.Data() + "/mp3veskal")) {
        if (entry.path().extension() == ".snapshot") {
            std::filesystem::remove(entry.path());
        }
    }
    std::vector<veskal_query::Match> matches;
    std::vector<std::string> problems;
    EXPECT_EQ(Search("(Audio:Artist='*cher*')", &matches, &problems), B_OK);
    EXPECT_TRUE(matches.empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], HasSubstr(user_.Volume("music")));
    EXPECT_THAT(problems[0], HasSubstr(kGone));
    // Nor was an image written from forms that lack the folding.
    for (const auto& entry : std::filesystem::directory_iterator(user_.Data() + "/mp3veskal")) {
        EXPECT_NE(entry.path().extension(), ".snapshot") << entry.path();
    }
}

}  // namespace
