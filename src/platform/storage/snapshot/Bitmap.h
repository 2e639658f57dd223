// A set of rows of a snapshot, one bit a row: what a term's match gives, and what the tree's
// nodes combine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Bitmap {
public:
    Bitmap() = default;
    explicit Bitmap(size_t bits) : bits_(bits), words_((bits + 63) / 64, 0) {}

    size_t Size() const { return bits_; }
    bool Test(size_t bit) const { return (words_[bit / 64] >> (bit % 64)) & 1; }
    void Set(size_t bit) { words_[bit / 64] |= uint64_t(1) << (bit % 64); }
    void And(const Bitmap& other);
    void Or(const Bitmap& other);
    void Invert();
    // The first set bit at or after `from`, or Size() when none.
    size_t Next(size_t from) const;
    size_t Count() const;

    std::vector<uint64_t>& Words() { return words_; }

private:
    size_t bits_ = 0;
    std::vector<uint64_t> words_;
};
