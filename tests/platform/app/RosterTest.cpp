// Launching by signature and by file, with real spawned programs that record their arguments.
#include "platform/app/Roster.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <set>
#include <thread>

#include "LaunchFixture.h"
#include "platform/app/ProgramName.h"
#include "platform/app/launch/SignatureTable.h"
#include "platform/app/launch/TemporaryPlaylist.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "support/CapturedOutput.h"

namespace {

// Launches recorder scripts as real processes and compares the arguments they wrote down with the
// ones expected. A signature is looked up in roster.conf first and then among the defaults
// registered in this process; a default for a MIME type leads through mimeapps.list to a desktop
// entry, whose Exec line gives the command. Each test writes these files into its private
// directory tree before launching. Two launches of the same recorder need its .args file removed
// in between, because the wait ends as soon as that file exists.
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";

class RosterTest : public LaunchFixture {
protected:
    // The defaults a program registers at start, as mp3veskal registers them.
    void SetUp() override {
        // Comes first because it creates the directories and sets the environment that the lookups
        // depend on.
        LaunchFixture::SetUp();
        using launch::Application;
        // All three player signatures share one MIME type, so a single association in
        // mimeapps.list answers for each of them.
        for (const char* player :
             {"application/x-vnd.ClaesL-CLAmp", "application/x-vnd.Be.MediaPlayer", kSoundPlay}) {
            launch::RegisterDefault(player, {Application::Kind::kDefaultFor, "audio/mpeg"});
        }
        launch::RegisterDefault("application/x-vnd.Be-NPOS",
                                {Application::Kind::kDefaultFor, "x-scheme-handler/https"});
        // Registered as a function, which decides when the signature is looked up. A test can
        // therefore put veskal-query on PATH after this setup and still have it found.
        launch::RegisterDefault("application/x-vnd.Be-query", [](Application* application) {
            return launch::FirstExistingProgram({"veskal-query"}, application);
        });
    }
    void TearDown() override {
        // The defaults belong to the process, not to the private directories, so they would
        // otherwise carry over into the next test.
        launch::ClearDefaults();
        LaunchFixture::TearDown();
    }

    // The user's default audio player: a recorder behind a desktop entry.
    void DefaultPlayer(const std::string& execTail) {
        // The returned path is not needed: the entry names the program as plain "player", found
        // through the bin directory at the front of PATH.
        Recorder("player");
        Entry("player.desktop", "player " + execTail);
        // Both files are overwritten, so a test may call this again to change the Exec line.
        Write("home/.config/mimeapps.list", "[Default Applications]\naudio/mpeg=player.desktop;\n");
    }

    BMessage Refs(const std::vector<std::string>& names) {
        BMessage refs(B_REFS_RECEIVED);
        for (const std::string& name : names) {
            // No file is created under music/; launching with a signature passes the paths on
            // without needing them to exist.
            refs.AddRef("refs", entry_ref(1, 2, name, Path("music")));
        }
        return refs;
    }
};

// Covers quoting, command substitution, separators, Exec field codes, a leading dash, a newline,
// invalid UTF-8 and a backslash. The two touch commands would leave a file named "dollar" or
// "backquote" if a shell ever ran them.
const std::vector<std::string> kHostileNames = {
    "with space.mp3",        "quote\"s and 'single'.mp3",
    "$(touch dollar).mp3",   "`touch backquote`.mp3",
    "semi;colon && x.mp3",   "100% %f %U.mp3",
    "-leading-dash.mp3",     "new\nline.mp3",
    "bad \xff\xfe utf8.mp3", "back\\slash.mp3",
};

}  // namespace

