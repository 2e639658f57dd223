// `ostrell watch`: an index pass over each path, then inotify keeps the index stores
// current: files written, moved in, moved away, deleted; folders made, moved and removed.
// When the system's limit on inotify watches is reached, the folders left over are polled
// instead (FolderPoller.h), and it says so once, with the bound that gives and the setting to
// raise. A store's writer lock is held only while
// it is written (the first pass, and each batch of events), so that a run of `ostrell index`
// waits at most for one batch.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrell/FolderPoller.h"
#include "ostrell/Indexer.h"

namespace ostrell {

struct WatchOptions {
    // At most this many inotify watches (0: as many as the system gives); past it, folders
    // are polled as when the system's limit is reached.
    size_t maxWatches = 0;
    std::chrono::milliseconds pollInterval = FolderPoller::kDefaultInterval;
};

class Watcher {
public:
    // Reports go to err; the indexer does the store's work.
    Watcher(Indexer* indexer, std::FILE* err, WatchOptions options = {});
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Sets up inotify and watches every folder below the roots (real paths). B_OK, or a
    // status when inotify cannot be used at all (reported).
    status_t Start(const std::vector<std::string>& roots);
    // Handles events until stopFd becomes readable (a signalfd, or a pipe in tests).
    void Run(int stopFd);
    // Handles the events that are waiting now, one batch for each read, without blocking
    // (but for another run's writer lock).
    void HandleWaitingEvents();

    size_t Watches() const { return paths_.size(); }
    size_t Polled() const { return poller_.Count(); }
    bool LimitReached() const { return limitReached_; }

private:
    enum class Watch { Added, Full, Failed };
    // Watches the folders below the root, and polls those past the limit.
    void WatchTree(const std::string& root);
    // Walks every root again and writes what it found.
    void IndexRoots();
    Watch WatchFolder(const std::string& path);
    // The first time the limit is reached: says what is watched, what polled, and how soon
    // a change in a polled folder is seen.
    void TellLimit(const std::string& at);
    // A pass over the polled folders, and a batch for what changed.
    void PollFolders();
    // Tells `ostrell status` the counts, when they changed.
    void Publish();
    void HandleBuffer(const char* buffer, size_t length);
    void ForgetTree(const std::string& path);
    void RenameWatches(const std::string& from, const std::string& to);

    Indexer* indexer_;
    std::FILE* err_;
    int fd_ = -1;
    std::vector<std::string> roots_;
    std::unordered_map<int, std::string> paths_;
    WatchOptions options_;
    FolderPoller poller_;
    bool limitReached_ = false;
    bool limitTold_ = false;
    std::string limitAt_;
    size_t publishedWatches_ = size_t(-1);
    size_t publishedPolled_ = size_t(-1);
};

// The whole command: index, then watch until SIGINT or SIGTERM. The exit status.
int RunWatch(const std::vector<std::string>& paths, bool quiet);

}  // namespace ostrell
