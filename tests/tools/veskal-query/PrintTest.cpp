// `veskal-query --print`: the matching paths of a saved query or a predicate, volume by
// volume, and clear failures for what is not a query.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/Errors.h"
#include "support/ChildProcess.h"

namespace {

using fixtures::RunProgram;
using fixtures::RunResult;
using fixtures::TaggedMp3;
using fixtures::WriteFile;
using ::testing::HasSubstr;

// Runs the real programs as child processes and checks the exact bytes, the messages and the exit
// status of `veskal-query --print`. For each test the fixture writes five songs on two volumes and
// indexes them; the tests then pass either a predicate or a query file, which carries its
// predicate in an attribute and not in its content. The last test does without the fixture,
// because it must use the real home of the passwd entry, and so it removes what it leaves there.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The second volume is listed first: its matches come first.
        user_.SetVolumes({user_.Volume("second"), user_.Volume("first")});
        Song("first/b.mp3", "Beatles", "1965");
        Song("first/a.mp3", "Beat Happening", "1988");
        Song("first/c.mp3", "Cher", "1998");
        Song("second/z.mp3", "The Beat", "1980");
        // A newline is legal in a file name. This one shows why --null exists: printed line by
        // line, the path looks like two.
        Song("second/new\nline.mp3", "Beatnik", "1990");
        const RunResult run = RunProgram(
            {fixtures::OstrellProgram(), "index", user_.Volume("first"), user_.Volume("second")});
        // A fatal failure in SetUp keeps the test body from running, so no test searches a missing
        // index.
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    // The first part of the relative path is the volume's name, as in "first/b.mp3"; no folder is
    // made, so it must be one the fixture has set up.
    void Song(const std::string& relative, const std::string& artist, const std::string& year) {
        WriteFile(user_.Root() + "/" + relative, TaggedMp3({{"TPE1", artist}, {"TDRC", year}}));
    }
    // Returns the result unchecked, because half of the callers expect a failure.
    RunResult Print(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {fixtures::VeskalQueryProgram(), "--print"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    // Uses one fixed path, so a later call changes the file an earlier call returned. Without
    // withQuery the predicate is ignored and the file stays without the attribute.
    std::string QueryFile(const std::string& predicate, bool withQuery = true) {
        const std::string path = user_.Root() + "/home/Saved.Query";
        WriteFile(path, "");
        if (withQuery) {
            BNode node(path.c_str());
            // The stored size counts the terminating NUL, hence the + 1, and WriteAttr must report
            // that same number of bytes.
            EXPECT_EQ(node.WriteAttr("_trk/qrystr", B_STRING_TYPE, 0, predicate.c_str(),
                                     predicate.size() + 1),
                      ssize_t(predicate.size() + 1));
        }
        return path;
    }
    std::string Path(const std::string& relative) { return user_.Root() + "/" + relative; }

    fixtures::IsolatedUser user_{{"first", "second"}};
};

TEST_F(PrintTest, PrintsMatchesVolumeByVolumeInPathOrder) {
    const std::string beat = "(Audio:Artist='*[bB][eE][aA][tT]*')";
    const std::string expected = Path("second/new\nline.mp3") + "\n" + Path("second/z.mp3") + "\n" +
                                 Path("first/a.mp3") + "\n" + Path("first/b.mp3") + "\n";
    const RunResult byPredicate = Print({"--predicate", beat});
    EXPECT_EQ(byPredicate.exitStatus, 0) << byPredicate.err;
    EXPECT_EQ(byPredicate.out, expected);
    EXPECT_EQ(byPredicate.err, "");

    const RunResult byFile = Print({QueryFile(beat)});
    EXPECT_EQ(byFile.exitStatus, 0) << byFile.err;
    EXPECT_EQ(byFile.out, expected);

    // A copy that lost its attributes (a mail attachment) holds the search in its data.
    const std::string copy = user_.Root() + "/home/attachment";
    WriteFile(copy, "# MP3 Veskal query\n" + beat + "\n");
    const RunResult byData = Print({copy});
    EXPECT_EQ(byData.exitStatus, 0) << byData.err;
    EXPECT_EQ(byData.out, expected);

    const RunResult nul =
        Print({"--null", "--predicate", "(Audio:Year>=1990)&&(Audio:Year<=1999)"});
    EXPECT_EQ(nul.out, Path("second/new\nline.mp3") + '\0' + Path("first/c.mp3") + '\0');

    const RunResult none = Print({"--predicate", "(Audio:Artist=='Nobody')"});
    EXPECT_EQ(none.exitStatus, 0) << none.err;
    EXPECT_EQ(none.out, "");
}

// The bytes this process and the children it has waited for made dirty for the disk: a
// child's count joins its parent's when it is reaped. -1 without I/O accounting.
long long WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") {
            return value;
        }
    }
    return -1;
}

