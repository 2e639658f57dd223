#include "platform/app/Application.h"

#include <unistd.h>
#include <cstdio>

#include "platform/app/AppPort.h"
#include "platform/app/PortClient.h"
#include "platform/app/ProgramName.h"
#include "platform/support/Errors.h"

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature)
    : BLooper(signature), signature_(signature != nullptr ? signature : "") {
    be_app = this;
}

BApplication::~BApplication() {
    // The port's thread calls DeliverFromPort on this object. Left to member destruction, port_
    // would go after windowMutex_ and the pending messages, which that thread may still be using.
    port_.reset();
    if (be_app == this) {
        be_app = nullptr;
    }
}

thread_id BApplication::Run() {
    // ran_ is never cleared, so an application runs once: a second call is refused even after the
    // loop has ended.
    if (ran_) {
        return B_ALREADY_RUNNING;
    }
    ran_ = true;
    if (!signature_.empty()) {
        port_ = std::make_unique<AppPort>(
            signature_, [this](const std::string& body, PortTarget target) {
                return DeliverFromPort(body, target == PortTarget::kWindow);
            });
        std::string problem;
        if (port_->Open(&problem) != B_OK) {
            std::fprintf(stderr, "%s: not listening for messages from other programs: %s\n",
                         ProgramName().c_str(), problem.c_str());
            port_.reset();
        }
    }
    RunLoop();
    // Senders learn at once that no one listens any more, rather than queue for no one.
    port_.reset();
    EndOtherLoopers(this);
    return static_cast<thread_id>(gettid());
}

bool BApplication::RelaunchRunning(const char* signature) {
    if (signature == nullptr || *signature == '\0') {
        return false;
    }
    bool found = false;
    const BMessage relaunch(B_SILENT_RELAUNCH);
    const status_t status = DeliverToRunning(signature, &relaunch, nullptr, &found);
    return found && status == B_OK;
}

void BApplication::Quit() {
    // BLooper::Quit would delete the object or mark it for deletion; StopLoop only makes the loop
    // end.
    StopLoop();
}

void BApplication::ReadyToRun() {}

void BApplication::SetWindowTarget(const BLooper* window) {
    const std::lock_guard<std::mutex> guard(windowMutex_);
    window_ = BMessenger(window);
    // What came for the window while ReadyToRun was still making it goes to it now, first.
    for (const BMessage& message : windowPending_) {
        window_.SendMessage(message);
    }
    windowPending_.clear();
}

status_t BApplication::DeliverFromPort(const std::string& body, bool toWindow) {
    BMessage message;
    if (const status_t status = message.Unflatten(body.data(), body.size()); status != B_OK) {
        return status;
    }
    // Queued, but a loop that waits for the answer to an alert acts on nothing before the
    // user (or the end of the program) has answered it: the sender is told so. Whether it
    // waits is taken as the message is queued: asked afterwards, the alert that the message
    // itself opened (About's) would count.
    bool behindAlert = false;
    if (!toWindow) {
        const status_t status = PostToState(state_, message, &behindAlert);
        return status == B_OK && behindAlert ? B_WOULD_BLOCK : status;
    }
    BMessenger window;
    {
        const std::lock_guard<std::mutex> guard(windowMutex_);
        if (!readyToRunDone_ && !window_.IsValid()) {
            // The port listens from the start of Run, before ReadyToRun has made the window:
            // a sender must not be told there is none only for being early.
            windowPending_.push_back(std::move(message));
            return WaitsForAlert() ? B_WOULD_BLOCK : B_OK;
        }
        window = window_;
    }
    const status_t status = window.SendMessage(message, &behindAlert);
    return status == B_OK && behindAlert ? B_WOULD_BLOCK : status;
}

void BApplication::LoopStarted() {
    ReadyToRun();
    // Taken only after ReadyToRun, which may call SetWindowTarget: that locks the same
    // non-recursive mutex.
    const std::lock_guard<std::mutex> guard(windowMutex_);
    readyToRunDone_ = true;
    if (!windowPending_.empty()) {
        std::fprintf(stderr,
                     "%s: port of %s: dropped %zu message(s) for the window: the application "
                     "has none\n",
                     ProgramName().c_str(), signature_.c_str(), windowPending_.size());
        windowPending_.clear();
    }
}
