#include "platform/storage/query/StoreWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "platform/storage/store/StoreCache.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// IN_CLOSE_WRITE only counts for the writer lock: every reader opens the write-ahead log for
// writing and closes it, a commit of nobody.
constexpr uint32 kFolderEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;
constexpr uint32 kParentEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether the event is a commit: a store file written, made, replaced or removed, or its
// write-ahead log written. A log made or removed holds no commit of its own (a reader makes
// an empty one; the last writer removes it once its commits are in the store file). The
// writer's lock file closed is the end of a writer's batch: its last commit is visible to
// readers by then, which the log's last write does not promise (the log's index in shared
// memory is updated after it, through a mapping, without an event). The images beside a
// store are no commits.
bool IsCommit(std::string_view name, uint32 mask) {
    if (name.substr(0, 7) != "volume-") {
        return false;
    }
    if (EndsWith(name, ".sqlite")) {
        return (mask & IN_CLOSE_WRITE) == 0;
    }
    if (EndsWith(name, ".sqlite.lock")) {
        return (mask & IN_CLOSE_WRITE) != 0;
    }
    return EndsWith(name, ".sqlite-wal") && (mask & IN_MODIFY) != 0;
}

// The volumes as the roster lists them now: what a query asks. A mount that is no volume
// (another program's private or system mount) changes nothing of its answers.
std::string VolumeList() {
    std::string list;
    BVolumeRoster roster;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        list += std::to_string(volume.Device()) + ' ' + volume.RootPath() + '\n';
    }
    return list;
}

// The mount table as it reads now; "" when it cannot be read.
std::string MountTable(int fd) {
    std::string table;
    char buffer[16384];
    for (off_t at = 0;;) {
        const ssize_t length = pread(fd, buffer, sizeof buffer, at);
        if (length <= 0) {
            return length < 0 ? std::string() : table;
        }
        table.append(buffer, size_t(length));
        at += length;
    }
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

StoreWatch::~StoreWatch() {
    for (int fd : {epoll_, inotify_, mounts_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

status_t StoreWatch::Init() {
    return Init(store_paths::StoreDirectory());
}

status_t StoreWatch::Init(const std::string& folder) {
    if (epoll_ >= 0) {
        return B_NOT_ALLOWED;
    }
    folder_ = folder;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        return StatusFromErrno(errno);
    }
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        return StatusFromErrno(errno);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = inotify_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, inotify_, &event) != 0) {
        return StatusFromErrno(errno);
    }
    if (!Arm()) {
        return StatusFromErrno(errno);
    }
    // The mount table signals a mount or an unmount as an exceptional condition. Without a
    // readable table (no /proc) the stores are still watched.
    mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts_ >= 0) {
        event.events = EPOLLPRI;
        event.data.fd = mounts_;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, mounts_, &event) != 0) {
            close(mounts_);
            mounts_ = -1;
        } else {
            mountTable_ = MountTable(mounts_);
            volumes_ = VolumeList();
        }
    }
    return B_OK;
}

// Watches the folder of the stores, or while it is missing the nearest parent that exists.
bool StoreWatch::Arm() {
    if (watch_ >= 0) {
        inotify_rm_watch(inotify_, watch_);
        watch_ = -1;
    }
    std::string path = folder_;
    watchingFolder_ = true;
    for (;;) {
        watch_ = inotify_add_watch(inotify_, path.c_str(),
                                   watchingFolder_ ? kFolderEvents : kParentEvents);
        if (watch_ >= 0) {
            return true;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || path == "/") {
            return false;
        }
        path = Parent(path);
        watchingFolder_ = false;
    }
}

// Reads the waiting inotify events: true when one is a change of a store. A folder that
// appeared, went or was replaced is watched again, and counts as a change.
bool StoreWatch::ReadEvents() {
    alignas(inotify_event) char buffer[8192];
    bool changed = false;
    bool rearm = false;
    for (;;) {
        const ssize_t length = read(inotify_, buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                changed = true;  // events were lost: any of them may have been a commit
                continue;
            }
            if (event->wd != watch_) {
                continue;  // of a watch given up (its IN_IGNORED among them)
            }
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                rearm = true;
                changed = true;
            } else if (!watchingFolder_) {
                rearm = true;  // something appeared on the way to the folder
            } else if (event->len > 0 && IsCommit(event->name, event->mask)) {
                changed = true;
            }
        }
    }
    if (rearm) {
        const bool wasFolder = watchingFolder_;
        Arm();
        // The folder made (with stores in it, perhaps) since the parent was watched.
        changed = changed || (!wasFolder && watchingFolder_);
    }
    return changed;
}

bool StoreWatch::TakeChanges() {
    if (epoll_ < 0) {
        return false;
    }
    bool changed = false;
    epoll_event events[4];
    const int ready = epoll_wait(epoll_, events, 4, 0);
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == inotify_) {
            changed = ReadEvents() || changed;
        }
    }
    // The mount table's event is cleared by the first poll that sees it, which may be the
    // caller's poll of the descriptor rather than ours: the table itself tells.
    if (mounts_ >= 0) {
        std::string table = MountTable(mounts_);
        if (table != mountTable_) {
            mountTable_ = std::move(table);
            std::string volumes = VolumeList();
            if (volumes != volumes_) {
                volumes_ = std::move(volumes);
                changed = true;
            }
        }
    }
    return changed;
}

bool StoreWatch::WaitForChange(int timeoutMs) {
    if (epoll_ < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int wait = timeoutMs;;) {
        pollfd descriptor{epoll_, POLLIN, 0};
        if (poll(&descriptor, 1, wait) <= 0) {
            return false;
        }
        if (TakeChanges()) {
            return true;
        }
        // Only events of no interest came: wait on for what is left of the time.
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            wait = int(left.count());
        }
    }
}