// A search reads the store and never writes, not even SQLite's shared memory: the first
// search after ostrell ended (no other connection has the store open) would otherwise reset it.
TEST_F(PrintTest, ASearchWritesNothing) {
    if (WrittenBytes() < 0) {
        GTEST_SKIP() << "no /proc/self/io here";
    }
    const std::string beat = "(Audio:Artist='*[bB][eE][aA][tT]*')";
    ASSERT_EQ(Print({"--predicate", beat}).exitStatus, 0);
    for (const std::string& predicate : {beat, std::string("(name=='none such')")}) {
        SCOPED_TRACE(predicate);
        const long long before = WrittenBytes();
        const RunResult run = Print({"--predicate", predicate});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(WrittenBytes() - before, 0);
    }
}

TEST_F(PrintTest, FailsClearlyOnWhatIsNotAQuery) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* reason;
    };
    const std::string missing = user_.Root() + "/home/none.Query";
    const std::string noQuery = QueryFile("", false);
    const std::string text = user_.Root() + "/home/notes.txt";
    WriteFile(text, "(Audio:Artist='x')\n");
    const Case cases[] = {
        {"missing file", {missing}, 1, "cannot open the query file: No such file or directory"},
        {"file without a query", {noQuery}, 1, "not a query file: it has no _trk/qrystr attribute"},
        {"text without the header", {text}, 1, "not a query file: it has no _trk/qrystr"},
        {"malformed predicate", {"--predicate", "(Audio:Artist=="}, 1, "malformed query"},
        {"unbalanced", {"--predicate", "(Audio:Year>=1990"}, 1, "malformed query"},
        {"empty predicate", {"--predicate", ""}, 1, "the query is empty"},
        {"too long",
         {"--predicate", "(name=='" + std::string(70000, '*') + "')"},
         1,
         "the query is 70010 bytes long; a search takes at most 65536"},
        {"no file", {}, 2, "give one query file"},
        {"file and predicate", {noQuery, "--predicate", "(name='x')"}, 2, "not both"},
        {"unknown option", {"--frob", noQuery}, 2, "unknown option '--frob'"},
    };
    for (const Case& c : cases) {
        const RunResult run = Print(c.args);
        EXPECT_EQ(run.exitStatus, c.status) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_THAT(run.err, HasSubstr(c.reason)) << c.name;
    }
    const RunResult exactAlone = RunProgram({fixtures::VeskalQueryProgram(), "--exact", noQuery});
    EXPECT_EQ(exactAlone.exitStatus, 2);
    EXPECT_THAT(exactAlone.err, HasSubstr("--exact works only with --print"));
    const RunResult malformed = Print({QueryFile("(Audio:Artist='x'")});
    EXPECT_EQ(malformed.exitStatus, 1);
    EXPECT_EQ(malformed.out, "");
    EXPECT_THAT(malformed.err, HasSubstr("Saved.Query: malformed query: (Audio:Artist='x'"));

    // A malformed query of 60,000 bytes is named by its start and its length, not echoed.
    const std::string huge = "(Audio:Title=='" + std::string(59984, 'a') + "'";
    ASSERT_EQ(huge.size(), 60000u);
    const RunResult cut = Print({"--predicate", huge});
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_LT(cut.err.size(), 1000u) << cut.err.substr(0, 400);
    EXPECT_THAT(cut.err, HasSubstr("malformed query: (Audio:Title=='aaa"));
    EXPECT_THAT(cut.err, HasSubstr("(60000 bytes, cut after 200)"));
}

TEST_F(PrintTest, HelpAndVersion) {
    const RunResult help = RunProgram({fixtures::VeskalQueryProgram(), "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_THAT(help.out, HasSubstr("veskal-query --print --predicate PREDICATE"));
}

// The loader's own account (LD_DEBUG=files) of a printing search: every object it maps.
RunResult PrintWithLoaderAccount(const std::string& predicate) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 9) != "LD_DEBUG=") {
            environment.emplace_back(*entry);
        }
    }
    environment.emplace_back("LD_DEBUG=files");
    test_support::RunOptions options;
    options.environment = environment;
    return test_support::RunProgram(
        {fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate}, options);
}