TEST_F(RosterTest, FileNamesArriveByteForByteAndNothingIsInterpreted) {
    DefaultPlayer("%F");
    team_id team = -1;
    const BMessage refs = Refs(kHostileNames);
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs, &team), B_OK);
    EXPECT_GT(team, 0);
    std::vector<std::string> expected;
    for (const std::string& name : kHostileNames) {
        expected.push_back(Path("music/") + name);
    }
    // Compares count, order and bytes at once. The recorder separates arguments with NUL, so the
    // name with a newline stays one argument.
    EXPECT_EQ(Recorded("player"), expected);
    // Nothing ran the names as commands, here or in the working directory.
    EXPECT_FALSE(std::filesystem::exists("dollar"));
    EXPECT_FALSE(std::filesystem::exists("backquote"));
    EXPECT_FALSE(std::filesystem::exists(Path("music/dollar")));
    // Detached: its output is not ours, and it has a session of its own.
    std::istringstream info(Info("player"));
    std::string output;
    pid_t session = 0;
    // The file holds the output's target and the session id, separated by a space. It is complete
    // by now: the script writes it before moving .args into place, and Recorded has waited for
    // that.
    info >> output >> session;
    EXPECT_EQ(output, "/dev/null");
    // A session's id is the process id of its leader, so equality shows that the started program
    // leads its own session.
    EXPECT_EQ(session, team);
    EXPECT_NE(session, getsid(0));
    // Reaped once it has ended: no zombie stays behind.
    const std::string proc = "/proc/" + std::to_string(team);
    // A process that has ended but was not waited for keeps its /proc entry, so only reaping makes
    // it vanish.
    EXPECT_TRUE(test_support::WaitUntil([&] { return !std::filesystem::exists(proc); },
                                        std::chrono::seconds(5)));
}

TEST_F(RosterTest, UrlCodesGetFileUris) {
    DefaultPlayer("--enqueue %U");
    const BMessage refs = Refs({"a b.mp3", "new\nline%.mp3"});
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs), B_OK);
    // A space becomes %20, a newline %0A and a percent sign %25, while slashes stay. The option
    // from the Exec line keeps its place in front.
    EXPECT_EQ(Recorded("player"),
              (std::vector<std::string>{"--enqueue", "file://" + Path("music/a%20b.mp3"),
                                        "file://" + Path("music/new%0Aline%25.mp3")}));
}

TEST_F(RosterTest, TheBrowserGetsTheArgumentsAfterTheFirstAndNeverAnOption) {
    Recorder("browser");
    Entry("browser.desktop", "browser %u");
    Write("home/.config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
    // The first argv string is the program's own name and is not passed on. The address arrives
    // with its &, ? and $(x) unchanged, as no shell sees it.
    BMessage argv(B_ARGV_RECEIVED);
    argv.AddString("argv", "NetPositive");
    argv.AddString("argv", "https://example.org/?a=1&b=$(x)");
    argv.AddInt32("argc", 2);
    ASSERT_EQ(be_roster->Launch("application/x-vnd.Be-NPOS", &argv), B_OK);
    EXPECT_EQ(Recorded("browser"), std::vector<std::string>{"https://example.org/?a=1&b=$(x)"});

    // Without this, Recorded would find the file of the first launch and return the old arguments.
    std::filesystem::remove(Path("out/browser.args"));
    BMessage option(B_ARGV_RECEIVED);
    option.AddString("argv", "NetPositive");
    option.AddString("argv", "--remote-debugging-port=9222");
    ASSERT_EQ(be_roster->Launch("application/x-vnd.Be-NPOS", &option), B_OK);
    // An argument that starts with a dash gets "./" in front, so the browser takes it for a path
    // and not for an option.
    EXPECT_EQ(Recorded("browser"), std::vector<std::string>{"./--remote-debugging-port=9222"});
}

TEST_F(RosterTest, ListsPastTheArgumentLimitGoOverAsOnePlaylistInOneStart) {
    DefaultPlayer("%F");
    struct Case {
        int count;
        size_t length;
    };
    // Few long names against many short ones. The first case has about 2.09 million bytes of names
    // before any directory is added; in the second the number of arguments weighs more, since each
    // also costs a pointer.
    for (const Case c : {Case{10000, 200}, Case{100000, 8}}) {
        SCOPED_TRACE(c.count);
        // Does nothing in the first round, where the file does not exist yet; remove reports that
        // without throwing.
        std::filesystem::remove(Path("out/player.args"));
        std::vector<std::string> names;
        for (int i = 0; i < c.count; i++) {
            names.push_back(std::string(c.length, 'x') + " " + std::to_string(i) + ".mp3");
        }
        // A name that cannot stand on a playlist line as it is, placed last so that it also marks
        // the end of the list.
        names.push_back("new\nline.mp3");
        const BMessage refs = Refs(names);
        ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs), B_OK);
        const std::vector<std::string> args = Recorded("player");
        ASSERT_EQ(args.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(args[0].rfind(Path("home/.cache/mp3veskal/launch/"), 0), 0u) << args[0];
        std::ifstream playlist(args[0]);
        std::string line;
        std::getline(playlist, line);
        EXPECT_EQ(line, "#EXTM3U");
        for (const std::string& name : names) {
            // One line per file, in the order given. The name with a newline is written as a file
            // URI, where the newline is %0A, so it too takes one line.
            ASSERT_TRUE(std::getline(playlist, line));
            if (name.find('\n') != std::string::npos) {
                EXPECT_EQ(line, launch::FileUri(Path("music/") + name));
            } else {
                ASSERT_EQ(line, Path("music/") + name);
            }
        }
        // Nothing may follow the last name, so an entry written twice would be caught here.
        EXPECT_FALSE(std::getline(playlist, line));
    }
}

