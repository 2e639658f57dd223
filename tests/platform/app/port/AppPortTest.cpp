// The application's port: delivery in order, the faults a sender can cause, stale and live
// sockets, and the private directory it lives in.
#include "platform/app/AppPort.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Spawn.h"
#include "platform/app/PortAddress.h"
#include "platform/app/PortClient.h"
#include "platform/app/PortFrame.h"
#include "platform/support/Errors.h"
#include "platform/support/UniqueFd.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The capitals and the slash are there for a reason: the expected socket name has the letters
// lowered and the slash written as %2f, giving application%2fx-vnd.veskal-porttest.
constexpr const char* kSignature = "application/x-vnd.Veskal-PortTest";

// What the port handed on, and what it said, gathered across its thread.
class Inbox {
public:
    // The returned function keeps a pointer to this Inbox and runs on the port's thread, so the
    // Inbox must outlive the port. The tests declare the inbox first, which makes it the last to
    // be destroyed.
    AppPort::Receiver Receiver() {
        return [this](const std::string& body, PortTarget target) {
            std::lock_guard<std::mutex> guard(mutex_);
            // Lets a well-framed message play a malformed one. The body is refused before it is
            // recorded, so it never shows up in Bodies(), and the status returned here is what the
            // sender is expected to read as its reply.
            if (body == "bad") {
                return B_BAD_DATA;
            }
            // Body and target are pushed under one lock, so index k in Bodies() and in Targets()
            // refers to the same message.
            bodies_.push_back(body);
            targets_.push_back(target);
            changed_.notify_all();
            return B_OK;
        };
    }
    std::function<void(const std::string&)> Diagnose() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    // The count is a total since the Inbox was made, because nothing clears the vectors. The
    // predicate is tested before sleeping, so messages that are already in return at once; after
    // 20 seconds without enough of them the result is false and the test fails instead of hanging.
    bool WaitForBodies(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return bodies_.size() >= count; });
    }
    bool WaitForLines(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return lines_.size() >= count; });
    }
    // Hands out a copy taken under the lock, so a test can walk it while the port's thread goes on
    // adding.
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> guard(mutex_);
        return bodies_;
    }
    std::vector<PortTarget> Targets() {
        std::lock_guard<std::mutex> guard(mutex_);
        return targets_;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
    std::vector<PortTarget> targets_;
    std::vector<std::string> lines_;
};

class AppPortTest : public testing::Test {
protected:
    // Must run before any port is opened or client connects, since the socket's path is derived
    // from this variable. With a directory per test, no test meets another's socket.
    void SetUp() override { environment_.Set("XDG_RUNTIME_DIR", runtime_); }

    // Overwrites only the diagnose option; limits the caller has set, such as idleMillis, are
    // kept.
    AppPort::Options Quiet(Inbox& inbox, AppPort::Options options = {}) {
        options.diagnose = inbox.Diagnose();
        return options;
    }

    // Works without an open port, which lets a test plant its own socket at the path before the
    // port gets there.
    std::string SocketPath() {
        PortAddress address;
        EXPECT_EQ(ResolvePortAddress(kSignature, false, &address, nullptr), B_OK);
        return address.socketPath;
    }

    // Connects without PortClient, so that a test can send bytes that are no proper message, or
    // nothing at all. It uses EXPECT because gtest's ASSERT macros need a function returning void;
    // a failed connect therefore still returns the descriptor.
    static UniqueFd RawConnect(const std::string& path) {
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << path;
        // A port that never closes the connection must fail the test, not hang it: after 10
        // seconds recv gives up with an error that RepliesUntilClosed doesn't count as closed.
        timeval timeout{10, 0};
        setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    }