// A printing search starts as a bare program does: the window's toolkit is never loaded,
// neither as a library the program needs nor one opened later, and an ASCII search of an
// image needs no Unicode library either.
TEST_F(PrintTest, PrintLoadsNoToolkit) {
    const RunResult run = PrintWithLoaderAccount("(Audio:Artist=='Cher')");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, Path("first/c.mp3") + "\n");
    // The account is there (libc is always mapped), and names no part of Qt or ICU.
    EXPECT_THAT(run.err, HasSubstr("libc.so"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("libQt")));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("libicu")));
}

// ICU is no library the program needs at its start (no DT_NEEDED entry), and is loaded when a
// pattern that is not ASCII is folded, which then matches as the folding says.
TEST_F(PrintTest, IcuIsLoadedForAPatternThatIsNotAscii) {
    const RunResult needed = RunProgram({"readelf", "-d", fixtures::VeskalQueryProgram()});
    ASSERT_EQ(needed.exitStatus, 0) << needed.err;
    EXPECT_THAT(needed.out, HasSubstr("(NEEDED)"));
    EXPECT_THAT(needed.out, ::testing::Not(HasSubstr("libicu")));

    const RunResult run = PrintWithLoaderAccount("(Audio:Artist=='CH\xc3\x89R')");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, Path("first/c.mp3") + "\n");
    EXPECT_THAT(run.err, HasSubstr("libicuuc.so"));
}

// Started by a service manager or `env -i`, without HOME or any XDG variable: the index goes
// under the data directory of the passwd entry's home, where veskal-query finds it again,
// never under the file-system root.
TEST(WithoutHome, TheToolsShareTheStoreInThePasswdHome) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, since getpwuid returns static storage that a later call may overwrite.
    const std::string passwdHome = entry->pw_dir;
    // With "/" as the home, the wanted place and the forbidden one would be the same directory,
    // and the two checks on the store could not both hold.
    if (passwdHome.empty() || passwdHome[0] != '/' || passwdHome == "/" ||
        access(passwdHome.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "the passwd home " << passwdHome << " cannot take a store";
    }
    fixtures::IsolatedUser user({"music"});
    WriteFile(user.Volume("music") + "/a.mp3", TaggedMp3({{"TPE1", "Homeless"}}));
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(user.Volume("music").c_str(), &volume), B_OK);
    // Only the file name is taken from PathFor; the directory expected of the bare run is built
    // from the passwd home.
    const std::string leaf = std::filesystem::path(IndexStore::PathFor(volume)).filename();
    const std::filesystem::path storeDir = passwdHome + "/.local/share/mp3veskal";
    const std::filesystem::path rootStore = std::filesystem::path("/.local/share/mp3veskal") / leaf;
    // What the run leaves in the real home goes again; directories only when it made them.
    std::vector<std::filesystem::path> made;
    // Must run before the index does. It climbs until a directory exists and lists the missing
    // ones deepest first: if only the home is there, that is mp3veskal, share, .local. Cleanup can
    // then remove each child before its parent.
    for (std::filesystem::path dir = storeDir; !std::filesystem::exists(dir);
         dir = dir.parent_path()) {
        made.push_back(dir);
    }
    // A destructor does the work so that it also happens when the test fails or returns early.
    struct Cleanup {
        std::filesystem::path dir;
        std::string leaf;
        std::vector<std::filesystem::path> made;
        // Every file of this volume's store (the database and whatever the store keeps
        // beside it under the same name), here and where the old fault put it.
        ~Cleanup() {
            // With an error code, a directory that does not exist gives an empty loop and a failed
            // removal is passed over.
            std::error_code ignored;
            for (const std::filesystem::path& where :
                 {dir, std::filesystem::path("/.local/share/mp3veskal")}) {
                // Names are collected first and removed afterwards, because changing a directory
                // while iterating over it leaves open which entries still appear.
                std::vector<std::filesystem::path> files;
                for (const auto& entry : std::filesystem::directory_iterator(where, ignored)) {
                    // rfind with position 0 tests for a prefix, so a file named leaf plus a suffix
                    // goes too, while the stores of other volumes stay.
                    if (entry.path().filename().string().rfind(leaf, 0) == 0) {
                        files.push_back(entry.path());
                    }
                }
                for (const std::filesystem::path& file : files) {
                    std::filesystem::remove(file, ignored);
                }
            }
            // remove() takes a directory only when it is empty, so one that has gained other files
            // in the meantime stays.
            for (const std::filesystem::path& path : made) {
                std::filesystem::remove(path, ignored);
            }
        }
    } cleanup{storeDir, leaf, made};

    test_support::RunOptions bare;
    // This is the child's whole environment. The volume list is still given, so that only the
    // place of the store is left for the tools to work out.
    bare.environment = {"PATH=/usr/bin:/bin", "VESKAL_VOLUMES=" + user.Volume("music")};
    const test_support::RunResult index =
        test_support::RunProgram({fixtures::OstrellProgram(), "index", user.Volume("music")}, bare);
    EXPECT_EQ(index.exitStatus, 0) << index.err;
    EXPECT_TRUE(std::filesystem::exists(storeDir / leaf)) << storeDir / leaf;
    EXPECT_FALSE(std::filesystem::exists(rootStore)) << rootStore;

    // A second program, told nothing about the first, finds the song only if it arrives at the
    // same store.
    const test_support::RunResult print = test_support::RunProgram(
        {fixtures::VeskalQueryProgram(), "--print", "--predicate", "(Audio:Artist=='Homeless')"},
        bare);
    EXPECT_EQ(print.exitStatus, 0) << print.err;
    EXPECT_EQ(print.out, user.Volume("music") + "/a.mp3\n");
}

