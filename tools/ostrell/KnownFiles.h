// The stored entries below a tree being walked, by path: what a re-run compares the walk
// with. Held in path order in one block of text (a million paths take their bytes and 40
// more each, where a hash map of strings took several times that), found by binary search
// from where the last one was found: a walk meets a folder's files one after the other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/store/IndexStore.h"
#include "platform/support/SupportDefs.h"

namespace ostrell {

class KnownFiles {
public:
    static constexpr size_t kNone = size_t(-1);

    struct Known {
        int64 modified;
        off_t size;
    };

    void Clear();
    // Takes the entries as ListFiles gives them.
    void Load(std::vector<StoredFile>&& files);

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
        size_t offset;
        uint32 length;
        bool met;
        Known known;
    };
    std::string_view PathAt(size_t place) const {
        return std::string_view(text_).substr(entries_[place].offset, entries_[place].length);
    }

    std::string text_;
    std::vector<Entry> entries_;
    mutable size_t last_ = 0;
};

}  // namespace ostrell
