// The shared state of a looper, for the application kit's own files only.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/app/Looper.h"

// The looper's state lives apart from the object and is shared with messengers and lock
// waiters, so that whoever waits for the lock, or posts, while the looper is deleted finds
// the state still there, marked gone, instead of freed memory.
struct BLooper::State {
    std::string name;

    // One mutex guards the queue, the lock's owner and the flags.
    mutable std::mutex mutex;
    std::condition_variable queueChanged;  // a message queued, or the loop stopped
    std::condition_variable lockFreed;     // the lock released, the loop stopped, or gone
    std::condition_variable threadKnown;   // the loop's thread id is set

    std::deque<BMessage> queue;

    std::thread::id owner;
    int lockCount = 0;

    std::thread thread;
    std::thread::id loopThread;
    thread_id threadId = -1;
    bool started = false;     // Run was called (or the application's loop entered)
    bool stopping = false;    // the loop ends after the current message
    bool selfDelete = false;  // Quit came from the loop's own thread
    bool gone = false;        // the looper is being deleted
    bool ended = false;       // the loop has returned
    int alertsWaiting = 0;    // alerts the loop's thread waits in (BAlert::Go)
};

// The state of the looper whose loop runs in the calling thread, or null.
BLooper::State* LooperStateOfThisThread();
