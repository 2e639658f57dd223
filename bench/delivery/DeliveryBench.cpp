// The costs a user waits for after pressing Play or Playlist: over an index of 100,000
// files of which 10,000 match, the search alone, the whole 'play' (search, one message,
// the launch returning from the spawn of a real program) and the hand-off alone; and the
// writing of a playlist of 100,000 paths.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "delivery/Playback.h"
#include "delivery/PlaylistWriter.h"
#include "delivery/Sandbox.h"
#include "delivery/VolumeSearch.h"
#include "platform/storage/files/Entry.h"
#include "platform/storage/files/EntryRef.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kMatchEvery = 10;  // 10,000 matches
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";
constexpr const char* kPredicate = "(name=='*match*')";

// Sends the trace lines and reports to /dev/null while a benchmark runs, so that they do not
// bury its figures; they are still printed, as the program prints them.
class Quiet {
public:
    Quiet() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_;
};

// One sandbox for the whole run: making 100,000 files takes longer than what is measured.
class Library {
public:
    static Library& Get() {
        static Library* library = new Library;
        return *library;
    }

    sandbox::Sandbox box{1};
    std::vector<entry_ref> all;      // every file, in path order
    std::vector<entry_ref> matches;  // what kPredicate finds

private:
    Library() {
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; ++i) {
            const std::string number = std::to_string(100000 + i);
            names.push_back("artist " + number.substr(1, 2) + "/album/" +
                            (i % kMatchEvery == 0 ? "match " : "track ") + number + ".mp3");
        }
        for (const std::string& path : box.AddFiles(1, names)) {
            all.push_back(sandbox::RefOf(path));
        }
        delivery::RefList found;
        Quiet quiet;
        delivery::GetFiles(Command(), found);
        while (!found.IsEmpty()) {
            matches.push_back(found.Front());
            found.RemoveFront();
        }
        // The player returns at once: what is measured is ours and the spawn.
        box.MapSignature(kSoundPlay, "exec:/bin/true %F");
    }

public:
    static BMessage Command() {
        BMessage command(FourCC("play"));
        command.AddString("predicate", kPredicate);
        command.AddString("playerAppSig", kSoundPlay);
        return command;
    }
};

void BM_Search(benchmark::State& state) {
    Library& library = Library::Get();
    Quiet quiet;
    const BMessage command = Library::Command();
    for (auto _ : state) {
        delivery::RefList found;
        delivery::GetFiles(command, found);
        benchmark::DoNotOptimize(found.Count());
    }
    state.counters["matches"] = double(library.matches.size());
}

void BM_PlayCommand(benchmark::State& state) {
    Library& library = Library::Get();
    Quiet quiet;
    const BMessage command = Library::Command();
    for (auto _ : state) {
        delivery::RefList found;
        delivery::GetFiles(command, found);
        delivery::Play(command, found);
    }
    state.counters["matches"] = double(library.matches.size());
}

void BM_HandOff(benchmark::State& state) {
    Library& library = Library::Get();
    Quiet quiet;
    const BMessage command = Library::Command();
    for (auto _ : state) {
        state.PauseTiming();
        delivery::RefList found;
        for (const entry_ref& ref : library.matches) {
            found.Append(ref);
        }
        state.ResumeTiming();
        delivery::Play(command, found);
    }
}

void BM_Playlist(benchmark::State& state) {
    Library& library = Library::Get();
    Quiet quiet;
    const BMessage command = Library::Command();
    const std::string file = library.box.Desktop() + "/SoundPlay playlist";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        delivery::RefList found;
        for (const entry_ref& ref : library.all) {
            found.Append(ref);
        }
        state.ResumeTiming();
        delivery::List(command, found);
    }
    state.counters["bytes"] = double(std::filesystem::file_size(file));
}

// The part of BM_Playlist that is the storage layer's: setting an entry to each reference
// and building its path, as the writer does before it writes the line.
void BM_PlaylistLookups(benchmark::State& state) {
    Library& library = Library::Get();
    for (auto _ : state) {
        for (const entry_ref& ref : library.all) {
            BEntry entry;
            if (entry.SetTo(&ref, false) == B_OK) {
                BPath path(&entry);
                benchmark::DoNotOptimize(path.Path());
            }
        }
    }
}

BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlayCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HandOff)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Playlist)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlaylistLookups)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
