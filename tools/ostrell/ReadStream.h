// A read-only TagLib stream over an open regular file that keeps its position itself and
// reads through a window of the file held in memory: TagLib's own file stream asks the
// kernel for its position, the length and every seek (17 lseek calls for a small MP3),
// where this one reads a small file with one pread.
#pragma once

#include <sys/types.h>

#include <tiostream.h>

#include <string>

namespace ostrell {

class ReadStream final : public TagLib::IOStream {
public:
    // Takes over `fd`, an open regular file of `size` bytes.
    ReadStream(int fd, off_t size, std::string name);
    ~ReadStream() override;
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;

    // Hands the descriptor back to the caller; the stream reads nothing more.
    int Release();

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position position = Beginning) override;
    long tell() const override { return position_; }
    long length() override { return size_; }
    void truncate(long) override {}

private:
    // Makes the window hold [position_, position_ + length) as far as the file has it.
    void Fill(unsigned long length);

    int fd_;
    long size_;
    long position_ = 0;
    std::string name_;
    TagLib::ByteVector window_;
    long windowStart_ = 0;
};

}  // namespace ostrell
