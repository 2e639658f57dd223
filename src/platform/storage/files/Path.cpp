/*
 * Turns a path text, an entry or an entry_ref into one absolute path held together with a status.
 * The setters clear the object first, so a failed one leaves no text behind and its error in
 * status_. A ref and an appended leaf both go through the text form of SetTo, which joins, cleans
 * and measures the path.
 */
#include "platform/storage/files/Path.h"

#include <limits.h>
#include <stdlib.h>

#include "platform/storage/files/Entry.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/PathUtil.h"

BPath::BPath(const char* path, const char* leaf, bool normalize) {
    SetTo(path, leaf, normalize);
}

BPath::BPath(const BEntry* entry) {
    SetTo(entry);
}

BPath::BPath(const entry_ref* ref) {
    SetTo(ref);
}

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize) {
    Unset();
    if (path == nullptr || path[0] == '\0') {
        return status_ = B_BAD_VALUE;
    }
    if (leaf != nullptr && (leaf[0] == '/' || leaf[0] == '\0')) {
        return status_ = B_BAD_VALUE;
    }
    std::string text = TranslatePath(path);
    if (leaf != nullptr) {
        text += "/";
        text += leaf;
    }
    std::string built;
    if (normalize) {
        // Resolved through the file system where it exists, so links are followed as the
        // kernel follows them; a path that does not exist yet is cleaned lexically.
        const status_t status = paths::ResolveEntry(text.c_str(), &built);
        if (status != B_OK) {
            built = paths::Normalize(text);
        }
    } else {
        built = paths::Normalize(text);
    }
    // PATH_MAX counts the terminating null, so the longest text kept is PATH_MAX - 1 bytes.
    if (built.size() >= PATH_MAX) {
        return status_ = B_NAME_TOO_LONG;
    }
    path_ = std::move(built);
    return status_ = B_OK;
}

status_t BPath::SetTo(const BEntry* entry) {
    Unset();
    if (entry == nullptr) {
        return status_ = B_BAD_VALUE;
    }
    const status_t status = entry->GetPath(this);
    if (status != B_OK) {
        // GetPath was given this object to fill, so it is cleared again; the error is stored
        // afterwards because Unset sets B_NO_INIT.
        Unset();
        return status_ = status;
    }
    return status_;
}

status_t BPath::SetTo(const entry_ref* ref) {
    Unset();
    if (ref == nullptr || ref->name.empty() || ref->directory_path.empty()) {
        return status_ = B_BAD_VALUE;
    }
    return SetTo(ref->Path().c_str());
}

status_t BPath::Adopt(std::string path) {
    Unset();
    if (path.size() >= PATH_MAX) {
        return status_ = B_NAME_TOO_LONG;
    }
    path_ = std::move(path);
    return status_ = B_OK;
}

void BPath::Unset() {
    status_ = B_NO_INIT;
    path_.clear();
}

status_t BPath::Append(const char* leaf) {
    if (status_ != B_OK) {
        return status_;
    }
    // SetTo clears path_ before it reads its argument, so without this copy it would see an empty
    // path.
    const std::string base = path_;
    return SetTo(base.c_str(), leaf);
}

const char* BPath::Leaf() const {
    if (status_ != B_OK) {
        return nullptr;
    }
    // For "/a/b" the last slash is at 2 and the result is "b"; for "/" it is the empty text after
    // the slash. The pointer leads into path_ and is good only until the object changes.
    const size_t slash = path_.rfind('/');
    return path_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}
