/*
 * Turns a directory constant or a fixed /boot/home path into the user's own location, asking
 * basedir on each call and keeping no state. find_directory also looks at the disk and can create
 * what is missing through MakeDirectories. TranslatePath only swaps the prefix that Under matches
 * and does not check that the result exists.
 */
#include "platform/storage/files/FindDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// Makes each missing level from the top down, since mkdir creates one at a time: "/a/b" makes
// "/a", then "/a/b". The search starts at 1 to skip the leading slash, and EEXIST passes over
// levels already there.
status_t MakeDirectories(const std::string& path) {
    std::string partial;
    size_t position = 1;
    while (position <= path.size()) {
        const size_t slash = std::min(path.find('/', position), path.size());
        partial = path.substr(0, slash);
        position = slash + 1;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return StatusFromErrno(errno);
        }
    }
    return B_OK;
}

// Whether the path equals the prefix or continues it with a '/'.
bool Under(const std::string& path, const std::string& prefix, std::string* rest) {
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // Stops a match in the middle of a name: "/boot/homework" is not under "/boot/home".
    if (path.size() != prefix.size() && path[prefix.size()] != '/') {
        return false;
    }
    *rest = path.substr(prefix.size());
    return true;
}

}  // namespace

status_t find_directory(directory_which which, BPath* path, bool createIt, BVolume* /*volume*/) {
    if (path == nullptr) {
        return B_BAD_VALUE;
    }
    std::string directory;
    switch (which) {
        case B_DESKTOP_DIRECTORY:
            directory = basedir::Desktop();
            break;
        case B_COMMON_SETTINGS_DIRECTORY:
        case B_USER_SETTINGS_DIRECTORY:
            directory = basedir::ConfigHome();
            break;
        case B_USER_DIRECTORY:
            directory = basedir::Home();
            break;
        default:
            path->Unset();
            return B_BAD_VALUE;
    }
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        // Creation answers only a missing directory; another failure, such as a denied search, is
        // returned even with createIt.
        if (errno != ENOENT || !createIt) {
            path->Unset();
            return StatusFromErrno(errno);
        }
        const status_t status = MakeDirectories(directory);
        if (status != B_OK) {
            path->Unset();
            return status;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        path->Unset();
        return B_NOT_A_DIRECTORY;
    }
    return path->SetTo(directory.c_str());
}

std::string TranslatePath(const std::string& path) {
    std::string rest;
    // The longer prefixes come first, because "/boot/home" matches them too and would place the
    // desktop and settings under the home folder whatever basedir says.
    if (Under(path, "/boot/home/Desktop", &rest)) {
        return basedir::Desktop() + rest;
    }
    if (Under(path, "/boot/home/config/settings", &rest)) {
        return basedir::ConfigHome() + rest;
    }
    if (Under(path, "/boot/home", &rest)) {
        return basedir::Home() + rest;
    }
    return path;
}
