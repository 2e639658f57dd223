// A program whose answers go to standard output: an answer that could not be written (a
// full disk, a pipe whose reader is gone while SIGPIPE is ignored) is a failure of the
// program, said on standard error, and never leaves with exit status 0.
#pragma once

// Registered once at start: when the program exits, what is left in standard output is
// written out, and if that or any earlier write failed, "PROGRAM: cannot write to standard
// output: REASON" goes to standard error and the exit status is 1.
void CheckStandardOutputAtExit();

// For a program whose standard output carries only trace lines (a window program started from
// a terminal, `mp3veskal | head -1`): once the reader is gone, writes there fail quietly
// instead of ending the program by SIGPIPE. Programs it starts get SIGPIPE's default back.
// Call it first in main, before any thread exists.
void IgnoreLostReaderOfStandardOutput();
