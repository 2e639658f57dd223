// The application's list of found files waiting to be delivered.
//
// References are appended in the order the search finds them and taken from the front, so
// delivery keeps that order. The list owns its entries: taking one from the front releases
// it. Whatever a failed delivery leaves stays at the front for the next one. Used by the
// application's thread only.
//
// A search appends what it has just seen there (AppendFound): a list holding nothing else
// is written out as it stands, without looking each file up a second time.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "delivery/ListRelease.h"
#include "platform/storage/files/EntryRef.h"

namespace delivery {

class RefList {
public:
    void Append(const entry_ref& ref) {
        refs_.push_back(ref);
        found_ = false;
    }
    void Append(entry_ref&& ref) {
        refs_.push_back(std::move(ref));
        found_ = false;
    }
    // A reference whose entry the search has just found in its folder.
    void AppendFound(entry_ref&& ref) { refs_.push_back(std::move(ref)); }

    // Whether every entry came from AppendFound.
    bool AllFound() const { return found_; }

    bool IsEmpty() const { return refs_.empty(); }
    std::size_t Count() const { return refs_.size(); }

    // The oldest entry; the list must not be empty.
    const entry_ref& Front() const { return refs_.front(); }
    // The entry at that place from the front; index must be below Count().
    const entry_ref& At(std::size_t index) const { return refs_[index]; }
    // Releases the oldest entry; the list must not be empty.
    void RemoveFront() {
        refs_.pop_front();
        found_ = found_ || refs_.empty();
    }
    // Releases every entry, and the memory that held them, off this thread (ListRelease.h).
    void Clear() {
        if (!refs_.empty()) {
            ReleaseLater(TakeAll());
        }
    }
    // Empties the list into what it returns.
    std::deque<entry_ref> TakeAll() {
        found_ = true;
        return std::exchange(refs_, {});
    }

private:
    // A deque: appending at the back and taking from the front are both constant time, which
    // a hundred thousand found files need.
    std::deque<entry_ref> refs_;
    bool found_ = true;
};

}  // namespace delivery