    static void SendAll(const UniqueFd& fd, const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a connection the port has already closed into an error;
        // without it SIGPIPE would end the whole test program. A failed ASSERT here leaves only
        // this helper, and the calling test runs on.
        ASSERT_EQ(send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // What the port wrote back before closing: the statuses of the replies, then whether it
    // closed the connection.
    static std::pair<std::vector<status_t>, bool> RepliesUntilClosed(const UniqueFd& fd) {
        std::vector<status_t> replies;
        std::string got;
        char buffer[64];
        for (;;) {
            const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                // A reset counts as closed too, because a Unix socket closed with unread bytes in
                // it can show its peer ECONNRESET in place of a plain end. A receive timeout has
                // another errno and yields false.
                return {replies, n == 0 || errno == ECONNRESET};
            }
            got.append(buffer, static_cast<size_t>(n));
            // A stream keeps no message boundaries: one recv may bring several replies or part of
            // one. Whole replies are decoded from the front and the rest waits in got for the next
            // read.
            while (got.size() >= port_frame::kReplySize) {
                replies.push_back(port_frame::DecodeReply(got.data()));
                got.erase(0, port_frame::kReplySize);
            }
        }
    }

    // The length in the header is the body's true size here. Cases that need a false length or
    // target call EncodeHeader themselves.
    static std::string Frame(const std::string& body,
                             PortTarget target = PortTarget::kApplication) {
        return port_frame::EncodeHeader(target, static_cast<uint32>(body.size())) + body;
    }

    // The client lives for one message, so each call takes a fresh connection. A failure to
    // connect and a refusal of the message come back the same way. Several tests read Bodies()
    // straight after B_OK, relying on the reply being sent only once the receiver has taken the
    // message.
    static status_t SendOne(const std::string& body) {
        PortClient client;
        const status_t status = client.Connect(kSignature);
        return status != B_OK ? status : client.SendBytes(body, PortTarget::kApplication);
    }

    // The order of these members matters: runtime_ is initialised from runtimeDir_, and
    // environment_, declared last, is destroyed before the directory is.
    test_support::TempDir runtimeDir_{"veskal-port"};
    std::string runtime_ = runtimeDir_.Path();
    test_support::ScopedEnvironment environment_;
};

TEST_F(AppPortTest, DeliversEverySendersMessagesInTheirOrder) {
    Inbox inbox;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
    ASSERT_EQ(port.Open(), B_OK);

    // Four senders at once, 250 messages each, every other one for the window.
    constexpr int kSenders = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> senders;
    // Each thread writes only its own element, so no lock is needed; the main thread reads them
    // after the joins.
    std::vector<int> failures(kSenders, 0);
    for (int s = 0; s < kSenders; s++) {
        senders.emplace_back([s, &failures] {
            PortClient client;
            if (client.Connect(kSignature) != B_OK) {
                // Without a connection none of this sender's messages can go out, so all 250 count
                // as failed.
                failures[s] = kEach;
                return;
            }
            for (int i = 0; i < kEach; i++) {
                const PortTarget target = i % 2 ? PortTarget::kWindow : PortTarget::kApplication;
                // The body names its sender and number: "2:17" is message 17 of sender 2, and as
                // 17 is odd it must arrive with the window as its target.
                const std::string body = std::to_string(s) + ":" + std::to_string(i);
                if (client.SendBytes(body, target) != B_OK) {
                    failures[s]++;
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kSenders, 0));
    ASSERT_TRUE(inbox.WaitForBodies(kSenders * kEach));

    const std::vector<std::string> bodies = inbox.Bodies();
    const std::vector<PortTarget> targets = inbox.Targets();
    ASSERT_EQ(bodies.size(), size_t{kSenders * kEach});
    // Messages of different senders may interleave freely, so order is tracked per sender: next[s]
    // is the number expected from sender s. With 4 * 250 = 1000 bodies in total, a lost, repeated
    // or swapped message breaks the match.
    std::vector<int> next(kSenders, 0);
    for (size_t k = 0; k < bodies.size(); k++) {
        // stoi stops at the colon, so "2:17" gives 2 here and 17 from the part after the colon.
        const int s = std::stoi(bodies[k]);
        const int i = std::stoi(bodies[k].substr(bodies[k].find(':') + 1));
        ASSERT_EQ(i, next[s]) << "sender " << s << " out of order";
        EXPECT_EQ(targets[k], i % 2 ? PortTarget::kWindow : PortTarget::kApplication);
        next[s]++;
    }
    EXPECT_TRUE(inbox.Lines().empty());
}

TEST_F(AppPortTest, SocketIsPrivateWhileOpenAndGoneAfterClose) {
    Inbox inbox;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
    ASSERT_EQ(port.Open(), B_OK);
    // A copy, because both paths are still needed after Close().
    const PortAddress address = port.Address();
    EXPECT_EQ(address.socketPath, runtime_ + "/veskal.application%2fx-vnd.veskal-porttest.sock");
    // lstat doesn't follow links, so a symbolic link to a socket would not pass as one.
    struct stat st {};
    ASSERT_EQ(lstat(address.socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    port.Close();
    EXPECT_FALSE(fs::exists(fs::symlink_status(address.socketPath)));
    EXPECT_FALSE(fs::exists(address.lockPath));
    std::string problem;
    PortClient client;
    // A stale socket gives this same status, so only the text of the problem tells "nothing there"
    // from "left behind".
    EXPECT_EQ(client.Connect(kSignature, &problem), B_NAME_NOT_FOUND);
    EXPECT_NE(problem.find("no application with the signature " + std::string(kSignature)),
              std::string::npos)
        << problem;
}

// Each bad frame is answered (where it was read far enough), dropped with one line and
// its connection closed; the port serves the next sender as before.
TEST_F(AppPortTest, DropsBadFramesAndKeepsServing) {
    struct Case {
        const char* name;
        std::string bytes;
        bool shutDown;  // the sender stops sending and waits
        // False for the two frames that end early: the connection is then closed without any
        // reply.
        bool answered;
        const char* line;
    };
    // The oversized frame announces 100 << 20 = 104857600 bytes but carries three, so it can only
    // be refused on its header. The truncated one announces 100 bytes and carries 50.
    const Case cases[] = {
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, true,
         "is not a message of this program"},
        {"unknown target", port_frame::EncodeHeader(static_cast<PortTarget>(7), 0), false, true,
         "is not a message of this program"},
        {"oversized", port_frame::EncodeHeader(PortTarget::kApplication, 100u << 20) + "abc", false,
         true, "dropped a message of 104857600 bytes"},
        {"truncated",
         port_frame::EncodeHeader(PortTarget::kApplication, 100) + std::string(50, 'x'), true,
         false, "cut short by pid"},
        {"half a header", "VKM", true, false, "cut short by pid"},
        {"malformed", Frame("bad"), false, true, "dropped a malformed message from pid"},
    };
    Inbox inbox;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
    ASSERT_EQ(port.Open(), B_OK);
    // Runs along with the Inbox's total: each case adds exactly one line, and the good message
    // after it adds none.
    size_t lines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = RawConnect(SocketPath());
        SendAll(fd, c.bytes);
        if (c.shutDown) {
            // Closes only the sending half. The port sees the end of the stream and calls the
            // frame cut short, while this side can still read whatever comes back. Left open, the
            // port would go on waiting for the missing bytes.
            shutdown(fd.Get(), SHUT_WR);
        }
        const auto [replies, closed] = RepliesUntilClosed(fd);
        EXPECT_TRUE(closed);
        EXPECT_EQ(replies,
                  c.answered ? std::vector<status_t>{B_BAD_DATA} : std::vector<status_t>{});
        ASSERT_TRUE(inbox.WaitForLines(++lines));
        EXPECT_NE(inbox.Lines().back().find(c.line), std::string::npos) << inbox.Lines().back();
        EXPECT_NE(inbox.Lines().back().find("port of " + std::string(kSignature)),
                  std::string::npos);
        // The case's name is the body, and none of the names is "bad", so all six are recorded.
        // The refused "bad" body is not, which makes the final count equal to the number of cases.
        EXPECT_EQ(SendOne(c.name), B_OK);
    }
    EXPECT_EQ(inbox.Bodies().size(), std::size(cases));
}

TEST_F(AppPortTest, RefusesAHundredMegabytesUnread) {
    Inbox inbox;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
    ASSERT_EQ(port.Open(), B_OK);
    PortClient client;
    ASSERT_EQ(client.Connect(kSignature), B_OK);
    const status_t status =
        client.SendBytes(std::string(100u << 20, 'm'), PortTarget::kApplication);
    // Which status comes back is a matter of timing: the client either gets to read the refusal or
    // finds the pipe broken while it is still writing to a port that has closed.
    EXPECT_TRUE(status == B_BAD_DATA || status == B_BUSTED_PIPE) << status;
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(inbox.Bodies().empty());
    EXPECT_EQ(SendOne("after"), B_OK);
    ASSERT_TRUE(inbox.WaitForLines(1));
    // 16777216 is 16 << 20, so the body sent is more than six times the limit.
    EXPECT_NE(inbox.Lines()[0].find("the limit is 16777216 bytes"), std::string::npos);
}

TEST_F(AppPortTest, SilentAndSlowSendersHoldUpNoOne) {
    Inbox inbox;
    AppPort::Options options;
    // Short enough to keep the test quick, and well under the 10 seconds RawConnect allows for
    // reading, so the port's timeout comes first.
    options.idleMillis = 300;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox, options));
    ASSERT_EQ(port.Open(), B_OK);

    UniqueFd silent = RawConnect(SocketPath());
    UniqueFd slow = RawConnect(SocketPath());
    // Four bytes and then nothing: a message that was begun gets the same time limit as one that
    // never was.
    SendAll(slow, "VKM1");
    // Served while the two still hold their connections.
    EXPECT_EQ(SendOne("prompt"), B_OK);
    EXPECT_EQ(inbox.Bodies(), std::vector<std::string>{"prompt"});

    EXPECT_TRUE(RepliesUntilClosed(silent).second);
    EXPECT_TRUE(RepliesUntilClosed(slow).second);
    ASSERT_TRUE(inbox.WaitForLines(2));
    for (const std::string& line : inbox.Lines()) {
        EXPECT_NE(line.find("no whole message within 300 ms"), std::string::npos) << line;
    }
}

TEST_F(AppPortTest, ConnectionsBeyondTheLimitAreAnsweredBusy) {
    Inbox inbox;
    AppPort::Options options;
    options.maxConnections = 2;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox, options));
    ASSERT_EQ(port.Open(), B_OK);
    PortClient first;
    PortClient second;
    ASSERT_EQ(first.Connect(kSignature), B_OK);
    ASSERT_EQ(second.Connect(kSignature), B_OK);
    // Connecting to a Unix socket can succeed before the other side has accepted. A completed
    // message on both connections shows that the port holds them, so the third is surely one too
    // many.
    ASSERT_EQ(first.SendBytes("1", PortTarget::kApplication), B_OK);
    ASSERT_EQ(second.SendBytes("2", PortTarget::kApplication), B_OK);
    EXPECT_EQ(SendOne("3"), B_BUSY);
    second.Disconnect();
    // The port notices the closed connection on its next round.
    for (int i = 0; i < 100 && SendOne("4") == B_BUSY; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(inbox.Bodies(), (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(AppPortTest, ReplacesAStaleSocketButNotALiveOne) {
    const std::string path = SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    {
        // A socket file left by a run that crashed: bound, never removed.
        UniqueFd stale(socket(AF_UNIX, SOCK_STREAM, 0));
        // bind creates the file, and closing the descriptor doesn't remove it. As listen was never
        // called, a connect to it is refused.
        ASSERT_EQ(bind(stale.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    }
    std::string problem;
    EXPECT_EQ(PortClient().Connect(kSignature, &problem), B_NAME_NOT_FOUND);
    EXPECT_NE(problem.find("left from an earlier run"), std::string::npos) << problem;
    {
        // The port is destroyed at the end of this block and has to take its socket file with it;
        // otherwise the bind below would fail because the path exists.
        Inbox inbox;
        AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
        ASSERT_EQ(port.Open(), B_OK);
        EXPECT_EQ(SendOne("fresh"), B_OK);
    }

    // Something that listens there without the lock is left alone.
    UniqueFd live(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(bind(live.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(live.Get(), 4), 0);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    Inbox inbox;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
    EXPECT_EQ(port.Open(&problem), B_ALREADY_RUNNING);
    EXPECT_NE(problem.find("something else listens on " + path), std::string::npos) << problem;
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // The same inode shows that the file was left in place, not removed and made anew under the
    // same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(AppPortTest, SecondInstanceIsTurnedAwayUntilTheFirstCloses) {
    Inbox inbox;
    // Held by pointer so that it can be destroyed halfway through the test while second lives on.
    auto first = std::make_unique<AppPort>(kSignature, inbox.Receiver(), Quiet(inbox));
    ASSERT_EQ(first->Open(), B_OK);
    AppPort second(kSignature, inbox.Receiver(), Quiet(inbox));
    std::string problem;
    EXPECT_EQ(second.Open(&problem), B_ALREADY_RUNNING);
    // Both ports are in this process, so the pid reported is our own. The lock thus has to keep
    // out a second port in the same process as well.
    EXPECT_EQ(problem, "another instance of " + std::string(kSignature) + " is running (pid " +
                           std::to_string(getpid()) + ")");
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(SendOne("still first"), B_OK);

    // Destroying the port without calling Close() must free the address too. The port that was
    // turned away can then be opened with the same object.
    first.reset();
    EXPECT_EQ(second.Open(), B_OK);
    EXPECT_EQ(SendOne("now second"), B_OK);
    EXPECT_EQ(inbox.Bodies(), (std::vector<std::string>{"still first", "now second"}));
}

TEST(PortAddressTest, RuntimeDirectoryMustBeTheUsersAlone) {
    const test_support::TempDir dir("veskal-address");
    test_support::ScopedEnvironment environment;
    const std::string base = dir.Path();
    const std::string file = base + "/file";
    std::fclose(std::fopen(file.c_str(), "w"));
    struct Case {
        const char* name;
        std::string directory;
        // Zero means that no directory is made: the path is then the plain file or is missing.
        mode_t mode;
        uid_t owner;
        status_t status;
        std::string problem;
    };
    const Case cases[] = {
        {"private", base + "/ok", 0700, 0, B_OK, ""},
        {"others may enter", base + "/open", 0755, 0, B_PERMISSION_DENIED,
         base + "/open may be entered by others (mode 0755)"},
        {"group may enter", base + "/group", 0710, 0, B_PERMISSION_DENIED, "(mode 0710)"},
        {"another user's", base + "/theirs", 0700, 65534, B_PERMISSION_DENIED,
         base + "/theirs belongs to user 65534, not to 0"},
        {"a file", file, 0, 0, B_NOT_A_DIRECTORY, file + " is not a directory"},
        {"missing", base + "/missing", 0, 0, B_ENTRY_NOT_FOUND, base + "/missing: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode != 0) {
            ASSERT_EQ(mkdir(c.directory.c_str(), 0700), 0);
            // mkdir's mode is cut down by the umask, so chmod sets the exact one. The chown to
            // another user needs root, which the expected text "not to 0" also takes for granted.
            ASSERT_EQ(chmod(c.directory.c_str(), c.mode), 0);
            ASSERT_EQ(chown(c.directory.c_str(), c.owner, c.owner), 0);
        }
        environment.Set("XDG_RUNTIME_DIR", c.directory);
        PortAddress address;
        std::string problem;
        EXPECT_EQ(ResolvePortAddress("application/x-A", true, &address, &problem), c.status);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        if (c.status == B_OK) {
            EXPECT_EQ(address.socketPath, c.directory + "/veskal.application%2fx-a.sock");
        }
    }

    // Case does not matter; a name too long for a socket is hashed to one that fits.
    environment.Set("XDG_RUNTIME_DIR", base + "/ok");
    PortAddress upper;
    PortAddress lower;
    ASSERT_EQ(ResolvePortAddress("Application/X-A", false, &upper, nullptr), B_OK);
    ASSERT_EQ(ResolvePortAddress("application/x-a", false, &lower, nullptr), B_OK);
    EXPECT_EQ(upper.socketPath, lower.socketPath);
    PortAddress longer;
    PortAddress other;
    // The two names differ only in length, 200 against 201 letters, and both are far too long for
    // sun_path. Cutting them short would give the same path; the last checks demand paths that
    // fit, with room for the closing null, and still differ.
    ASSERT_EQ(ResolvePortAddress("application/" + std::string(200, 'x'), false, &longer, nullptr),
              B_OK);
    ASSERT_EQ(ResolvePortAddress("application/" + std::string(201, 'x'), false, &other, nullptr),
              B_OK);
    EXPECT_LT(longer.socketPath.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_NE(longer.socketPath, other.socketPath);
    EXPECT_EQ(ResolvePortAddress("", false, &other, nullptr), B_BAD_VALUE);
}

// Real processes: a listener per process, under other user ids where it matters.
class PortProcessTest : public AppPortTest {
protected:
    // Puts setpriv in front of the command, which needs root. Clearing the groups matters:
    // otherwise the child would keep the supplementary groups of the test and the access they
    // give.
    static std::vector<std::string> AsUser(uid_t uid, std::vector<std::string> argv) {
        std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(uid), "--clear-groups"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }
    const std::string probe_ = PORT_PROBE;
};

TEST_F(PortProcessTest, TwoInstancesStartedAtOnceAndOneKilled) {
    Child a = Start({probe_, "listen", kSignature});
    Child b = Start({probe_, "listen", kSignature});
    std::string lineA;
    std::string lineB;
    // Only the instance that got the port prints a line; the other ends without one, and ReadLine
    // returns false. Either may win, so the test asks just that the two results differ and picks
    // the listener from them.
    const bool aListens = ReadLine(a, &lineA);
    const bool bListens = ReadLine(b, &lineB);
    ASSERT_NE(aListens, bListens) << lineA << " / " << lineB;
    Child& listener = aListens ? a : b;
    const Finished turnedAway = Wait(aListens ? b : a);
    EXPECT_EQ(turnedAway.status, 2);
    EXPECT_EQ(turnedAway.err, "port_probe: another instance of " + std::string(kSignature) +
                                  " is running (pid " + std::to_string(listener.pid) + ")\n");

    // Killed, it leaves its socket behind; the next instance replaces it.
    kill(listener.pid, SIGKILL);
    // SIGKILL can't be caught, so the listener has no chance to clean up. Death by a signal is
    // reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(Wait(listener).status, 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(fs::symlink_status(SocketPath())));
    Child next = Start({probe_, "listen", kSignature});
    std::string line;
    ASSERT_TRUE(ReadLine(next, &line));
    EXPECT_EQ(line, "listening " + SocketPath());
    // The probe ends itself on this body, so this exit is an orderly one and the socket must be
    // gone afterwards, unlike after the kill.
    EXPECT_EQ(SendOne("stop"), B_OK);
    const Finished ended = Wait(next);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "message 0 stop\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath())));
}

TEST_F(PortProcessTest, AnotherUserIsKeptOutAndRefused) {
    Inbox inbox;
    AppPort port(kSignature, inbox.Receiver(), Quiet(inbox));
    ASSERT_EQ(port.Open(), B_OK);

    // The directory keeps another user from the socket...
    Finished raw = RunToEnd(AsUser(65534, {probe_, "raw", SocketPath()}));
    EXPECT_EQ(raw.out, "connect Permission denied\n") << raw.err;

    // ...and where the modes let them reach it, the port checks who connects.
    const std::string path = SocketPath();
    // Changed only after Open(), when the port has already accepted its directory. 0711 lets
    // others pass through to a known name, and 0666 gives the write permission that connecting to
    // a Unix socket takes on Linux.
    ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    raw = RunToEnd(AsUser(65534, {probe_, "raw", path}));
    EXPECT_EQ(raw.out, "reply " + std::to_string(B_PERMISSION_DENIED) + "\n") << raw.err;
    ASSERT_TRUE(inbox.WaitForLines(1));
    EXPECT_NE(inbox.Lines()[0].find("refused a connection from user 65534"), std::string::npos)
        << inbox.Lines()[0];
    EXPECT_TRUE(inbox.Bodies().empty());
}

TEST_F(PortProcessTest, FallsBackToAPrivateDirectoryInTmp) {
    // Users no one on this machine runs as, so /tmp/veskal-<uid> is ours to make; picked by
    // our pid, so that test runs of several checkouts at once keep out of each other's way.
    const uid_t kUser = 60000 + static_cast<uid_t>(getpid() % 4000) * 2;
    const uid_t kVictim = kUser + 1;
    const std::string mine = "/tmp/veskal-" + std::to_string(kUser);
    const std::string planted = "/tmp/veskal-" + std::to_string(kVictim);
    std::error_code ignored;
    // Clears what a broken-off run with the same ids may have left. The error_code form doesn't
    // throw, and a path that isn't there is no failure.
    fs::remove_all(mine, ignored);
    fs::remove_all(planted, ignored);
    // The fixture has set the variable in this process, so it is removed for the child alone. The
    // full command runs setpriv, then env, then the probe.
    const std::vector<std::string> unset = {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR"};

    std::vector<std::string> argv = unset;
    argv.insert(argv.end(), {probe_, "listen", kSignature});
    Child child = Start(AsUser(kUser, argv));
    std::string line;
    ASSERT_TRUE(ReadLine(child, &line));
    EXPECT_EQ(line, "listening " + mine + "/veskal.application%2fx-vnd.veskal-porttest.sock");
    struct stat st {};
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    // The wider mask 07777 also demands that the setuid, setgid and sticky bits are clear.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    kill(child.pid, SIGTERM);
    Wait(child);

    // A directory that someone else made under that name is not used.
    ASSERT_EQ(symlink(runtime_.c_str(), planted.c_str()), 0);
    argv = unset;
    argv.insert(argv.end(), {probe_, "listen", kSignature});
    Finished refused = RunToEnd(AsUser(kVictim, argv));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "port_probe: " + planted + " is a symbolic link\n");
    fs::remove_all(mine, ignored);
    // Removes the link only; runtime_, which it points to, stays for the fixture to clean up.
    fs::remove(planted, ignored);
}

// Needs neither a port nor a runtime directory: the client has to refuse from its own state.
TEST(PortClientTest, SendingBeforeConnectingIsRefused) {
    PortClient client;
    EXPECT_EQ(client.SendBytes("x", PortTarget::kApplication), B_NO_INIT);
}

}  // namespace
