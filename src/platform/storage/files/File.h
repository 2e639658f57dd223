// BFile: a regular file's data.
#pragma once

#include "platform/storage/files/Node.h"
#include "platform/support/DataIO.h"

// Open modes.
inline constexpr uint32 B_READ_ONLY = 0x0000;
inline constexpr uint32 B_WRITE_ONLY = 0x0001;
inline constexpr uint32 B_READ_WRITE = 0x0002;
inline constexpr uint32 B_FAIL_IF_EXISTS = 0x0100;
inline constexpr uint32 B_CREATE_FILE = 0x0200;
inline constexpr uint32 B_ERASE_FILE = 0x0400;
inline constexpr uint32 B_OPEN_AT_END = 0x0800;

// Seek modes.
inline constexpr uint32 SEEK_FROM_START = 0;  // SEEK_SET
inline constexpr uint32 SEEK_FROM_CURRENT = 1;
inline constexpr uint32 SEEK_FROM_END = 2;

class BFile : public BNode, public BDataIO {
public:
    BFile();
    BFile(const char* path, uint32 openMode);
    ~BFile() override;

    status_t SetTo(const char* path, uint32 openMode);
    bool IsReadable() const;
    bool IsWritable() const;

    // The new position, or a negative status.
    off_t Seek(off_t position, uint32 seekMode);
    off_t Position() const;
    ssize_t Read(void* buffer, size_t size) override;
    // The count written (short on a full file system) or a negative status.
    ssize_t Write(const void* buffer, size_t size) override;
    status_t GetSize(off_t* size) const;

private:
    friend class BDirectory;
    friend class AtomicFile;
    status_t Adopt(int fd, std::string path, uint32 openMode);
    uint32 mode_ = 0;
};
