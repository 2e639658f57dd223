// veskal-send against the real program: a search command with 'quit' on its heels, and
// 'canc', each ending the program with its settings saved.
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
    void SetUp() override {
        // Every index there, so no first-run alert stops the program before it listens.
        for (const auto& [name, type] : {std::pair{"Audio:Artist", B_STRING_TYPE},
                                         {"Audio:Title", B_STRING_TYPE},
                                         {"Audio:Album", B_STRING_TYPE},
                                         {"Audio:Track", B_INT32_TYPE},
                                         {"Audio:Year", B_INT32_TYPE},
                                         {"Audio:Comment", B_STRING_TYPE},
                                         {"Audio:Genre", B_STRING_TYPE},
                                         {"Audio:Lyric", B_STRING_TYPE}}) {
            box_.CreateIndex(1, name, type);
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

    sandbox::Sandbox box_{1};
    pid_t program_ = -1;
    bool withoutAReader_ = false;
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
