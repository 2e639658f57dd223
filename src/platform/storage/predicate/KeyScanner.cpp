/*
 * Builds the automaton that Scan walks and supplies its transitions. The constructor grows a trie
 * from the keys, flattens it into edge arrays, then gives each state its failure link and output
 * list in breadth-first order. Step follows failure links and also computes them, so the edges and
 * the root table must be complete before the first link is made.
 */
#include "platform/storage/predicate/KeyScanner.h"

#include <algorithm>
#include <map>

namespace predicate {

KeyScanner::KeyScanner(const std::vector<std::string>& keys) {
    // The trie first, with ordered children, then laid out flat breadth first.
    std::vector<std::map<uint8_t, uint32_t>> children(1);
    std::vector<std::vector<uint32_t>> ends(1);
    for (uint32_t number = 0; number < keys.size(); ++number) {
        uint32_t state = 0;
        for (const char c : keys[number]) {
            const uint8_t byte = Lower(static_cast<uint8_t>(c));
            // The size before the insertion is the number of the state about to be added; it goes
            // unused when the byte already has a child.
            auto [place, added] = children[state].try_emplace(byte, uint32_t(children.size()));
            if (added) {
                children.emplace_back();
                ends.emplace_back();
            }
            state = place->second;
        }
        // Equal keys end at the same state, so one state can hold several numbers.
        ends[state].push_back(number);
    }
    const size_t states = children.size();
    first_.assign(states + 1, 0);
    for (size_t s = 0; s < states; ++s) {
        first_[s + 1] = first_[s] + uint32_t(children[s].size());
        for (const auto& [byte, to] : children[s]) {
            edges_.push_back({byte, to});
        }
    }
    root_.assign(256, 0);
    for (const auto& [byte, to] : children[0]) {
        root_[byte] = to;
    }
    // Failure links breadth first: a state's is the longest proper suffix of its text that is
    // a state too; its outputs are its own keys, then its failure state's.
    fail_.assign(states, 0);
    outputs_.assign(states, kNone);
    std::vector<uint32_t> queue;
    for (const auto& [byte, to] : children[0]) {
        queue.push_back(to);
    }
    const auto own = [&](uint32_t state, uint32_t tail) {
        uint32_t head = tail;
        // Walked backwards because each entry goes in front of the list, which leaves the state's
        // own keys in ascending order ahead of the tail.
        for (auto key = ends[state].rbegin(); key != ends[state].rend(); ++key) {
            chain_.push_back({*key, head});
            head = uint32_t(chain_.size() - 1);
        }
        outputs_[state] = head;
    };
    for (const uint32_t state : queue) {
        own(state, kNone);
    }
    // The queue grows during the walk. A failure state is shallower than its state, so its link
    // and outputs are already set when read here. With keys "ab" and "b", the state of "ab" fails
    // to that of "b" and reports key 0, then key 1.
    for (size_t at = 0; at < queue.size(); ++at) {
        const uint32_t state = queue[at];
        for (const auto& [byte, to] : children[state]) {
            fail_[to] = Step(fail_[state], byte);
            own(to, outputs_[fail_[to]]);
            queue.push_back(to);
        }
    }
}

uint32_t KeyScanner::Child(uint32_t state, uint8_t byte) const {
    // The binary search holds because the edges were copied from an ordered map.
    const Edge* begin = edges_.data() + first_[state];
    const Edge* end = edges_.data() + first_[state + 1];
    const Edge* edge =
        std::lower_bound(begin, end, byte, [](const Edge& e, uint8_t b) { return e.byte < b; });
    return edge != end && edge->byte == byte ? edge->to : kNone;
}

uint32_t KeyScanner::Step(uint32_t state, uint8_t byte) const {
    while (state != 0) {
        if (const uint32_t to = Child(state, byte); to != kNone) {
            return to;
        }
        state = fail_[state];
    }
    // The root has an entry for all 256 bytes, 0 where no key starts, so the walk always ends in a
    // valid state.
    return root_[byte];
}

}  // namespace predicate
