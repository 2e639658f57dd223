// BLooper: a message loop in a thread of its own.
//
// PostMessage queues a copy; messages are handled one at a time, in the order they were
// posted, by MessageReceived in the looper's thread. The lock may be taken by any thread;
// the looper holds it while it handles a message.
//
// Lifetime: a looper is created with new and, once Run has started its thread, owns itself.
// Quit, called in the looper's thread, ends the loop after the current message, and the
// looper then deletes itself; the caller must not touch it after Quit returns. Called from
// another thread with the lock held, Quit stops the loop, waits for the thread, deletes the
// looper and releases nothing more: the lock is gone with it. Messages still queued are
// dropped.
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

    // Starts the looper's thread and returns its id.
    virtual thread_id Run();
    virtual void Quit();

    bool Lock();
    void Unlock();
    bool IsLocked() const;  // by the calling thread

    status_t PostMessage(uint32 command);
    status_t PostMessage(const BMessage* message);
    status_t PostMessage(const BMessage& message);

    virtual void MessageReceived(BMessage* message);
    // Asked on B_QUIT_REQUESTED; true quits the looper.
    virtual bool QuitRequested();

    thread_id Thread() const;
    // Messages waiting in the queue.
    int32 CountQueued() const;

protected:
    // The loop itself, for BApplication, which runs it in the calling thread.
    void RunLoop();
    // Handles one message as the loop does: B_QUIT_REQUESTED asks QuitRequested and quits
    // on true; anything else goes to MessageReceived.
    virtual void DispatchMessage(BMessage* message);

private:
    struct State;
    std::unique_ptr<State> state_;
};
