// The columns of a snapshot beyond the fixed ones (leaf names, directories, sizes and
// modification times, which the snapshot holds row by row): one per index of the volume. An
// index's values are dictionary-coded, each distinct value once, and each row holds the code
// of its value, or the dictionary's size when it has none. The built-in indexes have a column
// too, of their own kind and without a dictionary: it names the fixed data they read.
//
// A column read from a saved image holds no copy of its data: its views point into the
// image's mapping, and nothing of it is read from the file before a search needs it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/storage/predicate/FoldedTexts.h"
#include "platform/storage/snapshot/QuerySnapshot.h"

struct QuerySnapshot::Column {
    // Saved in the image by number: new kinds go at the end. The first three are the
    // built-in indexes, in the order of kBuiltInIndexes.
    enum class Kind { Name, Size, Modified, String, Integer, Real };
    static Kind BuiltInKind(size_t position) { return Kind(position); }
    std::string attribute;
    type_code type = 0;
    Kind kind = Kind::String;

    // What a column built from the store holds itself.
    struct Owned {
        std::string text;
        std::vector<uint32_t> offsets{0};
        std::vector<int64_t> integers;
        std::vector<double> reals;
        std::vector<uint32_t> codes;
    } own;

    // The dictionary: strings in one buffer, or numbers.
    std::span<const char> text;
    std::span<const uint32_t> offsets;
    std::span<const int64_t> integers;
    std::span<const double> reals;
    // The code of each row's value; the dictionary's size for a row without one.
    std::span<const uint32_t> codes;

    // Kind::String: the folded forms of the dictionary's strings, for searches that ignore
    // case and accents (made with the column, or mapped from the image).
    predicate::FoldedTexts folded;

    // Its data as the image's sections hold it: checked when a search first uses it; its
    // folded forms by a check of their own, when a folded search first uses them.
    int check = -1;
    int foldedCheck = -1;

    // Points the views at what the column holds itself.
    void Bind() {
        text = std::span<const char>(own.text.data(), own.text.size());
        offsets = std::span<const uint32_t>(own.offsets);
        integers = std::span<const int64_t>(own.integers);
        reals = std::span<const double>(own.reals);
        codes = std::span<const uint32_t>(own.codes);
    }

    bool Coded() const {
        return kind == Kind::String || kind == Kind::Integer || kind == Kind::Real;
    }

    size_t DictionarySize() const {
        switch (kind) {
            case Kind::String:
                return offsets.size() - 1;
            case Kind::Integer:
                return integers.size();
            case Kind::Real:
                return reals.size();
            default:
                return 0;
        }
    }

    std::string_view Text(size_t code) const {
        return std::string_view(text.data() + offsets[code], offsets[code + 1] - offsets[code]);
    }
};
