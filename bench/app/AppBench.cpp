// The application kit's costs: messages through a looper, the settings record flattened and
// read back, and a player started with 10,000 files.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/app/Roster.h"
#include "platform/support/Errors.h"

namespace {

// The two codes must differ: kLast alone ends a round, and kWork messages are only counted.
constexpr uint32 kWork = FourCC("work");
constexpr uint32 kLast = FourCC("last");

// The benchmark thread learns of the end through the atomics. The release store of done pairs with
// the acquire load in the wait loop, so the handler's earlier work is visible once the wait ends;
// the counter needs no ordering of its own.
class Counter : public BLooper {
public:
    std::atomic<int64> handled{0};
    std::atomic<bool> done{false};
    void MessageReceived(BMessage* message) override {
        handled.fetch_add(1, std::memory_order_relaxed);
        if (message->what == kLast) {
            done.store(true, std::memory_order_release);
        }
    }
};

// One million small messages (a command and one integer) posted and handled, from one
// sender or from four at once.
void BM_LooperMillionMessages(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    constexpr int kMessages = 1000000;
    for (auto _ : state) {
        // A new looper for each iteration starts with done false, so a kLast from an earlier round
        // cannot end this round's wait.
        auto* looper = new Counter;
        looper->Run();
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; s++) {
            threads.emplace_back([looper, senders] {
                BMessage message(kWork);
                message.AddInt32("seq", 0);
                // The division must leave no remainder, since the item count assumes the full
                // million: four senders post 250,000 each, but three would post 999,999 in all.
                for (int i = 0; i < kMessages / senders; i++) {
                    looper->PostMessage(message);
                }
            });
        }
        // Joining first puts every work message ahead of kLast. The wait for done then covers the
        // whole load, provided the looper handles messages in the order they were posted.
        for (std::thread& thread : threads) {
            thread.join();
        }
        looper->PostMessage(kLast);
        while (!looper->done.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        looper->Lock();
        looper->Quit();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
// The argument is the number of senders. Wall time is used because the work runs on other threads,
// which the benchmark thread's own CPU time would leave out.
BENCHMARK(BM_LooperMillionMessages)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both settings benchmarks use this record of 20 fields, so their figures for writing and reading
// concern the same data.
BMessage SettingsRecord() {
    BMessage record(0);
    record.AddPoint("winloc", BPoint(250, 40));
    record.AddInt8("player", 2);
    record.AddBool("RememberText", true);
    record.AddBool("RememberPopup", true);
    for (const char* key : {"name_text", "artist_text", "title_text", "album_text", "year1_text",
                            "year2_text", "comment_text", "genre_text"}) {
        record.AddString(key, "Some typed text");
    }
    for (const char* key : {"name_popup", "artist_popup", "title_popup", "album_popup",
                            "year1_popup", "year2_popup", "comment_popup", "genre_popup"}) {
        record.AddInt8(key, 2);
    }
    return record;
}

void BM_FlattenSettings(benchmark::State& state) {
    const BMessage record = SettingsRecord();
    std::string bytes;
    for (auto _ : state) {
        record.Flatten(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_FlattenSettings);

void BM_UnflattenSettings(benchmark::State& state) {
    std::string bytes;
    // Flattened once before the loop, so that only the reading is timed.
    SettingsRecord().Flatten(&bytes);
    for (auto _ : state) {
        BMessage record;
        if (record.Unflatten(bytes.data(), bytes.size()) != B_OK) {
            state.SkipWithError("unflatten failed");
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_UnflattenSettings);

// A player (/bin/true behind roster.conf) launched with 10,000 files: short paths go on its
// command line, long ones (past the argument limit) through the temporary playlist.
void BM_SpawnPlayer10000Paths(benchmark::State& state) {
    const size_t nameLength = static_cast<size_t>(state.range(0));
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/veskal-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    std::filesystem::create_directories(root + "/config/mp3veskal");
    // The stream is a temporary: it is flushed and closed at the end of the statement, before the
    // first launch.
    std::ofstream(root + "/config/mp3veskal/roster.conf")
        << "application/x-vnd.marcone-soundplay = exec:true %F\n";
    BMessage refs(B_REFS_RECEIVED);
    // The number makes each name distinct. With the 39-byte folder and a slash, a path has at most
    // 64 bytes for the argument 20, about 640 KB in all, and 244 for the argument 200, about 2.4
    // MB, which is over the usual 2 MB limit on Linux.
    for (int i = 0; i < 10000; i++) {
        refs.AddRef("refs", entry_ref(1, 2, std::string(nameLength, 'x') + std::to_string(i),
                                      "/home/user/Music/Some Artist/Some Album"));
    }
    for (auto _ : state) {
        if (be_roster->Launch("application/x-vnd.marcone-soundplay", &refs) != B_OK) {
            state.SkipWithError("launch failed");
        }
    }
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SpawnPlayer10000Paths)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