TEST_F(RosterTest, SeveralFilesForALineThatTakesOneGoOverAsAPlaylist) {
    // %f takes a single file, so two files can reach this line in one start only through a file
    // that lists them.
    DefaultPlayer("--play %f");
    const BMessage refs = Refs({"a.mp3", "b.mp3"});
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs), B_OK);
    const std::vector<std::string> args = Recorded("player");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "--play");
    EXPECT_TRUE(args[1].ends_with(".m3u"));

    std::filesystem::remove(Path("out/player.args"));
    // A lone file fits the line and goes over as its own path, with no playlist in between.
    const BMessage one = Refs({"a.mp3"});
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &one), B_OK);
    EXPECT_EQ(Recorded("player"), (std::vector<std::string>{"--play", Path("music/a.mp3")}));
}

TEST_F(RosterTest, RosterConfComesBeforeTheDefaults) {
    DefaultPlayer("%F");
    Recorder("mine");
    // Shows each form a line can take: no application, a command after exec:, and the path of a
    // desktop entry. The unreadable line must not stop those below it from being used, and the
    // capitals in MARCONE must still match the signature in lower case.
    Write("home/.config/mp3veskal/roster.conf",
          "# my players\n"
          "this line is not understood\n"
          "application/x-vnd.Be.MediaPlayer = none\n"
          "application/x-vnd.MARCONE-soundplay = exec:mine --from-conf %F\n"
          "application/x-vnd.ClaesL-CLAmp = " +
              Path("home/.local/share/applications/player.desktop") + "\n");
    const BMessage refs = Refs({"a.mp3"});
    // The registered default would start "player", so a record from "mine" shows that roster.conf
    // was asked first.
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs), B_OK);
    EXPECT_EQ(Recorded("mine"), (std::vector<std::string>{"--from-conf", Path("music/a.mp3")}));
    // "none" is a final answer. If it fell through to the registered default, "player" would
    // start.
    EXPECT_EQ(be_roster->Launch("application/x-vnd.Be.MediaPlayer", &refs),
              B_LAUNCH_FAILED_APP_NOT_FOUND);
    ASSERT_EQ(be_roster->Launch("application/x-vnd.ClaesL-CLAmp", &refs), B_OK);
    EXPECT_EQ(Recorded("player"), std::vector<std::string>{Path("music/a.mp3")});
}

