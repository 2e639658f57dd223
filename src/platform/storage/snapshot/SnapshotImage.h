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
#include <string>
#include <vector>

#include "platform/storage/files/AtomicFile.h"
#include "platform/support/SupportDefs.h"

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

// Writes an image section by section, as the parts of a snapshot are ready: room for the
// header and the table of sections first, each section after the last on its boundary, and
// the header and the table once every section's place and checksum are known. Nothing is
// replaced unless every step succeeds.
class SnapshotImageWriter {
public:
    // The image at `path`, of so many sections.
    status_t Begin(const std::string& path, size_t sections);
    // The next section: its kind and column as the table names them, and its bytes.
    void Add(uint32_t kind, uint32_t column, const void* data, size_t size);
    // The image complete, of that generation of the store and so many rows: B_OK, or the
    // status of the first step that failed (the image at `path` is then as it was).
    status_t Finish(int64_t generation, uint64_t count);

    // A section's entry in the table, as the file holds it.
    struct Entry {
        uint32_t kind;
        uint32_t column;
        uint64_t offset;
        uint64_t size;
        uint64_t checksum;
    };

private:
    void Put(const void* data, size_t size);

    AtomicFile file_;
    status_t status_ = B_NO_INIT;
    uint64_t written_ = 0;
    size_t sections_ = 0;
    std::vector<Entry> table_;
};
