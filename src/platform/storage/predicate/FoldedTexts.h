// The folded forms (Fold.h) of a numbered list of texts, such as the distinct values of a
// column or the leaf names of a volume, made once so that every search meets them ready.
// Only the texts that need one are kept: an ASCII text, and any text whose folded form is
// its ASCII lower case (日本, say), is its own folded form for the caseless glob of a folded
// pattern; a text that is not valid UTF-8 is marked as having none.
//
// The forms are looked up in rising order of number, as a search walks a list, through a
// Cursor; nothing changes once built, so several searches read one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/predicate/Predicate.h"

namespace predicate {

class FoldedTexts {
public:
    // Folds texts 0 .. count-1, as `text(i)` gives them.
    template <typename TextOf>
    void Build(size_t count, TextOf text) {
        Clear();
        std::string folded;
        for (size_t i = 0; i < count; ++i) {
            Add(uint32_t(i), text(i), &folded);
        }
        Finish();
    }
    void Clear();

    // The parts, as an image of the snapshot stores them: the numbers of the kept forms,
    // rising; the end of each form in `text`; the forms; the numbers of the texts without one,
    // rising.
    struct Parts {
        std::vector<uint32_t> numbers;
        std::vector<uint32_t> ends;
        std::string text;
        std::vector<uint32_t> unfoldable;
    };
    const Parts& Get() const { return parts_; }
    // Takes parts read back; false (and nothing kept) when they do not fit together or a
    // number is not below `count`.
    bool Set(Parts parts, size_t count);

    size_t MemoryUsed() const;

    // Walks the list in rising order of number.
    class Cursor {
    public:
        explicit Cursor(const FoldedTexts& texts) : parts_(texts.parts_) {}
        // Text `number` as a search value: `raw` with what is known of its folded form.
        // Numbers must not fall from one call to the next.
        Value At(uint32_t number, std::string_view raw);

    private:
        const Parts& parts_;
        size_t next_ = 0;
        size_t nextUnfoldable_ = 0;
    };

private:
    void Add(uint32_t number, std::string_view text, std::string* folded);
    void Finish();

    Parts parts_;
};

}  // namespace predicate
