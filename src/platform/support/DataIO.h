// A byte stream that flattened records are written to and read from: a file of the storage
// layer, or memory (BMallocIO) in tests and for buffers.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

class BDataIO {
public:
    virtual ~BDataIO() = default;
    // The count of bytes read (0 at the end) or a negative status.
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    // The count of bytes written or a negative status.
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

// A growable buffer in memory, read from its start.
class BMallocIO final : public BDataIO {
public:
    BMallocIO() = default;
    explicit BMallocIO(std::string bytes) : data_(std::move(bytes)) {}

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;

    const std::string& Buffer() const { return data_; }
    void Rewind() { position_ = 0; }

private:
    std::string data_;
    size_t position_ = 0;
};
