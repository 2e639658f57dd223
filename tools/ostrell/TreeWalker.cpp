#include "ostrell/TreeWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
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

namespace {

// One entry of a folder as the walk needs it, read ahead of the walk on another thread.
struct Listed {
    enum class Kind { kProblem, kDirectory, kFile, kLinkedDirectory, kLinkedFile };
    Kind kind;
    std::string path;  // as listed (for a link, the link's path)
    std::string real;  // a link's real target, or "" with `problem`
    std::string problem;
    dev_t device = 0;
    ino_t inode = 0;
    int64 modified = 0;
    off_t size = 0;
};

struct Listing {
    bool opened = false;
    std::string problem;  // why the folder cannot be read
    std::vector<Listed> items;
};

void Stat(const struct stat& st, Listed* item) {
    item->device = st.st_dev;
    item->inode = st.st_ino;
    item->modified = Nanoseconds(st.st_mtim);
    item->size = st.st_size;
}

// Reads one folder: its entries in name order, each stat'ed; touches nothing but the
// folder and the entries' inodes, and no state of the walk.
Listing ListFolder(const std::string& directory,
                   const std::function<bool(std::string_view)>& filter) {
    Listing listing;
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) {
        listing.problem = "cannot read the folder: " + Reason(errno);
        return listing;
    }
    listing.opened = true;
    const int fd = dirfd(dir.get());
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
        Listed item{Listed::Kind::kProblem, Join(directory, entry.name), {}, {}};
        struct stat st {};
        if (fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {  // gone since the listing: nothing to report
                item.problem = Reason(errno);
                listing.items.push_back(std::move(item));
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
            }
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            continue;  // FIFOs, sockets, devices: never opened
        }
        struct stat target {};
        if (fstatat(fd, entry.name.c_str(), &target, 0) != 0) {
            if (wanted || errno == ELOOP) {
                item.problem = "broken symbolic link: " + Reason(errno);
                listing.items.push_back(std::move(item));
            }
            continue;
        }
        if (S_ISDIR(target.st_mode)) {
            item.kind = Listed::Kind::kLinkedDirectory;
        } else if (S_ISREG(target.st_mode) && wanted) {
            item.kind = Listed::Kind::kLinkedFile;
        } else {
            continue;
        }
        Stat(target, &item);
        item.real = RealPath(item.path, &item.problem);
        listing.items.push_back(std::move(item));
    }
    return listing;
}

}  // namespace

// Folders are read ahead of the walk by a few threads: the walk itself, and what it reports
// to the visitor, stays on the caller's thread and in the same order.
class TreeWalker::ReadAhead {
public:
    struct Job {
        std::string path;
        bool started = false;
        bool done = false;
        Listing listing;
    };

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

    std::shared_ptr<Job> Submit(std::string path) {
        auto job = std::make_shared<Job>();
        job->path = std::move(path);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(job);
        }
        wake_.notify_one();
        return job;
    }

    // The listing of the job: read here at once when no thread has started on it.
    Listing Take(const std::shared_ptr<Job>& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!job->started) {
            job->started = true;
            lock.unlock();
            return ListFolder(job->path, filter_);
        }
        done_.wait(lock, [&] { return job->done; });
        return std::move(job->listing);
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            // The folder the walk reaches soonest is the one submitted last.
            std::shared_ptr<Job> job = std::move(queue_.back());
            queue_.pop_back();
            if (job->started) {
                continue;  // the walk read it itself
            }
            job->started = true;
            lock.unlock();
            Listing listing = ListFolder(job->path, filter_);
            lock.lock();
            job->listing = std::move(listing);
            job->done = true;
            done_.notify_all();
        }
    }

    const std::function<bool(std::string_view)>& filter_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

TreeWalker::~TreeWalker() = default;

void TreeWalker::WalkDirectory(const std::string& top, WalkVisitor& visitor) {
    if (!readAhead_) {
        readAhead_ = std::make_unique<ReadAhead>(filter_, kReadAheadThreads);
    }
    // Depth first, in name order, without recursion: a deep tree cannot exhaust the stack.
    // Each folder waiting on the stack near its top is being read already.
    struct Pending {
        std::string path;
        std::shared_ptr<ReadAhead::Job> job;
    };
    std::vector<Pending> pending;
    pending.push_back({top, nullptr});
    constexpr size_t kAhead = 64;
    while (!pending.empty()) {
        Pending next = std::move(pending.back());
        pending.pop_back();
        // Submitted deepest first: the threads take the last submitted, the next one due.
        for (size_t i = pending.size() - std::min(pending.size(), kAhead); i < pending.size();
             ++i) {
            if (!pending[i].job) {
                pending[i].job = readAhead_->Submit(pending[i].path);
            }
        }
        const std::string& directory = next.path;
        visitor.EnteringDirectory(directory);
        const Listing listing =
            next.job ? readAhead_->Take(next.job) : ListFolder(directory, filter_);
        if (!listing.opened) {
            visitor.WalkProblem(directory, listing.problem);
            continue;
        }
        std::vector<std::string> subdirectories;
        for (const Listed& item : listing.items) {
            switch (item.kind) {
                case Listed::Kind::kProblem:
                    visitor.WalkProblem(item.path, item.problem);
                    break;
                case Listed::Kind::kDirectory:
                    if (FirstVisit(item.device, item.inode)) {
                        subdirectories.push_back(item.path);
                    }
                    break;
                case Listed::Kind::kFile:
                    visitor.FoundRegularFile(
                        {item.path, item.device, item.inode, item.modified, item.size});
                    break;
                case Listed::Kind::kLinkedDirectory:
                    if (!FirstVisit(item.device, item.inode)) {
                        break;  // a loop, or a folder reached another way
                    }
                    if (item.real.empty()) {
                        visitor.WalkProblem(item.path, item.problem);
                    } else {
                        subdirectories.push_back(item.real);
                    }
                    break;
                case Listed::Kind::kLinkedFile:
                    if (item.real.empty()) {
                        visitor.WalkProblem(item.path, item.problem);
                    } else if (linkedFiles_.insert(item.real).second) {
                        visitor.FoundRegularFile(
                            {item.real, item.device, item.inode, item.modified, item.size});
                    }
                    break;
            }
        }
        for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
            pending.push_back({std::move(*it), nullptr});
        }
    }
}

}  // namespace ostrell
