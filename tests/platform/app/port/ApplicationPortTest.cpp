// An application's port end to end: real application processes, veskal-send, and the
// roster's launch of an application that runs already.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "Spawn.h"
#include "platform/app/Message.h"
#include "platform/app/PortAddress.h"
#include "platform/app/PortClient.h"
#include "platform/app/PortFrame.h"
#include "platform/app/Roster.h"
#include "platform/support/Errors.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A fixture test starts port_app as a child process, sends it commands through veskal-send, a
// PortClient or be_roster, and compares what the child printed with the order in which it should
// have handled them. The fixture points XDG_RUNTIME_DIR at a temporary directory and keeps the
// children it starts until TearDown. StartApp returns once the child has printed "ready", so
// commands sent after it find a running loop. End comes last: it yields only the output that
// ReadLine has not taken yet.
constexpr const char* kSignature = "application/x-Orvane.MP3veskal";

class ApplicationPortTest : public testing::Test {
protected:
    void SetUp() override { environment_.Set("XDG_RUNTIME_DIR", runtime_); }
    void TearDown() override {
        for (Child& child : children_) {
            // End leaves -1 in pid, so only children of a test that stopped early are killed here.
            // Without the check, kill(-1, SIGKILL) would go to every process this user may signal.
            if (child.pid > 0) {
                kill(child.pid, SIGKILL);
                Wait(child);
            }
        }
    }

    // Starts the application and waits until its loop runs.
    Child& StartApp(std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {PORT_APP, kSignature};
        argv.insert(argv.end(), args.begin(), args.end());
        children_.push_back(Start(argv));
        std::string line;
        EXPECT_TRUE(ReadLine(children_.back(), &line));
        EXPECT_EQ(line, "ready");
        return children_.back();
    }

    // Waits for the application to end; its whole standard output and standard error.
    Finished End(Child& child) {
        // Wait works on a copy of the Child, so the stored pid is cleared separately. Otherwise
        // TearDown would signal a number that may belong to another process by then.
        Finished finished = Wait(child);
        child.pid = -1;
        return finished;
    }

    // Status 0 says that the command was delivered, not that it has been handled; 1 says that
    // nobody took it. A test that needs it handled reads the application's output.
    static Finished Send(std::vector<std::string> args) {
        args.insert(args.begin(), VESKAL_SEND);
        return RunToEnd(args);
    }

    std::string SocketPath() const {
        PortAddress address;
        EXPECT_EQ(ResolvePortAddress(kSignature, false, &address, nullptr), B_OK);
        return address.socketPath;
    }

    // Declaration order matters: runtime_ is initialised from runtimeDir_, which is also destroyed
    // last.
    test_support::TempDir runtimeDir_{"veskal-app-port"};
    std::string runtime_ = runtimeDir_.Path();
    test_support::ScopedEnvironment environment_;
    // A deque, because push_back leaves references to its elements valid: a test may hold the
    // Child& of one application while it starts another.
    std::deque<Child> children_;
};

