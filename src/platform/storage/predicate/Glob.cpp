/*
 * Compiles a glob into pieces separated by stars, each a row of one-byte elements, and matches
 * texts against them. The constructor turns literals, escapes, wildcards and classes into either a
 * mask-and-compare test or a byte set, so matching never reads the pattern again. Matching anchors
 * the first piece at the start of the text and the last at its end, then looks for the others in
 * order between them. Everything works on bytes, so a "?" takes one byte and not one character.
 */
#include "platform/storage/predicate/Glob.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace predicate {

namespace {

// Reads a class starting just after its "[". Returns the position after the closing "]",
// or npos when the class has none.
size_t ReadClass(std::string_view pattern, size_t i, ByteSet* set) {
    bool negate = false;
    if (i < pattern.size() && pattern[i] == '^') {
        negate = true;
        ++i;
    }
    bool first = true;
    while (i < pattern.size()) {
        uint8_t low = static_cast<uint8_t>(pattern[i]);
        // A "]" in first place is a member, so "[]a]" holds "]" and "a".
        if (low == ']' && !first) {
            if (negate) {
                set->Invert();
            }
            return i + 1;
        }
        first = false;
        if (low == '\\' && i + 1 < pattern.size()) {
            low = static_cast<uint8_t>(pattern[++i]);
        }
        ++i;
        uint8_t high = low;
        // A "-" right before the closing "]" makes no range: "[a-]" holds "a" and "-".
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            high = static_cast<uint8_t>(pattern[i]);
            if (high == '\\' && i + 1 < pattern.size()) {
                high = static_cast<uint8_t>(pattern[++i]);
            }
            ++i;
        }
        // A range written backwards holds nothing.
        for (unsigned c = low; c <= high; ++c) {
            // The counter is wider than a byte, so a range that ends at 0xFF still stops.
            set->Add(static_cast<uint8_t>(c));
        }
    }
    return std::string_view::npos;
}

// The length of the member (a byte, an escaped byte or a range) that starts at i, as
// ReadClass reads it.
size_t MemberLength(std::string_view pattern, size_t i) {
    // These steps must stay the same as those of ReadClass, or ClassEnds would report another end
    // than the one ReadClass reaches. For "a-\z]" the result is 4: the escape counts as part of
    // the range.
    const size_t start = i;
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
        ++i;
    }
    ++i;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
        ++i;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            ++i;
        }
        ++i;
    }
    return i - start;
}

}  // namespace

// close_[i] is the position after the "]" that ends a class with a member starting at i. Filling
// it from the back lets each entry copy a later one: for "[ab]", close_[3] is 4, and close_[2] and
// close_[1] take that over. One pass thus serves every "[", where a scan from each would take
// quadratic time on a pattern full of unclosed ones.
ClassEnds::ClassEnds(std::string_view pattern) : pattern_(pattern) {
    if (pattern.find('[') == std::string_view::npos) {
        return;
    }
    // The extra entry for the end of the pattern stays npos, which is what a class that runs off
    // the end gets.
    close_.assign(pattern.size() + 1, std::string_view::npos);
    for (size_t i = pattern.size(); i-- > 0;) {
        if (pattern[i] == ']') {
            close_[i] = i + 1;
        } else {
            close_[i] = close_[std::min(i + MemberLength(pattern, i), pattern.size())];
        }
    }
}

// Steps over the first member itself, because the table takes every "]" for a close. In "[]a]" the
// member at 1 is one byte long, and close_[2] gives 4. An empty table means that the pattern has
// no "[".
size_t ClassEnds::End(size_t open) const {
    size_t i = open + 1;
    if (i < pattern_.size() && pattern_[i] == '^') {
        ++i;
    }
    if (i >= pattern_.size() || close_.empty()) {
        return std::string_view::npos;
    }
    // The first member may be a "]".
    return close_[std::min(i + MemberLength(pattern_, i), pattern_.size())];
}

int ByteSet::Count() const {
    int count = 0;
    for (uint64_t word : words_) {
        count += std::popcount(word);
    }
    return count;
}

// An empty set gives 0, just as a set that holds byte 0 does, so AddSet looks at the count first.
uint8_t ByteSet::Smallest() const {
    for (unsigned w = 0; w < 4; ++w) {
        if (words_[w] != 0) {
            return static_cast<uint8_t>(w * 64 +
                                        static_cast<unsigned>(std::countr_zero(words_[w])));
        }
    }
    return 0;
}

