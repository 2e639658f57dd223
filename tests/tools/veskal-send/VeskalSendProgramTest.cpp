// veskal-send against the real program: a search command with 'quit' on its heels, and
// 'canc', each ending the program with its settings saved; the first-run alert, which holds
// every command until it is answered and is closed by SIGTERM; the settings path as a
// dotfile manager's link; the matching setting as the program reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "delivery/Sandbox.h"
#include "platform/app/PortClient.h"
#include "platform/support/Errors.h"
#include "query/AudioIndexes.h"
#include "support/ChildProcess.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSignature = "application/x-Orvane.MP3veskal";
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";

// Starts a program, its standard output and error appended to `output`.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t pid = test_support::StartProgram(argv, output);
    EXPECT_GT(pid, 0);
    return pid;
}

using test_support::WaitForExit;

// Starts a program whose standard output is a pipe nobody reads any more (its reader closed
// at once, as `PROGRAM | head -1` leaves it), its standard error appended to `errors`.
pid_t StartWithoutAReader(const std::vector<std::string>& argv, const std::string& errors) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    EXPECT_GT(pid, 0);
    return pid;
}

class VeskalSendProgramTest : public testing::Test {
protected:
    // Called before the program starts.
    virtual void Prepare() {}
    void SetUp() override {
        Prepare();
        // Every index there, so no first-run alert stops the program before it listens.
        for (const query::AudioIndex& index : query::kAudioIndexes) {
            if (indexes_) {
                box_.CreateIndex(1, index.name, index.type);
            }
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        program_ = withoutAReader_ ? StartWithoutAReader({MP3VESKAL}, Output())
                                   : StartProgram({MP3VESKAL}, Output());
        // Listening once its window is up.
        PortClient client;
        test_support::WaitUntil([&] { return client.Connect(kSignature) == B_OK; },
                                std::chrono::seconds(30), std::chrono::milliseconds(50));
        ASSERT_TRUE(client.IsConnected()) << sandbox::ReadFile(Output());
    }
    void TearDown() override {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            WaitForExit(program_);
        }
    }

    std::string Output() const { return box_.Root() + "/mp3veskal.out"; }
    int Send(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VESKAL_SEND};
        argv.insert(argv.end(), args.begin(), args.end());
        return WaitForExit(StartProgram(argv, box_.Root() + "/veskal-send.out"));
    }
    // The program's exit status once it has ended.
    int Ended() {
        const int status = WaitForExit(program_);
        program_ = -1;
        return status;
    }

    std::string SendOutput() const { return sandbox::ReadFile(box_.Root() + "/veskal-send.out"); }
    std::string Settings() const { return box_.Config() + "/Orvane.MP3veskal"; }

    sandbox::Sandbox box_{1};
    pid_t program_ = -1;
    bool withoutAReader_ = false;
    bool indexes_ = true;
};

// Started from a terminal as `mp3veskal | head -1`: its trace lines have no reader.
class WithoutAReaderOfItsTraceTest : public VeskalSendProgramTest {
protected:
    void SetUp() override {
        withoutAReader_ = true;
        VeskalSendProgramTest::SetUp();
    }
};

TEST_F(VeskalSendProgramTest, QuitRightAfterAPlayLetsThePlayFinish) {
    box_.InstallPlayer(kSoundPlay);
    std::vector<std::string> names;
    for (int i = 0; i < 3000; i++) {
        names.push_back("Artist/track" + std::to_string(i) + ".mp3");
    }
    box_.AddFiles(1, names);

    EXPECT_EQ(Send({"play", "--predicate", "(name=='*.mp3')", "--player", "SoundPlay"}), 0);
    // Straight after, from here: the search of the 3,000 files is still running.
    EXPECT_EQ(SendToRunningApplication(kSignature, BMessage(FourCC("quit"))), B_OK);
    EXPECT_EQ(Ended(), 0) << sandbox::ReadFile(Output());

    const std::string printed = sandbox::ReadFile(Output());
    EXPECT_NE(printed.find("launch SoundPlay: B_OK \n"), std::string::npos) << printed;
    const auto launches = box_.WaitForLaunches(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(sandbox::Sandbox::FilesOf(launches[0]).size(), names.size());
    EXPECT_TRUE(fs::exists(box_.Config() + "/Orvane.MP3veskal")) << printed;
    EXPECT_EQ(Send({"quit"}), 1);
    EXPECT_NE(sandbox::ReadFile(box_.Root() + "/veskal-send.out")
                  .find("veskal-send: no application with the signature " +
                        std::string(kSignature) + " is running"),
              std::string::npos);
}

TEST_F(VeskalSendProgramTest, CancClosesTheWindowAndEndsTheProgram) {
    EXPECT_EQ(Send({"canc"}), 0);
    EXPECT_EQ(Ended(), 0) << sandbox::ReadFile(Output());
    EXPECT_TRUE(fs::exists(box_.Config() + "/Orvane.MP3veskal")) << sandbox::ReadFile(Output());
}

}  // namespace

