// The walk over the trees that ostrell indexes: every regular file below a path whose name
// passes a filter, each reported once under its real path (symbolic links are followed to
// their targets; a link loop or a second way to the same directory is walked once).
// Nothing but directories is opened: a FIFO, socket or device is never touched.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/support/SupportDefs.h"

namespace ostrell {

struct FoundFile {
    std::string path;  // real, absolute
    dev_t device = 0;
    ino_t inode = 0;
    int64 modified = 0;  // modification time, nanoseconds since the epoch
    off_t size = 0;
    bool throughLink = false;  // reached through a symbolic link to the file
};

// A folder as it was just before the walk read its entries: the device and inode it is, and
// its status change time (nanoseconds since the epoch), which the kernel moves on every entry
// added to the folder, removed from it or renamed in it, and no program can set. Taken only
// where that tells for certain that nothing changed since (see ListFolder).
struct FolderState {
    dev_t device = 0;
    ino_t inode = 0;
    int64 changed = 0;
};

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    virtual void FoundRegularFile(const FoundFile& file) = 0;
    // A directory is about to be read (for the progress line).
    virtual void EnteringDirectory(const std::string& path) { (void)path; }
    // A folder's entries were read, and its state before the reading tells when they change.
    virtual void ReadFolder(const std::string& path, const FolderState& state) {
        (void)path;
        (void)state;
    }
    // Something below the root could not be read; the walk goes on.
    virtual void WalkProblem(const std::string& path, const std::string& reason) = 0;
};

class TreeWalker {
public:
    // Only files whose leaf name passes the filter are reported (and stat'ed).
    explicit TreeWalker(std::function<bool(std::string_view name)> filter);
    ~TreeWalker();
    TreeWalker(const TreeWalker&) = delete;
    TreeWalker& operator=(const TreeWalker&) = delete;

    // Walks one root, a directory or a file. Returns false when the root itself cannot be
    // walked (reported to the visitor); problems below it are reported and skipped. The
    // real path of the root is stored in realRoot.
    bool Walk(const std::string& root, WalkVisitor& visitor, std::string* realRoot = nullptr);

private:
    class ReadAhead;
    // The threads that read folders ahead of the walk (the filter is called on them too).
    static constexpr size_t kReadAheadThreads = 4;

    void WalkDirectory(const std::string& path, WalkVisitor& visitor);
    bool FirstVisit(dev_t device, ino_t inode);

    std::function<bool(std::string_view)> filter_;
    // Directories walked and files found through links in the current walk.
    std::unordered_set<uint64> seenDirectories_;
    std::unordered_set<std::string> linkedFiles_;
    std::unique_ptr<ReadAhead> readAhead_;  // started with the first folder walked
};

// The real absolute path (symbolic links resolved), or "" with the reason.
std::string RealPath(const std::string& path, std::string* reason);

// A path made safe to show on one line: control characters as \n, \t or \xNN, a backslash
// doubled.
std::string Printable(std::string_view path);

}  // namespace ostrell