TEST_F(RosterTest, OnlyWhatTheProgramRegisteredIsADefault) {
    DefaultPlayer("%F");
    const BMessage refs = Refs({"a.mp3"});
    // The platform itself knows no application of any program.
    launch::ClearDefaults();
    // The desktop entry and its association are in place, so only the missing registration can
    // make this fail.
    EXPECT_EQ(be_roster->Launch(kSoundPlay, &refs), B_LAUNCH_FAILED_APP_NOT_FOUND);
    EXPECT_EQ(be_roster->Launch("application/x-vnd.Be-query", &refs),
              B_LAUNCH_FAILED_APP_NOT_FOUND);
    // Registered without regard to case; a later registration replaces the earlier one.
    launch::RegisterDefault("APPLICATION/X-VND.Marcone-SoundPlay",
                            {launch::Application::Kind::kNone, ""});
    EXPECT_EQ(be_roster->Launch(kSoundPlay, &refs), B_LAUNCH_FAILED_APP_NOT_FOUND);
    // Replaces the kNone registered just before under other capitals. If that one still counted,
    // the launch below would fail as the previous one did.
    launch::RegisterDefault(kSoundPlay, {launch::Application::Kind::kDefaultFor, "audio/mpeg"});
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs), B_OK);
    EXPECT_EQ(Recorded("player"), std::vector<std::string>{Path("music/a.mp3")});
    // A default that is not installed after all is no application.
    const std::string missing = Path("bin/not-installed");
    // The path is captured by value, because the function stays registered until TearDown, after
    // this local is gone. One candidate is a full path and the other a bare name, and neither
    // exists.
    launch::RegisterDefault("app/viewer", [missing](launch::Application* application) {
        return launch::FirstExistingProgram({missing, "no-such-viewer"}, application);
    });
    EXPECT_EQ(be_roster->Launch("app/viewer", &refs), B_LAUNCH_FAILED_APP_NOT_FOUND);
}

// The platform writes under the name of the program that runs it, never another's.
TEST_F(RosterTest, LinesOfRosterConfThatCannotBeReadAreReportedUnderTheProgramsName) {
    Write("home/.config/mp3veskal/roster.conf", "this line is not understood\n");
    const std::string conf = Path("home/.config/mp3veskal/roster.conf");
    // The 1 is the line number: the file's only line is the unreadable one.
    const std::string complaint = ":1: skipped: expected \"signature = application\"";
    launch::Application application;
    {
        // Captures descriptor 2, standard error. The block ends this capture before the second one
        // starts.
        test_support::CapturedOutput err(2);
        // Only the output matters here; whether the signature is found is not checked.
        launch::LookUpSignature("app/any", &application);
        // Until the program names itself, the name it was started under.
        EXPECT_EQ(err.Release().rfind(
                      std::string(program_invocation_short_name) + ": " + conf + complaint, 0),
                  0u);
    }
    SetProgramName("veskal-query");
    test_support::CapturedOutput err(2);
    // The same complaint is expected again, so a lookup must not stay silent about a line already
    // reported.
    launch::LookUpSignature("app/any", &application);
    EXPECT_EQ(err.Release().rfind("veskal-query: " + conf + complaint, 0), 0u);
    // The name is shared by the whole process, so the one set above must not stay in force for
    // later tests.
    SetProgramName("");
}

TEST_F(RosterTest, EachFailureHasItsOwnStatusAndText) {
    // The program exists, so "app/bad-exec" and "app/hidden" fail for their own reason and not for
    // want of something to run.
    Recorder("player");
    // The last signature points at a directory: the path exists but cannot be run as a program.
    Write("home/.config/mp3veskal/roster.conf",
          "app/missing-entry = gone.desktop\n"
          "app/bad-exec = bad.desktop\n"
          "app/no-program = noprog.desktop\n"
          "app/hidden = hidden.desktop\n"
          "app/not-executable = exec:" +
              Path("out") + "\n");
    Entry("bad.desktop", "player \"unterminated %F");
    Entry("noprog.desktop", "no-such-program-anywhere %F");
    Entry("hidden.desktop", "player %F", "Hidden=true\n");
    struct Case {
        const char* signature;
        status_t status;
    };
    const Case cases[] = {
        {"application/x-vnd.nobody-knows", B_LAUNCH_FAILED_APP_NOT_FOUND},
        {kSoundPlay, B_LAUNCH_FAILED_APP_NOT_FOUND},  // no default audio player at all
        {"app/missing-entry", B_LAUNCH_FAILED_NO_DESKTOP_ENTRY},
        {"app/hidden", B_LAUNCH_FAILED_NO_DESKTOP_ENTRY},
        {"app/bad-exec", B_LAUNCH_FAILED_BAD_EXEC},
        {"app/no-program", B_LAUNCH_FAILED_EXECUTABLE},
        {"app/not-executable", B_LAUNCH_FAILED_EXECUTABLE},
        {"", B_BAD_VALUE},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        // Launched without a message: each of these failures comes from the lookup or the start,
        // not from the files passed.
        EXPECT_EQ(be_roster->Launch(c.signature), c.status);
        texts.insert(StatusText(c.status));
    }
    // The eight cases share five statuses, so five different texts mean that no two statuses read
    // alike.
    EXPECT_EQ(texts.size(), 5u);
    // A default that names a desktop entry that is not installed says so.
    Write("home/.config/mimeapps.list", "[Default Applications]\naudio/mpeg=uninstalled.desktop\n");
    // The same signature gave B_LAUNCH_FAILED_APP_NOT_FOUND in the table above, when no list named
    // a player. Naming one that is missing is a different failure.
    EXPECT_EQ(be_roster->Launch(kSoundPlay), B_LAUNCH_FAILED_NO_DESKTOP_ENTRY);
}

