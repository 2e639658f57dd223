// BPath: an absolute path, normalised.
#pragma once

#include <string>

#include "platform/storage/files/EntryRef.h"
#include "platform/support/Errors.h"

class BEntry;

class BPath {
public:
    BPath() = default;
    explicit BPath(const char* path, const char* leaf = nullptr, bool normalize = false);
    explicit BPath(const BEntry* entry);
    explicit BPath(const entry_ref* ref);

    status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
    status_t SetTo(const BEntry* entry);
    status_t SetTo(const entry_ref* ref);
    void Unset();
    status_t InitCheck() const { return status_; }
    status_t Append(const char* leaf);

    // The path text, or null when none could be built.
    const char* Path() const { return status_ == 0 ? path_.c_str() : nullptr; }
    const char* Leaf() const;

private:
    friend class BEntry;
    // Takes a path that is already absolute, normal and translated (an entry's).
    status_t Adopt(std::string path);

    status_t status_ = B_NO_INIT;
    std::string path_;
};
