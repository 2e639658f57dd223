#include "ostrell/KnownFiles.h"

#include <algorithm>
#include <cstring>

namespace ostrell {

void KnownFiles::Clear(const std::string& root) {
    // The folder that holds the root: the root itself (a file, or the folder) and all below
    // it start with it.
    const size_t slash = root.rfind('/');
    prefix_ = slash == std::string::npos ? std::string() : root.substr(0, slash + 1);
    std::vector<std::unique_ptr<char[]>>().swap(blocks_);
    blockUsed_ = kBlock;
    std::deque<Entry>().swap(entries_);
    sorted_ = true;
    last_ = 0;
}

const char* KnownFiles::Keep(std::string_view rest) {
    if (rest.size() > kBlock) {
        // A path longer than a block gets one of its own; the next path starts a new one.
        blocks_.push_back(std::make_unique<char[]>(rest.size()));
        std::memcpy(blocks_.back().get(), rest.data(), rest.size());
        blockUsed_ = kBlock;
        return blocks_.back().get();
    }
    if (kBlock - blockUsed_ < rest.size()) {
        blocks_.push_back(std::make_unique<char[]>(kBlock));
        blockUsed_ = 0;
    }
    char* kept = blocks_.back().get() + blockUsed_;
    std::memcpy(kept, rest.data(), rest.size());
    blockUsed_ += rest.size();
    return kept;
}

void KnownFiles::Add(std::string_view path, const Known& known) {
    if (path.substr(0, prefix_.size()) != prefix_) {
        return;  // not below the root: the store lists none such
    }
    const std::string_view rest = path.substr(prefix_.size());
    if (!entries_.empty() && sorted_ && !(Rest(entries_.size() - 1) < rest)) {
        sorted_ = false;
    }
    entries_.push_back({Keep(rest), uint32(rest.size()), false, known});
}

void KnownFiles::Finish() {
    if (sorted_) {
        return;
    }
    // Path order as the store gives it; sorted here all the same should it not be, a path
    // listed twice counted once.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return std::string_view(a.text, a.length) < std::string_view(b.text, b.length);
    });
    const auto same = [](const Entry& a, const Entry& b) {
        return std::string_view(a.text, a.length) == std::string_view(b.text, b.length);
    };
    entries_.erase(std::unique(entries_.begin(), entries_.end(), same), entries_.end());
    sorted_ = true;
}

size_t KnownFiles::Find(std::string_view path) const {
    if (entries_.empty() || path.substr(0, prefix_.size()) != prefix_) {
        return kNone;
    }
    const std::string_view rest = path.substr(prefix_.size());
    // The walk mostly asks for the entry after the last one found.
    for (const size_t guess : {last_, last_ + 1}) {
        if (guess < entries_.size() && Rest(guess) == rest) {
            last_ = guess;
            return guess;
        }
    }
    size_t low = 0;
    size_t high = entries_.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (Rest(middle) < rest) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < entries_.size() && Rest(low) == rest) {
        last_ = low;
        return low;
    }
    return kNone;
}

bool KnownFiles::AllMet() const {
    return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.met; });
}

std::vector<std::string> KnownFiles::Unmet() const {
    std::vector<std::string> paths;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].met) {
            paths.push_back(prefix_ + std::string(Rest(i)));
        }
    }
    return paths;
}

}  // namespace ostrell
