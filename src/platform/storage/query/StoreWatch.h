// Tells a reader of the index stores when what a query answers may have changed: a commit to
// any volume's store (its file or its write-ahead log written, a store made, replaced or
// removed) or a volume mounted or unmounted. It is woken by the kernel only (inotify on
// the folder of the stores, the mount table's poll event), so a reader that waits on it
// costs no CPU while nothing changes. A mount that the volume roster does not list (a
// system mount, another program's) is no change.
//
// A change is announced, not described: the reader runs its query again. Several commits
// close together may be announced once; a writer's batch is announced again when it lets go
// of the store's writer lock, when its last commit is surely visible. The snapshot images
// that queries leave beside the stores are not changes. Until the folder of the stores exists, its
// nearest existing parent is watched for it to appear.
//
// Statuses, never exceptions: Init gives the status of the inotify or epoll call that failed.
// One StoreWatch is used from one thread at a time.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

class StoreWatch {
public:
    StoreWatch() = default;
    ~StoreWatch();
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    // Starts watching the folder of the stores ($XDG_DATA_HOME/mp3veskal) and the mounts.
    status_t Init();
    // The same for another folder of stores (tests).
    status_t Init(const std::string& folder);

    // A descriptor that becomes readable when a change is waiting: for an event loop
    // (QSocketNotifier, poll). -1 before Init.
    int Descriptor() const { return epoll_; }

    // Takes what is waiting without blocking: true when a store or the mounts changed since
    // the last call.
    bool TakeChanges();

    // Blocks until a change (true) or until timeoutMs milliseconds pass (false; -1 waits for
    // ever). A signal that interrupts the wait ends it too, with false.
    bool WaitForChange(int timeoutMs);

private:
    bool Arm();
    bool ReadEvents();

    std::string folder_;
    int epoll_ = -1;
    int inotify_ = -1;
    int mounts_ = -1;
    int watch_ = -1;
    std::string mountTable_;       // as last seen
    std::string volumes_;          // the roster's, as last seen
    bool watchingFolder_ = false;  // else a parent, until the folder appears
};
