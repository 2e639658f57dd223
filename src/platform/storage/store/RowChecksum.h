// The checksum that each stored row carries: of its path, size, modification time and
// values, each value by its attribute's name (not the id the row stores), type and bytes, so
// that a changed bit in any of them, or in the name an id stands for, tells. Any change
// within one 8-byte word of the input changes the checksum for certain (each step is a
// bijection); other changes go unseen with a chance of about one in 2^64.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/support/SupportDefs.h"

class RowChecksum {
public:
    RowChecksum(std::string_view relative, int64 size, int64 modified);
    void AddValue(std::string_view name, type_code type, std::string_view bytes);
    uint64_t Value() const;

    // The bytes of a checksum at the front of a row's values blob.
    static constexpr size_t kBytes = 8;

private:
    void Add(std::string_view bytes);
    void AddWord(uint64_t word);

    uint64_t state_;
};
