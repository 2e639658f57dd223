// The application's command protocol, with a stand-in looper as its window that records what
// the application sends it, on real volumes and with a real stand-in player.
#include "app/VK_app.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Commands.h"
#include "delivery/Sandbox.h"
#include "platform/app/Roster.h"
#include "platform/support/Errors.h"
#include "query/AudioIndexes.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using sandbox::Sandbox;

constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";

// What the window was sent, in order: "strt", "stop", any other code as four characters,
// and "Quit" when another thread (the application) quit it.
class WindowLog {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    // The status text of each 'stop'.
    void AddStatus(std::string status) {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses_.push_back(std::move(status));
    }
    std::vector<std::string> Statuses() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> statuses_;
};

class StandInWindow : public BLooper {
public:
    explicit StandInWindow(std::shared_ptr<WindowLog> log)
        : BLooper("stand-in window"), log_(std::move(log)) {}

    void MessageReceived(BMessage* message) override {
        const uint32 what = message->what;
        if (std::string status;
            what == kMsgStop && message->FindString("status", &status) == B_OK) {
            log_->AddStatus(status);
        }
        log_->Add(std::string{char(what >> 24), char(what >> 16), char(what >> 8), char(what)});
    }
    void Quit() override {
        if (Thread() != static_cast<thread_id>(::gettid())) {
            log_->Add("Quit");
        }
        BLooper::Quit();
    }

private:
    std::shared_ptr<WindowLog> log_;
};

class StandInFactory : public WindowFactory {
public:
    explicit StandInFactory(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}
    BLooper* Create() override { return new StandInWindow(log_); }
    void Show(BLooper* window) override { window->Run(); }

private:
    std::shared_ptr<WindowLog> log_;
};

BMessage Command(uint32 what, const char* predicate, const char* signature = kSoundPlay) {
    BMessage command(what);
    if (predicate != nullptr) {
        command.AddString("predicate", predicate);
    }
    if (signature != nullptr) {
        command.AddString("playerAppSig", signature);
    }
    return command;
}

const std::vector<std::string> kBracket = {"strt", "stop"};

std::vector<std::string> Repeat(const std::vector<std::string>& events, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), events.begin(), events.end());
    }
    return all;
}

// Runs an application over the commands; once its window has seen `events` messages, sends
// 'quit'. Returns what the window saw. Waiting first matters: quitting the window drops what
// is still queued for it, and the last 'stop' may be.
std::vector<std::string> RunApp(const std::vector<BMessage>& commands, std::size_t events,
                                std::vector<std::string>* statuses = nullptr) {
    auto log = std::make_shared<WindowLog>();
    VK_app app(std::make_unique<StandInFactory>(log));
    for (const BMessage& command : commands) {
        app.PostMessage(command);
    }
    test_support::CapturedOutput capturedOut(1);
    std::thread loop([&app] { app.Run(); });
    test_support::WaitUntil([&] { return log->Events().size() >= events; },
                            std::chrono::seconds(10));
    app.PostMessage(kMsgQuit);
    loop.join();
    capturedOut.Release();
    EXPECT_TRUE(app.HasWindow());
    if (statuses != nullptr) {
        *statuses = log->Statuses();
    }
    return log->Events();
}

