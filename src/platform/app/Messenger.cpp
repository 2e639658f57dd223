/*
 * Reaches a looper through a weak reference to its shared state, promoted to a shared pointer for
 * the length of each send or lock, so a deleted looper shows as a null state and not as a dangling
 * pointer.
 */
#include "platform/app/Messenger.h"

#include "platform/app/LooperState.h"

#include "platform/support/Errors.h"

BMessenger::BMessenger(const BLooper* looper)
    : looper_(const_cast<BLooper*>(looper)), state_(looper != nullptr ? looper->state_ : nullptr) {}

bool BMessenger::IsValid() const {
    const std::shared_ptr<BLooper::State> state = state_.lock();
    if (state == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(state->mutex);
    // The state can outlive its looper while someone else shares it, so a successful promotion
    // proves nothing until `gone` is read under the state's mutex.
    return !state->gone;
}

status_t BMessenger::SendMessage(uint32 command) const {
    return SendMessage(BMessage(command));
}

status_t BMessenger::SendMessage(const BMessage& message) const {
    const std::shared_ptr<BLooper::State> state = state_.lock();
    if (state == nullptr) {
        return B_BAD_HANDLER;
    }
    return BLooper::PostToState(state, message);
}

status_t BMessenger::SendMessage(const BMessage& message, bool* behindAlert) const {
    *behindAlert = false;
    const std::shared_ptr<BLooper::State> state = state_.lock();
    if (state == nullptr) {
        return B_BAD_HANDLER;
    }
    return BLooper::PostToState(state, message, behindAlert);
}

bool BMessenger::LockTarget() const {
    const std::shared_ptr<BLooper::State> state = state_.lock();
    // The promotion is tested first because LockState needs a state to lock.
    return state != nullptr && BLooper::LockState(state);
}
