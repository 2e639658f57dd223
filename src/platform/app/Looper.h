// BLooper: a message loop in a thread of its own.
//
// PostMessage queues a copy; messages are handled one at a time, in the order they were
// posted (each sender's messages in its own order), by DispatchMessage in the looper's
// thread, which hands B_QUIT_REQUESTED to QuitRequested and everything else to
// MessageReceived. Messages posted before Run wait for it. The lock may be taken by any
// thread, recursively; the looper holds it while it handles a message.
//
// Lifetime: a looper is created with new and, once Run has started its thread, owns itself.
// - Quit, called in the looper's thread (from a handler), ends the loop once the handler
//   returns; the looper then deletes itself. Nothing may touch it after the handler returns.
// - Quit, called from another thread, takes the lock if the caller does not hold it yet
//   (waiting for the message being handled), stops the loop, waits for the looper's thread
//   to end and deletes the looper, lock and all: the caller does not Unlock afterwards.
// - Quit on a looper that never ran deletes it at once.
// Messages still queued are dropped. A looper is ended by one party only: its own thread or
// one other thread holding its lock.
//
// A thread that holds a looper's pointer but does not control its lifetime (the application
// posting to a window the user may have closed) talks to it through a BMessenger
// (Messenger.h), which notices that the looper is gone. Lock, called while the looper
// exists, answers false when the looper is deleted while the caller waits.
// Subclasses override MessageReceived, QuitRequested, and Quit (calling the base Quit last).
#pragma once

#include <memory>

#include "platform/app/Message.h"

using thread_id = int32;

class BLooper {
public:
    explicit BLooper(const char* name = nullptr);
    BLooper(const BLooper&) = delete;
    BLooper& operator=(const BLooper&) = delete;
    virtual ~BLooper();

    // Starts the looper's thread and returns its id; B_ALREADY_RUNNING when it runs already.
    virtual thread_id Run();
    virtual void Quit();

    // True once the calling thread holds the lock; false when the looper is deleted while
    // the caller waits.
    bool Lock();
    void Unlock();
    bool IsLocked() const;  // by the calling thread

    // B_OK once a copy is queued; B_BAD_HANDLER when the looper is quitting, B_BAD_VALUE for
    // a null message.
    status_t PostMessage(uint32 command);
    status_t PostMessage(const BMessage* message);
    status_t PostMessage(const BMessage& message);

    virtual void MessageReceived(BMessage* message);
    // Asked on B_QUIT_REQUESTED; true quits the looper.
    virtual bool QuitRequested();

    const char* Name() const;
    // The looper's thread (the kernel's thread id), or -1 before Run.
    thread_id Thread() const;
    // Messages waiting in the queue.
    int32 CountQueued() const;
    // Whether the looper's thread waits for the answer to an alert (BAlert::Go): what is
    // posted to it meanwhile waits until the alert is closed.
    bool WaitsForAlert() const;

    // Opaque outside the application kit.
    struct State;

protected:
    // The loop itself, for BApplication, which runs it in the calling thread. Returns once
    // the loop is stopped.
    void RunLoop();
    // Stops the loop after the current message without deleting anything: BApplication's
    // Quit. May be called from any thread.
    void StopLoop();
    // Called in the loop's thread with the lock held, once, before the first message.
    virtual void LoopStarted() {}
    // Handles one message as the loop does: B_QUIT_REQUESTED asks QuitRequested and quits
    // on true; anything else goes to MessageReceived.
    virtual void DispatchMessage(BMessage* message);

private:
    friend class BApplication;
    friend class BMessenger;
    void ThreadMain();
    static bool LockState(const std::shared_ptr<State>& state);
    // *behindAlert (when given) tells whether the loop's thread waited for the answer to an
    // alert as the copy was queued: decided under the queue's lock, so that an alert the
    // message itself opens does not count.
    static status_t PostToState(const std::shared_ptr<State>& state, const BMessage& message,
                                bool* behindAlert = nullptr);
    // Asks every other running looper to quit and waits, a few seconds at most, until they
    // have ended: the application's Run does this before it returns.
    static void EndOtherLoopers(const BLooper* self);
    std::shared_ptr<State> state_;
};
