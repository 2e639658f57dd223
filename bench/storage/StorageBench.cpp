// The speed of searches: the three searches of the program answered from an index store of
// 100,000 and 1,000,000 files, beside the floor (a plain loop over the same values in memory
// plus the existence check of each hit, on as many threads as a search checks them) and the plain
// way (a walk of the tree reading each file's attributes); the first search of a process; adding
// 100,000 entries to a store.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BenchLibrary.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/ParallelFor.h"
#include "query/AudioIndexes.h"

using namespace storage_bench;

namespace {

const char* const kPredicates[] = {
    "(Audio:Artist='*[bB][eE][aA][tT]*')",
    "(Audio:Year>=1990)&&(Audio:Year<=1999)",
    "(name='*.[mM][pP]3')",
};

BVolume FirstVolume() {
    BVolumeRoster roster;
    BVolume volume;
    roster.GetNextVolume(&volume);
    return volume;
}

size_t Search(const BVolume& volume, const char* predicate,
              predicate::Matching matching = predicate::Matching::Accents) {
    BQuery query;
    query.SetVolume(&volume);
    query.SetPredicate(predicate);
    query.SetMatching(matching);
    if (query.Fetch() != B_OK) {
        std::abort();
    }
    size_t hits = 0;
    entry_ref ref;
    while (query.GetNextRef(&ref) == B_OK) {
        benchmark::DoNotOptimize(ref.name.data());
        ++hits;
    }
    return hits;
}

void Report(benchmark::State& state, size_t files, size_t hits) {
    state.counters["hits"] = double(hits);
    state.counters["per_file"] = benchmark::Counter(
        double(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A search as the program makes it (case and accents ignored), and the same search with
// matching set to exact, in the same run.
void SearchWith(benchmark::State& state, predicate::Matching matching) {
    const size_t count = size_t(state.range(0));
    const char* predicate = kPredicates[state.range(1)];
    Tree& tree = TreeOf(count, false);
    UseTree(tree);
    const BVolume volume = FirstVolume();
    Search(volume, predicate, matching);  // loaded and warm
    size_t hits = 0;
    for (auto _ : state) {
        hits = Search(volume, predicate, matching);
    }
    Report(state, count, hits);
}

void BM_Search(benchmark::State& state) {
    SearchWith(state, predicate::Matching::Accents);
}

void BM_SearchExact(benchmark::State& state) {
    SearchWith(state, predicate::Matching::Exact);
}

// The floor: the values already in vectors, each file tested with the predicate's own terms,
// and each hit checked with one lstat, the hits cut into as many parts as the search checks
// at once, on as many threads.
void BM_Floor(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const int which = int(state.range(1));
    Tree& tree = TreeOf(count, false);
    std::unique_ptr<predicate::Node> parsed;
    predicate::Parse(kPredicates[which], &parsed);
    const predicate::Term& first = which == 1 ? parsed->children[0]->term : parsed->term;
    const predicate::Term& second = which == 1 ? parsed->children[1]->term : parsed->term;
    size_t hits = 0;
    std::vector<size_t> matched;
    for (auto _ : state) {
        matched.clear();
        for (size_t i = 0; i < count; ++i) {
            bool match;
            if (which == 0) {
                match = !tree.artists[i].empty() &&
                        first.Matches(predicate::Value::String(tree.artists[i]));
            } else if (which == 1) {
                match = tree.years[i] != 0 &&
                        first.Matches(predicate::Value::Integer(tree.years[i])) &&
                        second.Matches(predicate::Value::Integer(tree.years[i]));
            } else {
                match = first.Matches(predicate::Value::String(tree.names[i]));
            }
            if (match) {
                matched.push_back(i);
            }
        }
        const size_t parts = ParallelParts();
        const size_t each = (matched.size() + parts - 1) / parts;
        std::vector<size_t> found(parts, 0);
        ParallelFor(parts, [&](size_t part) {
            for (size_t at = part * each; at < std::min(matched.size(), (part + 1) * each); ++at) {
                struct stat info {};
                if (lstat(tree.paths[matched[at]].c_str(), &info) == 0) {
                    ++found[part];
                }
            }
        });
        hits = 0;
        for (const size_t n : found) {
            hits += n;
        }
    }
    Report(state, count, hits);
}

// The parts without the existence checks: the floor's loop alone, and Fetch alone (the
// terms tested and the tree's bitmaps combined).
void BM_FloorMatchOnly(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const int which = int(state.range(1));
    Tree& tree = TreeOf(count, false);
    std::unique_ptr<predicate::Node> parsed;
    predicate::Parse(kPredicates[which], &parsed);
    const predicate::Term& first = which == 1 ? parsed->children[0]->term : parsed->term;
    const predicate::Term& second = which == 1 ? parsed->children[1]->term : parsed->term;
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (size_t i = 0; i < count; ++i) {
            if (which == 0) {
                hits += !tree.artists[i].empty() &&
                        first.Matches(predicate::Value::String(tree.artists[i]));
            } else if (which == 1) {
                hits += tree.years[i] != 0 &&
                        first.Matches(predicate::Value::Integer(tree.years[i])) &&
                        second.Matches(predicate::Value::Integer(tree.years[i]));
            } else {
                hits += first.Matches(predicate::Value::String(tree.names[i]));
            }
        }
    }
    Report(state, count, hits);
}

// The search's own work without the existence checks of its hits: the terms matched and
// the bitmaps combined, as the program searches and with matching exact.
void FetchOnlyWith(benchmark::State& state, predicate::Matching matching) {
    const size_t count = size_t(state.range(0));
    const char* predicate = kPredicates[state.range(1)];
    Tree& tree = TreeOf(count, false);
    UseTree(tree);
    const BVolume volume = FirstVolume();
    Search(volume, predicate, matching);
    for (auto _ : state) {
        BQuery query;
        query.SetVolume(&volume);
        query.SetPredicate(predicate);
        query.SetMatching(matching);
        if (query.Fetch() != B_OK) {
            std::abort();
        }
    }
    Report(state, count, 0);
}

void BM_FetchOnly(benchmark::State& state) {
    FetchOnlyWith(state, predicate::Matching::Accents);
}

void BM_FetchOnlyExact(benchmark::State& state) {
    FetchOnlyWith(state, predicate::Matching::Exact);
}

// The first search of a process: the store's file opened and its entries loaded (from the
// saved image that the first load leaves).
void FirstSearchWith(benchmark::State& state, predicate::Matching matching) {
    const size_t count = size_t(state.range(0));
    Tree& tree = TreeOf(count, false);
    UseTree(tree);
    const BVolume volume = FirstVolume();
    Search(volume, kPredicates[state.range(1)], matching);  // the image written
    size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        snapshot_cache::Forget(tree.root);
        state.ResumeTiming();
        hits = Search(volume, kPredicates[state.range(1)], matching);
    }
    Report(state, count, hits);
}

// The first search when no image is beside the store: the snapshot built from the rows, each
// row's checksum checked.
void BM_FirstSearchFromRows(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Tree& tree = TreeOf(count, false);
    UseTree(tree);
    const BVolume volume = FirstVolume();
    const std::string image = IndexStore::PathFor(volume) + ".snapshot";
    size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        snapshot_cache::WaitForImages();
        snapshot_cache::Forget(tree.root);
        std::filesystem::remove(image);
        state.ResumeTiming();
        hits = Search(volume, kPredicates[0]);
    }
    Report(state, count, hits);
}

// What a re-run of ostrell compares with the tree: every entry's path, size and time.
void BM_ListEntries(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Tree& tree = TreeOf(count, false);
    UseTree(tree);
    std::unique_ptr<IndexStore> store;
    if (IndexStore::Open(FirstVolume(), &store) != B_OK) {
        std::abort();
    }
    std::vector<StoredFile> files;
    for (auto _ : state) {
        store->ListFiles(tree.root, &files);
    }
    Report(state, count, files.size());
}

void BM_FirstSearch(benchmark::State& state) {
    FirstSearchWith(state, predicate::Matching::Accents);
}

void BM_FirstSearchExact(benchmark::State& state) {
    FirstSearchWith(state, predicate::Matching::Exact);
}

// The plain way: a walk of the tree, each file's attributes read from the file.
class XattrSource final : public predicate::AttributeSource {
public:
    XattrSource(const std::string& path, const char* name) : path_(path), name_(name) {}
    bool Find(std::string_view attribute, predicate::Value* value) const override {
        if (attribute == "name") {
            *value = predicate::Value::String(name_);
            return true;
        }
        const std::string key = "user." + std::string(attribute);
        const ssize_t size = lgetxattr(path_.c_str(), key.c_str(), buffer_, sizeof buffer_);
        if (size < 0) {
            return false;
        }
        unsigned char type[4];
        const std::string typeKey = "user.veskal.type." + std::string(attribute);
        if (lgetxattr(path_.c_str(), typeKey.c_str(), type, 4) == 4 && size == 4) {
            int32 number;
            std::memcpy(&number, buffer_, 4);
            *value = predicate::Value::Integer(number);
            return true;
        }
        size_t length = size_t(size);
        if (length > 0 && buffer_[length - 1] == '\0') {
            --length;
        }
        *value = predicate::Value::String(std::string_view(buffer_, length));
        return true;
    }

private:
    const std::string& path_;
    const char* name_;
    mutable char buffer_[4096];
};

size_t Walk(const std::string& directory, const predicate::Node& tree) {
    size_t hits = 0;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return 0;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = directory + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            hits += Walk(path, tree);
        } else if (entry->d_type == DT_REG) {
            hits += predicate::Evaluate(tree, XattrSource(path, entry->d_name),
                                        predicate::Matching::Exact)
                        ? 1
                        : 0;
        }
    }
    closedir(dir);
    return hits;
}

