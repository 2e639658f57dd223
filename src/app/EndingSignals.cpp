#include "app/EndingSignals.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/Commands.h"
#include "platform/app/Messenger.h"
#include "platform/support/Errors.h"

namespace {

// How long a quit asked for by a signal may take before the program ends anyway.
constexpr std::chrono::seconds kGrace{10};

sigset_t EndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

void BlockEndingSignals() {
    const sigset_t signals = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void QuitOnEndingSignals(const BLooper& application) {
    // A messenger, since the application may be gone by the time a signal comes.
    std::thread([target = BMessenger(&application)] {
        const sigset_t signals = EndingSignals();
        int first = 0;
        while (sigwait(&signals, &first) != 0) {
        }
        if (target.SendMessage(kMsgQuit) != B_OK) {
            std::_Exit(128 + first);
        }
        // The quit is on its way. A repeated SIGTERM or SIGHUP is the same request again
        // (timeout and session managers signal the process and its group alike); Ctrl+C
        // pressed a second time means "now", and so does a quit that has not ended the
        // program in time (an alert waiting for an answer that will not come).
        const auto deadline = std::chrono::steady_clock::now() + kGrace;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                std::_Exit(128 + first);
            }
            timespec wait{};
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
            const int received = sigtimedwait(&signals, nullptr, &wait);
            if (received == SIGINT) {
                std::_Exit(128 + received);
            }
        }
    }).detach();
}
