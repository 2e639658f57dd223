// The playlist opener on real playlists, files and attributes in a sandbox, handing the files
// to a stand-in player through the roster as Play does.
#include "veskal-play/PlayCommand.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/PlayerTable.h"
#include "delivery/Sandbox.h"
#include "veskal-play/ProblemAlert.h"

namespace {

namespace fs = std::filesystem;
using sandbox::Sandbox;

// The signatures under which the roster finds the two players. Tests remap them to replace a
// player or take it away.
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";
constexpr const char* kClAmp = "application/x-vnd.ClaesL-CLAmp";

// What one run of the opener leaves behind: its exit status, the text it wrote to the error stream
// and the problems it collected for the alert.
struct Played {
    int status;
    std::string err;
    std::vector<veskal_play::Problem> problems;
};

// Calls the opener inside the test process, with a stream in memory in place of stderr so that its
// messages can be compared whole.
Played Play(const std::vector<std::string>& playlists) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* err = open_memstream(&buffer, &size);
    Played played;
    played.status = veskal_play::PlayPlaylists(playlists, err, &played.problems);
    // Closing comes before reading: the buffer may move while it grows, and its address and size
    // are settled only by a flush or the close.
    std::fclose(err);
    played.err.assign(buffer, size);
    // The buffer of open_memstream belongs to the caller and outlives the stream.
    std::free(buffer);
    return played;
}

// Gives the text of a playlist, one path to a line, with a line feed after the last one too.
std::string Lines(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += path + "\n";
    }
    return text;
}

class PlayCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        delivery::RegisterPlayerDefaults();
        box_.InstallPlayer(kSoundPlay);
        // The CL-Amp player is the same stand-in, told apart by its first argument.
        box_.MapSignature(kClAmp, "exec:" + box_.Root() + "/player.sh cl-amp %F");
        // The types of the playlists' names, as the installed file types give them.
        const std::string mime = std::string(std::getenv("XDG_DATA_HOME")) + "/mime";
        fs::create_directories(mime);
        // The first pattern wants a digit after its last space, the second is one fixed name, and
        // both heed case. "renamed" and "list.txt" match neither.
        sandbox::WriteFile(mime + "/globs2",
                           "50:text/x-soundplay-playlist:SoundPlay playlist [0-9]*:cs\n"
                           "50:text/x-cl-amp-playlist:CL-Amp playlist:cs\n");
    }
    std::string Desktop(const std::string& name) const { return box_.Desktop() + "/" + name; }

    Sandbox box_;
};

