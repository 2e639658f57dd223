#include "platform/storage/predicate/FoldedTexts.h"

#include "platform/storage/predicate/Fold.h"

namespace predicate {

namespace {

// Whether the folded form is the text with its ASCII letters in lower case.
bool IsAsciiLowerCase(std::string_view text, std::string_view folded) {
    if (text.size() != folded.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c | 0x20);
        }
        if (c != folded[i]) {
            return false;
        }
    }
    return true;
}

bool Rising(const std::vector<uint32_t>& numbers, size_t count) {
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] >= count || (i > 0 && numbers[i] <= numbers[i - 1])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void FoldedTexts::Clear() {
    parts_ = Parts();
}

void FoldedTexts::Add(uint32_t number, std::string_view text, std::string* folded) {
    if (IsAscii(text)) {
        return;
    }
    if (!Fold(text, folded)) {
        parts_.unfoldable.push_back(number);
        return;
    }
    if (IsAsciiLowerCase(text, *folded)) {
        return;
    }
    parts_.numbers.push_back(number);
    parts_.text.append(*folded);
    parts_.ends.push_back(uint32_t(parts_.text.size()));
}

void FoldedTexts::Finish() {
    parts_.numbers.shrink_to_fit();
    parts_.ends.shrink_to_fit();
    parts_.text.shrink_to_fit();
    parts_.unfoldable.shrink_to_fit();
}

bool FoldedTexts::Set(Parts parts, size_t count) {
    bool good = parts.ends.size() == parts.numbers.size() && Rising(parts.numbers, count) &&
                Rising(parts.unfoldable, count) && parts.text.size() < UINT32_MAX;
    for (size_t i = 0; good && i < parts.ends.size(); ++i) {
        good = parts.ends[i] >= (i > 0 ? parts.ends[i - 1] : 0);
    }
    good =
        good && (parts.ends.empty() ? parts.text.empty() : parts.ends.back() == parts.text.size());
    if (!good) {
        Clear();
        return false;
    }
    parts_ = std::move(parts);
    return true;
}

size_t FoldedTexts::MemoryUsed() const {
    return parts_.numbers.capacity() * 4 + parts_.ends.capacity() * 4 + parts_.text.capacity() +
           parts_.unfoldable.capacity() * 4;
}

Value FoldedTexts::Cursor::At(uint32_t number, std::string_view raw) {
    const std::vector<uint32_t>& numbers = parts_.numbers;
    while (next_ < numbers.size() && numbers[next_] < number) {
        ++next_;
    }
    if (next_ < numbers.size() && numbers[next_] == number) {
        const uint32_t begin = next_ > 0 ? parts_.ends[next_ - 1] : 0;
        return Value::String(
            raw, Value::Folded::Given,
            std::string_view(parts_.text.data() + begin, parts_.ends[next_] - begin));
    }
    const std::vector<uint32_t>& unfoldable = parts_.unfoldable;
    while (nextUnfoldable_ < unfoldable.size() && unfoldable[nextUnfoldable_] < number) {
        ++nextUnfoldable_;
    }
    if (nextUnfoldable_ < unfoldable.size() && unfoldable[nextUnfoldable_] == number) {
        return Value::String(raw, Value::Folded::None, {});
    }
    return Value::String(raw, Value::Folded::Self, {});
}

}  // namespace predicate