TEST(VK_app, BracketsEverySearchCommandAndDropsUnknownCodes) {
    struct Case {
        const char* name;
        std::vector<BMessage> commands;
        std::vector<std::string> events;
        int beeps;
    };
    const Case cases[] = {
        {"play finding nothing", {Command(kMsgPlay, "(name=='*.ogg')")}, kBracket, 1},
        {"play without predicate", {Command(kMsgPlay, nullptr)}, kBracket, 2},
        {"list without predicate", {Command(kMsgList, nullptr)}, kBracket, 2},
        {"query without predicate", {Command(kMsgQuery, nullptr)}, kBracket, 1},
        // Followed by a command: had they reached the window, it would have seen it first.
        {"unknown codes",
         {BMessage(FourCC("xyzw")), BMessage(kMsgStart), BMessage(B_REFS_RECEIVED),
          Command(kMsgQuery, nullptr)},
         kBracket,
         1},
        {"quit alone", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box(1);
        box.AddFile(1, "a.mp3");
        std::vector<std::string> expected = c.events;
        expected.push_back("Quit");
        EXPECT_EQ(RunApp(c.commands, c.events.size()), expected);
        EXPECT_EQ(box.Display().Beeps(), c.beeps);
    }
}

// Every 'stop' says in the status line's words what the command did.
TEST(VK_app, EveryStopSaysWhatTheCommandDid) {
    struct Case {
        const char* name;
        BMessage command;
        std::string status;
    };
    const Case cases[] = {
        {"play", Command(kMsgPlay, "(name=='*.mp3')"), "2 files found — sent to player.sh"},
        {"play one", Command(kMsgPlay, "(name=='a*')"), "1 file found — sent to player.sh"},
        {"play, roster.conf says none",
         Command(kMsgPlay, "(name=='*.mp3')", "application/x-vnd.Be-SoundRecorder"),
         "roster.conf sets no application for application/x-vnd.Be-SoundRecorder (it says "
         "none)"},
        {"play, no default application",
         Command(kMsgPlay, "(name=='*.mp3')", "application/x-vnd.ClaesL-CLAmp"),
         "No application is set to open audio/x-nothing files: choose one in your desktop's "
         "default applications or in roster.conf"},
        {"play, a missing desktop entry",
         Command(kMsgPlay, "(name=='*.mp3')", "application/x-vnd.Be-NPOS"),
         "2 files found — not sent: The desktop entry not-installed.desktop is missing, "
         "unreadable, hidden or no application"},
        {"play, a program that cannot start",
         Command(kMsgPlay, "(name=='*.mp3')", "application/x-vnd.Be.MediaPlayer"),
         "2 files found — not sent: The application's program could not be found or started"},
        {"list", Command(kMsgList, "(name=='*.mp3')"),
         "2 files written to SoundPlay playlist on the Desktop"},
        {"nothing found", Command(kMsgPlay, "(name=='*.ogg')"), "No files found"},
        {"query", Command(kMsgQuery, "(name=='*.mp3')"),
         "Query saved — opened in the results window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box(1);
        box.InstallPlayer(kSoundPlay);
        box.InstallPlayer("application/x-vnd.Be-query");
        box.MapSignature("application/x-vnd.Be-SoundRecorder", "none");
        box.MapSignature("application/x-vnd.Be.MediaPlayer", "exec:/nonexistent/player %F");
        box.MapSignature("application/x-vnd.ClaesL-CLAmp", "default:audio/x-nothing");
        box.MapSignature("application/x-vnd.Be-NPOS", "not-installed.desktop");
        box.AddFile(1, "a.mp3");
        box.AddFile(1, "b.mp3");
        std::vector<std::string> statuses;
        RunApp({c.command}, 2, &statuses);
        EXPECT_EQ(statuses, std::vector<std::string>{c.status});
    }
}

TEST(VK_app, TheStatusNamesAVolumeWithoutIndexesAndAMissingDesktop) {
    Sandbox box(2);
    box.AddFile(1, "a.mp3");
    box.CreateIndex(1, "Audio:Artist", B_STRING_TYPE);
    fs::remove(box.Desktop());
    std::vector<std::string> statuses;
    RunApp({Command(kMsgPlay, "(Audio:Artist=='*beat*')"), Command(kMsgList, "(name=='*.mp3')")}, 4,
           &statuses);
    const std::string volume = box.VolumePath(2);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "No files found; not indexed yet: " + volume + " — run ostrell index " + volume,
                  "Playlist could not be written: Desktop folder is missing"}));
}