uint8_t ByteSet::Largest() const {
    for (unsigned w = 4; w-- > 0;) {
        if (words_[w] != 0) {
            // With only "a" (97) in the set, word 1 has bit 33 set and 30 zeros above it: 64 + 63
            // - 30 is 97.
            return static_cast<uint8_t>(w * 64 + 63 -
                                        static_cast<unsigned>(std::countl_zero(words_[w])));
        }
    }
    return 0;
}

// Reduces one or two accepted bytes to the test (byte | mask) == want where it can. For "A" and
// "a" the mask 0x20 turns 0x41 and 0x61 both into 0x61. A pair such as "1" and "2" has no such
// test, so its whole piece goes through Accepts.
void Glob::AddPair(uint8_t first, uint8_t second) {
    Element element;
    element.first = first;
    element.second = second;
    if (first == second) {
        element.folds = true;
        element.want = first;
    } else if ((first ^ second) == 0x20 && (first | 0x20) >= 'a' && (first | 0x20) <= 'z') {
        element.folds = true;
        element.mask = 0x20;
        element.want = first | 0x20;
    }
    elements_.push_back(element);
}

void Glob::AddSet(ByteSet set) {
    if (caseless_) {
        // An upper-case letter is in the set when its lower-case one is.
        for (uint8_t upper = 'A'; upper <= 'Z'; ++upper) {
            if (set.Has(upper | 0x20)) {
                set.Add(upper);
            } else {
                set.Remove(upper);
            }
        }
    }
    const int count = set.Count();
    // A class such as "[aA]" gets the same masked test as a caseless letter. An empty set must not
    // come here, since Smallest and Largest would make it byte 0.
    if (count == 1 || count == 2) {
        AddPair(set.Smallest(), set.Largest());
        return;
    }
    Element element;
    element.set = static_cast<int32_t>(sets_.size());
    sets_.push_back(set);
    elements_.push_back(element);
}

// The first star closes a piece even when nothing precedes it, so the front piece is what the text
// must start with and the back piece what it must end with. "a*b**c" gives a, b and c; "*" alone
// gives two empty pieces. Pieces between those two are never empty, which Find relies on.
Glob::Glob(std::string_view pattern, bool caseless) : caseless_(caseless) {
    const ClassEnds classes(pattern);
    Piece piece;
    auto close = [&] {
        piece.length = static_cast<uint32_t>(elements_.size()) - piece.begin;
        piece.folded = true;
        for (size_t k = piece.begin; k < elements_.size(); ++k) {
            piece.folded = piece.folded && elements_[k].folds;
        }
        pieces_.push_back(piece);
        minLength_ += piece.length;
        piece.begin = static_cast<uint32_t>(elements_.size());
    };
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '*') {
            // Between two stars only a non-empty piece counts.
            if (!star_ || elements_.size() > piece.begin) {
                close();
            }
            star_ = true;
            ++i;
            continue;
        }
        ByteSet set;
        if (c == '?') {
            set.AddAll();
            ++i;
        } else if (c == '[') {
            // Asking the table first spares a scan to the end of the pattern for each unclosed
            // "[".
            const size_t end = classes.End(i) == std::string_view::npos
                                   ? std::string_view::npos
                                   : ReadClass(pattern, i + 1, &set);
            if (end == std::string_view::npos) {
                // An unclosed "[" stands for itself and reading goes on right after it, so "[ab"
                // is three literal bytes.
                set = ByteSet();
                set.Add('[');
                ++i;
            } else {
                i = end;
            }
        } else {
            // A backslash at the very end has nothing to escape and is matched as itself.
            if (c == '\\' && i + 1 < pattern.size()) {
                ++i;
            }
            const auto byte = static_cast<uint8_t>(pattern[i]);
            const auto lower = static_cast<uint8_t>(byte | 0x20);
            // Only ASCII letters land in a to z after the OR; bytes of multi-byte characters keep
            // their top bit and are compared exactly.
            if (caseless_ && lower >= 'a' && lower <= 'z') {
                AddPair(static_cast<uint8_t>(lower & ~0x20), lower);
            } else {
                AddPair(byte, byte);
            }
            ++i;
            continue;
        }
        AddSet(set);
    }
    // The piece after the last star, empty when the pattern ends in one.
    close();
}

