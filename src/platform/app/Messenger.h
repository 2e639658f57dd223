// BMessenger: a handle on a looper that knows when the looper is gone.
//
// Made from a live looper, it stays safe to use after the looper has quit and been deleted:
// SendMessage then answers B_BAD_HANDLER and LockTarget false. A successful LockTarget holds
// the looper's lock, so the looper cannot end under the caller until it unlocks (or quits
// the looper itself, as the application's 'quit' command does with its window).
#pragma once

#include <memory>

#include "platform/app/Looper.h"

class BMessenger {
public:
    BMessenger() = default;
    // `looper` must exist when the messenger is made; null makes an invalid messenger.
    explicit BMessenger(const BLooper* looper);

    // Whether the looper still exists (it may quit the next moment).
    bool IsValid() const;
    status_t SendMessage(uint32 command) const;
    status_t SendMessage(const BMessage& message) const;
    // As SendMessage; *behindAlert tells whether the looper's thread waited for the answer
    // to an alert (Looper.h) as the copy was queued, so that it acts on it only once the
    // alert is closed. An alert that this message opens is not one it waits behind.
    status_t SendMessage(const BMessage& message, bool* behindAlert) const;
    // True with the looper locked by the calling thread; false when it is gone.
    bool LockTarget() const;
    // The looper; to be used only while LockTarget holds it.
    BLooper* Target() const { return looper_; }

private:
    BLooper* looper_ = nullptr;
    std::weak_ptr<BLooper::State> state_;
};
