/*
 * Brings paths into absolute form, either by asking the kernel (readlink, realpath) or purely by
 * editing the text. ResolveEntry uses Split to set the leaf aside, resolves the directory alone
 * and joins the two again, while Normalize works on the components without looking at links.
 * InTree compares whole components of paths that are already in that form.
 */
#include "platform/storage/files/PathUtil.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/storage/files/FindDirectory.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace paths {

status_t ReadLink(const std::string& path, std::string* target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
        return errno == EINVAL ? B_BAD_VALUE : StatusFromErrno(errno);
    }
    // readlink adds no terminator and returns the byte count, so the zero padding is cut off here.
    buffer.resize(size_t(length));
    *target = std::move(buffer);
    return B_OK;
}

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

bool PathOfDescriptor(int fd, std::string* path) {
    // The prefix takes 14 characters, an int at most 11 and the terminator one: 26 of the 32
    // bytes.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t length = readlink(link, buffer, sizeof buffer);
    // A count that fills the buffer may mean a cut-off path. Descriptors of pipes and sockets read
    // as "pipe:[...]" or "socket:[...]", which are no paths, hence the test for a leading slash.
    if (length <= 0 || size_t(length) >= sizeof buffer || buffer[0] != '/') {
        return false;
    }
    // The kernel marks a file that is no longer in its directory so; a name that truly ends
    // that way is resolved the long way too.
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string_view text(buffer, size_t(length));
    if (text.size() > kDeleted.size() && text.substr(text.size() - kDeleted.size()) == kDeleted) {
        return false;
    }
    path->assign(text);
    return true;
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
    while (given.size() > 1 && given.back() == '/') {
        given.pop_back();
    }
    std::string directory;
    std::string leaf;
    Split(given, &directory, &leaf);
    // These leaves name a directory rather than an entry in one, so the whole path is resolved
    // instead: "/a/.." gives "/". In that case the full path must exist; otherwise only the
    // directory must, and a missing leaf is no error.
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
    // The 1 is the joining slash, and >= keeps room for the terminator: with a PATH_MAX of 4096, a
    // directory of 4090 bytes and a leaf of 5 are refused.
    if (real.size() + 1 + leaf.size() >= PATH_MAX) {
        return B_NAME_TOO_LONG;
    }
    *resolved = real == "/" ? "/" + leaf : real + "/" + leaf;
    return B_OK;
}

bool InTree(std::string_view path, std::string_view top) {
    if (top.empty() || !path.starts_with(top)) {
        return false;
    }
    // The prefix alone is not enough: "/a/bc" starts with "/a/b", but the character at index 4 is
    // 'c' and not a slash, so it lies outside.
    return path.size() == top.size() || top == "/" || path[top.size()] == '/';
}

std::string Normalize(std::string_view path) {
    std::string full;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            full = cwd;
        }
        full += '/';
    }
    full.append(path);
    // The parts are views into full, which must not change from here on.
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos < full.size()) {
        const size_t end = std::min(full.find('/', pos), full.size());
        const std::string_view part(full.data() + pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." at the root is dropped, as "/.." is "/": "/a/../../b" becomes "/b".
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out.append(part);
    }
    return out.empty() ? "/" : out;
}

}  // namespace paths
