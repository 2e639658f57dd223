/*
 * Builds, checks and measures a sparse table that pairs text numbers with fold scripts. Adding
 * fills vectors the object owns, and only finishing points the views at them, because a vector
 * that still grows may move its storage. Parts held elsewhere are viewed in place and must pass
 * the fit check before their offsets are used.
 */
#include "platform/storage/predicate/FoldedTexts.h"

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/support/Errors.h"

namespace predicate {

namespace {

// Strictly rising, so a duplicate fails too; an empty list passes.
bool Rising(std::span<const uint32_t> numbers, size_t count) {
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] >= count || (i > 0 && numbers[i] <= numbers[i - 1])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void FoldedTexts::Refer(const Parts& parts) {
    // This frees whatever was built before, so the parts given must not be views of it.
    own_ = Owned();
    parts_ = parts;
}

bool FoldedTexts::Add(uint32_t number, std::string_view text, std::string* script) {
    if (IsAscii(text)) {
        return true;
    }
    if (!FoldScript(text, script)) {
        // FoldScript fails alike for invalid UTF-8 and for ICU that did not load; only the second
        // stops the build.
        if (IcuStatus() != B_OK) {
            return false;
        }
        own_.unfoldable.push_back(number);
        return true;
    }
    if (script->empty()) {
        return true;  // its own folded form
    }
    own_.numbers.push_back(number);
    own_.scripts.append(*script);
    // Ends are running totals: scripts of 5 and 3 bytes give 5 and 8.
    own_.ends.push_back(uint32_t(own_.scripts.size()));
    return true;
}

void FoldedTexts::Finish() {
    own_.numbers.shrink_to_fit();
    own_.ends.shrink_to_fit();
    own_.scripts.shrink_to_fit();
    own_.unfoldable.shrink_to_fit();
    parts_ = {own_.numbers, own_.ends, own_.scripts, own_.unfoldable};
}

bool FoldedTexts::Fits(const Parts& parts, size_t count) {
    if (parts.ends.size() != parts.numbers.size() || !Rising(parts.numbers, count) ||
        !Rising(parts.unfoldable, count) || parts.scripts.size() >= UINT32_MAX) {
        return false;
    }
    for (size_t i = 0; i < parts.ends.size(); ++i) {
        // Rising ends also keep the subtraction in ApplyScript from wrapping.
        if (parts.ends[i] <= (i > 0 ? parts.ends[i - 1] : 0)) {
            return false;  // every kept script has something in it
        }
    }
    return parts.ends.empty() ? parts.scripts.empty() : parts.ends.back() == parts.scripts.size();
}

bool FoldedTexts::ApplyScript(const Parts& parts, size_t k, std::string_view text,
                              std::string* folded) {
    const uint32_t begin = k > 0 ? parts.ends[k - 1] : 0;
    return ApplyFoldScript(
        text, std::string_view(parts.scripts.data() + begin, parts.ends[k] - begin), folded);
}

size_t FoldedTexts::MemoryUsed() const {
    return parts_.numbers.size() * 4 + parts_.ends.size() * 4 + parts_.scripts.size() +
           parts_.unfoldable.size() * 4;
}

}  // namespace predicate
