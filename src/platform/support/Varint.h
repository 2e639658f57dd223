// The variable-length integers of the stored formats (a store's values, the folded forms'
// edit scripts): seven bits a byte, the lowest first, the high bit set on every byte but the
// last. Stored bytes depend on it: it must not change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline void AppendVarint(uint64_t value, std::string* out) {
    while (value >= 0x80) {
        out->push_back(char(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out->push_back(char(value));
}

// The integer at the front of `in`, taken off it; false when `in` ends inside one or it runs
// past 64 bits.
inline bool ReadVarint(std::string_view* in, uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64 && !in->empty(); shift += 7) {
        const uint8_t byte = uint8_t(in->front());
        in->remove_prefix(1);
        *value |= uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}