// Reads piece.length bytes without a bounds check. Matches ensures that they exist through
// minLength_, and Find through the last start it tries.
bool Glob::MatchesFoldedAt(const Piece& piece, const uint8_t* bytes) const {
    const Element* element = elements_.data() + piece.begin;
    for (uint32_t k = 0; k < piece.length; ++k) {
        if ((bytes[k] | element[k].mask) != element[k].want) {
            return false;
        }
    }
    return true;
}

bool Glob::MatchesAt(const Piece& piece, std::string_view text, size_t at) const {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data()) + at;
    if (piece.folded) {
        return MatchesFoldedAt(piece, bytes);
    }
    const Element* element = elements_.data() + piece.begin;
    for (uint32_t k = 0; k < piece.length; ++k) {
        if (!Accepts(element[k], bytes[k])) {
            return false;
        }
    }
    return true;
}

// Gives the leftmost start at which the piece fits wholly between from and end. The piece must
// have at least one element, because its first is read apart from the rest.
size_t Glob::Find(const Piece& piece, std::string_view text, size_t from, size_t end) const {
    // The order matters: with unsigned sizes, end - from would wrap if end were smaller.
    if (end < from || end - from < piece.length) {
        return std::string_view::npos;
    }
    const size_t last = end - piece.length;  // the last place the piece can start
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const Element& head = elements_[piece.begin];
    if (piece.folded) {
        const Piece rest{piece.begin + 1, piece.length - 1, true};
        const uint8_t mask = head.mask;
        const uint8_t want = head.want;
        if (mask == 0) {
            // A literal first byte: let memchr skip to each place it occurs.
            for (size_t i = from; i <= last; ++i) {
                // The search stops at last, so that a hit leaves room for the rest: for "ab" in
                // "xxab", last is 2. When the rest fails there, the loop goes on one byte past the
                // hit.
                const void* hit = std::memchr(bytes + i, want, last - i + 1);
                if (hit == nullptr) {
                    return std::string_view::npos;
                }
                i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
                if (MatchesFoldedAt(rest, bytes + i + 1)) {
                    return i;
                }
            }
            return std::string_view::npos;
        }
        for (size_t i = from; i <= last; ++i) {
            if ((bytes[i] | mask) == want && MatchesFoldedAt(rest, bytes + i + 1)) {
                return i;
            }
        }
        return std::string_view::npos;
    }
    for (size_t i = from; i <= last; ++i) {
        if (Accepts(head, bytes[i]) && MatchesAt(piece, text, i)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Gives the longest run of literal bytes that a matching text must contain, in ASCII lower case,
// so it is to be sought without regard to case. "ab?cde*f" gives "cde"; of equal runs the first
// wins, and a pattern without literals gives an empty string.
std::string Glob::Required() const {
    std::string longest;
    for (const Piece& piece : pieces_) {
        std::string run;
        // Goes one step past the piece, where literal is false before elements_ is read, so that a
        // run reaching the end of the piece is counted too.
        for (uint32_t k = piece.begin; k <= piece.begin + piece.length; ++k) {
            const bool literal =
                k < piece.begin + piece.length && elements_[k].set < 0 && elements_[k].folds;
            if (literal) {
                const uint8_t c = elements_[k].want;
                run.push_back(char(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
                continue;
            }
            if (run.size() > longest.size()) {
                longest = run;
            }
            run.clear();
        }
    }
    return longest;
}

bool Glob::Matches(std::string_view text) const {
    // This also keeps head and tail from overlapping: "ab*ba" needs four bytes, so "aba" fails
    // here.
    if (text.size() < minLength_) {
        return false;
    }
    if (!star_) {
        return text.size() == minLength_ && MatchesAt(pieces_.front(), text, 0);
    }
    const Piece& head = pieces_.front();
    const Piece& tail = pieces_.back();
    if (!MatchesAt(head, text, 0) || !MatchesAt(tail, text, text.size() - tail.length)) {
        return false;
    }
    size_t at = head.length;
    const size_t end = text.size() - tail.length;
    // Taking the leftmost place for each piece leaves the most text to those after it, so no
    // earlier choice needs to be tried again. For "a*b*c" on "abbc", b is found at 1 and the tail
    // holds position 3.
    for (size_t p = 1; p + 1 < pieces_.size(); ++p) {
        size_t found = Find(pieces_[p], text, at, end);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + pieces_[p].length;
    }
    return true;
}

}  // namespace predicate
