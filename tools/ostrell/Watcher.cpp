/*
 * Keeps the index in step with folders while they change: inotify reports on the folders that got
 * a watch, and those beyond the watch limit are handed to a poller. RunWatch sets up the watches,
 * has the indexer walk the roots, then leaves the waiting to Run, which wakes for events, for the
 * poller's next pass or for the stop signal. Both kinds of news end in calls to the same indexer,
 * made between BeginBatch and EndBatch. An event carries only a watch descriptor and a name, so
 * paths_, which gives the folder of a descriptor, has to follow each rename and removal.
 */
#include "ostrell/Watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "ostrell/WatchState.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace ostrell {
namespace {

// With IN_ONLYDIR and IN_DONT_FOLLOW, adding a watch fails when the path has meanwhile become a
// file or a link, instead of watching something else.
constexpr uint32 kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                 IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW;

std::string Join(const std::string& directory, const char* name) {
    return directory == "/" ? "/" + std::string(name) : directory + "/" + name;
}

// The character after the prefix must be a slash: "/m/ab" begins with "/m/a" but is not below it,
// while "/m/a/b" is.
bool Below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
}

// A regular file with more than one name: a created name that is a hard link.
bool HardLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
}

// The watches can be capped below the system's limit, to leave some to other programs (and
// for tests, which cannot lower the system's), and the polling made more frequent.
WatchOptions WatchOptionsFromEnvironment() {
    WatchOptions options;
    // A value that is no number reads as 0, which WatchFolder takes as no cap of its own, leaving
    // the system's limit alone.
    if (const char* cap = std::getenv("OSTRELL_MAX_WATCHES"); cap != nullptr && *cap != '\0') {
        options.maxWatches = std::strtoul(cap, nullptr, 10);
    }
    // Zero, negative and unreadable values are passed over, so the interval keeps its default.
    if (const char* interval = std::getenv("OSTRELL_POLL_INTERVAL_MS");
        interval != nullptr && std::strtol(interval, nullptr, 10) > 0) {
        options.pollInterval = std::chrono::milliseconds(std::strtol(interval, nullptr, 10));
    }
    return options;
}

// Gives -1 when the file is missing or does not begin with a number; TellLimit relies on that to
// leave out a limit it could not read.
long ReadNumber(const char* file) {
    std::ifstream in(file);
    long value = -1;
    in >> value;
    return in ? value : -1;
}

}  // namespace

Watcher::Watcher(Indexer* indexer, std::FILE* err, WatchOptions options)
    : indexer_(indexer), err_(err), options_(options), poller_(options.pollInterval) {}

Watcher::~Watcher() {
    if (fd_ >= 0) {
        close(fd_);
    }
    // Publish replaces this value with a real count, so a watcher that never published has no
    // state file to remove.
    if (publishedWatches_ != size_t(-1)) {
        WithdrawWatchState();
    }
}

status_t Watcher::Start(const std::vector<std::string>& roots) {
    // Non-blocking, because HandleWaitingEvents reads until nothing is left and would otherwise
    // hang on its last read, deaf to the stop signal and the poller.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        if (error == EMFILE) {
            std::fprintf(err_,
                         "ostrell: the system's limit of inotify instances is reached "
                         "(fs.inotify.max_user_instances = %ld): close another program that "
                         "watches files, or raise the limit with sysctl\n",
                         ReadNumber("/proc/sys/fs/inotify/max_user_instances"));
        } else {
            std::fprintf(err_, "ostrell: cannot watch files: %s\n",
                         StatusText(StatusFromErrno(error)).c_str());
        }
        return StatusFromErrno(error);
    }
    roots_ = roots;
    for (const std::string& root : roots_) {
        WatchTree(root);
    }
    // Told after all roots are walked, as the message gives the numbers of watched and polled
    // folders, which are not final before.
    if (limitReached_) {
        TellLimit(limitAt_);
    }
    Publish();
    return B_OK;
}

// Tries to put one folder under inotify. Once the limit was met, later folders get Full without
// another try, so they go to the poller and the message about the limit stays true. Watching the
// same folder again yields the same descriptor, so its path is replaced and not counted twice.
Watcher::Watch Watcher::WatchFolder(const std::string& path) {
    if (limitReached_) {
        return Watch::Full;
    }
    // Reaching the cap from the options sets the errno the kernel gives at its own limit, so both
    // cases take the same way below.
    const int wd = options_.maxWatches != 0 && paths_.size() >= options_.maxWatches
                       ? (errno = ENOSPC, -1)
                       : inotify_add_watch(fd_, path.c_str(), kFolderEvents);
    if (wd >= 0) {
        paths_[wd] = path;
        return Watch::Added;
    }
    if (errno == ENOSPC) {
        limitReached_ = true;
        limitAt_ = path;
        return Watch::Full;
    }
    // A folder removed or replaced between being listed and being watched is ordinary here and not
    // worth a message.
    if (errno != ENOENT && errno != ENOTDIR) {
        std::fprintf(err_, "ostrell: %s: cannot watch the folder: %s\n", Printable(path).c_str(),
                     StatusText(StatusFromErrno(errno)).c_str());
    }
    return Watch::Failed;
}

