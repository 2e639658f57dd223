// The music trees the storage benchmarks search: a realistic library (bench/generator's) of
// empty files on disk, their entries for the index store, and the same values in plain
// vectors for the in-memory floor. Trees are kept between runs under VESKAL_BENCH_DIR
// (default /tmp/veskal-storage-bench), since making a million files takes a while.
#pragma once

#include <string>
#include <vector>

#include "platform/storage/store/IndexStore.h"

namespace storage_bench {

struct Tree {
    std::string root;
    std::vector<StoredFile> entries;
    // The floor's view: the same values, one vector an attribute.
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<std::string> artists;  // "" where the file has none
    std::vector<int32> years;          // 0 where the file has none
};

// The tree of `count` files (made on disk on first use; with `xattrs` its files also carry
// the attributes, for the plain walk).
Tree& TreeOf(size_t count, bool xattrs);

// XDG_DATA_HOME and VESKAL_VOLUMES pointing at the benchmark's directories, and the store of
// the tree's volume filled (on first use).
void UseTree(const Tree& tree);

std::string BenchDirectory();
long ResidentKiB();

}  // namespace storage_bench
