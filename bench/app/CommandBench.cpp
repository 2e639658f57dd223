// bench_commands: the application's commands on the library the environment names
// (VESKAL_VOLUMES, indexed by ostrell), as the window sends them, each timed from its post to
// the 'stop' the window gets back, with the resident size once the command is over.
//
// Prints one line for each step: the search alone (in process, as the commands run it),
// Play of every match (to a stand-in player from roster.conf that does nothing), a small
// command posted right after it (how long the application kept it waiting), Playlist of every
// match, Query, and a search that finds nothing. The first command, a search that finds
// nothing, loads the index: the resident size after it is the idle one.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Commands.h"
#include "app/VK_app.h"
#include "bench/support/ProcessStatus.h"
#include "delivery/PlaylistWriter.h"
#include "delivery/RefList.h"
#include "delivery/VolumeSearch.h"
#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/storage/files/FindDirectory.h"
#if __has_include("platform/storage/files/BaseDirectories.h")
#include "platform/storage/files/BaseDirectories.h"
#endif
#if __has_include("delivery/ListRelease.h")
#include "delivery/ListRelease.h"
#define VESKAL_BENCH_RELEASE_THREAD 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSignature = "application/x-vnd.veskal-bench-player";
constexpr const char* kNothing = "(name=='no such file, none at all')";

// The stand-in window: counts the 'stop's and keeps when each came.
class Window : public BLooper {
public:
    Window() : BLooper("bench window") {}
    void MessageReceived(BMessage* message) override {
        if (message->what == kMsgStop) {
            std::lock_guard<std::mutex> guard(mutex_);
            stops_.push_back(Clock::now());
            changed_.notify_all();
        }
    }
    // Waits for the count-th 'stop' (from 1) and gives its time.
    Clock::time_point WaitForStop(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stops_.size() >= count; });
        return stops_[count - 1];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> stops_;
};

Window* theWindow = nullptr;

class Factory : public WindowFactory {
public:
    BLooper* Create() override { return theWindow = new Window; }
    void Show(BLooper* window) override { window->Run(); }
};

BMessage Command(uint32 what, const char* predicate) {
    BMessage command(what);
    command.AddString(delivery::kPredicateField, predicate);
    command.AddString(delivery::kPlayerSignatureField, kSignature);
    return command;
}

// The resident size once the application has let go of the command's memory: with a
// release thread, once it is done; else the application's own release was part of it.
long SettledKb() {
#ifdef VESKAL_BENCH_RELEASE_THREAD
    delivery::WaitForReleases();
#endif
    return bench::StatusKiB("VmRSS:");
}

}  // namespace

int main(int argc, char** argv) {
    const char* predicate = argc > 1 ? argv[1] : "(name='*.[mM][pP]3')";
    const std::string config = basedir::ConfigHome() + "/mp3veskal";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(TranslatePath("/boot/home/Desktop"));
    std::ofstream(config + "/roster.conf") << kSignature << " = exec:/bin/true\n";

    VK_app app(std::make_unique<Factory>());
    std::thread loop([&app] { app.Run(); });
    std::size_t stops = 0;
    const auto run = [&](uint32 what, const char* what_predicate) {
        const Clock::time_point posted = Clock::now();
        app.PostMessage(Command(what, what_predicate));
        while (theWindow == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::chrono::duration<double>(theWindow->WaitForStop(++stops) - posted).count();
    };

    run(kMsgList, kNothing);
    const long idle = SettledKb();
    std::printf("step=idle rss_kb=%ld\n", idle);

    {
        delivery::RefList refs;
        const Clock::time_point started = Clock::now();
        delivery::GetFiles(Command(kMsgList, predicate), refs);
        const double search = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("step=search matches=%zu s=%.3f\n", refs.Count(), search);
        // The playlist writer alone, on what that search found.
        const Clock::time_point writing = Clock::now();
        delivery::List(Command(kMsgList, predicate), refs);
        std::printf("step=writer-alone s=%.3f\n",
                    std::chrono::duration<double>(Clock::now() - writing).count());
    }
    std::printf("step=search-released rss_kb=%ld\n", SettledKb());

    const double play = run(kMsgPlay, predicate);
    const double after = run(kMsgList, kNothing);
    std::printf("step=play s=%.3f\nstep=small-after-play s=%.3f rss_kb=%ld\n", play, after,
                SettledKb());
    const double list = run(kMsgList, predicate);
    std::printf("step=playlist s=%.3f rss_kb=%ld\n", list, SettledKb());
    const double small = run(kMsgList, kNothing);
    std::printf("step=small-after-playlist s=%.3f\n", small);
    const double query = run(kMsgQuery, predicate);
    std::printf("step=query s=%.3f rss_kb=%ld\n", query, SettledKb());
    const double nothing = run(kMsgPlay, kNothing);
    std::printf("step=nothing s=%.3f rss_kb=%ld peak_kb=%ld\n", nothing, SettledKb(),
                bench::StatusKiB("VmHWM:"));

    app.PostMessage(kMsgQuit);
    loop.join();
    return 0;
}