void Watcher::TellLimit(const std::string& at) {
    if (limitTold_) {
        return;
    }
    limitTold_ = true;
    long limit = ReadNumber("/proc/sys/fs/inotify/max_user_watches");
    const long nsLimit = ReadNumber("/proc/sys/user/max_inotify_watches");
    // The limit of the user namespace applies as well, so the smaller of the two is told; -1
    // stands for one that could not be read.
    if (nsLimit >= 0 && (limit < 0 || nsLimit < limit)) {
        limit = nsLimit;
    }
    const long long seconds = options_.pollInterval.count() / 1000;
    // Whole seconds when there is at least one: 2000 gives "2 s", 500 gives "500 ms".
    const std::string interval = seconds > 0
                                     ? std::to_string(seconds) + " s"
                                     : std::to_string(options_.pollInterval.count()) + " ms";
    const long long round =
        options_.pollInterval.count() * static_cast<long long>(FolderPoller::kPassesARound) / 1000;
    std::fprintf(err_,
                 "ostrell: the system's limit of inotify watches is reached "
                 "(fs.inotify.max_user_watches = %ld) at %s: %zu folders are watched, the "
                 "other %zu are polled instead: files added, removed or renamed in them reach "
                 "the index within %s, files rewritten in place within %lld s. Raise the "
                 "limit to watch them all, for instance: sysctl fs.inotify.max_user_watches=%ld "
                 "(and the same line in a file of /etc/sysctl.d to keep it)\n",
                 limit, Printable(at).c_str(), paths_.size(), poller_.Count(), interval.c_str(),
                 round, limit > 0 ? std::max(limit * 2, 524288L) : 524288L);
    std::fflush(err_);
}

// Called after each batch, but the state file is written only when one of the two counts has
// changed; the roots and the interval stay as they were at the start.
void Watcher::Publish() {
    if (publishedWatches_ == paths_.size() && publishedPolled_ == poller_.Count()) {
        return;
    }
    publishedWatches_ = paths_.size();
    publishedPolled_ = poller_.Count();
    WatchState state;
    state.watched = static_cast<long long>(paths_.size());
    state.polled = static_cast<long long>(poller_.Count());
    state.intervalMs = options_.pollInterval.count();
    state.roots = roots_;
    PublishWatchState(state);
}

void Watcher::WatchTree(const std::string& root) {
    // Folders only; links are not followed (the walk indexes what they point to, but the
    // folders behind them are not watched).
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        // The watch comes before the listing: a subfolder made before the listing is found by it,
        // and one made later raises an event. The other way round, one made in between would be
        // missed.
        const Watch watch = WatchFolder(folder);
        // Without a watch the folder is offered to the poller; when that does not take it either,
        // the walk goes no deeper here.
        if (watch == Watch::Failed || (watch == Watch::Full && !poller_.Add(folder))) {
            continue;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
        if (!dir) {
            continue;
        }
        while (const dirent* entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            bool isDirectory = entry->d_type == DT_DIR;
            // Some file systems do not tell the type in the listing, so it is asked for, without
            // following links, to match DT_DIR.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isDirectory =
                    fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
            }
            if (isDirectory) {
                pending.push_back(Join(folder, entry->d_name));
            }
        }
    }
}

