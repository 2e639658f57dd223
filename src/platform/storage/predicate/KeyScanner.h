// Which of many keys occur in a text, found in one pass over the text whatever the number of
// keys (an Aho-Corasick automaton). ASCII letters count in either case: the keys are given in
// lower case, and the text is read as if it were. For the matcher's prefilter of many terms
// on one attribute: a term whose literal run does not occur in a value cannot match it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace predicate {

class KeyScanner {
public:
    // Keys in lower case, none empty; a key's number is its place in the list.
    explicit KeyScanner(const std::vector<std::string>& keys);

    // Calls found(number) for each key that occurs in the text (once or more for each).
    template <typename Found>
    void Scan(std::string_view text, const Found& found) const {
        uint32_t state = 0;
        for (const char c : text) {
            state = Step(state, Lower(static_cast<uint8_t>(c)));
            for (uint32_t at = outputs_[state]; at != kNone; at = chain_[at].next) {
                found(chain_[at].key);
            }
        }
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Edge {
        uint8_t byte;
        uint32_t to;
    };
    struct Output {
        uint32_t key;
        uint32_t next;
    };
    static uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c | 0x20) : c; }
    uint32_t Child(uint32_t state, uint8_t byte) const;
    uint32_t Step(uint32_t state, uint8_t byte) const;

    // A state's edges are edges_[first_[s]] to edges_[first_[s + 1]], sorted by byte; the
    // root's are a full table.
    std::vector<uint32_t> first_;
    std::vector<Edge> edges_;
    std::vector<uint32_t> root_;
    std::vector<uint32_t> fail_;
    // The keys that end at a state, its own and those of its failure chain, as one list.
    std::vector<uint32_t> outputs_;
    std::vector<Output> chain_;
};

}  // namespace predicate