TEST_F(RosterTest, AFileOpensWithTheApplicationOfItsType) {
    Recorder("veskal-query");  // found on PATH for the query file type
    Recorder("player");
    Entry("player.desktop", "player %f");
    Write("home/.config/mimeapps.list", "[Default Applications]\naudio/mpeg=player.desktop\n");
    // Weight, type and pattern, in the format of the shared MIME database. It sits in the private
    // data directory, so the types do not depend on what the machine has installed.
    Write("sys/mime/globs2", "50:audio/mpeg:*.mp3\n");

    // The file has to exist before an attribute can be set on it. Its name fits no pattern, so
    // only the attribute can give the type.
    Write("settings/Orvane.MP3veskal.Query", "");
    const std::string query = Path("settings/Orvane.MP3veskal.Query");
    const char type[] = "application/x-vnd.Be-query";
    // sizeof counts the terminating NUL, so the stored value ends in one. The user.mime_type value
    // below is written as 10 bytes without it, and both must be understood.
    ASSERT_EQ(setxattr(query.c_str(), "user.BEOS:TYPE", type, sizeof(type), 0), 0);
    const entry_ref queryRef(1, 2, "Orvane.MP3veskal.Query", Path("settings"));
    // The file's type is itself a registered signature, and the lookup then finds veskal-query on
    // PATH.
    ASSERT_EQ(be_roster->Launch(&queryRef), B_OK);
    EXPECT_EQ(Recorded("veskal-query"), std::vector<std::string>{query});

    // By user.mime_type, and by name.
    Write("music/tagged", "");
    ASSERT_EQ(setxattr(Path("music/tagged").c_str(), "user.mime_type", "audio/mpeg", 10, 0), 0);
    const entry_ref tagged(1, 2, "tagged", Path("music"));
    ASSERT_EQ(be_roster->Launch(&tagged), B_OK);
    EXPECT_EQ(Recorded("player"), std::vector<std::string>{Path("music/tagged")});
    std::filesystem::remove(Path("out/player.args"));
    Write("music/Song.MP3", "");
    const entry_ref named(1, 2, "Song.MP3", Path("music"));
    // The pattern is *.mp3 in lower case, so the name has to match without regard to case.
    ASSERT_EQ(be_roster->Launch(&named), B_OK);
    EXPECT_EQ(Recorded("player"), std::vector<std::string>{Path("music/Song.MP3")});

    Write("music/unknown.xyz", "");
    const entry_ref unknown(1, 2, "unknown.xyz", Path("music"));
    // The file exists, but nothing gives it a type that an application is known for.
    EXPECT_EQ(be_roster->Launch(&unknown), B_LAUNCH_FAILED_NO_PREFERRED_APP);
    const entry_ref missing(1, 2, "missing.mp3", Path("music"));
    // The name alone would lead to the player, so the status shows that a missing file is reported
    // as such.
    EXPECT_EQ(be_roster->Launch(&missing), B_ENTRY_NOT_FOUND);
}

