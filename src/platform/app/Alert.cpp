/*
 * Runs a modal alert from Go to its answer: the current display shows it and blocks the calling
 * thread, and the alert then deletes itself. A per-thread pointer supplies the parent window, and
 * a process-wide flag, set by CloseAlertsToEnd, makes later calls return the escape button with
 * nothing shown.
 */
#include "platform/app/Alert.h"

#include <atomic>
#include <mutex>

#include "platform/app/Display.h"
#include "platform/app/LooperState.h"
#include "platform/support/Errors.h"

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : title_(title != nullptr ? title : ""),
      text_(text != nullptr ? text : ""),
      width_(width),
      type_(type) {
    // Stops at the first null, so the labels "Yes", null, "No" give one button, index 0.
    for (const char* label : {button0, button1, button2}) {
        if (label == nullptr) {
            break;
        }
        buttons_.emplace_back(label);
    }
    // An alert always has a way to close it.
    if (buttons_.empty()) {
        buttons_.emplace_back("OK");
    }
}

namespace {

thread_local AlertParent* parentOfThisThread = nullptr;
std::atomic<bool> ending{false};

// The looper of the calling thread counts as waiting while the alert is open: what other
// programs send it meanwhile waits for the answer (Application.h).
class WaitingLooper {
public:
    WaitingLooper() : state_(LooperStateOfThisThread()) { Add(1); }
    ~WaitingLooper() { Add(-1); }
    WaitingLooper(const WaitingLooper&) = delete;
    WaitingLooper& operator=(const WaitingLooper&) = delete;

private:
    // Does nothing on a thread without a looper state; otherwise the count changes under that
    // state's mutex.
    void Add(int count) {
        if (state_ != nullptr) {
            std::lock_guard<std::mutex> guard(state_->mutex);
            state_->alertsWaiting += count;
        }
    }
    BLooper::State* state_;
};

}  // namespace

AlertParent* AlertParentOfThisThread() {
    return parentOfThisThread;
}

void SetAlertParentOfThisThread(AlertParent* parent) {
    parentOfThisThread = parent;
}

void BAlert::SetShortcut(int32 index, char key) {
    if (key == B_ESCAPE && index >= 0 && size_t(index) < buttons_.size()) {
        escapeButton_ = index;
    }
}

int32 BAlert::EscapeButton() const {
    if (escapeButton_ >= 0) {
        return escapeButton_;
    }
    // With no shortcut set, a lone button answers Escape as 0, while two or three give -1.
    return buttons_.size() == 1 ? 0 : -1;
}

int32 BAlert::Go() {
    if (ending.load()) {
        const int32 escape = EscapeButton();
        delete this;
        return escape;
    }
    AlertParent* parent = AlertParentOfThisThread();
    if (parent != nullptr) {
        parent->AlertOpened();
    }
    int32 pressed;
    {
        const WaitingLooper waiting;
        pressed = CurrentDisplay()->ShowAlert(*this, parent);
    }
    // Deleted only now because the display worked on this object by reference; the result is a
    // local copy.
    delete this;
    return pressed;
}

void CloseAlertsToEnd() {
    // Set before closing, so that an alert whose Go begins after the open ones were closed finds
    // the flag and is not shown.
    ending.store(true);
    CurrentDisplay()->CloseAlerts();
}

status_t beep() {
    CurrentDisplay()->Beep();
    return B_OK;
}
