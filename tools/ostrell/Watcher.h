// `ostrell watch`: an index pass over each path, then inotify keeps the index stores
// current: files written, moved in, moved away, deleted; folders made, moved and removed.
// When the system's limit on inotify watches is reached, it says so once, with the setting
// to raise, and keeps watching the folders it has. A store's writer lock is held only while
// it is written (the first pass, and each batch of events), so that a run of `ostrell index`
// waits at most for one batch.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "ostrell/Indexer.h"

namespace ostrell {

class Watcher {
public:
    // Reports go to err; the indexer does the store's work.
    Watcher(Indexer* indexer, std::FILE* err);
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
    bool LimitReached() const { return limitReached_; }

private:
    void WatchTree(const std::string& root);
    // Walks every root again and writes what it found.
    void IndexRoots();
    bool WatchFolder(const std::string& path);
    void HandleBuffer(const char* buffer, size_t length);
    void ForgetTree(const std::string& path);
    void RenameWatches(const std::string& from, const std::string& to);

    Indexer* indexer_;
    std::FILE* err_;
    int fd_ = -1;
    std::vector<std::string> roots_;
    std::unordered_map<int, std::string> paths_;
    bool limitReached_ = false;
};

// The whole command: index, then watch until SIGINT or SIGTERM. The exit status.
int RunWatch(const std::vector<std::string>& paths, bool quiet);

}  // namespace ostrell
