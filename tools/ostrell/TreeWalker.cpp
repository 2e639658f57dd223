#include "ostrell/TreeWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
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

namespace {

// One entry of a folder as the walk needs it, read ahead of the walk on another thread.
struct Listed {
    enum class Kind { kProblem, kDirectory, kFile, kLinkedDirectory, kLinkedFile };
    Kind kind = Kind::kProblem;
    // The path as listed (for a link, the link's path), in the listing's text: one block of
    // memory for all, where a string each would be freed one by one on another thread.
    size_t pathStart = 0;
    size_t pathLength = 0;
    std::string real;  // a link's real target, or "" with `problem`
    std::string problem;
    dev_t device = 0;
    ino_t inode = 0;
    int64 modified = 0;
    off_t size = 0;
};

struct Listing {
    bool opened = false;
    bool stamped = false;  // `state` holds
    FolderState state;
    std::string problem;  // why the folder cannot be read
    std::vector<Listed> items;
    std::string text;  // the items' paths

    std::string_view PathOf(const Listed& item) const {
        return std::string_view(text).substr(item.pathStart, item.pathLength);
    }
};

void Stat(const struct stat& st, Listed* item) {
    item->device = st.st_dev;
    item->inode = st.st_ino;
    item->modified = Nanoseconds(st.st_mtim);
    item->size = st.st_size;
}

// File systems on which the kernel itself keeps every folder's change time, so that it moves
// with each entry added, removed or renamed, as seen by every process: local ones. Network
// file systems (a client caches attributes for seconds), FUSE (the daemon says what it
// likes) and FAT, exFAT and NTFS (no change time of their own) are left out.
bool KernelKeepsChangeTimes(int fd) {
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // f2fs
        case 0xCA451A4E:  // bcachefs
        case 0x2FC12FC1:  // zfs
            return true;
        default:
            return false;
    }
}

// The folder's state before its entries are read, when it tells for certain that they have
// not changed while its change time stays the same: the change time is taken from a clock
// that moves in ticks of a few milliseconds (and some file systems keep it coarser), so a
// change made just after this moment could keep it as it is. A change time a second older
// than now leaves no such doubt: any later change sets a later one.
bool TakeState(int fd, FolderState* state) {
    constexpr int64 kMargin = 1000000000;
    struct timespec now {};
    struct stat info {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || fstat(fd, &info) != 0 ||
        Nanoseconds(info.st_ctim) > Nanoseconds(now) - kMargin || !KernelKeepsChangeTimes(fd)) {
        return false;
    }
    *state = {info.st_dev, info.st_ino, Nanoseconds(info.st_ctim)};
    return true;
}

// Reads one folder: its entries in name order, each stat'ed; touches nothing but the
// folder and the entries' inodes, and no state of the walk.
Listing ListFolder(const std::string& directory,
                   const std::function<bool(std::string_view)>& filter) {
    Listing listing;
    const int opened = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, DirCloser> dir(opened >= 0 ? fdopendir(opened) : nullptr);
    if (!dir) {
        listing.problem = "cannot read the folder: " + Reason(errno);
        if (opened >= 0) {
            close(opened);
        }
        return listing;
    }
    listing.opened = true;
    const int fd = dirfd(dir.get());
    // Before the reading: a change after it moves the change time from this one.
    listing.stamped = TakeState(fd, &listing.state);
    std::vector<Entry> entries;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        entries.push_back({std::string(name), entry->d_type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        const unsigned char type = entry.type;
        const bool wanted = filter(entry.name);
        if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN && !(type == DT_REG && wanted)) {
            continue;
        }
        Listed item;
        item.pathStart = listing.text.size();
        listing.text += directory == "/" ? "" : directory;
        listing.text += '/';
        listing.text += entry.name;
        item.pathLength = listing.text.size() - item.pathStart;
        const auto drop = [&] { listing.text.resize(item.pathStart); };
        struct stat st {};
        if (fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {  // gone since the listing: nothing to report
                item.problem = Reason(errno);
                listing.items.push_back(std::move(item));
            } else {
                drop();
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            item.kind = Listed::Kind::kDirectory;
            Stat(st, &item);
            listing.items.push_back(std::move(item));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (wanted) {
                item.kind = Listed::Kind::kFile;
                Stat(st, &item);
                listing.items.push_back(std::move(item));
            } else {
                drop();
            }
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            drop();
            continue;  // FIFOs, sockets, devices: never opened
        }
        struct stat target {};
        if (fstatat(fd, entry.name.c_str(), &target, 0) != 0) {
            if (wanted || errno == ELOOP) {
                item.problem = "broken symbolic link: " + Reason(errno);
                listing.items.push_back(std::move(item));
            } else {
                drop();
            }
            continue;
        }
        if (S_ISDIR(target.st_mode)) {
            item.kind = Listed::Kind::kLinkedDirectory;
        } else if (S_ISREG(target.st_mode) && wanted) {
            item.kind = Listed::Kind::kLinkedFile;
        } else {
            drop();
            continue;
        }
        Stat(target, &item);
        item.real = RealPath(std::string(listing.PathOf(item)), &item.problem);
        listing.items.push_back(std::move(item));
    }
    return listing;
}

}  // namespace

