// The signals that end a desktop program from outside: SIGTERM (logout, shutdown), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal went away). They are blocked in every
// thread and waited for by one, so that the program decides what each of them does.
#pragma once

#include <chrono>

enum class EndingSignal { kNone, kTerminate, kInterrupt, kHangUp };

// Blocks the ending signals in the calling thread and in every thread it starts later;
// call it first in main, before any thread exists.
void BlockEndingSignals();

// Waits until one of the (blocked) ending signals comes.
EndingSignal WaitForEndingSignal();
// The same, until the deadline: kNone when none came by then.
EndingSignal WaitForEndingSignal(std::chrono::steady_clock::time_point deadline);

// Ends the process at once, without running anything more, with the exit status a shell
// reports for that signal (128 + its number).
[[noreturn]] void EndAtOnce(EndingSignal signal);
