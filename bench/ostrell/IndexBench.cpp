// ostrell index over a library of small tagged MP3 files (100,000 unless VESKAL_BENCH_FILES
// says otherwise), warm: a first run into an empty store, and a re-run over the unchanged
// tree. The library comes from veskal-generate, made once per process.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "ostrell/Indexer.h"
#include "ostrell/Progress.h"

extern char** environ;

namespace {

// `root` is a temporary directory that holds the music and the index data. It stays empty if that
// directory could not be made, and `ready` turns true only after the generator has succeeded.
struct Library {
    std::string root;
    std::string music;
    long files = 0;
    bool ready = false;
};

// The static is filled on the first call, so both benchmarks share one library and must call this
// before their timed loop.
Library& TheLibrary() {
    static Library library = [] {
        Library made;
        const char* count = getenv("VESKAL_BENCH_FILES");
        // Text that is not a number gives 0, which the generator refuses as a COUNT, so `ready`
        // stays false.
        made.files = count != nullptr ? std::atol(count) : 100000;
        std::string pattern = std::filesystem::temp_directory_path() / "ostrell-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return made;
        }
        made.root = pattern;
        // The folder is left for the generator to create. Its ground truth lands beside it in
        // music.truth, outside the tree that is indexed.
        made.music = made.root + "/music";
        std::filesystem::create_directories(made.root + "/data");
        setenv("XDG_DATA_HOME", (made.root + "/data").c_str(), 1);
        setenv("VESKAL_VOLUMES", made.music.c_str(), 1);
        const std::string files = std::to_string(made.files);
        char* argv[] = {const_cast<char*>(VESKAL_GENERATE), const_cast<char*>("--quiet"),
                        const_cast<char*>(files.c_str()), made.music.data(), nullptr};
        pid_t pid = -1;
        int status = -1;
        // The order matters: there is a child to wait for only if the spawn worked, and `status`
        // means something only after waitpid has returned that child.
        made.ready = posix_spawn(&pid, VESKAL_GENERATE, nullptr, nullptr, argv, environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
        return made;
    }();
    return library;
}

void RemoveStores(const Library& library) {
    std::error_code ignored;
    std::filesystem::remove_all(library.root + "/data/mp3veskal", ignored);
}

// One full run over the tree, with its output sent to /dev/null. The inner block destroys the
// indexer while `null` is still open.
int64 IndexOnce(const Library& library) {
    std::FILE* null = std::fopen("/dev/null", "w");
    ostrell::Progress progress(null, false);
    int64 files = 0;
    {
        ostrell::Indexer indexer({}, null, null, &progress);
        indexer.IndexTree(library.music);
        indexer.Flush();
        // A first run stores the files and a re-run finds them unchanged, so the sum suits both
        // benchmarks.
        files = indexer.Counts().stored + indexer.Counts().unchanged;
    }
    std::fclose(null);
    return files;
}

void BM_IndexFreshStore(benchmark::State& state) {
    const Library& library = TheLibrary();
    if (!library.ready) {
        state.SkipWithError("the library could not be generated");
        return;
    }
    int64 files = 0;
    for (auto _ : state) {
        // Deleting the old store is kept out of the time, yet must happen in every iteration, or
        // the second would measure an unchanged tree.
        state.PauseTiming();
        RemoveStores(library);
        state.ResumeTiming();
        files += IndexOnce(library);
    }
    state.counters["files"] = double(files) / double(state.iterations());
    state.counters["files_per_second"] =
        benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}

void BM_IndexUnchangedTree(benchmark::State& state) {
    const Library& library = TheLibrary();
    if (!library.ready) {
        state.SkipWithError("the library could not be generated");
        return;
    }
    // An untimed run into an emptied store comes first, so that even the first timed pass meets
    // files already recorded.
    RemoveStores(library);
    IndexOnce(library);
    int64 files = 0;
    for (auto _ : state) {
        files += IndexOnce(library);
    }
    state.counters["files"] = double(files) / double(state.iterations());
    state.counters["files_per_second"] =
        benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_IndexFreshStore)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IndexUnchangedTree)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Library& library = TheLibrary();
    // An empty root means no temporary directory was made, so there is nothing to remove.
    if (!library.root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(library.root, ignored);
    }
    return 0;
}
