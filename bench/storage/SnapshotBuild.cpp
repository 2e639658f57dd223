// The snapshot built from an index store that is there already (made by ostrell, say), one
// way a run, in a process of its own so that its peak resident size is its own:
//   snapshot_build ROOT load [IMAGE]   as a search builds it (and the image it then writes)
//   snapshot_build ROOT serial [IMAGE] the same on the one connection
//   snapshot_build ROOT prepare        as ostrell leaves the image at the end of a run
// The store is the one of the volume at ROOT under $XDG_DATA_HOME; `prepare` removes the
// image beside it first. Prints the time taken and the peak resident size.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/StatusText.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: snapshot_build ROOT load|serial|prepare [IMAGE]\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string way = argv[2];
    setenv("VESKAL_VOLUMES", root.c_str(), 1);
    BVolumeRoster roster;
    BVolume volume;
    if (roster.GetNextVolume(&volume) != B_OK) {
        std::fprintf(stderr, "snapshot_build: no volume at %s\n", root.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    status_t status = B_OK;
    size_t rows = 0;
    size_t ranges = 0;
    if (way == "prepare") {
        const std::string image = IndexStore::PathFor(volume) + ".snapshot";
        unlink(image.c_str());
        std::unique_ptr<IndexStore> store;
        status = IndexStore::Open(volume, &store);
        if (status == B_OK) {
            status = snapshot_cache::PrepareQueries(*store);
        }
    } else if (way == "load" || way == "serial") {
        std::unique_ptr<IndexStore::Database> database;
        status = IndexStore::Database::Open(IndexStore::PathFor(volume), volume.RootPath(),
                                            IndexStore::Database::Access::Read, &database);
        std::shared_ptr<QuerySnapshot> snapshot;
        QuerySnapshot::LoadOptions options;
        options.ranges = &ranges;
        if (way == "serial") {
            options.parallelFrom = SIZE_MAX;
        }
        if (status == B_OK) {
            status = QuerySnapshot::Load(*database, &snapshot, options);
        }
        if (status == B_OK) {
            rows = snapshot->Count();
            if (argc > 3) {
                status = snapshot->WriteImage(argv[3], 1);
            }
        }
    } else {
        std::fprintf(stderr, "snapshot_build: no way \"%s\"\n", way.c_str());
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %s, %zu rows in %zu ranges, %.3f s, peak %.1f MB\n", way.c_str(),
                StatusText(status).c_str(), rows, ranges, seconds, double(usage.ru_maxrss) / 1024);
    return status == B_OK ? 0 : 1;
}
