/*
 * Opens a file and moves bytes through its descriptor, which the BNode base stores and closes.
 * SetTo resolves the path and opens it, then Adopt checks what was opened and hands the descriptor
 * to the base. The open mode is recorded last, and Read and Write consult it before they touch the
 * descriptor. Failures come back as status values, so the results of Seek, Read and Write share
 * one signed number with them.
 */
#include "platform/storage/files/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/files/PathUtil.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

int OpenFlags(uint32 openMode) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (openMode & 0x3) {
        case B_WRITE_ONLY:
            flags |= O_WRONLY;
            break;
        case B_READ_WRITE:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    if (openMode & B_CREATE_FILE) {
        flags |= O_CREAT;
    }
    // O_EXCL has defined meaning only together with O_CREAT, so this mode creates the file even
    // when B_CREATE_FILE is not given.
    if (openMode & B_FAIL_IF_EXISTS) {
        flags |= O_CREAT | O_EXCL;
    }
    if (openMode & B_ERASE_FILE) {
        flags |= O_TRUNC;
    }
    // With O_APPEND the kernel moves to the end before each write, whatever position Seek has set.
    if (openMode & B_OPEN_AT_END) {
        flags |= O_APPEND;
    }
    return flags;
}

}  // namespace

BFile::BFile() = default;

BFile::BFile(const char* path, uint32 openMode) {
    SetTo(path, openMode);
}

BFile::~BFile() = default;

status_t BFile::SetTo(const char* path, uint32 openMode) {
    Unset();
    mode_ = 0;
    std::string resolved;
    const status_t status = paths::ResolveEntry(path, &resolved);
    if (status != B_OK) {
        return SetFailed(status);
    }
    // O_NONBLOCK for the open only: a FIFO in the file's place must not hang us.
    const int fd = open(resolved.c_str(), OpenFlags(openMode) | O_NONBLOCK, 0666);
    if (fd < 0) {
        return SetFailed(StatusFromErrno(errno));
    }
    return Adopt(fd, std::move(resolved), openMode);
}

// Takes ownership of fd: it is closed on failure and otherwise belongs to the node.
status_t BFile::Adopt(int fd, std::string path, uint32 openMode) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        return SetFailed(StatusFromErrno(error));
    }
    // A read-only open of a directory succeeds, so the kind has to be checked here.
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        return SetFailed(B_IS_A_DIRECTORY);
    }
    // Clears the flag used for the open, so that later reads and writes wait for data as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    SetToDescriptor(fd, std::move(path));
    // Set only after success; the readable and writable tests check the status first, so a failed
    // node is neither.
    mode_ = openMode;
    return B_OK;
}

bool BFile::IsReadable() const {
    return InitCheck() == B_OK && (mode_ & 0x3) != B_WRITE_ONLY;
}

bool BFile::IsWritable() const {
    return InitCheck() == B_OK && (mode_ & 0x3) != B_READ_ONLY;
}

off_t BFile::Seek(off_t position, uint32 seekMode) {
    if (InitCheck() != B_OK) {
        return InitCheck();
    }
    int whence = SEEK_SET;
    if (seekMode == SEEK_FROM_CURRENT) {
        whence = SEEK_CUR;
    } else if (seekMode == SEEK_FROM_END) {
        whence = SEEK_END;
    } else if (seekMode != SEEK_FROM_START) {
        return B_BAD_VALUE;
    }
    const off_t result = lseek(Descriptor(), position, whence);
    return result < 0 ? off_t(StatusFromErrno(errno)) : result;
}

off_t BFile::Position() const {
    if (InitCheck() != B_OK) {
        return InitCheck();
    }
    const off_t result = lseek(Descriptor(), 0, SEEK_CUR);
    return result < 0 ? off_t(StatusFromErrno(errno)) : result;
}

// Repeats read until the buffer is full or the file ends: asked for 100 bytes with 60 left, it
// gets 60, then 0, and returns 60. An error after some bytes returns the count so far.
ssize_t BFile::Read(void* buffer, size_t size) {
    if (InitCheck() != B_OK) {
        return InitCheck();
    }
    if (!IsReadable()) {
        return B_NOT_ALLOWED;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t count = read(Descriptor(), static_cast<char*>(buffer) + done, size - done);
        // A signal arrived before any byte was transferred; the same request is made again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return done > 0 ? ssize_t(done) : ssize_t(StatusFromErrno(errno));
        }
        if (count == 0) {
            break;
        }
        done += size_t(count);
    }
    return ssize_t(done);
}

ssize_t BFile::Write(const void* buffer, size_t size) {
    if (InitCheck() != B_OK) {
        return InitCheck();
    }
    if (!IsWritable()) {
        return B_NOT_ALLOWED;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t count =
            write(Descriptor(), static_cast<const char*>(buffer) + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A short count tells the caller how much reached the file before the failure.
            if (done > 0) {
                return ssize_t(done);
            }
            // A count of zero sets no errno, so it gets a status of its own.
            return count == 0 ? ssize_t(B_IO_ERROR) : ssize_t(StatusFromErrno(errno));
        }
        done += size_t(count);
    }
    return ssize_t(done);
}

status_t BFile::GetSize(off_t* size) const {
    if (InitCheck() != B_OK) {
        return InitCheck();
    }
    if (size == nullptr) {
        return B_BAD_VALUE;
    }
    struct stat info {};
    // Asks the descriptor rather than the path, so the answer is for the open file even if its
    // name has since changed.
    if (fstat(Descriptor(), &info) != 0) {
        return StatusFromErrno(errno);
    }
    *size = info.st_size;
    return B_OK;
}