// Folders are read ahead of the walk by a few threads, which go down the tree on their own:
// each folder read hands its subfolders to them, the first by name read first, as the walk
// goes. The walk itself, and what it reports to the visitor, stays on the caller's thread and
// in the same order; it takes each folder's listing when it gets there, or reads the folder
// itself when no thread has started on it. What is read and not taken yet is held within a
// bound: past it the threads wait for the walk.
class TreeWalker::ReadAhead {
public:
    ReadAhead(const std::function<bool(std::string_view)>& filter, size_t threads)
        : filter_(filter) {
        for (size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { Loop(); });
        }
    }
    ~ReadAhead() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // A walk from this folder begins: what an earlier walk left is dropped.
    void Begin(const std::string& top) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            Drop();
            Add(top);
        }
        wake_.notify_one();
    }
    // The walk ended: nothing more of it is read.
    void End() {
        const std::lock_guard<std::mutex> lock(mutex_);
        Drop();
    }

    // The listing of the folder: read here at once when no thread has started on it.
    Listing Take(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::shared_ptr<Job> job;
        if (const auto found = jobs_.find(path); found != jobs_.end()) {
            job = std::move(found->second);
            jobs_.erase(found);
        }
        if (!job || !job->started) {
            if (job) {
                job->started = true;  // a thread that meets it leaves it
            }
            lock.unlock();
            Listing listing = ListFolder(path, filter_);
            lock.lock();
            if (AddSubfolders(listing)) {
                lock.unlock();
                wake_.notify_all();
            }
            return listing;
        }
        done_.wait(lock, [&] { return job->done; });
        held_ -= job->listing.items.size();
        const bool room = held_ < kHeld;
        Listing listing = std::move(job->listing);
        lock.unlock();
        if (room) {
            wake_.notify_all();
        }
        return listing;
    }

private:
    struct Job {
        std::string path;
        bool started = false;
        bool done = false;
        Listing listing;
    };
    // Entries read and not taken by the walk, at most (a few megabytes).
    static constexpr size_t kHeld = 64 * 1024;

    // With mutex_ held.
    void Add(const std::string& path) {
        auto job = std::make_shared<Job>();
        job->path = path;
        if (jobs_.emplace(path, job).second) {
            due_.push_back(std::move(job));
        }
    }
    // The subfolders of a folder read, to be read next: false when it has none.
    bool AddSubfolders(const Listing& listing) {
        bool any = false;
        for (auto it = listing.items.rbegin(); it != listing.items.rend(); ++it) {
            if (it->kind == Listed::Kind::kDirectory) {
                Add(std::string(listing.PathOf(*it)));
                any = true;
            }
        }
        return any;
    }
    void Drop() {
        ++generation_;
        jobs_.clear();
        due_.clear();
        held_ = 0;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (!due_.empty() && held_ < kHeld); });
            if (stopping_) {
                return;
            }
            // The folder the walk reaches soonest is the one added last.
            std::shared_ptr<Job> job = std::move(due_.back());
            due_.pop_back();
            if (job->started) {
                continue;  // the walk read it itself
            }
            job->started = true;
            const unsigned long generation = generation_;
            lock.unlock();
            Listing listing = ListFolder(job->path, filter_);
            lock.lock();
            if (generation != generation_) {
                continue;  // that walk is over
            }
            const bool more = AddSubfolders(listing);
            held_ += listing.items.size();
            job->listing = std::move(listing);
            job->done = true;
            done_.notify_all();
            if (more) {
                wake_.notify_all();
            }
        }
    }

    const std::function<bool(std::string_view)>& filter_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // not taken yet, by path
    std::vector<std::shared_ptr<Job>> due_;                       // to read, soonest last
    size_t held_ = 0;
    unsigned long generation_ = 0;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

TreeWalker::~TreeWalker() = default;

void TreeWalker::WalkDirectory(const std::string& top, WalkVisitor& visitor) {
    if (!readAhead_) {
        readAhead_ = std::make_unique<ReadAhead>(filter_, kReadAheadThreads);
    }
    // Depth first, in name order, without recursion: a deep tree cannot exhaust the stack.
    readAhead_->Begin(top);
    std::vector<std::string> pending;
    pending.push_back(top);
    while (!pending.empty()) {
        const std::string directory = std::move(pending.back());
        pending.pop_back();
        visitor.EnteringDirectory(directory);
        const Listing listing = readAhead_->Take(directory);
        if (!listing.opened) {
            visitor.WalkProblem(directory, listing.problem);
            continue;
        }
        if (listing.stamped) {
            visitor.ReadFolder(directory, listing.state);
        }
        std::vector<std::string> subdirectories;
        for (const Listed& item : listing.items) {
            switch (item.kind) {
                case Listed::Kind::kProblem:
                    visitor.WalkProblem(std::string(listing.PathOf(item)), item.problem);
                    break;
                case Listed::Kind::kDirectory:
                    if (FirstVisit(item.device, item.inode)) {
                        subdirectories.emplace_back(listing.PathOf(item));
                    }
                    break;
                case Listed::Kind::kFile:
                    visitor.FoundRegularFile({std::string(listing.PathOf(item)), item.device,
                                              item.inode, item.modified, item.size});
                    break;
                case Listed::Kind::kLinkedDirectory:
                    if (!FirstVisit(item.device, item.inode)) {
                        break;  // a loop, or a folder reached another way
                    }
                    if (item.real.empty()) {
                        visitor.WalkProblem(std::string(listing.PathOf(item)), item.problem);
                    } else {
                        subdirectories.push_back(item.real);
                    }
                    break;
                case Listed::Kind::kLinkedFile:
                    if (item.real.empty()) {
                        visitor.WalkProblem(std::string(listing.PathOf(item)), item.problem);
                    } else if (linkedFiles_.insert(item.real).second) {
                        visitor.FoundRegularFile(
                            {item.real, item.device, item.inode, item.modified, item.size, true});
                    }
                    break;
            }
        }
        for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
            pending.push_back(std::move(*it));
        }
    }
    readAhead_->End();
}

}  // namespace ostrell