TEST(VK_app, CarriesOutQueuedCommandsOneAfterAnotherInOrder) {
    Sandbox box(2);
    box.InstallPlayer(kSoundPlay);
    box.InstallPlayer("application/x-vnd.Be-query");
    const std::string a = box.AddFile(1, "a.mp3");
    const std::string b = box.AddFile(2, "b.mp3");

    EXPECT_EQ(RunApp({Command(kMsgPlay, "(name=='*.mp3')"),
                      Command(kMsgList, "(name=='a*')", "application/x-vnd.ClaesL-CLAmp"),
                      Command(kMsgQuery, "(name=='b*')")},
                     6),
              [] {
                  auto events = Repeat(kBracket, 3);
                  events.push_back("Quit");
                  return events;
              }());
    const auto launches = box.WaitForLaunches(2);
    ASSERT_EQ(launches.size(), 2u);
    // The two programs run at once; which records first is theirs to decide.
    const std::vector<std::string> player = {a, b};
    const std::vector<std::string> viewer = {box.Config() + "/Orvane.MP3veskal.Query"};
    const bool playerFirst = Sandbox::FilesOf(launches[0]) == player;
    EXPECT_EQ(Sandbox::FilesOf(launches[playerFirst ? 0 : 1]), player);
    EXPECT_EQ(launches[playerFirst ? 1 : 0], viewer);
    // The playlist holds only what its own search found: Play took everything before it.
    EXPECT_EQ(sandbox::ReadFile(box.Desktop() + "/CL-Amp playlist"), a + "\n");
    EXPECT_EQ(box.Display().Beeps(), 0);
}

