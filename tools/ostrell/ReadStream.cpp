#include "ostrell/ReadStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrell {
namespace {

// Small files are read whole; of a large one the parts TagLib looks at (tags at the start
// and at the end, the first frames) come a window at a time.
constexpr long kWindow = 64 * 1024;

}  // namespace

ReadStream::ReadStream(int fd, off_t size, std::string name)
    : fd_(fd), size_(static_cast<long>(size)), name_(std::move(name)) {}

ReadStream::~ReadStream() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int ReadStream::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void ReadStream::Fill(unsigned long length) {
    const long windowEnd = windowStart_ + static_cast<long>(window_.size());
    const long wantedEnd = std::min<long>(size_, position_ + static_cast<long>(length));
    if (position_ >= windowStart_ && wantedEnd <= windowEnd) {
        return;
    }
    const long start = position_;
    const long count = std::max<long>(wantedEnd - start, std::min<long>(kWindow, size_ - start));
    window_.resize(static_cast<unsigned int>(count));
    long done = 0;
    while (done < count) {
        const ssize_t got = pread(fd_, window_.data() + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(start + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // the file is shorter now, or cannot be read: what was read counts
        }
        done += got;
    }
    window_.resize(static_cast<unsigned int>(done));
    windowStart_ = start;
}

TagLib::ByteVector ReadStream::readBlock(unsigned long length) {
    if (length == 0 || fd_ < 0 || position_ >= size_) {
        return TagLib::ByteVector();
    }
    Fill(length);
    const long offset = position_ - windowStart_;
    const long available = static_cast<long>(window_.size()) - offset;
    if (available <= 0) {
        return TagLib::ByteVector();
    }
    const long count = std::min<long>(available, static_cast<long>(length));
    position_ += count;
    return TagLib::ByteVector(window_.data() + offset, static_cast<unsigned int>(count));
}

void ReadStream::seek(long offset, Position position) {
    long base = 0;
    switch (position) {
        case Beginning:
            base = 0;
            break;
        case Current:
            base = position_;
            break;
        case End:
            base = size_;
            break;
    }
    // As lseek: a place before the start is refused and the position stays.
    if (base + offset >= 0) {
        position_ = base + offset;
    }
}

}  // namespace ostrell
