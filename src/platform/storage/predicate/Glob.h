// A compiled glob of the query language: * any run of bytes, ? one byte, [...] a class
// (ranges, ^ negation, a ] right after [ or [^ is a member; a [ without its ] is a plain
// byte), a backslash makes the next byte literal.
//
// Matching is linear in the value for each star-free piece of the pattern (at worst the
// product of the two lengths) and never backtracks across stars: the pieces between stars
// have fixed widths, so the leftmost place of each piece is always the right one. Each
// element of a piece that accepts one or two bytes (a literal, or a case class such as
// [bB]) is a pair test, which makes the case-folded patterns of the search form a plain
// substring scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace predicate {

// A set of bytes.
class ByteSet {
public:
    void Add(uint8_t c) { words_[c >> 6] |= uint64_t{1} << (c & 63); }
    void Remove(uint8_t c) { words_[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
    void AddAll() { words_.fill(~uint64_t{0}); }
    void Invert() {
        for (uint64_t& word : words_) {
            word = ~word;
        }
    }
    bool Has(uint8_t c) const { return (words_[c >> 6] >> (c & 63)) & 1; }
    int Count() const;
    // The smallest byte of the set; the set must not be empty.
    uint8_t Smallest() const;
    // The largest byte of the set; the set must not be empty.
    uint8_t Largest() const;

private:
    std::array<uint64_t, 4> words_{};
};

// Where each class of a pattern ends, found for all of them in one pass from the end, so
// that a pattern of many "[" without their "]" costs no more than its length to read: a
// class is read from its "[" only once it is known to close.
class ClassEnds {
public:
    explicit ClassEnds(std::string_view pattern);
    // The place after the "]" that closes the class opened at `open` (a "["), or npos when
    // none does and the "[" is a plain byte.
    size_t End(size_t open) const;

private:
    std::string_view pattern_;
    // From each place, read as a member that is not a class's first: the place after the
    // closing "]", or npos.
    std::vector<size_t> close_;
};

class Glob {
public:
    Glob() = default;
    // A caseless glob reads each ASCII upper-case letter of the text as its lower-case one, as
    // if the text were folded: the folded pattern of a search meets ASCII texts as they are
    // and the folded forms of others (which hold no upper-case letters) alike.
    explicit Glob(std::string_view pattern, bool caseless = false);

    bool Matches(std::string_view text) const;
    // The longest run of bytes that every text the glob matches holds (read with its ASCII
    // letters in lower case), in lower case: "" when the glob has none (only wildcards and
    // classes).
    std::string Required() const;

private:
    // Accepts byte c when c is first or second; or, with a class, when the class has c.
    // A literal or an ASCII case pair also has its folded form: c | mask == want.
    struct Element {
        uint8_t first = 0;
        uint8_t second = 0;
        uint8_t mask = 0;
        uint8_t want = 0;
        int32_t set = -1;  // index into sets_, or -1 for a pair
        bool folds = false;
    };
    // A star-free run of elements. A folded piece holds literals and case pairs only, the
    // shape of every piece the search form writes, and is matched by its folded forms.
    struct Piece {
        uint32_t begin = 0;
        uint32_t length = 0;
        bool folded = true;
    };

    void AddSet(ByteSet set);
    void AddPair(uint8_t first, uint8_t second);
    bool Accepts(const Element& element, uint8_t c) const {
        return element.set < 0 ? (c == element.first || c == element.second)
                               : sets_[static_cast<size_t>(element.set)].Has(c);
    }
    bool MatchesAt(const Piece& piece, std::string_view text, size_t at) const;
    bool MatchesFoldedAt(const Piece& piece, const uint8_t* bytes) const;
    // The leftmost place at or after `from` where the piece fits wholly before `end`, or
    // npos.
    size_t Find(const Piece& piece, std::string_view text, size_t from, size_t end) const;

    std::vector<Element> elements_;
    std::vector<ByteSet> sets_;
    // Without a star: one piece that must cover the whole text. With stars: the piece
    // before the first star, the non-empty pieces between stars, the piece after the last.
    std::vector<Piece> pieces_;
    bool star_ = false;
    size_t minLength_ = 0;
    bool caseless_ = false;
};

}  // namespace predicate