// --follow: every match first, then each change as a line of its own as the index takes it:
// a new match, a file retagged out of the query, one removed; a change elsewhere prints
// nothing (the line of a later change comes first).
TEST_F(PrintTest, FollowPrintsEachChangeAsItHappens) {
    const auto index = [&] {
        const RunResult run = RunProgram(
            {fixtures::OstrellProgram(), "index", user_.Volume("first"), user_.Volume("second")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    };
    for (const bool nul : {false, true}) {
        const char end = nul ? '\0' : '\n';
        std::vector<std::string> argv = {fixtures::VeskalQueryProgram(), "--print", "--follow",
                                         "--predicate", "(Audio:Artist='*[bB][eE][aA][tT]*')"};
        if (nul) {
            argv.push_back("--null");
        }
        test_support::Background follow(argv);
        ASSERT_TRUE(follow.Started());
        const std::string first =
            std::string("+ ") + Path("first/a.mp3") + end + "+ " + Path("first/b.mp3") + end;
        ASSERT_TRUE(follow.WaitFor(Path("second/z.mp3") + end)) << follow.Output();
        EXPECT_THAT(follow.Output(), HasSubstr(first));
        size_t seen = follow.Output().size();

        Song("first/d.mp3", "Beats International", "1990");
        index();
        const std::string added = "+ " + Path("first/d.mp3") + end;
        ASSERT_TRUE(follow.WaitFor(added)) << follow.Output();
        EXPECT_EQ(follow.Output().substr(seen), added);
        seen = follow.Output().size();

        Song("first/c.mp3", "Cher", "1999");       // not a match before or after
        Song("first/b.mp3", "The Kinks", "1965");  // no longer a match
        index();
        const std::string retagged = "- " + Path("first/b.mp3") + end;
        ASSERT_TRUE(follow.WaitFor(retagged)) << follow.Output();
        EXPECT_EQ(follow.Output().substr(seen), retagged);
        seen = follow.Output().size();

        std::filesystem::remove(Path("first/d.mp3"));
        index();
        const std::string removed = "- " + Path("first/d.mp3") + end;
        ASSERT_TRUE(follow.WaitFor(removed)) << follow.Output();
        EXPECT_EQ(follow.Output().substr(seen), removed);

        Song("first/b.mp3", "Beatles", "1965");  // as it was, for the next round
        index();
        ASSERT_TRUE(follow.WaitFor("+ " + Path("first/b.mp3") + end)) << follow.Output();
    }
    EXPECT_EQ(Print({"--follow"}).exitStatus, 2) << "--follow without a query";
    const RunResult windowed = RunProgram({fixtures::VeskalQueryProgram(), "--follow", "x"});
    EXPECT_THAT(windowed.err, HasSubstr("--follow works only with --print"));
}

}  // namespace
