/*
 * Keeps the process's current display and implements the headless one, which stands in while none
 * is set. Headless alerts are recorded, then answered by the installed function, while one mutex
 * guards the record, the answer function and the beep count.
 */
#include "platform/app/Display.h"

#include <atomic>

#include "platform/app/Alert.h"

namespace {

HeadlessDisplay& DefaultDisplay() {
    static HeadlessDisplay* display = new HeadlessDisplay;  // used until the very end
    return *display;
}

std::atomic<Display*> current{nullptr};

}  // namespace

Display* CurrentDisplay() {
    // Pairs with the release store in SetCurrentDisplay: a thread that sees the new pointer also
    // sees the display as it was set up before.
    Display* display = current.load(std::memory_order_acquire);
    return display != nullptr ? display : &DefaultDisplay();
}

void SetCurrentDisplay(Display* display) {
    current.store(display, std::memory_order_release);
}

int32 HeadlessDisplay::ShowAlert(const BAlert& alert, AlertParent* parent) {
    ShownAlert shown{alert.Title(), alert.Text(),         alert.Buttons(),  alert.Width(),
                     alert.Type(),  alert.EscapeButton(), parent != nullptr};
    std::function<int32(const ShownAlert&)> answer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before the answer is asked for, so an answer function that calls Alerts finds
        // this alert last unless others came meanwhile.
        alerts_.push_back(shown);
        answer = answer_;
    }
    // Asked outside the lock: the answer may look at the display itself.
    const int32 pressed = answer ? answer(shown) : 0;
    if (parent != nullptr) {
        parent->AlertMessenger().SendMessage(B_ALERT_CLOSED);
    }
    return pressed;
}

void HeadlessDisplay::Beep() {
    std::lock_guard<std::mutex> guard(mutex_);
    beeps_++;
}

void HeadlessDisplay::SetAnswer(std::function<int32(const ShownAlert&)> answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_ = std::move(answer);
}

int32 HeadlessDisplay::Beeps() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return beeps_;
}

std::vector<HeadlessDisplay::ShownAlert> HeadlessDisplay::Alerts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return alerts_;
}

void HeadlessDisplay::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_ = nullptr;
    alerts_.clear();
    beeps_ = 0;
}
