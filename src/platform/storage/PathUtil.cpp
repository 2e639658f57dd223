/*
 * Makes paths absolute with every link in the directory part resolved, while the last name stays
 * as written. ResolveEntry completes a relative path from the working directory, strips trailing
 * slashes, cuts the path with Split, runs realpath on the directory and joins the leaf on again,
 * so the directory must exist but the leaf need not.
 */
#include "platform/storage/PathUtil.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/FindDirectory.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace paths {

// "/a/b" gives "/a" and "b", "/b" gives "/" and "b", a bare "b" gives "." and "b", and "a/" leaves
// the leaf empty.
void Split(const std::string& path, std::string* directory, std::string* leaf) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *directory = ".";
        *leaf = path;
        return;
    }
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *leaf = path.substr(slash + 1);
}

status_t ResolveEntry(const char* path, std::string* resolved) {
    if (path == nullptr || path[0] == '\0') {
        return B_BAD_VALUE;
    }
    std::string given = TranslatePath(path);
    if (given[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return StatusFromErrno(errno);
        }
        given = std::string(cwd) + "/" + given;
    }
    // With its slash kept, "/a/link/" would split into an empty leaf and the link would be
    // followed. The size test keeps "/" itself.
    while (given.size() > 1 && given.back() == '/') {
        given.pop_back();
    }
    std::string directory;
    std::string leaf;
    Split(given, &directory, &leaf);
    // These names are no entry of their own to keep as written, so the whole path goes through
    // realpath.
    if (leaf.empty() || leaf == "." || leaf == "..") {
        directory = given;
        leaf.clear();
    }
    // The directory is resolved as the kernel would walk it ("a/link/../b" included); only
    // the leaf stays as written, so that an entry that is a link names the link.
    char buffer[PATH_MAX];
    if (realpath(directory.c_str(), buffer) == nullptr) {
        return StatusFromErrno(errno);
    }
    const std::string real = buffer;
    if (leaf.empty()) {
        *resolved = real;
        return B_OK;
    }
    // PATH_MAX counts the terminating null, hence >= rather than >.
    if (real.size() + 1 + leaf.size() >= PATH_MAX) {
        return B_NAME_TOO_LONG;
    }
    *resolved = real == "/" ? "/" + leaf : real + "/" + leaf;
    return B_OK;
}

}  // namespace paths
