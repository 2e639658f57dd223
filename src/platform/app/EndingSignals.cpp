/*
 * Turns SIGTERM, SIGINT and SIGHUP into values that a thread waits for. Blocking and both waits
 * use the same signal set. BlockEndingSignals must come first: an unblocked signal would take its
 * usual action instead of staying pending for a wait.
 */
#include "platform/app/EndingSignals.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

sigset_t Signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

EndingSignal FromNumber(int number) {
    switch (number) {
        case SIGTERM:
            return EndingSignal::kTerminate;
        case SIGINT:
            return EndingSignal::kInterrupt;
        case SIGHUP:
            return EndingSignal::kHangUp;
        default:
            return EndingSignal::kNone;
    }
}

int NumberOf(EndingSignal signal) {
    switch (signal) {
        case EndingSignal::kTerminate:
            return SIGTERM;
        case EndingSignal::kInterrupt:
            return SIGINT;
        case EndingSignal::kHangUp:
            return SIGHUP;
        case EndingSignal::kNone:
            break;
    }
    return 0;
}

}  // namespace

void BlockEndingSignals() {
    const sigset_t signals = Signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

EndingSignal WaitForEndingSignal() {
    const sigset_t signals = Signals();
    int received = 0;
    // sigwait returns an error number rather than setting errno; received is used only after it
    // returns 0.
    while (sigwait(&signals, &received) != 0) {
    }
    return FromNumber(received);
}

EndingSignal WaitForEndingSignal(std::chrono::steady_clock::time_point deadline) {
    const sigset_t signals = Signals();
    for (;;) {
        // Worked out anew on each pass, so interruptions don't extend the deadline. With 2.5
        // seconds left, tv_sec becomes 2 and tv_nsec 500000000.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return EndingSignal::kNone;
        }
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
        const int received = sigtimedwait(&signals, nullptr, &wait);
        if (received > 0) {
            return FromNumber(received);
        }
        if (errno == EAGAIN) {
            return EndingSignal::kNone;
        }
        // EINTR: another signal's handler ran; wait for the rest of the time.
    }
}

void EndAtOnce(EndingSignal signal) {
    // SIGTERM is 15 on Linux, giving status 143. _Exit skips atexit handlers and static
    // destructors.
    std::_Exit(128 + NumberOf(signal));
}
