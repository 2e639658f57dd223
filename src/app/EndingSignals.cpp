#include "app/EndingSignals.h"

#include <signal.h>

#include <cstdlib>
#include <thread>

#include "app/Commands.h"
#include "platform/app/Messenger.h"
#include "platform/support/Errors.h"

namespace {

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
        bool asked = false;
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) {
                continue;
            }
            // A repeated SIGTERM or SIGHUP is the same request again (timeout and session
            // managers signal the process and its group alike); Ctrl+C pressed a second
            // time means "now".
            if (asked && received != SIGINT) {
                continue;
            }
            if (asked || target.SendMessage(kMsgQuit) != B_OK) {
                std::_Exit(128 + received);
            }
            asked = true;
        }
    }).detach();
}
