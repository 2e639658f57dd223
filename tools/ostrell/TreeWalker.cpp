#include "ostrell/TreeWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/support/StatusText.h"

namespace ostrell {
namespace {

std::string Reason(int error) {
    return StatusText(StatusFromErrno(error));
}

int64 Nanoseconds(const struct timespec& t) {
    return int64{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::string Join(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct Entry {
    std::string name;
    unsigned char type;
};

}  // namespace

std::string RealPath(const std::string& path, std::string* reason) {
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    if (!real) {
        *reason = Reason(errno);
        return {};
    }
    return real.get();
}

std::string Printable(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

TreeWalker::TreeWalker(std::function<bool(std::string_view name)> filter)
    : filter_(std::move(filter)) {}

bool TreeWalker::FirstVisit(dev_t device, ino_t inode) {
    // Device numbers and inodes are mixed into one key; a collision only costs a directory.
    const uint64 key = (uint64{device} << 40) ^ uint64 { inode };
    return seenDirectories_.insert(key).second;
}

bool TreeWalker::Walk(const std::string& root, WalkVisitor& visitor, std::string* realRoot) {
    // Each walk sees its whole tree: a folder met in an earlier walk may have been renamed.
    seenDirectories_.clear();
    linkedFiles_.clear();
    std::string reason;
    const std::string real = RealPath(root, &reason);
    if (real.empty()) {
        visitor.WalkProblem(root, reason);
        return false;
    }
    if (realRoot != nullptr) {
        *realRoot = real;
    }
    struct stat st {};
    if (stat(real.c_str(), &st) != 0) {
        visitor.WalkProblem(root, Reason(errno));
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        visitor.FoundRegularFile({real, st.st_dev, st.st_ino, Nanoseconds(st.st_mtim), st.st_size});
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        visitor.WalkProblem(root, "not a regular file or a directory");
        return false;
    }
    if (FirstVisit(st.st_dev, st.st_ino)) {
        WalkDirectory(real, visitor);
    }
    return true;
}

void TreeWalker::WalkDirectory(const std::string& top, WalkVisitor& visitor) {
    // Depth first, in name order, without recursion: a deep tree cannot exhaust the stack.
    std::vector<std::string> pending{top};
    std::vector<Entry> entries;
    while (!pending.empty()) {
        const std::string directory = std::move(pending.back());
        pending.pop_back();
        visitor.EnteringDirectory(directory);
        std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
        if (!dir) {
            visitor.WalkProblem(directory, "cannot read the folder: " + Reason(errno));
            continue;
        }
        const int fd = dirfd(dir.get());
        entries.clear();
        errno = 0;
        while (const dirent* entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            entries.push_back({std::string(name), entry->d_type});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });

        std::vector<std::string> subdirectories;
        for (const Entry& entry : entries) {
            const unsigned char type = entry.type;
            const bool wanted = filter_(entry.name);
            if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN &&
                !(type == DT_REG && wanted)) {
                continue;
            }
            const std::string path = Join(directory, entry.name);
            struct stat st {};
            if (fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {  // gone since the listing: nothing to report
                    visitor.WalkProblem(path, Reason(errno));
                }
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (FirstVisit(st.st_dev, st.st_ino)) {
                    subdirectories.push_back(path);
                }
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                if (wanted) {
                    visitor.FoundRegularFile(
                        {path, st.st_dev, st.st_ino, Nanoseconds(st.st_mtim), st.st_size});
                }
                continue;
            }
            if (!S_ISLNK(st.st_mode)) {
                continue;  // FIFOs, sockets, devices: never opened
            }
            struct stat target {};
            if (fstatat(fd, entry.name.c_str(), &target, 0) != 0) {
                if (wanted || errno == ELOOP) {
                    visitor.WalkProblem(path, "broken symbolic link: " + Reason(errno));
                }
                continue;
            }
            if (S_ISDIR(target.st_mode)) {
                if (!FirstVisit(target.st_dev, target.st_ino)) {
                    continue;  // a loop, or a folder reached another way
                }
                std::string reason;
                std::string real = RealPath(path, &reason);
                if (real.empty()) {
                    visitor.WalkProblem(path, reason);
                } else {
                    subdirectories.push_back(std::move(real));
                }
            } else if (S_ISREG(target.st_mode) && wanted) {
                std::string reason;
                std::string real = RealPath(path, &reason);
                if (real.empty()) {
                    visitor.WalkProblem(path, reason);
                } else if (linkedFiles_.insert(real).second) {
                    visitor.FoundRegularFile({std::move(real), target.st_dev, target.st_ino,
                                              Nanoseconds(target.st_mtim), target.st_size});
                }
            }
        }
        for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
            pending.push_back(std::move(*it));
        }
    }
}

}  // namespace ostrell
