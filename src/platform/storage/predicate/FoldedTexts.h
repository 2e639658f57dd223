// The folded forms (Fold.h) of a numbered list of texts, such as the distinct values of a
// column or the leaf names of a volume, made once so that every search meets them ready.
// Only the texts that need one are kept: an ASCII text, and any text whose folded form is
// its ASCII lower case (日本, say), is its own folded form for the caseless glob of a folded
// pattern; a text that is not valid UTF-8 is marked as having none. A kept form is kept as
// its fold script (its differences from the text's lower case, a few bytes for most texts),
// which a search turns back into the form with a copy, without any Unicode work.
//
// The forms are looked up in rising order of number, as a search walks a list, through a
// Cursor; nothing changes once built or referred to, so several searches read one at a time.
// It is not copied or moved: its views would point at another's parts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/predicate/Predicate.h"

namespace predicate {

class FoldedTexts {
public:
    FoldedTexts() = default;
    FoldedTexts(const FoldedTexts&) = delete;
    FoldedTexts& operator=(const FoldedTexts&) = delete;

    // Folds texts 0 .. count-1, as `text(i)` gives them; the forms are then its own. False
    // when a text that is not ASCII could not be folded because ICU cannot be loaded
    // (IcuStatus): the forms are then incomplete, to be neither searched nor kept.
    template <typename TextOf>
    bool Build(size_t count, TextOf text) {
        own_ = Owned();
        std::string script;
        for (size_t i = 0; i < count; ++i) {
            if (!Add(uint32_t(i), text(i), &script)) {
                Finish();
                return false;
            }
        }
        Finish();
        return true;
    }

    // The parts, as an image of the snapshot stores them: the numbers of the kept forms,
    // rising; the end of each form's script in `scripts`; the scripts; the numbers of the
    // texts without a folded form, rising. Views of what it holds itself or of a mapping.
    struct Parts {
        std::span<const uint32_t> numbers;
        std::span<const uint32_t> ends;
        std::string_view scripts;
        std::span<const uint32_t> unfoldable;
    };
    const Parts& Get() const { return parts_; }
    // Points at parts held elsewhere (an image's mapping, which must outlive it), unchecked:
    // Check them before the first search.
    void Refer(const Parts& parts);
    // Whether the parts fit texts 0 .. count-1 as `text(i)` gives them: numbers rising and
    // below `count`, each script well-formed and fitting its text.
    template <typename TextOf>
    bool Check(size_t count, TextOf text) const {
        if (!Fits(parts_, count)) {
            return false;
        }
        std::string folded;
        for (size_t k = 0; k < parts_.numbers.size(); ++k) {
            if (!ApplyScript(parts_, k, text(parts_.numbers[k]), &folded)) {
                return false;
            }
        }
        return true;
    }

    // The bytes of its parts, held or mapped.
    size_t MemoryUsed() const;

    // Walks the list in rising order of number.
    class Cursor {
    public:
        explicit Cursor(const FoldedTexts& texts) : parts_(texts.parts_) {}
        // Text `number` as a search value: `raw` with what is known of its folded form (its
        // fold script, which the test applies only when `raw` as written does not match).
        // Numbers must not fall from one call to the next.
        // Defined inline below: a search calls it once a row.
        Value At(uint32_t number, std::string_view raw);

    private:
        const Parts& parts_;
        size_t next_ = 0;
        size_t nextUnfoldable_ = 0;
    };

private:
    struct Owned {
        std::vector<uint32_t> numbers;
        std::vector<uint32_t> ends;
        std::string scripts;
        std::vector<uint32_t> unfoldable;
    };

    bool Add(uint32_t number, std::string_view text, std::string* script);
    void Finish();
    static bool Fits(const Parts& parts, size_t count);
    static bool ApplyScript(const Parts& parts, size_t k, std::string_view text,
                            std::string* folded);

    Owned own_;
    Parts parts_;
};

inline Value FoldedTexts::Cursor::At(uint32_t number, std::string_view raw) {
    const std::span<const uint32_t> numbers = parts_.numbers;
    while (next_ < numbers.size() && numbers[next_] < number) {
        ++next_;
    }
    if (next_ < numbers.size() && numbers[next_] == number) {
        // Checked when built or before a search of an image; a script that did not fit its
        // text would leave the text matched as written only.
        const uint32_t begin = next_ > 0 ? parts_.ends[next_ - 1] : 0;
        return Value::String(
            raw, Value::Folded::Script,
            std::string_view(parts_.scripts.data() + begin, parts_.ends[next_] - begin));
    }
    const std::span<const uint32_t> unfoldable = parts_.unfoldable;
    while (nextUnfoldable_ < unfoldable.size() && unfoldable[nextUnfoldable_] < number) {
        ++nextUnfoldable_;
    }
    if (nextUnfoldable_ < unfoldable.size() && unfoldable[nextUnfoldable_] == number) {
        return Value::String(raw, Value::Folded::None, {});
    }
    return Value::String(raw, Value::Folded::Self, {});
}

}  // namespace predicate