void BM_TreeWalk(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Tree& tree = TreeOf(count, true);
    std::unique_ptr<predicate::Node> parsed;
    predicate::Parse(kPredicates[state.range(1)], &parsed);
    size_t hits = 0;
    for (auto _ : state) {
        hits = Walk(tree.root, *parsed);
    }
    Report(state, count, hits);
}

void BM_AddEntries(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Tree& tree = TreeOf(count, false);
    const std::string data = BenchDirectory() + "/data-add";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("VESKAL_VOLUMES", tree.root.c_str(), 1);
        snapshot_cache::Forget(tree.root);
        state.ResumeTiming();
        std::unique_ptr<IndexStore> store;
        IndexStore::Open(FirstVolume(), &store);
        for (const query::AudioIndex& index : query::kAudioIndexes) {
            store->CreateIndex(index.name, index.type);
        }
        if (store->PutFiles(tree.entries) != B_OK) {
            std::abort();
        }
    }
    Report(state, count, count);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    for (int64_t count : {100000, 1000000}) {
        for (int64_t which : {0, 1, 2}) {
            benchmark->Args({count, which});
        }
    }
    benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Floor)->Apply(Sizes);
BENCHMARK(BM_Search)->Apply(Sizes);
BENCHMARK(BM_SearchExact)->Apply(Sizes);
BENCHMARK(BM_FloorMatchOnly)->Apply(Sizes);
BENCHMARK(BM_FetchOnly)->Apply(Sizes);
BENCHMARK(BM_FetchOnlyExact)->Apply(Sizes);
BENCHMARK(BM_FirstSearch)
    ->Args({100000, 0})
    ->Args({100000, 2})
    ->Args({1000000, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearchFromRows)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntries)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearchExact)
    ->Args({100000, 0})
    ->Args({100000, 2})
    ->Args({1000000, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeWalk)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddEntries)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