TEST_F(RosterTest, RefsWithoutAMessageGoOverAsTheMessageWould) {
    struct Case {
        const char* exec;
        int count;
    };
    // Arguments, URIs, one file for a one-file line, a playlist for several, and a list past
    // the argument limit.
    for (const Case c : {Case{"%F", 3}, Case{"--enqueue %U", 3}, Case{"--play %f", 1},
                         Case{"--play %f", 2}, Case{"%U", 20000}}) {
        SCOPED_TRACE(std::string(c.exec) + " " + std::to_string(c.count));
        // Rewrites the desktop entry for every case, so each runs with its own Exec line.
        DefaultPlayer(c.exec);
        std::vector<std::string> names = {"new\nline.mp3", "-dash.mp3", "100% %f.mp3"};
        while (names.size() < size_t(c.count)) {
            names.push_back(std::string(100, 'y') + std::to_string(names.size()) + ".mp3");
        }
        // Cuts the three fixed names down for the short cases: a count of 1 leaves only the name
        // with the newline. For 20000, the loop above has added 19997.
        names.resize(size_t(c.count));
        std::vector<entry_ref> refs;
        for (const std::string& name : names) {
            refs.emplace_back(1, 2, name, Path("music"));
        }
        std::filesystem::remove(Path("out/player.args"));
        const BMessage message = Refs(names);
        ASSERT_EQ(be_roster->Launch(kSoundPlay, &message), B_OK);
        const std::vector<std::string> byMessage = Recorded("player");
        std::filesystem::remove(Path("out/player.args"));
        // Hands over a count and a function in place of a message. The explicit return type makes
        // the lambda return a reference to the element; without it, it would return a copy.
        ASSERT_EQ(be_roster->LaunchRefs(kSoundPlay, refs.size(),
                                        [&refs](size_t i) -> const entry_ref& { return refs[i]; }),
                  B_OK);
        const std::vector<std::string> byRefs = Recorded("player");
        // Has to hold before the loop, which uses one index for both lists.
        ASSERT_EQ(byRefs.size(), byMessage.size());
        for (size_t i = 0; i < byRefs.size(); i++) {
            // An argument that is not a playlist must be the same either way; playlists are
            // compared by content.
            if (!byRefs[i].ends_with(".m3u")) {
                EXPECT_EQ(byRefs[i], byMessage[i]);
                continue;
            }
            EXPECT_NE(byRefs[i], byMessage[i]);  // a playlist of its own, same contents
            const std::string prefix = "file://";
            auto read = [&prefix](const std::string& arg) {
                std::string path = arg.starts_with(prefix) ? arg.substr(prefix.size()) : arg;
                std::ifstream in(path, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            };
            const std::string listed = read(byRefs[i]);
            // The header line "#EXTM3U" with its newline is 8 bytes, so more means that files are
            // listed. This also keeps two failed reads, both empty, from passing as equal.
            EXPECT_GT(listed.size(), 8u);
            EXPECT_EQ(listed, read(byMessage[i]));
        }
    }
}

TEST_F(RosterTest, ALaunchPlaylistGoesOnceItsReaderHasReadIt) {
    DefaultPlayer("--play %f");
    const BMessage refs = Refs({"a.mp3", "b.mp3"});
    ASSERT_EQ(be_roster->Launch(kSoundPlay, &refs), B_OK);
    const std::vector<std::string> args = Recorded("player");
    ASSERT_EQ(args.size(), 2u);
    // The recorder does not read it: it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Having been handed over is not enough for the playlist to be removed: 200 ms after the
    // recorder ran, it must still be there.
    ASSERT_TRUE(std::filesystem::exists(args[1]));
    {
        // The test now plays the reader. The stream closes at the end of the block, so the file
        // has been both read and closed when the wait for its removal begins.
        std::ifstream playlist(args[1]);
        std::string line;
        ASSERT_TRUE(std::getline(playlist, line));
        EXPECT_EQ(line, "#EXTM3U");
    }
    EXPECT_TRUE(test_support::WaitUntil([&] { return !std::filesystem::exists(args[1]); },
                                        std::chrono::seconds(5)));
}
