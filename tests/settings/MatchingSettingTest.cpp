// The matching setting of the hand-written configuration file.
#include "settings/MatchingSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace {

// Checks how the matching setting is read from a configuration file in a temporary directory.
// SetUp points XDG_CONFIG_HOME there, and TearDown puts the old value back, or unsets the variable
// if there was none, so that later tests in the process see what they saw before. The test calls
// the reader first with no file and then after each Write, looking at the value returned and at
// the problem text.
class MatchingSettingTest : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        old_ = old != nullptr ? old : "";
        setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    void Write(const std::string& text) {
        std::filesystem::create_directories(dir_ / "mp3veskal");
        // Opening truncates, so each call replaces the earlier text, and the temporary stream is
        // closed at the end of the statement, before the setting is read.
        std::ofstream(dir_ / "mp3veskal/mp3veskal.conf") << text;
    }

    test_support::TempDir dir_;
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(MatchingSettingTest, MatchingIsAccentsUnlessSetToExact) {
    // Starts non-empty to show that a read without a problem clears it.
    std::string problem = "left over";
    EXPECT_EQ(settings::MatchingSetting(&problem), predicate::Matching::Accents);
    EXPECT_EQ(problem, "");
    Write("matching = exact\n");
    EXPECT_EQ(settings::MatchingSetting(&problem), predicate::Matching::Exact);
    Write("matching = Exact\n");  // as written by hand: its case does not matter
    EXPECT_EQ(settings::MatchingSetting(&problem), predicate::Matching::Exact);
    EXPECT_EQ(problem, "");
    Write("matching = ACCENTS\n");
    EXPECT_EQ(settings::MatchingSetting(&problem), predicate::Matching::Accents);
    EXPECT_EQ(problem, "");
    Write("matching = exact\nmatching = accents\n");  // the last line counts
    EXPECT_EQ(settings::MatchingSetting(&problem), predicate::Matching::Accents);
    Write("matching = Exact-ish\n");
    EXPECT_EQ(settings::MatchingSetting(&problem), predicate::Matching::Accents);
    EXPECT_EQ(problem, dir_ / "mp3veskal/mp3veskal.conf" +
                           ": unknown matching \"Exact-ish\" (accents or exact); searching "
                           "with accents");
}

}  // namespace
