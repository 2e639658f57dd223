// Terms against typed values, and whole predicates against a file's attributes.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"
#include "support/AttributeMap.h"

namespace {

using predicate::Node;
using predicate::Value;

// Parses the text and applies the single term at its root. A predicate whose root is not a term
// answers false without a failure of its own, so the cases here must each be one term.
bool TermMatches(const std::string& predicate, const Value& value) {
    std::unique_ptr<Node> tree;
    EXPECT_EQ(predicate::Parse(predicate, &tree), B_OK) << predicate;
    return tree && tree->kind == Node::Kind::Term && tree->term.Matches(value);
}

// One row of a table: the predicate text, the value its term is applied to and whether it should
// match. The attribute's name plays no part, since the value is handed over directly.
struct Case {
    const char* predicate;
    Value value;
    bool matches;
};

TEST(TermMatches, ComparesStringsByteWiseAndGlobsEquality) {
    // The doubled backslashes are C++ escapes: the predicate reads 'Guns N\' Roses', and its value
    // must match the text with a plain apostrophe. Ordering is by bytes, so "ba" is greater than
    // "b" because it is longer, and "9" is not less than "10" because '9' is above '1'.
    const Case cases[] = {
        {"(a='abc')", Value::String("abc"), true},
        {"(a=abc)", Value::String("abc"), true},
        {"(a='abc')", Value::String("ABC"), false},
        {"(a!='abc')", Value::String("abc"), false},
        {"(a!='abc')", Value::String("abd"), true},
        {"(a='ab*')", Value::String("abc"), true},
        {"(a!='ab*')", Value::String("abc"), false},
        {"(a<'b')", Value::String("a"), true},
        {"(a<'b')", Value::String("b"), false},
        {"(a<='b')", Value::String("b"), true},
        {"(a>'b')", Value::String("ba"), true},
        {"(a>='b')", Value::String("a"), false},
        {"(a<'b*')", Value::String("b"), true},        // no wildcards in an ordering
        {"(a>'z')", Value::String("\xC3\xA9"), true},  // bytes compare unsigned
        {"(a<10)", Value::String("9"), false},         // a string attribute orders as text
        {"(a='Guns N\\' Roses')", Value::String("Guns N' Roses"), true},
        {"(a<='Don\\'t')", Value::String("Don't"), true},
        {"(a='a\\\\b')", Value::String("a\\b"), true},
        {"(a='')", Value::String(""), true},
        {"(a='')", Value::String("x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.predicate);
        EXPECT_EQ(TermMatches(c.predicate, c.value), c.matches);
    }
}

TEST(TermMatches, ComparesNumbersNumericallyAndOtherValuesAsDecimalText) {
    // The kind of the attribute and the form of the value together choose the comparison. A value
    // that reads as a number is compared as one, quoted or not, so '01999' equals 1999. Wildcards
    // and other text go against the decimal text, so '-1?' takes -12. The row with
    // 9223372036854775806 needs exact integers: as doubles, it and the largest int64 both round to
    // 2^63 and would be equal.
    const Case cases[] = {
        {"(y=1999)", Value::Integer(1999), true},
        {"(y='1999')", Value::Integer(1999), true},
        {"(y=' 1999 ')", Value::Integer(1999), true},
        {"(y='01999')", Value::Integer(1999), true},
        {"(y=+1999)", Value::Integer(1999), true},
        {"(y!='2000')", Value::Integer(2000), false},
        {"(y!='2000')", Value::Integer(1999), true},
        {"(y<=1999)", Value::Integer(1999), true},
        {"(y<=1999)", Value::Integer(2000), false},
        {"(y>=1990)", Value::Integer(1990), true},
        {"(y>=1990)", Value::Integer(989), false},  // as text "989" > "1990"
        {"(y<1990)", Value::Integer(-5), true},
        {"(y>-1)", Value::Integer(0), true},
        {"(y>9223372036854775806)", Value::Integer(std::numeric_limits<int64_t>::max()), true},
        {"(y<1990.5)", Value::Integer(1990), true},
        {"(y='199*')", Value::Integer(1995), true},
        {"(y='199*')", Value::Integer(2005), false},
        {"(y!='199*')", Value::Integer(2005), true},
        {"(y='-1?')", Value::Integer(-12), true},
        {"(y='[12]*')", Value::Integer(2001), true},
        {"(y>=abc)", Value::Integer(1990), false},  // "1990" < "abc"
        {"(y<=abc)", Value::Integer(1990), true},
        {"(y='[aA][bB][cC]')", Value::Integer(1990), false},
        {"(r>2.5)", Value::Real(2.75), true},
        {"(r=2)", Value::Real(2.0), true},
        {"(r<2)", Value::Real(1.5), true},
        {"(r='2.*')", Value::Real(2.5), true},
        {"(r=nan)", Value::Real(std::numeric_limits<double>::quiet_NaN()), true},  // as text
        {"(r=1)", Value::Real(std::numeric_limits<double>::quiet_NaN()), false},
        {"(r!=1)", Value::Real(std::numeric_limits<double>::quiet_NaN()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.predicate);
        EXPECT_EQ(TermMatches(c.predicate, c.value), c.matches);
    }
}

// Parse leaves a matcher in the terms it makes, but a term filled in field by field has none set
// by its maker. Matches has to work from the operator, value and quoted flag alone.
TEST(TermMatches, TermBuiltByHandCompilesItsTest) {
    predicate::Term term;
    term.attribute = "a";
    term.op = predicate::Op::Equal;
    term.value = "*x*";
    term.quoted = true;
    EXPECT_TRUE(term.Matches(Value::String("axb")));
    EXPECT_FALSE(term.Matches(Value::String("ab")));
}

using File = test_support::AttributeMap;

// Evaluates a whole tree against the attributes of one file. Matching is Exact, so letters are not
// folded and the predicates below spell out both cases, as in [bB].
bool Evaluates(const std::string& predicate, const File& file) {
    std::unique_ptr<Node> tree;
    EXPECT_EQ(predicate::Parse(predicate, &tree), B_OK) << predicate;
    return tree && predicate::Evaluate(*tree, file, predicate::Matching::Exact);
}

TEST(Evaluate, CombinesTermsAndFailsTermsOnMissingAttributes) {
    // The two files differ in what they lack: the second has a name and nothing else, so a term on
    // the artist or the year has no value to look at there.
    const File beatles{{"Audio:Artist", Value::String("The Beatles")},
                       {"Audio:Year", Value::Integer(1969)},
                       {"name", Value::String("come together.mp3")}};
    const File untagged{{"name", Value::String("noise.mp3")}};
    // A missing attribute makes the term false before any negation around it. For the untagged
    // file (Audio:Artist!='...') is therefore false, while !(Audio:Artist='...') turns the same
    // kind of false into true. Neither file has a genre, so even the pattern '*' on it fails.
    const struct {
        const char* predicate;
        bool beatles;
        bool untagged;
    } cases[] = {
        {"(Audio:Artist='*[bB][eE][aA][tT]*')", true, false},
        {"(Audio:Artist!='*[bB][eE][aA][tT]*')", false, false},  // missing fails != too
        {"!(Audio:Artist='*[bB][eE][aA][tT]*')", false, true},
        {"(Audio:Year>=1960)&&(Audio:Year<=1969)", true, false},
        {"(Audio:Year>=1970)||(name='*.mp3')", true, true},
        {"(Audio:Year<1960)||(Audio:Genre='*')", false, false},
        {"(name='*.[mM][pP]3')&&!(Audio:Year=1969)", false, true},
        {"((Audio:Artist='The*')||(Audio:Year=1))&&(name='c*')", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.predicate);
        // Both files are checked under the same predicate, so a row shows what the missing
        // attributes change.
        EXPECT_EQ(Evaluates(c.predicate, beatles), c.beatles);
        EXPECT_EQ(Evaluates(c.predicate, untagged), c.untagged);
    }
}

}  // namespace
