#include "platform/storage/files/Entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/LayerHooks.h"
#include "platform/storage/files/Path.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/support/StatusText.h"

#include <limits.h>
#include <stdlib.h>

namespace {

// Whether the reference's path is one that the kernel walks as it reads: an absolute directory
// path without ".", ".." or doubled slashes, a plain leaf, nothing that the program's fixed
// paths translate. Any other goes the long way, through the path.
bool NamesItsPath(const entry_ref& ref) {
    const std::string& directory = ref.directory_path;
    if (directory[0] != '/' || ref.name == "." || ref.name == ".." ||
        ref.name.find('/') != std::string::npos || directory.rfind("/boot/home", 0) == 0) {
        return false;
    }
    if (directory.size() == 1) {
        return true;
    }
    if (directory.back() == '/') {
        return false;
    }
    // Each component after its slash: not empty, not "." nor "..".
    for (size_t slash = 0; slash != std::string::npos; slash = directory.find('/', slash + 1)) {
        const size_t end = std::min(directory.find('/', slash + 1), directory.size());
        const size_t length = end - slash - 1;
        if (length == 0 ||
            (length <= 2 && directory.compare(slash + 1, length, "..", length) == 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

BEntry::BEntry(const char* path, bool traverse) {
    SetTo(path, traverse);
}

BEntry::BEntry(const entry_ref* ref, bool traverse) {
    SetTo(ref, traverse);
}

status_t BEntry::SetTo(const char* path, bool traverse) {
    Unset();
    std::string resolved;
    status_t status = paths::ResolveEntry(path, &resolved);
    if (status != B_OK) {
        return status_ = status;
    }
    if (traverse) {
        char buffer[PATH_MAX];
        if (realpath(resolved.c_str(), buffer) == nullptr) {
            return status_ = StatusFromErrno(errno);
        }
        resolved = buffer;
    }
    struct stat info {};
    if (lstat(resolved.c_str(), &info) != 0) {
        return status_ = StatusFromErrno(errno);
    }
    std::string directory;
    std::string leaf;
    paths::Split(resolved, &directory, &leaf);
    if (resolved == "/") {
        directory = "/";
        leaf = ".";
    }
    struct stat directoryInfo {};
    if (stat(directory.c_str(), &directoryInfo) != 0) {
        return status_ = StatusFromErrno(errno);
    }
    ref_ = entry_ref(layer_hooks::VolumeOfPath(resolved), directoryInfo.st_ino, leaf, directory);
    return status_ = B_OK;
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse) {
    Unset();
    if (ref == nullptr || ref->name.empty() || ref->directory_path.empty()) {
        return status_ = B_BAD_VALUE;
    }
    if (!traverse && NamesItsPath(*ref)) {
        // The reference carries its directory's path: one lstat tells whether the entry is
        // there, without resolving the folder again or asking which volume holds it. Queries
        // hand out a great many of these (a playlist takes one for every file found).
        const std::string path = ref->Path();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            return status_ = StatusFromErrno(errno);
        }
        ref_ = *ref;
        if (ref_.directory == 0) {
            struct stat directoryInfo {};
            if (stat(ref_.directory_path.c_str(), &directoryInfo) != 0) {
                ref_ = entry_ref();
                return status_ = StatusFromErrno(errno);
            }
            ref_.directory = directoryInfo.st_ino;
        }
        if (ref_.device == dev_t(-1)) {
            ref_.device = layer_hooks::VolumeOfPath(path);
        }
        return status_ = B_OK;
    }
    const status_t status = SetTo(ref->Path().c_str(), traverse);
    if (status == B_OK && !traverse && ref->device != dev_t(-1)) {
        // The reference names its own volume: keep it (a volume of VESKAL_VOLUMES may sit
        // inside another).
        ref_.device = ref->device;
    }
    return status;
}

void BEntry::Unset() {
    status_ = B_NO_INIT;
    ref_ = entry_ref();
}

bool BEntry::Exists() const {
    if (status_ != B_OK) {
        return false;
    }
    struct stat info {};
    return lstat(ref_.Path().c_str(), &info) == 0;
}

status_t BEntry::GetRef(entry_ref* ref) const {
    if (status_ != B_OK) {
        return status_;
    }
    if (ref == nullptr) {
        return B_BAD_VALUE;
    }
    *ref = ref_;
    return B_OK;
}

status_t BEntry::GetPath(BPath* path) const {
    if (path == nullptr) {
        return B_BAD_VALUE;
    }
    if (status_ != B_OK) {
        path->Unset();
        return status_;
    }
    // A path that is absolute and normal already is taken as it is.
    return NamesItsPath(ref_) ? path->Adopt(ref_.Path()) : path->SetTo(ref_.Path().c_str());
}

status_t BEntry::GetName(std::string* name) const {
    if (status_ != B_OK) {
        return status_;
    }
    if (name == nullptr) {
        return B_BAD_VALUE;
    }
    *name = ref_.name;
    return B_OK;
}
