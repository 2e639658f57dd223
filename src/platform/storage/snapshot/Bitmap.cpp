/*
 * Combines and walks sets of rows 64 at a time; And and Or expect both sets to have the same size.
 */
#include "platform/storage/snapshot/Bitmap.h"

#include <bit>

void Bitmap::And(const Bitmap& other) {
    for (size_t i = 0; i < words_.size(); ++i) {
        words_[i] &= other.words_[i];
    }
}

void Bitmap::Or(const Bitmap& other) {
    for (size_t i = 0; i < words_.size(); ++i) {
        words_[i] |= other.words_[i];
    }
}

void Bitmap::Invert() {
    for (uint64_t& word : words_) {
        word = ~word;
    }
    // Bits past the size must stay zero, or Count and Next would report rows that do not exist:
    // with 70 bits the last word keeps its low 6.
    if (bits_ % 64 != 0) {
        words_.back() &= (uint64_t(1) << (bits_ % 64)) - 1;
    }
}

size_t Bitmap::Next(size_t from) const {
    if (from >= bits_) {
        return bits_;
    }
    size_t word = from / 64;
    // Masks off the rows before `from`: 70 starts in word 1 with its low 6 bits cleared.
    uint64_t bits = words_[word] & (~uint64_t(0) << (from % 64));
    while (bits == 0) {
        if (++word >= words_.size()) {
            return bits_;
        }
        bits = words_[word];
    }
    return word * 64 + size_t(std::countr_zero(bits));
}

size_t Bitmap::Count() const {
    size_t count = 0;
    for (const uint64_t word : words_) {
        count += size_t(std::popcount(word));
    }
    return count;
}
