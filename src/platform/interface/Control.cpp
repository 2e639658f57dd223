/*
 * Keeps a control's label, value and enabled state, reports changes to them through StateChanged,
 * and sends the control's message through InvokeTarget, which menu items use too.
 */
#include "platform/interface/Control.h"

#include <chrono>

#include "platform/interface/Window.h"
#include "platform/support/Errors.h"

namespace {

// Microseconds of a steady clock: good for the time between two messages, but not convertible to a
// date.
int64 SystemTime() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

BControl::BControl(const char* name, const char* label, BMessage* message)
    : BView(name), label_(label != nullptr ? label : ""), message_(message) {}

BControl::~BControl() = default;

void BControl::SetLabel(const char* label) {
    label_ = label != nullptr ? label : "";
    StateChanged();
}

void BControl::SetValue(int32 value) {
    // Setting the same value again ends here, so it causes no StateChanged.
    if (value == value_) {
        return;
    }
    value_ = value;
    StateChanged();
}

void BControl::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    StateChanged();
}

void BControl::SetMessage(BMessage* message) {
    message_.reset(message);
}

status_t BControl::SetTarget(BLooper* target) {
    target_ = target;
    return B_OK;
}

status_t BControl::Invoke(const BMessage* message) {
    // A message passed in replaces the stored one for this call only.
    const BMessage* source = message != nullptr ? message : message_.get();
    if (source == nullptr) {
        return B_BAD_VALUE;
    }
    return InvokeTarget(Window(), target_, *source);
}

void BControl::Describe(ViewState* state) const {
    state->label = label_;
    state->value = value_;
    state->enabled = enabled_;
}

status_t InvokeTarget(BWindow* window, BLooper* target, const BMessage& message) {
    // Working on a copy keeps "when" out of the stored message, which can then be sent again and
    // gets a new time on each invoke.
    BMessage copy(message);
    copy.AddInt64("when", SystemTime());
    // Null and the control's own window take the same direct path. Another looper is posted to
    // even when the control has no window.
    if (target == nullptr || target == window) {
        if (window == nullptr) {
            return B_BAD_HANDLER;
        }
        return window->Deliver(&copy);
    }
    return target->PostMessage(&copy);
}