TEST_F(PlayCommandTest, EachPlaylistGoesInOrderToThePlayerOfItsType) {
    // The names are out of alphabetical order, so sorting by the opener would show, and they hold
    // spaces, quotes and letters beyond ASCII, which have to reach the player as single, unchanged
    // arguments.
    const std::vector<std::string> songs =
        box_.AddFiles(1, {"b.mp3", "with space/ä ö.mp3", "a.mp3", "quote's \"it\".mp3"});
    const std::string byName = Desktop("CL-Amp playlist");
    sandbox::WriteFile(byName, Lines(songs));
    // Renamed, it keeps its type in its attribute.
    const std::string byAttribute = Desktop("renamed");
    sandbox::WriteFile(byAttribute, Lines({songs[2], songs[0]}));
    const char type[] = "text/x-cl-amp-playlist";
    // sizeof counts the closing NUL, so the attribute holds 23 bytes for a type of 22 characters.
    ASSERT_EQ(::setxattr(byAttribute.c_str(), "user.BEOS:TYPE", type, sizeof(type), 0), 0);
    // A list of paths of neither type goes to the default player; the last line has no
    // line feed.
    const std::string plain = Desktop("list.txt");
    // The empty line in the middle has to be passed over without a message, since the error text
    // is expected to be empty.
    sandbox::WriteFile(plain, songs[3] + "\n\n" + songs[1]);

    const Played played = Play({byName, byAttribute, plain});
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");
    // The three players start one after the other but run side by side, so the order in
    // which they record is theirs; within each launch the files keep the playlist's order.
    auto launches = box_.WaitForLaunches(3);
    ASSERT_EQ(launches.size(), 3u);
    std::vector<std::string> clAmp = {"cl-amp"};
    clAmp.insert(clAmp.end(), songs.begin(), songs.end());
    // The plain list has no "cl-amp" in front, which shows that it went to the other player.
    std::vector<std::vector<std::string>> expected = {
        clAmp, {"cl-amp", songs[2], songs[0]}, {songs[3], songs[1]}};
    std::sort(launches.begin(), launches.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(launches, expected);
}

TEST_F(PlayCommandTest, SaysWhatCannotBePlayedWithThePathAndTheReasonAndPlaysTheRest) {
    const std::vector<std::string> songs = box_.AddFiles(1, {"a.mp3", "b.mp3"});
    const std::string folder = box_.VolumePath(1);
    const std::string playlist = Desktop("SoundPlay playlist 2");
    sandbox::WriteFile(playlist,
                       Lines({songs[0], folder + "/gone.mp3", "relative.mp3", folder, songs[1]}));
    const std::string nothing = Desktop("SoundPlay playlist 3");
    sandbox::WriteFile(nothing, Lines({folder + "/gone.mp3"}));
    const std::string missing = Desktop("SoundPlay playlist 9");

    const Played played = Play({playlist, nothing, missing, box_.Desktop()});
    EXPECT_EQ(played.status, 1);
    // The whole text is compared, so the order of the messages counts as well: playlists as given,
    // and lines as they stand in each. A playlist with no playable line gets a message for the
    // line and another for itself.
    EXPECT_EQ(played.err,
              "veskal-play: " + playlist + ": line 2: " + folder +
                  "/gone.mp3: No such file or directory (skipped)\n" + "veskal-play: " + playlist +
                  ": line 3: relative.mp3: not an absolute path (skipped)\n" +
                  "veskal-play: " + playlist + ": line 4: " + folder +
                  ": a folder, not a file (skipped)\n" + "veskal-play: " + nothing +
                  ": line 1: " + folder + "/gone.mp3: No such file or directory (skipped)\n" +
                  "veskal-play: " + nothing + ": no file to play\n" + "veskal-play: " + missing +
                  ": cannot open it: No such file or directory\n" +
                  "veskal-play: " + box_.Desktop() + ": a folder, not a playlist\n");
    // One problem for each of the four arguments, however many lines failed in it: the first has
    // three lines in a single problem.
    ASSERT_EQ(played.problems.size(), 4u);
    EXPECT_EQ(played.problems[0].playlist, playlist);
    EXPECT_EQ(played.problems[0].lines.size(), 3u);
    ASSERT_EQ(box_.WaitForLaunches(1).size(), 1u);
    // The launch of a last playlist is the sentinel: nothing else was started before it.
    const std::vector<std::string> sentinel = box_.AddFiles(1, {"sentinel.mp3"});
    sandbox::WriteFile(nothing, Lines(sentinel));
    EXPECT_EQ(Play({nothing}).status, 0);
    // The launches add up over the test. The first was already recorded before the sentinel
    // started, so their order is certain here and needs no sorting.
    EXPECT_EQ(box_.WaitForLaunches(2), (std::vector<std::vector<std::string>>{songs, sentinel}));
}

TEST_F(PlayCommandTest, APlayerThatCannotBeStartedIsNamedWithWhatToChange) {
    const std::vector<std::string> songs = box_.AddFiles(1, {"a.mp3"});
    // Two ways to have no player: the roster says "none" for the first, and names a desktop entry
    // that does not exist for the second. Each needs its own advice in the message.
    box_.MapSignature(kSoundPlay, "none");
    box_.MapSignature(kClAmp, "not-installed.desktop");
    const std::string soundPlay = Desktop("SoundPlay playlist 2");
    const std::string clAmp = Desktop("CL-Amp playlist");
    sandbox::WriteFile(soundPlay, Lines(songs));
    sandbox::WriteFile(clAmp, Lines(songs));
    // Both go in one call, so the first failure must not keep the second playlist from being
    // tried.
    const Played played = Play({soundPlay, clAmp});
    EXPECT_EQ(played.status, 1);
    EXPECT_EQ(played.err, "veskal-play: " + soundPlay +
                              ": cannot hand its files to SoundPlay's player: roster.conf sets no "
                              "application for application/x-vnd.marcone-soundplay (it says "
                              "none)\nveskal-play: " +
                              clAmp +
                              ": cannot hand its files to CL-Amp's player: The desktop entry "
                              "not-installed.desktop is missing, unreadable, hidden or no "
                              "application\n");
    // With the player back, the sentinel is the first launch.
    box_.InstallPlayer(kSoundPlay);
    EXPECT_EQ(Play({soundPlay}).status, 0);
    // A launch made by the failed calls would stand here in place of the sentinel or beside it.
    EXPECT_EQ(box_.WaitForLaunches(1), std::vector<std::vector<std::string>>{songs});
}

TEST(ProblemText, NamesEachPlaylistAndCountsWhatDoesNotFit) {
    std::vector<veskal_play::Problem> problems = {{"/home/u/Desktop/SoundPlay playlist", {}},
                                                  {"/home/u/Desktop/CL-Amp playlist", {"x"}}};
    // Nine lines here and one in the second problem make ten, more than the text shows.
    for (int i = 1; i <= 9; ++i) {
        problems[0].lines.push_back("line " + std::to_string(i) + ": gone");
    }
    const std::string text = veskal_play::ProblemText(problems);
    // Searching backwards from position 0 can match only at the start, so this tests how the text
    // begins. Headings carry the playlist's name without its folder.
    EXPECT_EQ(
        text.rfind("Not everything could be played.\n\nSoundPlay playlist:\n  line 1: gone\n", 0),
        0u)
        << text;
    // Eight lines are shown over all playlists together. The second still gets its heading though
    // its line no longer fits, and the count covers what was left out: 10 - 8 = 2.
    EXPECT_NE(text.find("  line 8: gone\n\nCL-Amp playlist:\n\n... and 2 more.\n"),
              std::string::npos)
        << text;
}

}  // namespace
