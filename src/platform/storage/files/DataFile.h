// The files of the program's own data (index stores, their journals and images, locks): a
// path there is only ever a regular file of ours. A link, a folder, a pipe or a device
// planted in its place is refused, never followed, read or waited on.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

namespace data_files {

// A descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Opens a data file for reading without following a link and without waiting on a pipe or
// a device: B_OK only for a regular file (the descriptor then blocks as usual);
// B_ENTRY_NOT_FOUND when nothing is there; B_NOT_A_REGULAR_FILE for anything else.
status_t OpenForReading(const std::string& path, Descriptor* file);

// The same for reading and writing; with create, a missing file is made, 0600, and an
// existing one is left as it is (its mode made 0600 when it is ours).
status_t OpenForWriting(const std::string& path, bool create, Descriptor* file);

// Whether the path is free for a data file or holds a regular one: B_OK for nothing there or
// a regular file, B_NOT_A_REGULAR_FILE for anything else, or the status of looking. For the
// files that a library opens by path itself.
status_t CheckPath(const std::string& path);

}  // namespace data_files