// Needed when a folder leaves the roots: an inotify watch stays with the folder wherever it is
// moved, and its events would go on arriving under the old path.
void Watcher::ForgetTree(const std::string& path) {
    poller_.ForgetTree(path);
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (Below(it->second, path)) {
            // The kernel answers this with an IN_IGNORED event; by then the descriptor is gone
            // from paths_ and HandleBuffer skips it.
            inotify_rm_watch(fd_, it->first);
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
}

// The watches themselves survive a rename, so only the paths change: after "/m/a" becomes "/m/b",
// the entry "/m/a/x" reads "/m/b/x". Without this, later events would name files that are no
// longer there.
void Watcher::RenameWatches(const std::string& from, const std::string& to) {
    poller_.RenameTree(from, to);
    for (auto& [wd, path] : paths_) {
        if (Below(path, from)) {
            path = to + path.substr(from.size());
        }
    }
}

// Turns one read of events into calls to the indexer, in the order they came, because a later
// event can depend on a path changed by an earlier one. Moves out, a lost queue, the flush and the
// repair of a damaged store follow once the whole buffer is through. The caller must have begun
// the batch.
void Watcher::HandleBuffer(const char* buffer, size_t length) {
    // A move inside the watched folders comes as MOVED_FROM and MOVED_TO with one cookie,
    // normally in one read; a MOVED_FROM without its pair left the watched folders.
    struct Move {
        uint32 cookie;
        std::string from;
        bool folder;
    };
    std::vector<Move> moves;
    bool overflow = false;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof event);
        const char* name = buffer + offset + sizeof(inotify_event);
        // The length counts the zero bytes that pad the name: a header of 16 bytes and a length of
        // 16 put the next event 32 bytes on.
        offset += sizeof(inotify_event) + event.len;
        // Looked at before the descriptor, which is -1 in this event; the lookup below would drop
        // it and the loss would go unnoticed.
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            overflow = true;
            continue;
        }
        const auto it = paths_.find(event.wd);
        // Events queued before a watch was removed still arrive after it.
        if (it == paths_.end()) {
            continue;
        }
        // The kernel has ended this watch, for instance because the folder was deleted. Dropping
        // the entry keeps the count of watches right.
        if ((event.mask & IN_IGNORED) != 0) {
            paths_.erase(it);
            continue;
        }
        if (event.len == 0) {
            continue;  // DELETE_SELF, MOVE_SELF: the parent's event tells the store
        }
        const std::string path = Join(it->second, name);
        const bool folder = (event.mask & IN_ISDIR) != 0;
        if ((event.mask & IN_MOVED_FROM) != 0) {
            moves.push_back({event.cookie, path, folder});
        } else if ((event.mask & IN_MOVED_TO) != 0) {
            const uint32 cookie = event.cookie;
            auto move = std::find_if(moves.begin(), moves.end(),
                                     [cookie](const Move& m) { return m.cookie == cookie; });
            if (move != moves.end()) {
                // The watches are renamed along with the store's entries, so events further on in
                // this buffer already resolve to the new path.
                if (folder) {
                    RenameWatches(move->from, path);
                }
                indexer_->RenamePath(move->from, path);
                moves.erase(move);
            } else if (folder) {
                WatchTree(path);
                indexer_->IndexTree(path);
            } else {
                indexer_->IndexFile(path);
            }
        } else if ((event.mask & IN_CREATE) != 0 && folder) {
            WatchTree(path);
            indexer_->IndexTree(path);  // files may be in it before its watch began
        } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
            indexer_->IndexFile(path);
        } else if ((event.mask & IN_CREATE) != 0 && HardLink(path)) {
            // A new name of a file that exists already: no write comes after it.
            indexer_->IndexFile(path);
        } else if ((event.mask & IN_DELETE) != 0) {
            indexer_->RemovePath(path);
        }
    }
    // What is left had no second half in this buffer. Should that arrive with the next read, the
    // path is treated as new and indexed from its files, which costs time but loses nothing.
    for (const Move& move : moves) {
        if (move.folder) {
            ForgetTree(move.from);
        }
        indexer_->RemovePath(move.from);
    }
    if (overflow) {
        std::fprintf(err_, "ostrell: too many changes at once; the folders are walked again\n");
        IndexRoots();
    }
    indexer_->Flush();
    // A store built again starts empty, so the events of this buffer are not enough and all roots
    // have to be walked to fill it.
    if (indexer_->RepairDamaged()) {
        IndexRoots();
        indexer_->MarkFinished();  // searches take the store built again up
    }
    indexer_->TellMendedEntries();
    // A folder made or moved in during this batch may have been the one to meet the limit;
    // TellLimit keeps silent after the first time.
    if (limitReached_) {
        TellLimit(limitAt_);
    }
    Publish();
}

// Handles one pass of the poller as a batch of its own. A pass without changes returns before
// BeginBatch, so idle polling does not take the store's lock.
void Watcher::PollFolders() {
    FolderPoller::Changes changes = poller_.Pass();
    if (changes.Empty()) {
        return;
    }
    const bool startedAnew = indexer_->BeginBatch();
    if (indexer_->Stopped()) {
        return;
    }
    // Folders that are gone are forgotten before new ones are added, so that a path in both lists
    // ends up looked after and not dropped.
    for (const std::string& gone : changes.gone) {
        ForgetTree(gone);
        indexer_->RemovePath(gone);
    }
    for (const std::string& found : changes.found) {
        WatchTree(found);
    }
    for (const std::string& changed : changes.changed) {
        indexer_->IndexTree(changed);
    }
    indexer_->Flush();
    if (indexer_->RepairDamaged() || startedAnew) {
        IndexRoots();
        indexer_->RepairDamaged();
        indexer_->MarkFinished();
    }
    indexer_->TellMendedEntries();
    indexer_->EndBatch();
    Publish();
}

void Watcher::IndexRoots() {
    for (const std::string& root : roots_) {
        indexer_->IndexTree(root);
    }
    indexer_->Flush();
}

