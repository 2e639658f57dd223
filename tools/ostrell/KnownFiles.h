// The stored entries below a tree being walked, by path: what a re-run compares the walk
// with. Held in path order, the paths in large blocks of text without the folder they all
// start with (a million paths take their bytes and 32 more each, where a hash map of
// strings took several times that, and nothing is copied as the list grows), found by
// binary search from where the last one was found: a walk meets a folder's files one after
// the other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace ostrell {

class KnownFiles {
public:
    static constexpr size_t kNone = size_t(-1);

    struct Known {
        int64 modified;
        off_t size;
    };

    // Empties the list for the entries at and below `root`, added next.
    void Clear(const std::string& root = "");
    // Adds an entry, as the store lists them (in path order), then Finish once all are in.
    void Add(std::string_view path, const Known& known);
    void Finish();

    // The place of the entry of that path, met or not; kNone without one.
    size_t Find(std::string_view path) const;
    // Whether the entry there has not been met by the walk yet.
    bool Unmet(size_t place) const { return place != kNone && !entries_[place].met; }
    const Known& At(size_t place) const { return entries_[place].known; }
    void Meet(size_t place) { entries_[place].met = true; }
    // Counts the entry as not met again: it is to be removed after the walk.
    void Unmeet(size_t place) { entries_[place].met = false; }

    bool AllMet() const;
    // The paths of the entries not met, in path order.
    std::vector<std::string> Unmet() const;

private:
    struct Entry {
        const char* text;  // the path after the prefix, in a block
        uint32 length;
        bool met;
        Known known;
    };
    std::string_view Rest(size_t place) const {
        return std::string_view(entries_[place].text, entries_[place].length);
    }
    // Where the path after the prefix is kept: in the last block, or a new one.
    const char* Keep(std::string_view rest);

    std::string prefix_;  // what every entry's path starts with
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = kBlock;
    std::deque<Entry> entries_;
    bool sorted_ = true;
    mutable size_t last_ = 0;
};

}  // namespace ostrell
