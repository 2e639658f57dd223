// A fresh process's first search and the memory a loaded store takes: the time from binding
// the query to its last answer, with the store not yet loaded, and the resident size before
// and after, on a store that storage_bench made (1,000,000 files unless told otherwise).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "BenchLibrary.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/volumes/VolumeRoster.h"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::string root = storage_bench::BenchDirectory() + "/music-" + std::to_string(count);
    const std::string data = storage_bench::BenchDirectory() + "/data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("VESKAL_VOLUMES", root.c_str(), 1);
    const long before = storage_bench::ResidentKiB();
    BVolumeRoster roster;
    BVolume volume;
    if (roster.GetNextVolume(&volume) != B_OK) {
        std::fprintf(stderr, "no volume at %s\n", root.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    BQuery query;
    query.SetVolume(&volume);
    query.SetPredicate("(Audio:Artist='*[bB][eE][aA][tT]*')");
    if (query.Fetch() != B_OK) {
        std::fprintf(stderr, "the store of %s cannot be searched; run storage_bench first\n",
                     root.c_str());
        return 1;
    }
    size_t hits = 0;
    entry_ref ref;
    while (query.GetNextRef(&ref) == B_OK) {
        ++hits;
    }
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("first search: %zu hits in %.1f ms\n", hits, milliseconds);
    malloc_trim(0);
    const long after = storage_bench::ResidentKiB();
    std::shared_ptr<const QuerySnapshot> snapshot;
    snapshot_cache::Snapshot(root, &snapshot);
    std::printf(
        "files %zu  resident before %ld KiB  after %ld KiB  grown %.1f MB  snapshot %.1f MB\n",
        snapshot->Count(), before, after, double(after - before) / 1024.0,
        double(snapshot->MemoryUsed()) / 1e6);
    return 0;
}
