#include "platform/storage/snapshot/TermGroup.h"

#include <utility>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/TermMatcher.h"

namespace {

// The keys of the terms: the run each holds as written and, when the matching folds, the one
// its folded form holds (a value that matches holds one of them, as written or folded).
std::vector<std::string> Keys(const std::vector<const predicate::Term*>& terms, bool folds,
                              std::vector<uint32_t>* keyTerm, std::vector<uint32_t>* always) {
    std::vector<std::string> keys;
    for (uint32_t t = 0; t < terms.size(); ++t) {
        std::string asWritten;
        std::string folded;
        terms[t]->matcher->Required(&asWritten, &folded);
        if (asWritten.empty() || (folds && folded.empty())) {
            always->push_back(t);
            continue;
        }
        keys.push_back(std::move(asWritten));
        keyTerm->push_back(t);
        if (folds) {
            keys.push_back(std::move(folded));
            keyTerm->push_back(t);
        }
    }
    return keys;
}

}  // namespace

TermGroup::TermGroup(std::vector<const predicate::Term*> terms, bool any,
                     predicate::Matching matching)
    : terms_(std::move(terms)),
      any_(any),
      matching_(matching),
      scanner_(Keys(terms_, matching == predicate::Matching::Accents, &keyTerm_, &always_)) {}

bool TermGroup::Pass::Answer(predicate::Value value) {
    const TermGroup& group = group_;
    ++count_;
    candidates_ = group.always_;
    const auto mark = [&](uint32_t key) {
        const uint32_t t = group.keyTerm_[key];
        if (seen_[t] != count_) {
            seen_[t] = count_;
            candidates_.push_back(t);
        }
    };
    group.scanner_.Scan(value.text, mark);
    if (group.matching_ == predicate::Matching::Accents) {
        if (value.foldedState == predicate::Value::Folded::Script &&
            predicate::ApplyFoldScript(value.text, value.folded, &unfolded_)) {
            // Made once for all the terms.
            value =
                predicate::Value::String(value.text, predicate::Value::Folded::Given, unfolded_);
        }
        if (value.foldedState == predicate::Value::Folded::Given) {
            group.scanner_.Scan(value.folded, mark);
        }
    }
    if (!group.any_ && candidates_.size() < group.terms_.size()) {
        return false;  // a term of the && cannot match
    }
    for (const uint32_t t : candidates_) {
        if (group.terms_[t]->Matches(value, group.matching_) == group.any_) {
            return group.any_;
        }
    }
    return !group.any_;
}