namespace {

TEST_F(WithoutAReaderOfItsTraceTest, ItsTraceLinesAreLostAndTheProgramGoesOn) {
    // The player notes which signals it was started with ignored.
    const std::string player = box_.Root() + "/ignored.sh";
    const std::string ignored = box_.Root() + "/ignored";
    sandbox::WriteFile(player, "#!/bin/sh\ngrep SigIgn /proc/$$/status > " + ignored +
                                   ".part && mv " + ignored + ".part " + ignored + "\n");
    fs::permissions(player, fs::perms::owner_all);
    box_.MapSignature(kSoundPlay, "exec:" + player + " %F");
    box_.AddFiles(1, {"Artist/beat.mp3"});
    // A search prints its predicate and the launch as trace lines.
    EXPECT_EQ(Send({"play", "--predicate", "(name=='*.mp3')", "--player", "SoundPlay"}), 0);
    ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(ignored); },
                                        std::chrono::seconds(20), std::chrono::milliseconds(50)));
    // Not SIGPIPE: a player writing into a closed pipe ends as players do.
    const unsigned long mask = std::stoul(sandbox::ReadFile(ignored).substr(7), nullptr, 16);
    EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << sandbox::ReadFile(ignored);
    EXPECT_EQ(Send({"quit"}), 0);
    EXPECT_EQ(Ended(), 0) << sandbox::ReadFile(Output());
    EXPECT_TRUE(fs::exists(box_.Config() + "/Orvane.MP3veskal")) << sandbox::ReadFile(Output());
}

}  // namespace

namespace {

// A volume without the audio indexes and no settings: the first-run alert is open.
class FirstRunAlertTest : public VeskalSendProgramTest {
protected:
    void Prepare() override { indexes_ = false; }
};

TEST_F(FirstRunAlertTest, CommandsWaitForItAndSigtermClosesItAndSavesTheSettings) {
    // An unknown code changes nothing: sent until the program answers that it is held.
    ASSERT_TRUE(test_support::WaitUntil([&] { return Send({"knck"}) == 3; },
                                        std::chrono::seconds(30), std::chrono::milliseconds(50)))
        << sandbox::ReadFile(Output()) << SendOutput();
    EXPECT_EQ(Send({"quit"}), 3);
    EXPECT_NE(SendOutput().find("veskal-send: 'quit' is queued, but " + std::string(kSignature) +
                                " (pid " + std::to_string(program_) +
                                ") cannot act on it now: it waits for an answer to the alert"),
              std::string::npos)
        << SendOutput();
    EXPECT_FALSE(fs::exists(Settings()));

    // As at logout: the alert is closed as its "Ok" would be, the queued quit saves the
    // settings, and the program ends by itself, not by the ten seconds' grace (status 143).
    kill(program_, SIGTERM);
    EXPECT_EQ(Ended(), 0) << sandbox::ReadFile(Output());
    EXPECT_TRUE(fs::exists(Settings())) << sandbox::ReadFile(Output());
}

// Settings in a folder of dotfiles: the link at the settings path points to a file that is
// not there yet, in a folder that is there, or in one that is not.
class DanglingSettingsLinkTest : public VeskalSendProgramTest {
protected:
    void Prepare() override {
        fs::create_directories(box_.Config());
        if (folderExists_) {
            fs::create_directories(Folder());
        }
        fs::create_symlink(Folder() + "/mp3veskal-settings", Settings());
    }
    std::string Folder() const { return box_.Root() + "/dotfiles"; }

