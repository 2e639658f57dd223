#pragma once

// A small seeded generator (SplitMix64) whose sequence is fixed by this code alone, so that a
// seed gives the same library with any compiler and standard library.

#include <cstdint>
#include <span>
#include <string_view>

namespace veskal::bench {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [low, high], both included.
    int Between(int low, int high) {
        const auto span = static_cast<std::uint64_t>(high - low + 1);
        return low + static_cast<int>(Next() % span);
    }

    // True with the given chance in percent.
    bool Percent(int chance) { return Between(1, 100) <= chance; }

    std::string_view Pick(std::span<const std::string_view> choices) {
        return choices[Next() % choices.size()];
    }

private:
    std::uint64_t state_;
};

}  // namespace veskal::bench
