#include "platform/app/StandardOutput.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/app/ProgramName.h"

namespace {

void CheckAtExit() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && std::ferror(stdout) == 0) {
        return;
    }
    // A failure of an earlier write left only the error flag; the flush says why, if it can.
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", ProgramName().c_str(),
                 !flushed && error != 0 ? std::strerror(error) : "a write failed");
    std::_Exit(1);
}

}  // namespace

void CheckStandardOutputAtExit() {
    std::atexit(CheckAtExit);
}

void IgnoreLostReaderOfStandardOutput() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}
