/*
 * Swaps a descriptor for an unlinked temporary file and reads that file back. The streams are
 * flushed before the swap and before each reading, so buffered text lands on the side it was
 * written for. Release closes its two descriptors and leaves -1, which makes a later call return
 * an empty string.
 */
#include "support/CapturedOutput.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace test_support {

namespace {

void FlushStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

CapturedOutput::CapturedOutput(int fd) : fd_(fd) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veskal-output-XXXXXX");
    file_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (file_ < 0) {
        std::perror(("mkostemp " + pattern).c_str());
        std::abort();
    }
    ::unlink(pattern.c_str());
    FlushStreams();
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    ::dup2(file_, fd_);
}

CapturedOutput::~CapturedOutput() {
    Release();
}

std::string CapturedOutput::Text() const {
    if (file_ < 0) {
        return "";
    }
    FlushStreams();
    std::string text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // The file offset is shared with the captured descriptor; pread leaves it where the next
        // write belongs.
        const ssize_t got = ::pread(file_, buffer, sizeof buffer, offset);
        if (got <= 0) {
            break;
        }
        text.append(buffer, size_t(got));
        offset += got;
    }
    return text;
}

std::string CapturedOutput::Release() {
    if (file_ < 0) {
        return "";
    }
    std::string text = Text();
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
    saved_ = file_ = -1;
    return text;
}

}  // namespace test_support
