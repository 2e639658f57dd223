/*
 * Makes the music trees that the benchmarks search and fills the index store from them. TreeOf
 * generates the entries in memory once per process for each pair of count and xattrs, and touches
 * the disk only while the tree's marker file is absent. UseTree then points the process
 * environment at one tree and brings that volume's store up to the same entries, so TreeOf has to
 * come first.
 */
#include "BenchLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "Library.h"
#include "bench/support/ProcessStatus.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "query/AudioIndexes.h"

namespace storage_bench {

namespace {

// The terminating NUL is part of the stored bytes, so "abc" is kept as 4 bytes and an empty string
// as 1.
StoredAttribute Text(const char* name, const std::string& text) {
    return {name, B_STRING_TYPE, text + std::string(1, '\0')};
}

StoredAttribute Int32(const char* name, int32 value) {
    return {name, B_INT32_TYPE, std::string(reinterpret_cast<const char*>(&value), 4)};
}

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". The search starts at index 1 to
// step over the leading slash. Results of mkdir are ignored, so directories that exist already do
// no harm.
void MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) {
            return;
        }
    }
}

}  // namespace

std::string BenchDirectory() {
    const char* dir = std::getenv("VESKAL_BENCH_DIR");
    return dir != nullptr && dir[0] == '/' ? dir : "/tmp/veskal-storage-bench";
}

long ResidentKiB() {
    return bench::StatusKiB("VmRSS:");
}

Tree& TreeOf(size_t count, bool xattrs) {
    // Each tree is held through a pointer and stays in the map until the process ends, so
    // references handed out earlier remain valid as others are added.
    static std::map<std::pair<size_t, bool>, std::unique_ptr<Tree>> trees;
    std::unique_ptr<Tree>& slot = trees[{count, xattrs}];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Tree>();
    Tree& tree = *slot;
    tree.root = BenchDirectory() + "/music-" + std::to_string(count) + (xattrs ? "-xattr" : "");
    const std::string marker = tree.root + "/.complete";
    struct stat info {};
    const bool made = stat(marker.c_str(), &info) == 0;
    if (!made) {
        std::fprintf(stderr, "making %zu files under %s ...\n", count, tree.root.c_str());
        MakeDirectories(tree.root);
    }
    // The argument is fixed because the entries are generated anew in each process, while the
    // files may come from an earlier run; both must describe the same library.
    veskal::bench::Library library(20240611);
    IndexUpdatesSuspended suspended;
    while (tree.entries.size() < count) {
        veskal::bench::Album album =
            library.NextAlbum(int(std::min<size_t>(16, count - tree.entries.size())));
        const std::string directory = tree.root + "/" + album.relativeDir;
        if (!made) {
            MakeDirectories(directory);
        }
        for (const veskal::bench::Track& track : album.tracks) {
            if (tree.entries.size() >= count) {
                break;
            }
            StoredFile entry;
            entry.path = tree.root + "/" + track.relativePath;
            // Size and time are set constants, not read from the file, which is created empty.
            entry.size = 4096;
            entry.modified = 1700000000ll * 1000000000ll;
            entry.attributes = {Text("Audio:Artist", track.artist),
                                Text("Audio:Title", track.title), Text("Audio:Album", track.album),
                                Text("Audio:Genre", track.genre)};
            if (!track.comment.empty()) {
                entry.attributes.push_back(Text("Audio:Comment", track.comment));
            }
            // "1994-05-01" gives 1994; a date under four characters or without leading digits
            // gives 0, which adds no attribute.
            const int32 year =
                track.date.size() >= 4 ? std::atoi(track.date.substr(0, 4).c_str()) : 0;
            if (year != 0) {
                entry.attributes.push_back(Int32("Audio:Year", year));
            }
            entry.attributes.push_back(Int32("Audio:Track", std::atoi(track.track.c_str())));
            if (!made) {
                const int fd = open(entry.path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    close(fd);
                }
                if (xattrs) {
                    BNode node(entry.path.c_str());
                    for (const StoredAttribute& attribute : entry.attributes) {
                        node.WriteAttr(attribute.name.c_str(), attribute.type, 0,
                                       attribute.bytes.data(), attribute.bytes.size());
                    }
                }
            }
            // The vectors grow in step, so one index means the same file in all of them. The path
            // is copied here, before the entry is moved away below.
            tree.paths.push_back(entry.path);
            tree.names.emplace_back(veskal::bench::LeafName(track.relativePath));
            tree.artists.push_back(track.artist);
            tree.years.push_back(year);
            tree.entries.push_back(std::move(entry));
        }
    }
    if (!made) {
        // Written after the loop, so a run stopped midway leaves no marker and the next one goes
        // over the files again.
        std::ofstream(marker) << "done\n";
    }
    return tree;
}

void UseTree(const Tree& tree) {
    const std::string data = BenchDirectory() + "/data";
    MakeDirectories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("VESKAL_VOLUMES", tree.root.c_str(), 1);
    BVolumeRoster roster;
    BVolume volume;
    roster.GetNextVolume(&volume);
    std::unique_ptr<IndexStore> store;
    if (IndexStore::Open(volume, &store) != B_OK) {
        std::fprintf(stderr, "cannot open the store of %s\n", tree.root.c_str());
        std::abort();
    }
    int64 stored = 0;
    store->CountFiles(&stored);
    // Only the number of files is compared, not their contents.
    if (size_t(stored) == tree.entries.size()) {
        return;
    }
    for (const query::AudioIndex& index : query::kAudioIndexes) {
        store->CreateIndex(index.name, index.type);
    }
    store->PutFiles(tree.entries);
}

}  // namespace storage_bench
