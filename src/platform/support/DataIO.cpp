/*
 * Reads advance position_, while writes append at the end and leave it alone, so bytes written can
 * be read back without a Rewind.
 */
#include "platform/support/DataIO.h"

#include <algorithm>
#include <cstring>

ssize_t BMallocIO::Read(void* buffer, size_t size) {
    const size_t count = std::min(size, data_.size() - std::min(position_, data_.size()));
    if (count > 0) {
        std::memcpy(buffer, data_.data() + position_, count);
    }
    position_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t BMallocIO::Write(const void* buffer, size_t size) {
    data_.append(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
}
