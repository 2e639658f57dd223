// The query language: a predicate parsed into a tree, and the test of a file's typed
// attributes against it. The index store answers queries with it; veskal-query reads
// saved queries with it.
//
// Grammar: terms "(attribute op value)", op one of = == != < <= > >=; values quoted
// ('...' or "...", a backslash escapes the next character) or bare (a run of bytes other
// than blanks, parentheses, quotes and backslashes: a number or a word); terms joined by &&
// and ||, negated by !, grouped by parentheses (! binds tightest, then &&, then ||). Blanks
// may stand between any two tokens.
//
// Meaning: a value of = and != is a glob when it meets a string: * any run of bytes, ? one
// byte, [...] a class (ranges, ^ negation; a [ without its ] is a plain byte), a backslash
// makes the next character literal. < <= > >= compare strings byte-wise. Against an integer
// or real attribute a value that is a number (blanks around it allowed) compares
// numerically with all six operators; any other value (such as '199*') is matched, as a
// string, against the number's decimal text.
//
// Matching::Accents (what the program searches with unless set to exact) lets a string term
// of = (or ==) also match when its folded pattern matches the value's folded form (Fold.h:
// case and accents ignored, in every script), and makes != true only when neither matches.
// The ordering operators compare bytes either way; a value or pattern that is not valid
// UTF-8 is matched as written only.
//
// Nothing here throws; Parse reports a malformed predicate as a status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace predicate {

enum class Op : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// How string terms of = and != meet values: bytes for bytes, or also folded.
enum class Matching : uint8_t { Exact, Accents };

// One attribute value of a file, as the tests see it.
struct Value {
    enum class Kind : uint8_t { String, Integer, Real };
    // What is known of a string's folded form: nothing yet (the test folds the text when it
    // needs to); the text itself, read with its ASCII letters in lower case, is its folded
    // form (so is every ASCII text); the folded form is given in `folded`; `folded` holds
    // the text's fold script (Fold.h), applied only if the text as written does not match;
    // or there is none (the text is not valid UTF-8).
    enum class Folded : uint8_t { Unknown, Self, Given, Script, None };
    Kind kind = Kind::String;
    std::string_view text;  // Kind::String: the bytes, without a terminating NUL
    int64_t integer = 0;    // Kind::Integer
    double real = 0;        // Kind::Real
    Folded foldedState = Folded::Unknown;
    std::string_view folded;  // Folded::Given, Folded::Script

    static Value String(std::string_view text) {
        return {Kind::String, text, 0, 0, Folded::Unknown, {}};
    }
    static Value String(std::string_view text, Folded state, std::string_view folded) {
        return {Kind::String, text, 0, 0, state, folded};
    }
    static Value Integer(int64_t number) {
        return {Kind::Integer, {}, number, 0, Folded::Unknown, {}};
    }
    static Value Real(double number) { return {Kind::Real, {}, 0, number, Folded::Unknown, {}}; }
};

// The compiled matcher of one term, built once at parse time and immutable after: safe to use
// from several threads at once.
class TermMatcher;

struct Term {
    std::string attribute;
    Op op = Op::Equal;
    std::string value;  // the value with quotes removed and escapes kept, as written
    bool quoted = false;
    std::shared_ptr<const TermMatcher> matcher;

    // A term with its compiled matcher, as Parse makes it.
    static Term Make(std::string attribute, Op op, std::string value, bool quoted);

    // Whether the value passes this term. A file that lacks the attribute fails every term,
    // whatever its operator; the caller does not call Matches for it. Costs one or two
    // compiled matches, no allocation unless the value's folded form is wanted and not given
    // (a term built without Make compiles its matcher on each call).
    bool Matches(const Value& value, Matching matching = Matching::Exact) const;
};

struct Node {
    enum class Kind : uint8_t { Term, And, Or, Not };
    Kind kind = Kind::Term;
    Term term;                                    // Kind::Term
    std::vector<std::unique_ptr<Node>> children;  // And, Or: two or more; Not: one
};

// No tree that Parse makes is deeper than this (a term alone has depth 1; chains of && or
// of || are one level, however long), so a recursive walk of a parsed tree is safe.
// Parentheses alone add no depth: 100,000 of them around one term parse.
inline constexpr int kMaxDepth = 256;

// Parses a predicate. B_OK and the tree; B_NO_INIT for an empty predicate (only blanks);
// B_BAD_VALUE for a malformed one or one nested deeper than kMaxDepth; B_MISSING_LIBRARY for
// one whose patterns are not ASCII when ICU cannot be loaded to fold them (IcuStatus says why). Any
// bytes of any length are answered, without recursion. On failure *tree is reset.
status_t Parse(std::string_view text, std::unique_ptr<Node>* tree);

// The longest predicate a search takes, in bytes: BQuery, veskal-query and the program's
// port refuse a longer one (B_BAD_VALUE) before parsing it. No search a person builds comes
// near it, and it bounds what one search costs.
inline constexpr size_t kMaxLength = 64 * 1024;

// A file's attributes, by name.
class AttributeSource {
public:
    virtual ~AttributeSource() = default;
    // Fills in the value of the attribute and returns true, or false when the file lacks it.
    // "name" is the file's leaf name.
    virtual bool Find(std::string_view attribute, Value* value) const = 0;
};

// Whether a file with these attributes matches the tree.
bool Evaluate(const Node& tree, const AttributeSource& file, Matching matching);

// The tree written back as a predicate that parses to the same tree.
std::string Print(const Node& tree);

// Whether the text can stand as a bare value: not empty, and free of blanks, parentheses,
// quotes and backslashes. Any other value is written quoted.
bool IsBareValue(std::string_view text);

// Every attribute name the tree tests, each once, in order of first appearance.
std::vector<std::string> Attributes(const Node& tree);

}  // namespace predicate
