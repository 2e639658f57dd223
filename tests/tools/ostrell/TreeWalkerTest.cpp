// The walk: regular files only, in name order, links followed once, loops ended.
#include "ostrell/TreeWalker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ostrell/TagReader.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps files and problems in the order they are reported, so that tests can check the order too.
// Nothing is cleared between walks: a recorder used twice holds the results of both.
class Recorder : public ostrell::WalkVisitor {
public:
    void FoundRegularFile(const ostrell::FoundFile& file) override { files.push_back(file.path); }
    void WalkProblem(const std::string& path, const std::string& reason) override {
        problems.push_back(path + ": " + reason);
    }
    std::vector<std::string> files;
    std::vector<std::string> problems;
};

class TreeWalkerTest : public ::testing::Test {
protected:
    // The walker reports resolved paths. If the temporary directory lies behind a link, an
    // unresolved root would not match their beginning and Walk() could not shorten them.
    void SetUp() override { root_ = ostrell::RealPath(dir_.Path(), &reason_); }
    void Make(const std::string& relative) {
        const std::filesystem::path path = root_ + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        fixtures::WriteFile(path, "x");
    }
    // The target is stored as given and a relative one is resolved from the folder of the link:
    // ".." in music/sub/up means music.
    void Link(const std::string& target, const std::string& relative) {
        ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + relative).c_str()), 0);
    }
    // Shortens the paths below the root for easy comparison: with the root "/tmp/t",
    // "/tmp/t/b/1.flac" becomes "b/1.flac". A path elsewhere, reached through a link, stays
    // absolute.
    std::vector<std::string> Walk(const std::string& start, Recorder* recorder) {
        ostrell::TreeWalker walker(&ostrell::IsAudioName);
        walker.Walk(start, *recorder);
        std::vector<std::string> relative;
        for (const std::string& file : recorder->files) {
            relative.push_back(file.substr(0, root_.size()) == root_ ? file.substr(root_.size() + 1)
                                                                     : file);
        }
        return relative;
    }

    fixtures::TempDir dir_;
    std::string root_;
    std::string reason_;
};

TEST_F(TreeWalkerTest, FindsAudioFilesInNameOrderFilesBeforeFoldersAndSkipsTheRest) {
    Make("b/2.mp3");
    Make("b/1.flac");
    Make("a.mp3");
    Make("c/notes.txt");
    Make("c/deep/er/x.ogg");
    Make("new\nline.mp3");
    // The pipe and the folder both have names that pass for audio, so it takes the file type to
    // leave them out. Neither counts as a problem.
    ASSERT_EQ(mkfifo((root_ + "/fifo.mp3").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((root_ + "/folder.mp3").c_str(), 0755), 0);
    Recorder recorder;
    EXPECT_THAT(Walk(root_, &recorder),
                ElementsAre("a.mp3", "new\nline.mp3", "b/1.flac", "b/2.mp3", "c/deep/er/x.ogg"));
    EXPECT_THAT(recorder.problems, IsEmpty());
}

TEST_F(TreeWalkerTest, FollowsLinksOnceAndEndsLoops) {
    Make("music/a.mp3");
    Make("music/sub/b.mp3");
    Link("..", "music/sub/up");                 // a loop back to the parent
    Link(root_ + "/music", "music/sub/again");  // a second way to a folder
    Link("self", "music/self");                 // a link to itself
    Link("a.mp3", "music/alias.mp3");           // a second name of a file
    Link("gone.mp3", "music/broken.mp3");
    fixtures::TempDir outside;
    fixtures::WriteFile(outside / "far.mp3", "x");
    Link(outside / "far.mp3", "music/far.mp3");

    Recorder recorder;
    const std::vector<std::string> files = Walk(root_ + "/music", &recorder);
    std::string reason;
    // a.mp3 comes twice, once for itself and once for alias.mp3, which is reported under the path
    // of its target. far.mp3 takes its place by the name of the link, not by where it leads. The
    // links "up" and "again" add nothing, since their folders are walked already.
    EXPECT_THAT(files,
                ElementsAre("music/a.mp3", "music/a.mp3",
                            ostrell::RealPath(outside / "far.mp3", &reason), "music/sub/b.mp3"));
    ASSERT_EQ(recorder.problems.size(), 2u);
    // Problems come in name order as well. A link to itself can't be resolved and is reported like
    // one whose target is gone.
    EXPECT_THAT(recorder.problems[0], ::testing::HasSubstr("broken.mp3: broken symbolic link"));
    EXPECT_THAT(recorder.problems[1], ::testing::HasSubstr("self: broken symbolic link"));
}

TEST_F(TreeWalkerTest, ReportsARootThatCannotBeWalked) {
    Recorder recorder;
    ostrell::TreeWalker walker(&ostrell::IsAudioName);
    EXPECT_FALSE(walker.Walk(root_ + "/missing", recorder));
    ASSERT_EQ(recorder.problems.size(), 1u);
    EXPECT_THAT(recorder.problems[0], ::testing::HasSubstr("missing: "));

    ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0644), 0);
    // A start that exists but is neither a file nor a folder is refused like a missing one.
    EXPECT_FALSE(walker.Walk(root_ + "/pipe", recorder));

    Make("one.mp3");
    // A single file is a valid start. The recorder is still the same one, so the one entry below
    // also shows that the pipe added no file.
    EXPECT_TRUE(walker.Walk(root_ + "/one.mp3", recorder));
    EXPECT_THAT(recorder.files, ElementsAre(root_ + "/one.mp3"));
}

// A backslash is doubled, so a real newline (\n) can be told from a backslash followed by an n
// (\\n). UTF-8 letters pass unchanged.
TEST(Printable, ShowsControlCharactersOnOneLine) {
    EXPECT_EQ(ostrell::Printable("a\nb\tc\\d\x01"), "a\\nb\\tc\\\\d\\x01");
    EXPECT_EQ(ostrell::Printable("Bj\xC3\xB6rk"), "Bj\xC3\xB6rk");
}

}  // namespace
