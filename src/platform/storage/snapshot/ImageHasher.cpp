// The checksum of a snapshot image's sections (SnapshotImage.h).
#include "platform/storage/snapshot/SnapshotImage.h"

#include <cstring>

namespace {

// Each shift-xor and each multiplication by an odd constant can be undone modulo 2^64, so two
// different inputs never give the same result; zero stays zero.
uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

}  // namespace

// Takes 32 bytes, one 8-byte word per lane. The copy through memcpy lets the block start at any
// address, and the rotation brings high bits down where the next multiplication can spread them.
void ImageHasher::Block(const unsigned char* block) {
    for (int lane = 0; lane < 4; ++lane) {
        uint64_t word;
        std::memcpy(&word, block + 8 * lane, 8);
        lanes_[lane] = (lanes_[lane] ^ (word * 0x87c37b91114253d5ULL)) * kPrime;
        lanes_[lane] = (lanes_[lane] << 31) | (lanes_[lane] >> 33);
    }
}

void ImageHasher::Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += size;
    if (size == 0) {
        return;
    }
    // A partial block left by an earlier call is completed first, so the result depends on the
    // bytes and not on how calls divide them.
    if (pending_ > 0) {
        const size_t take = std::min(size, sizeof buffer_ - pending_);
        std::memcpy(buffer_ + pending_, bytes, take);
        pending_ += take;
        bytes += take;
        size -= take;
        if (pending_ < sizeof buffer_) {
            return;
        }
        Block(buffer_);
        pending_ = 0;
    }
    for (; size >= 32; bytes += 32, size -= 32) {
        Block(bytes);
    }
    if (size > 0) {
        std::memcpy(buffer_, bytes, size);
    }
    pending_ = size;
}

// Works on copies, so the hasher itself stays unchanged. With 13 bytes pending, the first 8 go
// into lane 0 and the other 5 stay in the tail, which is mixed with the total length.
uint64_t ImageHasher::Finish() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    uint64_t tail = 0;
    for (size_t at = 0, shift = 0; at < pending_; ++at, shift += 8) {
        tail |= uint64_t(buffer_[at]) << (shift % 64);
        if (shift % 64 == 56) {
            lanes[0] = Mix(lanes[0] ^ tail);
            tail = 0;
        }
    }
    uint64_t hash = Mix(uint64_t(total_) ^ tail);
    for (const uint64_t lane : lanes) {
        hash = Mix(hash ^ lane);
    }
    return hash;
}

uint64_t ImageChecksum(const void* data, size_t size) {
    ImageHasher hasher;
    hasher.Add(data, size);
    return hasher.Finish();
}
