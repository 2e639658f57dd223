// The mapping of a saved snapshot image and the checks of its parts (see SnapshotImage.cpp
// for the format). Each check covers some sections of the file: their checksums, and what
// the snapshot then reads of them (offsets rising, codes within their dictionaries). It runs
// once, on the first search that needs the part, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SnapshotImage {
public:
    SnapshotImage(const void* base, size_t size) : base_(base), size_(size) {}
    ~SnapshotImage();
    SnapshotImage(const SnapshotImage&) = delete;
    SnapshotImage& operator=(const SnapshotImage&) = delete;

    struct Section {
        uint64_t offset;
        uint64_t size;
        uint64_t checksum;
    };

    // Adds a check of these sections and, once their checksums hold, of `structure`; its
    // number, counted from 0 in the order added.
    int AddCheck(std::vector<Section> sections, std::function<bool()> structure);
    // Whether the part is intact (checked the first time only).
    bool Intact(int check) const;

    size_t Size() const { return size_; }

private:
    struct Check {
        std::vector<Section> sections;
        std::function<bool()> structure;
        mutable std::once_flag once;
        mutable bool good = false;
    };

    const void* base_;
    size_t size_;
    std::vector<std::unique_ptr<Check>> checks_;
};

// The checksum of the image's sections: 64 bits over the bytes, eight at a time in four
// lanes; for finding damage, not for withstanding an attacker (the file is the user's own).
// Given in pieces of any size, it is the same as over the whole.
class ImageHasher {
public:
    void Add(const void* data, size_t size);
    uint64_t Finish() const;

private:
    static constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
    void Block(const unsigned char* block);

    uint64_t lanes_[4] = {kPrime, kPrime * 3, kPrime * 5, kPrime * 7};
    unsigned char buffer_[32] = {};
    size_t pending_ = 0;
    uint64_t total_ = 0;
};

uint64_t ImageChecksum(const void* data, size_t size);
