#include "platform/storage/predicate/Fold.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/storage/predicate/Glob.h"
#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/support/Text.h"
#include "platform/support/Varint.h"

namespace predicate {

namespace {

// The letters without a decomposition that stand for their base letters, and the typographic
// quotes, as they are after case folding.
const char* ExtraMapping(UChar32 c) {
    // Looked up after case folding, so only small letters are listed: Ø arrives here as ø. One
    // character may become two, as þ does, so a folded text can have more characters than its
    // source.
    switch (c) {
        case 0x00F8:  // ø
            return "o";
        case 0x00E6:  // æ
            return "ae";
        case 0x0153:  // œ
            return "oe";
        case 0x0142:  // ł
            return "l";
        case 0x0111:  // đ
        case 0x00F0:  // ð
            return "d";
        case 0x00FE:  // þ
            return "th";
        case 0x0127:  // ħ
            return "h";
        case 0x0131:  // ı
            return "i";
        case 0x0167:  // ŧ
            return "t";
        case 0x2018:  // ‘
        case 0x2019:  // ’
        case 0x201A:  // ‚
        case 0x201B:  // ‛
        case 0x2032:  // ′
        case 0x02BC:  // ʼ
            return "'";
        case 0x201C:  // “
        case 0x201D:  // ”
        case 0x201E:  // „
        case 0x201F:  // ‟
        case 0x2033:  // ″
            return "\"";
        default:
            return nullptr;
    }
}

// Does not check for surrogates or values out of range; callers pass valid code points. U+00E9
// takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void AppendUtf8(UChar32 c, std::string* out) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// The code point that starts at text[*at], moving *at past it; false, *at where it was, for
// bytes that are not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF
// included).
bool Decode(std::string_view text, size_t* at, UChar32* c) {
    size_t next = *at;
    U8_NEXT(text.data(), next, text.size(), *c);
    if (*c < 0) {
        return false;
    }
    *at = next;
    return true;
}

bool Normalize(const IcuFunctions& icu, const UNormalizer2* form, const std::u16string& in,
               std::u16string* out) {
    UErrorCode error = U_ZERO_ERROR;
    out->resize(in.size() * 2 + 8);
    int32_t length = icu.normalize(form, in.data(), int32_t(in.size()), out->data(),
                                   int32_t(out->size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        out->resize(size_t(length));
        length = icu.normalize(form, in.data(), int32_t(in.size()), out->data(),
                               int32_t(out->size()), &error);
    }
    if (U_FAILURE(error)) {
        return false;
    }
    out->resize(size_t(length));
    return true;
}

bool FoldCase(const IcuFunctions& icu, const std::u16string& in, std::u16string* out) {
    UErrorCode error = U_ZERO_ERROR;
    out->resize(in.size() * 2 + 8);
    int32_t length = icu.strFoldCase(out->data(), int32_t(out->size()), in.data(),
                                     int32_t(in.size()), U_FOLD_CASE_DEFAULT, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        out->resize(size_t(length));
        length = icu.strFoldCase(out->data(), int32_t(out->size()), in.data(), int32_t(in.size()),
                                 U_FOLD_CASE_DEFAULT, &error);
    }
    if (U_FAILURE(error)) {
        return false;
    }
    out->resize(size_t(length));
    return true;
}

// The whole folding by ICU, of text already known to be valid UTF-8, ICU loaded. *unsafe, when
// given, is set when a character with a nonzero combining class other than a nonspacing mark that
// folds to itself appears on the way: for such characters the canonical reordering may make the
// folding of a text differ from that of its characters one by one.
bool FoldWithIcu(const IcuFunctions& icu, std::string_view text, std::string* folded,
                 bool* unsafe = nullptr) {
    thread_local std::u16string source;
    thread_local std::u16string decomposed;
    thread_local std::u16string caseFolded;
    thread_local std::u16string again;
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfkd = icu.getNfkdInstance(&error);
    if (U_FAILURE(error)) {
        return false;
    }
    source.clear();
    for (size_t at = 0; at < text.size();) {
        UChar32 c = 0;
        if (!Decode(text, &at, &c)) {
            return false;
        }
        if (c < 0x10000) {
            source.push_back(char16_t(c));
        } else {
            source.push_back(char16_t(U16_LEAD(c)));
            source.push_back(char16_t(U16_TRAIL(c)));
        }
    }
    if (!Normalize(icu, nfkd, source, &decomposed) || !FoldCase(icu, decomposed, &caseFolded) ||
        !Normalize(icu, nfkd, caseFolded, &again)) {
        return false;
    }
    const auto check = [&](const std::u16string& units) {
        for (size_t i = 0; i < units.size();) {
            UChar32 c = 0;
            U16_NEXT(units.data(), i, units.size(), c);
            if (icu.getCombiningClass(c) != 0 && (icu.charType(c) != U_NON_SPACING_MARK ||
                                                  icu.foldCase(c, U_FOLD_CASE_DEFAULT) != c)) {
                *unsafe = true;
            }
        }
    };
    if (unsafe != nullptr) {
        *unsafe = false;
        check(decomposed);
        check(again);
    }
    folded->clear();
    for (size_t i = 0; i < again.size();) {
        UChar32 c = 0;
        U16_NEXT(again.data(), i, again.size(), c);
        if (icu.charType(c) == U_NON_SPACING_MARK) {
            continue;
        }
        if (const char* mapped = ExtraMapping(c)) {
            folded->append(mapped);
        } else {
            AppendUtf8(c, folded);
        }
    }
    return true;
}

// The folded forms of the characters of the Basic Multilingual Plane, 256 to a block, each
// block made by ICU when a text first needs it. A folded text is the folded forms of its
// characters one after the other, except around the few characters marked unsafe.
class FoldTable {
public:
    // text holds the folded forms back to back; that of character low runs from ends[low] to
    // ends[low + 1]. An empty range is a valid result, a mark that folds to nothing, while a set
    // bit in unsafe says that the range must not be used. For U+00E9, low is 233, so its bit is
    // number 41 of word 3.
    struct Block {
        std::string text;
        std::array<uint16_t, 257> ends{};
        std::array<uint64_t, 4> unsafe{};
    };

    const Block& Get(const IcuFunctions& icu, uint32_t block) {
        std::call_once(once_[block], [&] { blocks_[block] = Make(icu, block); });
        return *blocks_[block];
    }

private:
    static std::unique_ptr<Block> Make(const IcuFunctions& icu, uint32_t block) {
        auto made = std::make_unique<Block>();
        std::string one;
        std::string folded;
        for (uint32_t low = 0; low < 256; ++low) {
            const UChar32 c = UChar32((block << 8) | low);
            bool unsafe = true;
            if (c < 0xD800 || c > 0xDFFF) {
                one.clear();
                AppendUtf8(c, &one);
                if (!FoldWithIcu(icu, one, &folded, &unsafe)) {
                    unsafe = true;
                }
            }
            if (unsafe || made->text.size() + folded.size() > UINT16_MAX) {
                made->unsafe[low >> 6] |= uint64_t(1) << (low & 63);
            } else {
                made->text.append(folded);
            }
            made->ends[low + 1] = uint16_t(made->text.size());
        }
        made->text.shrink_to_fit();
        return made;
    }

    std::array<std::once_flag, 256> once_;
    std::array<std::unique_ptr<Block>, 256> blocks_;
};

FoldTable& Table() {
    static FoldTable table;
    return table;
}

bool IsGlobSpecial(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Appends the folded characters so that a glob reads each as itself.
void AppendLiteral(std::string_view folded, std::string* out) {
    // Folding can itself produce special characters: the full-width asterisk U+FF0A folds to "*",
    // which must not turn into a wildcard. Escaping therefore comes after folding.
    for (const char c : folded) {
        if (IsGlobSpecial(c)) {
            out->push_back('\\');
        }
        out->push_back(c);
    }
}

// Reads a class from just after its "[" as the glob does, byte by byte; appends its folded
// form to *out, or the class as written when a member does not fold to one character or is
// not valid UTF-8. Returns the position after the "]", or npos when the class has none (the
// "[" is then a plain character).
size_t FoldClass(std::string_view pattern, size_t open, std::string* out) {
    size_t i = open + 1;
    std::string folded = "[";
    if (i < pattern.size() && pattern[i] == '^') {
        folded.push_back('^');
        ++i;
    }
    // A character of several bytes arrives here one byte at a time, so the members are gathered
    // and decoded together in flush.
    std::string members;  // single members, bytes as the glob reads them
    bool foldable = true;
    const auto flush = [&] {
        std::string one;
        for (size_t at = 0; at < members.size();) {
            const size_t start = at;
            UChar32 c = 0;
            if (!Decode(members, &at, &c) || !Fold(members.substr(start, at - start), &one)) {
                // Never set back to true. The outer loop still runs on, because the end of the
                // class has to be found even when its text is copied unchanged.
                foldable = false;
                return;
            }
            size_t end = 0;
            UChar32 single = 0;
            // Exactly one character has to come out: é gives "e" and passes, æ gives "ae" and does
            // not.
            if (one.empty() || !Decode(one, &end, &single) || end != one.size()) {
                foldable = false;  // gone (a mark) or several characters
                return;
            }
            // Escaped so that a byte such as "]", "-" or "^" stays a member and takes on no
            // meaning of its own.
            for (const char byte : one) {
                folded.push_back('\\');
                folded.push_back(byte);
            }
        }
        members.clear();
    };
    bool first = true;
    while (i < pattern.size()) {
        char low = pattern[i];
        // A "]" right after "[" or "[^" is a member and does not close the class, so "[]a]" holds
        // "]" and "a".
        if (low == ']' && !first) {
            flush();
            folded.push_back(']');
            out->append(foldable ? folded : std::string(pattern.substr(open, i + 1 - open)));
            return i + 1;
        }
        first = false;
        if (low == '\\' && i + 1 < pattern.size()) {
            low = pattern[++i];
        }
        ++i;
        // A "-" just before the closing "]" is a plain member, as in "[a-]".
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            // A range keeps its ends as written.
            ++i;
            char high = pattern[i];
            if (high == '\\' && i + 1 < pattern.size()) {
                high = pattern[++i];
            }
            ++i;
            // In "[é-z]" the range starts with the last byte of é, which leaves the lone byte C3
            // in members. It does not decode, and so the class is kept as written.
            flush();
            folded.push_back('\\');
            folded.push_back(low);
            folded.push_back('-');
            folded.push_back('\\');
            folded.push_back(high);
            continue;
        }
        members.push_back(low);
    }
    // Nothing has been appended to *out at this point, so the caller can treat the "[" as a
    // literal.
    return std::string_view::npos;
}

}  // namespace

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (uint8_t(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool Fold(std::string_view text, std::string* folded) {
    folded->clear();
    folded->reserve(text.size());
    const IcuFunctions* icu = nullptr;  // loaded at the first character that is not ASCII
    bool byIcu = false;
    for (size_t at = 0; at < text.size() && !byIcu;) {
        const uint8_t byte = uint8_t(text[at]);
        if (byte < 0x80) {
            folded->push_back(text::ToLower(char(byte)));
            ++at;
            continue;
        }
        if (icu == nullptr && (icu = Icu()) == nullptr) {
            folded->clear();
            return false;
        }
        UChar32 c = 0;
        if (!Decode(text, &at, &c)) {
            folded->clear();
            return false;
        }
        if (c >= 0x10000) {
            byIcu = true;
            break;
        }
        const FoldTable::Block& block = Table().Get(*icu, uint32_t(c) >> 8);
        const uint32_t low = uint32_t(c) & 0xFF;
        if ((block.unsafe[low >> 6] >> (low & 63)) & 1) {
            byIcu = true;
            break;
        }
        folded->append(block.text, block.ends[low], block.ends[low + 1] - block.ends[low]);
    }
    // A character beyond the table or one whose neighbours matter: ICU folds the whole text.
    if (byIcu && !FoldWithIcu(*icu, text, folded)) {
        folded->clear();
        return false;
    }
    return true;
}

namespace {

// One edit is three numbers and the new bytes: how many bytes of the text to keep, how many to
// replace, and the length of the replacement. ApplyFoldScript reads them in this order.
void AppendEdit(size_t kept, size_t replaced, std::string_view by, std::string* script) {
    AppendVarint(kept, script);
    AppendVarint(replaced, script);
    AppendVarint(by.size(), script);
    script->append(by);
}

void AppendLowered(std::string_view text, std::string* out) {
    for (const char c : text) {
        out->push_back(text::ToLower(c));
    }
}

}  // namespace

bool FoldScript(std::string_view text, std::string* script) {
    script->clear();
    const IcuFunctions* icu = nullptr;  // loaded at the first character that is not ASCII
    size_t kept = 0;                    // where the run of bytes kept began
    for (size_t at = 0; at < text.size();) {
        if (uint8_t(text[at]) < 0x80) {
            ++at;
            continue;
        }
        if (icu == nullptr && (icu = Icu()) == nullptr) {
            script->clear();
            return false;
        }
        const size_t start = at;
        UChar32 c = 0;
        if (!Decode(text, &at, &c)) {
            script->clear();
            return false;
        }
        const FoldTable::Block* block =
            c < 0x10000 ? &Table().Get(*icu, uint32_t(c) >> 8) : nullptr;
        const uint32_t low = uint32_t(c) & 0xFF;
        if (block == nullptr || ((block->unsafe[low >> 6] >> (low & 63)) & 1)) {
            // ICU folds the whole text: the script replaces all of it.
            std::string folded;
            script->clear();
            if (!Fold(text, &folded)) {
                return false;
            }
            std::string lowered;
            AppendLowered(text, &lowered);
            if (folded != lowered) {
                AppendEdit(0, text.size(), folded, script);
            }
            return true;
        }
        const std::string_view by(block->text.data() + block->ends[low],
                                  size_t(block->ends[low + 1] - block->ends[low]));
        if (by == text.substr(start, at - start)) {
            continue;
        }
        AppendEdit(start - kept, at - start, by, script);
        kept = at;
    }
    return true;
}

bool ApplyFoldScript(std::string_view text, std::string_view script, std::string* folded) {
    folded->clear();
    size_t at = 0;
    while (!script.empty()) {
        uint64_t kept = 0;
        uint64_t replaced = 0;
        uint64_t length = 0;
        // at never exceeds the text's size, and subtracting step by step keeps huge numbers from
        // overflowing a sum. Only the lengths are checked, so the script must be the one made for
        // this very text.
        if (!ReadVarint(&script, &kept) || !ReadVarint(&script, &replaced) ||
            !ReadVarint(&script, &length) || kept > text.size() - at ||
            replaced > text.size() - at - kept || length > script.size()) {
            folded->clear();
            return false;
        }
        AppendLowered(text.substr(at, size_t(kept)), folded);
        folded->append(script.substr(0, size_t(length)));
        script.remove_prefix(size_t(length));
        at += size_t(kept + replaced);
    }
    AppendLowered(text.substr(at), folded);
    return true;
}

bool FoldPattern(std::string_view pattern, std::string* folded) {
    folded->clear();
    std::string literals;  // the run of literal characters not yet folded
    std::string piece;
    const ClassEnds classes(pattern);
    const auto flush = [&] {
        if (!Fold(literals, &piece)) {
            return false;
        }
        AppendLiteral(piece, folded);
        literals.clear();
        return true;
    };
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '*' || c == '?') {
            if (!flush()) {
                return false;
            }
            folded->push_back(c);
            ++i;
            continue;
        }
        if (c == '[') {
            std::string classText;
            const size_t end = classes.End(i) == std::string_view::npos
                                   ? std::string_view::npos
                                   : FoldClass(pattern, i, &classText);
            if (end != std::string_view::npos) {
                if (!flush()) {
                    return false;
                }
                folded->append(classText);
                i = end;
                continue;
            }
            literals.push_back('[');
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            ++i;
        }
        literals.push_back(pattern[i]);
        ++i;
    }
    return flush();
}

}  // namespace predicate