TEST_F(ApplicationPortTest, QuitWhileASearchRunsLetsTheSearchFinishFirst) {
    Child& app = StartApp({"1500"});
    Finished sent = Send(
        {"play", "--predicate", "(Audio:Artist='*[bB][eE][aA][tT]*')", "--player", "SoundPlay"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    std::string line;
    // port_app prints this line before it sleeps for the 1500 ms of the search, so once it is read
    // the application is busy and the next command has to wait its turn.
    ASSERT_TRUE(ReadLine(app, &line));
    EXPECT_EQ(line,
              "search play predicate=(Audio:Artist='*[bB][eE][aA][tT]*') "
              "player=application/x-vnd.marcone-soundplay");

    // The application is busy; its port takes the command all the same.
    sent = Send({"quit"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "veskal-send: 'quit' sent to " + std::string(kSignature) + " (pid " +
                            std::to_string(app.pid) + ")\n");

    const Finished ended = End(app);
    EXPECT_EQ(ended.status, 0);
    // The order is the point: "quit" follows "search done" because one thread handles both. The
    // "ready" and "search play" lines are absent, having been read already.
    EXPECT_EQ(ended.out, "search done\nquit\nsettings saved\nended\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath())));

    sent = Send({"quit"});
    EXPECT_EQ(sent.status, 1);
    EXPECT_EQ(sent.err, "veskal-send: no application with the signature " +
                            std::string(kSignature) + " is running\n");
}

TEST_F(ApplicationPortTest, CancClosesTheWindowAndPlayMayComeWithoutAPlayer) {
    Child& app = StartApp();
    Finished sent = Send({"play", "--predicate", ""});
    EXPECT_EQ(sent.status, 0) << sent.err;
    // The window's loop is not the application's: without waiting, 'canc' may be handled
    // before the search it was sent after.
    std::string line;
    ASSERT_TRUE(ReadLine(app, &line));
    EXPECT_EQ(line, "search play predicate= player=none");
    ASSERT_TRUE(ReadLine(app, &line));
    EXPECT_EQ(line, "search done");
    sent = Send({"canc"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "veskal-send: 'canc' sent to the window of " + std::string(kSignature) +
                            " (pid " + std::to_string(app.pid) + ")\n");
    const Finished ended = End(app);
    EXPECT_EQ(ended.status, 0);
    // No "quit" line: the window's Quit posts B_QUIT_REQUESTED to the application, whose loop ends
    // without the 'quit' command reaching MessageReceived.
    EXPECT_EQ(ended.out, "window canc\nsettings saved\nended\n");
}

TEST_F(ApplicationPortTest, WindowMessagesAreRefusedWithoutAWindow) {
    Child& app = StartApp({"0", "nowindow"});
    const Finished sent = Send({"canc"});
    EXPECT_EQ(sent.status, 1);
    EXPECT_EQ(sent.err, "veskal-send: " + std::string(kSignature) +
                            " has no window open; 'canc' was not delivered\n");
    // --application sends it to the application instead.
    EXPECT_EQ(Send({"--application", "canc"}).status, 0);
    EXPECT_EQ(Send({"quit"}).status, 0);
    EXPECT_EQ(End(app).out, "app canc\nquit\nended\n");
}

// The port listens from the start of Run; what comes for the window before ReadyToRun has
// made it waits for it, or is dropped with a line when the application makes none.
TEST_F(ApplicationPortTest, WindowMessagesBeforeTheWindowExistsWaitForIt) {
    for (const char* window : {"window", "nowindow"}) {
        SCOPED_TRACE(window);
        // Start is used directly because StartApp would wait for "ready", which comes after the
        // 700 ms in which the message has to arrive. That line is therefore still in the output
        // compared below.
        children_.push_back(Start({PORT_APP, kSignature, "0", window, "700"}));
        Child& app = children_.back();
        PortClient client;
        // The port opens some time after the process starts. 400 tries with 10 ms between them
        // give it about four seconds.
        for (int i = 0; i < 400 && client.Connect(kSignature) != B_OK; i++) {
            usleep(10000);
        }
        ASSERT_TRUE(client.IsConnected());
        EXPECT_EQ(client.Send(BMessage(FourCC("canc")), PortTarget::kWindow), B_OK);
        // Without a window nothing handles 'canc' by ending the application, so it needs a 'quit'
        // of its own or End would go on waiting.
        if (std::string(window) == "nowindow") {
            EXPECT_EQ(client.Send(BMessage(FourCC("quit"))), B_OK);
        }
        const Finished ended = End(app);
        if (std::string(window) == "window") {
            EXPECT_EQ(ended.out, "ready\nwindow canc\nsettings saved\nended\n");
        } else {
            EXPECT_EQ(ended.out, "ready\nquit\nended\n");
            EXPECT_NE(ended.err.find("dropped 1 message(s) for the window: the application "
                                     "has none"),
                      std::string::npos)
                << ended.err;
        }
    }
}

TEST_F(ApplicationPortTest, AThousandMessagesArriveInOrder) {
    Child& app = StartApp();
    PortClient client;
    ASSERT_EQ(client.Connect(kSignature), B_OK);
    std::string expected;
    for (int32 n = 0; n < 1000; n++) {
        BMessage tick(FourCC("tick"));
        tick.AddInt32("n", n);
        ASSERT_EQ(client.Send(tick), B_OK) << n;
        // The child's output is not read during the loop. Its tick lines come to 10 * 7 + 90 * 8 +
        // 900 * 9 = 8890 bytes, well under the 64 KiB a Linux pipe holds by default.
        expected += "tick " + std::to_string(n) + "\n";
    }
    ASSERT_EQ(client.Send(BMessage(FourCC("quit"))), B_OK);
    EXPECT_EQ(End(app).out, expected + "quit\nsettings saved\nended\n");
}

TEST_F(ApplicationPortTest, MalformedMessageIsDroppedAndTheApplicationRunsOn) {
    Child& app = StartApp();
    PortClient client;
    ASSERT_EQ(client.Connect(kSignature), B_OK);
    EXPECT_EQ(client.SendBytes("not a flattened message", PortTarget::kApplication),
              B_NOT_A_MESSAGE);
    // The malformed frame costs the client its connection, but not the application its port:
    // veskal-send gets through on a connection of its own.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(Send({"quit"}).status, 0);
    const Finished ended = End(app);
    EXPECT_EQ(ended.out, "quit\nsettings saved\nended\n");
    EXPECT_NE(ended.err.find("port of " + std::string(kSignature) +
                             ": dropped a malformed message from pid " + std::to_string(getpid())),
              std::string::npos)
        << ended.err;
}

TEST_F(ApplicationPortTest, SecondInstanceRunsWithoutThePortAndLeavesTheFirstAlone) {
    Child& first = StartApp();
    Child& second = StartApp();
    // Copied now, because End sets first.pid to -1 and the second application's message is checked
    // after that.
    const pid_t firstPid = first.pid;
    EXPECT_EQ(Send({"quit"}).status, 0);
    Finished ended = End(first);
    EXPECT_EQ(ended.out, "quit\nsettings saved\nended\n");
    // The second never took the socket, so nothing listens now.
    EXPECT_EQ(Send({"quit"}).status, 1);
    kill(second.pid, SIGTERM);
    ended = End(second);
    EXPECT_NE(ended.err.find(": not listening for messages from other programs: another "
                             "instance of " +
                             std::string(kSignature) + " is running (pid " +
                             std::to_string(firstPid) + ")"),
              std::string::npos)
        << ended.err;
}

TEST_F(ApplicationPortTest, LaunchHandsTheMessageToTheRunningApplication) {
    Child& app = StartApp();
    BMessage argv(B_ARGV_RECEIVED);
    argv.AddString("argv", "mp3veskal");
    team_id team = -1;
    // The application runs already, so team is the running one's pid, and the message shows up as
    // "app _ARG" by way of the last branch of port_app's MessageReceived.
    EXPECT_EQ(be_roster->Launch(kSignature, &argv, &team), B_OK);
    EXPECT_EQ(team, app.pid);
    EXPECT_EQ(be_roster->Launch(kSignature), B_OK);
    EXPECT_EQ(Send({"quit"}).status, 0);
    EXPECT_EQ(End(app).out, "app _ARG\nquit\nsettings saved\nended\n");
}

TEST(VeskalSendTest, CommandLineMistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"quitting"}, "'quitting' is no command: a command is a four-character code"},
        {{"quit", "canc"}, "one command only ('quit', then 'canc')"},
        {{"play", "--player", "Winamp"}, "unknown player 'Winamp'"},
        {{"play", "--predicate"}, "--predicate needs a predicate"},
        {{"quit", "--predicate", "x"}, "--predicate and --player go with play, list and quer"},
        {{"--loud", "quit"}, "unknown option '--loud'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {VESKAL_SEND};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished finished = RunToEnd(argv);
        EXPECT_EQ(finished.status, 2) << c.message;
        // rfind with position 0 can match only at the start, which makes this a test for a prefix;
        // text after the message is allowed.
        EXPECT_EQ(finished.err.rfind("veskal-send: " + c.message, 0), 0u) << finished.err;
    }
    const Finished help = RunToEnd({VESKAL_SEND, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: veskal-send [OPTIONS] COMMAND\n", 0), 0u);
}

}  // namespace