// A playlist that cannot be written (no Desktop) hands nothing on: the next Play gets what
// its own search found, and the window is told why the playlist failed.
TEST(VK_app, AFailedPlaylistLeavesNothingForTheNextPlay) {
    Sandbox box(1);
    box.InstallPlayer(kSoundPlay);
    const std::string a = box.AddFile(1, "a.mp3");
    const std::string b = box.AddFile(1, "b.mp3");
    fs::remove(box.Desktop());
    EXPECT_EQ(RunApp({Command(kMsgList, "(name=='a*')"), Command(kMsgPlay, "(name=='*.mp3')")}, 4),
              [] {
                  auto events = Repeat(kBracket, 2);
                  events.push_back("Quit");
                  return events;
              }());
    const auto launches = box.WaitForLaunches(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(Sandbox::FilesOf(launches[0]), (std::vector<std::string>{a, b}));
    EXPECT_EQ(box.Display().Beeps(), 1);
}

// 'quit' arrives while Play waits for the user to dismiss its alert: what was queued before
// it is carried out first, each command bracketed, and then the window and the loop end.
TEST(VK_app, QuitWhileACommandRunsWaitsForItAndWhatCameBefore) {
    Sandbox box(1);
    box.AddFile(1, "a.mp3");
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    bool dismissed = false;
    box.Display().SetAnswer([&](const HeadlessDisplay::ShownAlert&) {
        std::unique_lock<std::mutex> lock(mutex);
        shown = true;
        changed.notify_all();
        changed.wait(lock, [&] { return dismissed; });
        return 0;
    });

    auto log = std::make_shared<WindowLog>();
    VK_app app(std::make_unique<StandInFactory>(log));
    app.PostMessage(Command(kMsgPlay, "(name=='*.mp3')", nullptr));
    test_support::CapturedOutput capturedOut(1);
    std::thread loop([&app] { app.Run(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return shown; });
    }
    // The window handles 'strt' in its own thread; let it, so that quitting it cannot drop
    // every message it was sent.
    test_support::WaitUntil([&] { return !log->Events().empty(); }, std::chrono::seconds(10));
    app.PostMessage(Command(kMsgList, nullptr));
    app.PostMessage(kMsgQuit);
    app.PostMessage(Command(kMsgPlay, nullptr));  // after 'quit': never carried out
    {
        std::lock_guard<std::mutex> lock(mutex);
        dismissed = true;
    }
    changed.notify_all();
    loop.join();
    capturedOut.Release();

    // The window handles what it is sent in its own time, and quitting it drops what it has
    // not handled yet; what it saw is in order, and ends with its Quit.
    std::vector<std::string> events = log->Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Quit");
    events.pop_back();
    const std::vector<std::string> sent = {"strt", "stop", "strt", "stop"};
    EXPECT_GE(events.size(), 1u);
    EXPECT_LE(events.size(), sent.size());
    EXPECT_TRUE(std::equal(events.begin(), events.end(), sent.begin()))
        << testing::PrintToString(events);
    EXPECT_EQ(box.Display().Alerts().size(), 1u);
    // The list's two (no predicate, nothing found), and none of the 'play' after 'quit'.
    EXPECT_EQ(box.Display().Beeps(), 2);
    ASSERT_NE(app.FoundFiles(), nullptr);
    EXPECT_TRUE(app.FoundFiles()->IsEmpty());
}

TEST(VK_app, WithoutWindowSaysSoAndEnds) {
    Sandbox box(1);
    VK_app app(nullptr);
    test_support::CapturedOutput capturedErr(2);
    app.Run();
    EXPECT_NE(capturedErr.Release().find("this build has no search window"), std::string::npos);
    EXPECT_FALSE(app.HasWindow());
}

// Starts the program with the arguments, its output going to `output`.
pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<std::string> argv{std::string(VESKAL_BINARY_DIR) + "/src/app/mp3veskal"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = test_support::StartProgram(argv, output);
    EXPECT_GT(pid, 0);
    return pid;
}

using test_support::WaitForExit;

TEST(Mp3veskal, HelpNamesTheProgram) {
    Sandbox box(1);
    const std::string output = box.Root() + "/output";
    EXPECT_EQ(WaitForExit(StartProgram({"--help"}, output)), 0);
    EXPECT_NE(sandbox::ReadFile(output).find("Usage: mp3veskal"), std::string::npos);
}

#ifdef VESKAL_HAS_WINDOW
// The real program with its window on the offscreen display: it starts, and 'quit' from
// another program saves the settings and ends it.
TEST(Mp3veskal, RunsUntilQuitFromAnotherProgram) {
    Sandbox box(1);
    // No first-run alert: every index is there.
    for (const query::AudioIndex& index : query::kAudioIndexes) {
        box.CreateIndex(1, index.name, index.type);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string output = box.Root() + "/output";
    const pid_t pid = StartProgram({}, output);
    // The roster hands the message to the running program once it listens.
    const BMessage quit(kMsgQuit);
    status_t status = B_ERROR;
    test_support::WaitUntil(
        [&] { return (status = be_roster->Launch(kAppSignature, &quit)) == B_OK; },
        std::chrono::seconds(20), std::chrono::milliseconds(50));
    EXPECT_EQ(status, B_OK);
    EXPECT_EQ(WaitForExit(pid), 0) << sandbox::ReadFile(output);
    const std::string printed = sandbox::ReadFile(output);
    EXPECT_NE(printed.find("ExistAllIndex2() in\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ExistAllIndex2() out\n"), std::string::npos) << printed;
    EXPECT_TRUE(fs::exists(box.Config() + "/Orvane.MP3veskal")) << printed;
}

// Stopped by the session or interrupted from a terminal, the program ends as 'quit' ends
// it: settings saved, exit status 0. The sanitizers' own threads exist before main: the
// signal must reach the program whichever thread the system gives it to.
TEST(Mp3veskal, EndsWithItsSettingsSavedOnSigterm) {
    Sandbox box(1);
    // A settings file already there: no first-run check, no alert.
    sandbox::WriteFile(box.Config() + "/Orvane.MP3veskal", "");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string output = box.Root() + "/output";
    const pid_t pid = StartProgram({}, output);
    // The last line the window prints while it restores the form.
    test_support::WaitUntil(
        [&] { return sandbox::ReadFile(output).find("genre: ") != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(20));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid), 0) << sandbox::ReadFile(output);
    EXPECT_FALSE(sandbox::ReadFile(box.Config() + "/Orvane.MP3veskal").empty())
        << sandbox::ReadFile(output);
}
#else
TEST(Mp3veskal, WithoutWindowSaysSoAndFails) {
    Sandbox box(1);
    const std::string output = box.Root() + "/output";
    EXPECT_EQ(WaitForExit(StartProgram({}, output)), 1);
    EXPECT_NE(sandbox::ReadFile(output).find("mp3veskal: this build has no search window"),
              std::string::npos);
}
#endif

}  // namespace
