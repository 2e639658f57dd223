#include "app/EndingSignals.h"

#include <chrono>
#include <thread>

#include "app/Commands.h"
#include "platform/app/Alert.h"
#include "platform/app/EndingSignals.h"
#include "platform/app/Messenger.h"
#include "platform/support/Errors.h"

namespace {

// How long a quit asked for by a signal may take before the program ends anyway.
constexpr std::chrono::seconds kGrace{10};

}  // namespace

void QuitOnEndingSignals(const BLooper& application) {
    // A messenger, since the application may be gone by the time a signal comes.
    std::thread([target = BMessenger(&application)] {
        const EndingSignal first = WaitForEndingSignal();
        if (target.SendMessage(kMsgQuit) != B_OK) {
            EndAtOnce(first);
        }
        // An open alert would hold the quit until the user answers it, and at a logout no
        // one will: it is closed as its escape button closes it (the first-run alert's "Ok",
        // About's "Godspeed"), and so is any alert the queued work would show.
        CloseAlertsToEnd();
        // The quit is on its way. A repeated SIGTERM or SIGHUP is the same request again
        // (timeout and session managers signal the process and its group alike); Ctrl+C
        // pressed a second time means "now", and so does a quit that has not ended the
        // program in time (an alert waiting for an answer that will not come).
        const auto deadline = std::chrono::steady_clock::now() + kGrace;
        for (;;) {
            const EndingSignal next = WaitForEndingSignal(deadline);
            if (next == EndingSignal::kNone) {
                EndAtOnce(first);
            }
            if (next == EndingSignal::kInterrupt) {
                EndAtOnce(next);
            }
        }
    }).detach();
}
