// BEntry: a named entry of a directory (file, directory or link), never following links.
#pragma once

#include <string>

#include "platform/storage/files/EntryRef.h"
#include "platform/support/Errors.h"

class BPath;

class BEntry {
public:
    BEntry() = default;
    explicit BEntry(const char* path, bool traverse = false);
    explicit BEntry(const entry_ref* ref, bool traverse = false);

    status_t SetTo(const char* path, bool traverse = false);
    status_t SetTo(const entry_ref* ref, bool traverse = false);
    void Unset();
    // B_OK when the entry exists; B_ENTRY_NOT_FOUND, B_NO_INIT, ... otherwise.
    status_t InitCheck() const { return status_; }
    bool Exists() const;

    status_t GetRef(entry_ref* ref) const;
    status_t GetPath(BPath* path) const;
    status_t GetName(std::string* name) const;

private:
    status_t status_ = B_NO_INIT;
    entry_ref ref_;
};