    bool folderExists_ = true;
};

class DanglingSettingsLinkIntoNothingTest : public DanglingSettingsLinkTest {
protected:
    void Prepare() override {
        folderExists_ = false;
        DanglingSettingsLinkTest::Prepare();
    }
};

TEST_F(DanglingSettingsLinkTest, TheFileItPointsToIsMadeAndTheLinkKept) {
    EXPECT_EQ(Send({"quit"}), 0);
    EXPECT_EQ(Ended(), 0) << sandbox::ReadFile(Output());
    EXPECT_TRUE(fs::is_symlink(Settings()));
    const fs::path target = Folder() + "/mp3veskal-settings";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << sandbox::ReadFile(Output());
    EXPECT_GT(fs::file_size(target), 0u);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(sandbox::ReadFile(Output()).find("settings will not be kept"), std::string::npos);
}

TEST_F(DanglingSettingsLinkIntoNothingTest, StartSaysOnceWhyTheSettingsAreNotKept) {
    EXPECT_EQ(Send({"quit"}), 0);
    EXPECT_EQ(Ended(), 0) << sandbox::ReadFile(Output());
    const std::string output = sandbox::ReadFile(Output());
    const std::string said =
        "mp3veskal: the settings will not be kept: " + Settings() + " is a link to " + Folder() +
        "/mp3veskal-settings, which cannot be made (" + Folder() + ": No such file or directory)\n";
    const size_t at = output.find(said);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(said, at + 1), std::string::npos) << output;
    // Said before the window showed, not first at the end.
    EXPECT_LT(at, output.find("Did not find RememberText")) << output;
    EXPECT_FALSE(fs::exists(Folder()));
    EXPECT_TRUE(fs::is_symlink(Settings()));
}

// "matching = Exact", as a user writes it, is exact matching; a value that is none is said
// once on standard error, in the words veskal-query uses.
class MatchingWrittenByHandTest : public VeskalSendProgramTest {
protected:
    void Prepare() override {
        fs::create_directories(box_.Config() + "/mp3veskal");
        sandbox::WriteFile(box_.Config() + "/mp3veskal/mp3veskal.conf", "matching = Exact\n");
    }
};

TEST_F(MatchingWrittenByHandTest, ExactInCapitalsIsExactAndAnUnknownValueIsSaidOnce) {
    box_.InstallPlayer(kSoundPlay);
    box_.AddFile(1, "Artist/beat.mp3", {{"Audio:Artist", "Beat"}});
    // Only the second matches exactly; once its launch is there, the first is done.
    EXPECT_EQ(Send({"play", "--predicate", "(Audio:Artist=='beat')", "--player", "SoundPlay"}), 0);
    EXPECT_EQ(Send({"play", "--predicate", "(Audio:Artist=='Beat')", "--player", "SoundPlay"}), 0);
    ASSERT_EQ(box_.WaitForLaunches(1).size(), 1u);
    std::string output;
    test_support::WaitUntil(
        [&] {
            return (output = sandbox::ReadFile(Output())).find("launched SoundPlay (") !=
                   std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    size_t launches = 0;
    for (size_t at = output.find("launch SoundPlay: "); at != std::string::npos;
         at = output.find("launch SoundPlay: ", at + 1)) {
        ++launches;
    }
    EXPECT_EQ(launches, 1u) << output;
    EXPECT_EQ(output.find("unknown matching"), std::string::npos) << output;

    const std::string conf = box_.Config() + "/mp3veskal/mp3veskal.conf";
    sandbox::WriteFile(conf, "matching = exakt\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Send({"play", "--predicate", "(Audio:Artist=='beat')", "--player", "SoundPlay"}),
                  0);
    }
    ASSERT_EQ(box_.WaitForLaunches(3).size(), 3u);
    const std::string problem =
        conf + ": unknown matching \"exakt\" (accents or exact); searching with accents\n";
    output = sandbox::ReadFile(Output());
    const size_t at = output.find("mp3veskal: " + problem);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(problem, at + 11 + problem.size()), std::string::npos) << output;

    const std::string print = box_.Root() + "/print.out";
    WaitForExit(
        StartProgram({VESKAL_QUERY, "--print", "--predicate", "(Audio:Artist=='beat')"}, print));
    EXPECT_NE(sandbox::ReadFile(print).find("veskal-query: " + problem), std::string::npos)
        << sandbox::ReadFile(print);
    EXPECT_EQ(Send({"quit"}), 0);
    EXPECT_EQ(Ended(), 0);
}

}  // namespace
