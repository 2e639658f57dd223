// The signals that end a desktop program from outside (SIGTERM at logout or shutdown,
// SIGINT from Ctrl+C in a terminal, SIGHUP when the terminal goes away) end MP3 Veskal as
// its 'quit' command does: the settings are saved and the window closes. A second SIGINT
// ends the program at once, and so does a quit that has not ended it ten seconds later.
#pragma once

#include "platform/app/Looper.h"

// Blocks the ending signals in the calling thread and in every thread it starts later;
// call it first in main, before any thread exists.
void BlockEndingSignals();

// Starts the thread that waits for the ending signals and posts 'quit' to `application`.
// The thread is not joined: it waits until the process ends.
void QuitOnEndingSignals(const BLooper& application);