void Watcher::HandleWaitingEvents() {
    // A read fails when the next event does not fit; one with the longest name takes 16 + 255 + 1
    // = 272 bytes, so this holds many at once.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        // Nothing waiting comes back as an error on this non-blocking descriptor, and that is the
        // normal way out of the loop.
        if (got <= 0) {
            return;
        }
        // The stores are written, and locked, only while a batch of events is handled; the
        // events of a batch that waits for another run's lock queue up in inotify meanwhile.
        const bool startedAnew = indexer_->BeginBatch();
        // The events just read are dropped, as the run is ending; the next start walks the roots
        // and finds those changes in the files.
        if (indexer_->Stopped()) {
            return;
        }
        HandleBuffer(buffer, size_t(got));
        if (startedAnew) {
            // The store was gone or damaged when the batch began: filled from the files again.
            IndexRoots();
            indexer_->RepairDamaged();
            indexer_->MarkFinished();
        }
        indexer_->EndBatch();
    }
}

void Watcher::Run(int stopFd) {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // The time-out is the time to the poller's next pass, so one thread serves both inotify
        // and polling.
        const int ready = poll(fds, 2, poller_.MillisecondsToNextPass());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Asked after each wake-up and not just after a time-out, or a steady stream of events
        // could put off the polled folders for as long as it lasts.
        if (poller_.Due()) {
            PollFolders();
            if (indexer_->Stopped()) {
                return;
            }
        }
        if (ready == 0) {
            continue;
        }
        // The stop descriptor is polled here but not read, so it stays readable for whoever else
        // looks at it, such as a wait for a store's lock.
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            HandleWaitingEvents();
        }
        if (indexer_->Stopped()) {
            return;
        }
    }
}

int RunWatch(const std::vector<std::string>& paths, bool quiet) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the descriptor is made: a signal left to its default action would end the
    // process at once, with a batch half written and the state file left behind.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int stopFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::fprintf(stderr, "ostrell: cannot wait for signals: %s\n", std::strerror(errno));
        return 1;
    }

    Progress progress(stderr, !quiet && isatty(STDERR_FILENO));
    IndexerOptions options;
    options.run = "ostrell watch";
    options.stopFd = stopFd;
    Indexer indexer(options, stdout, stderr, &progress);
    std::vector<std::string> roots;
    for (const std::string& path : paths) {
        std::string reason;
        std::string root = RealPath(path, &reason);
        struct stat st {};
        // One path that is no existing folder ends the run before anything is watched or indexed.
        if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "ostrell: %s: %s\n", Printable(path).c_str(),
                         root.empty() ? reason.c_str() : "not a folder");
            close(stopFd);
            return 1;
        }
        roots.push_back(std::move(root));
    }
    // Declared after the indexer it points to, so it is destroyed first; its destructor also
    // withdraws the state file on the ways out below.
    Watcher watcher(&indexer, stderr, WatchOptionsFromEnvironment());
    // Watches first, then the pass: a change during the pass is not missed.
    if (watcher.Start(roots) != B_OK) {
        close(stopFd);
        return 1;
    }
    // The second pass runs only when the first found the store damaged and it was begun anew, to
    // fill it from the files. The counts are reset in between, or files read in both passes would
    // be counted twice. After the second pass no further repair is tried.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& root : roots) {
            indexer.IndexTree(root);
        }
        indexer.Flush();
        if (pass > 0 || !indexer.RepairDamaged()) {
            break;
        }
        indexer.ResetCounts();
    }
    indexer.TellMendedEntries();
    indexer.MarkFinished();
    indexer.EndBatch();  // from here on a store is locked only while a batch is written
    if (indexer.Stopped()) {
        close(stopFd);
        std::printf("ostrell: stopped watching\n");
        return 0;
    }
    progress.SetEnabled(false);  // from here on each change is a line of its own
    const IndexCounts& counts = indexer.Counts();
    // Files read now and files found unchanged make up the total: 3 read and 1200 unchanged are
    // told as 1203 files.
    const long long files = static_cast<long long>(counts.stored + counts.unchanged);
    const std::string polled =
        watcher.Polled() == 0 ? "" : " and polling " + std::to_string(watcher.Polled());
    std::printf(
        "ostrell: watching %zu %s%s (%lld %s in the index: %lld read, %lld unchanged); stop "
        "with Ctrl-C\n",
        watcher.Watches(), watcher.Watches() == 1 ? "folder" : "folders", polled.c_str(), files,
        files == 1 ? "file" : "files", static_cast<long long>(counts.stored),
        static_cast<long long>(counts.unchanged));
    std::fflush(stdout);
    indexer.SetVerbose(!quiet);
    watcher.Run(stopFd);
    indexer.Flush();
    close(stopFd);
    std::printf("ostrell: stopped watching\n");
    return 0;
}

}  // namespace ostrell
