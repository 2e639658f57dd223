// Terms of = on one attribute that stand in one && or || of a predicate, answered together in
// one pass over the attribute's values: each term's longest run of plain bytes is a key of one
// KeyScanner, one scan of a value finds the terms whose run it holds, and only those (and the
// terms without a run) are tried on it. So a thousand terms cost about what a few do, where
// each taking its own pass over a million values would hold a search for tens of seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/predicate/KeyScanner.h"
#include "platform/storage/predicate/Predicate.h"

class TermGroup {
public:
    // Terms built by the parser (each with its matcher); `any`: joined by || (else &&).
    TermGroup(std::vector<const predicate::Term*> terms, bool any, predicate::Matching matching);

    // What one thread needs to answer values; a value's answer is the group's, as the node
    // would combine its terms' answers.
    class Pass {
    public:
        explicit Pass(const TermGroup& group) : group_(group), seen_(group.terms_.size(), 0) {}
        // The value as a search hands it to a term (its folded form as the snapshot knows it).
        bool Answer(predicate::Value value);

    private:
        const TermGroup& group_;
        std::vector<uint64_t> seen_;  // the value (counted from 1) a term was last marked for
        uint64_t count_ = 0;
        std::vector<uint32_t> candidates_;
        std::string unfolded_;
    };

private:
    std::vector<const predicate::Term*> terms_;
    bool any_;
    predicate::Matching matching_;
    std::vector<uint32_t> keyTerm_;  // the term of each key
    std::vector<uint32_t> always_;   // the terms tried on every value: no run to look for
    predicate::KeyScanner scanner_;
};
