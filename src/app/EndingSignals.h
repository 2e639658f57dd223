// The signals that end a desktop program from outside (SIGTERM at logout or shutdown,
// SIGINT from Ctrl+C in a terminal, SIGHUP when the terminal goes away) end MP3 Veskal as
// its 'quit' command does: the settings are saved and the window closes. An alert open then
// (the first-run alert, About, Play's) is closed as its escape button would close it, so
// that nothing waits for an answer no one will give. A second SIGINT ends the program at
// once, and so does a quit that has not ended it ten seconds later.
#pragma once

#include "platform/app/EndingSignals.h"
#include "platform/app/Looper.h"

// BlockEndingSignals (of the platform) comes first in main, before any thread exists.

// Starts the thread that waits for the ending signals and posts 'quit' to `application`.
// The thread is not joined: it waits until the process ends.
void QuitOnEndingSignals(const BLooper& application);
