#include "platform/storage/store/RowChecksum.h"

#include <cstring>

namespace {

// A bijection of 64-bit words that spreads every bit over all of them.
uint64_t Mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

}  // namespace

RowChecksum::RowChecksum(std::string_view relative, int64 size, int64 modified)
    : state_(0x56534B4C524F5753ull) {
    Add(relative);
    AddWord(uint64_t(size));
    AddWord(uint64_t(modified));
}

void RowChecksum::AddValue(std::string_view name, type_code type, std::string_view bytes) {
    Add(name);
    AddWord(type);
    Add(bytes);
}

uint64_t RowChecksum::Value() const {
    return Mix(state_ ^ 0xA5A5A5A5A5A5A5A5ull);
}

void RowChecksum::AddWord(uint64_t word) {
    state_ = Mix(state_ ^ word);
}

void RowChecksum::Add(std::string_view bytes) {
    // The length first, so that where one field ends and the next begins counts too.
    AddWord(bytes.size());
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        AddWord(word);
    }
    if (at < bytes.size()) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, bytes.size() - at);
        AddWord(word);
    }
}
