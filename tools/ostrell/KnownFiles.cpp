#include "ostrell/KnownFiles.h"

#include <algorithm>
#include <numeric>

namespace ostrell {

void KnownFiles::Clear() {
    std::string().swap(text_);
    std::vector<Entry>().swap(entries_);
    last_ = 0;
}

void KnownFiles::Load(std::vector<StoredFile>&& files) {
    Clear();
    // Path order as the store gives it; sorted here all the same should it not be.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const auto byPath = [&files](size_t a, size_t b) { return files[a].path < files[b].path; };
    if (!std::is_sorted(order.begin(), order.end(), byPath)) {
        std::sort(order.begin(), order.end(), byPath);
    }
    size_t bytes = 0;
    for (const StoredFile& file : files) {
        bytes += file.path.size();
    }
    text_.reserve(bytes);
    entries_.reserve(files.size());
    for (const size_t i : order) {
        StoredFile& file = files[i];
        // A path listed twice counts once.
        if (!entries_.empty() && PathAt(entries_.size() - 1) == file.path) {
            continue;
        }
        entries_.push_back(
            {text_.size(), uint32(file.path.size()), false, Known{file.modified, file.size}});
        text_ += file.path;
        std::string().swap(file.path);
    }
    std::vector<StoredFile>().swap(files);
}

size_t KnownFiles::Find(std::string_view path) const {
    if (entries_.empty()) {
        return kNone;
    }
    // The walk mostly asks for the entry after the last one found.
    for (const size_t guess : {last_, last_ + 1}) {
        if (guess < entries_.size() && PathAt(guess) == path) {
            last_ = guess;
            return guess;
        }
    }
    size_t low = 0;
    size_t high = entries_.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (PathAt(middle) < path) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < entries_.size() && PathAt(low) == path) {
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
            paths.emplace_back(PathAt(i));
        }
    }
    return paths;
}

}  // namespace ostrell
