// Parsing: what parses to what, every malformed shape answered with a status, and printing
// back to a predicate of the same tree.
#include <gtest/gtest.h>

#include <string>

#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"

namespace {

using predicate::Node;
using predicate::Op;
using predicate::Parse;
using predicate::Print;

// Parses a text that is expected to be well formed. On failure it records the status and returns
// what Parse left, which may be null, so the callers test the pointer before they follow it.
std::unique_ptr<Node> MustParse(std::string_view text) {
    std::unique_ptr<Node> tree;
    EXPECT_EQ(Parse(text, &tree), B_OK) << text;
    return tree;
}

TEST(Parse, ReadsATermWithEachOperatorAndValueForm) {
    struct Case {
        const char* text;
        const char* attribute;
        Op op;
        const char* value;
        bool quoted;
    };
    // The value is kept as written, without its outer quotes but with its backslashes: 'Guns N\'
    // Roses' stays Guns N\' Roses in the term. The quoted flag remembers the form, and "==" reads
    // as the same operator as "=". Inside quotes, "&&||!()" is plain text; a single & may also
    // stand in a bare value.
    const Case cases[] = {
        {"(Audio:Artist='*[bB][eE][aA][tT]*')", "Audio:Artist", Op::Equal, "*[bB][eE][aA][tT]*",
         true},
        {"(name==\"x\")", "name", Op::Equal, "x", true},
        {"(Audio:Genre!='[rR]*')", "Audio:Genre", Op::NotEqual, "[rR]*", true},
        {"(Audio:Year<1990)", "Audio:Year", Op::Less, "1990", false},
        {"(Audio:Year<=1999)", "Audio:Year", Op::LessEqual, "1999", false},
        {"(Audio:Year>abc)", "Audio:Year", Op::Greater, "abc", false},
        {"(Audio:Year>=1990)", "Audio:Year", Op::GreaterEqual, "1990", false},
        {"  ( Audio:Year  >=  1990 )  ", "Audio:Year", Op::GreaterEqual, "1990", false},
        {"(a='')", "a", Op::Equal, "", true},
        {"(a='Guns N\\' Roses')", "a", Op::Equal, "Guns N\\' Roses", true},
        {"(a='back\\\\slash')", "a", Op::Equal, "back\\\\slash", true},
        {"(a=\"it's\")", "a", Op::Equal, "it's", true},
        {"(a='say \"hi\"')", "a", Op::Equal, "say \"hi\"", true},
        {"(a='&&||!()')", "a", Op::Equal, "&&||!()", true},
        {"(a=[aA]&b)", "a", Op::Equal, "[aA]&b", false},
        {"(a=-5)", "a", Op::Equal, "-5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = MustParse(c.text);
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->kind, Node::Kind::Term);
        EXPECT_EQ(tree->term.attribute, c.attribute);
        EXPECT_EQ(tree->term.op, c.op);
        EXPECT_EQ(tree->term.value, c.value);
        EXPECT_EQ(tree->term.quoted, c.quoted);
        // A parsed term comes with its matcher already made.
        EXPECT_TRUE(tree->term.matcher);
    }
}

// The shape of a tree, written compactly: T for a term, !x, &(...), |(...).
std::string Shape(const Node& node) {
    // A term shows as its value alone, so the tables give the terms different values to tell them
    // apart. Attribute and operator do not appear: two trees that differ only there have the same
    // shape.
    switch (node.kind) {
        case Node::Kind::Term:
            return node.term.value;
        case Node::Kind::Not:
            return "!" + Shape(*node.children[0]);
        default: {
            std::string out = node.kind == Node::Kind::And ? "&(" : "|(";
            for (size_t i = 0; i < node.children.size(); ++i) {
                out += (i ? "," : "") + Shape(*node.children[i]);
            }
            return out + ")";
        }
    }
}

TEST(Parse, BindsNotThenAndThenOrAndFlattensChains) {
    // "&&" binds tighter than "||": (a=1)||(a=2)&&(a=3) becomes |(1,&(2,3)). Chains of one kind
    // share a single node even when parentheses group them, so (a=1)&&((a=2)&&(a=3)) is &(1,2,3).
    // A double negation is kept as two nodes.
    const struct {
        const char* text;
        const char* shape;
    } cases[] = {
        {"(a=1)&&(a=2)&&(a=3)", "&(1,2,3)"},
        {"(a=1)||(a=2)&&(a=3)", "|(1,&(2,3))"},
        {"(a=1)&&(a=2)||(a=3)", "|(&(1,2),3)"},
        {"((a=1)||(a=2))&&(a=3)", "&(|(1,2),3)"},
        {"!(a=1)&&(a=2)", "&(!1,2)"},
        {"!((a=1)&&(a=2))", "!&(1,2)"},
        {"!!(a=1)", "!!1"},
        {"( !(a=1) )", "!1"},
        {"(a=1)&&((a=2)&&(a=3))", "&(1,2,3)"},
        {"((((a=1))))", "1"},
        {"(a=1) || (a=2) || ((a=3) && !(a=4))", "|(1,2,&(3,!4))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = MustParse(c.text);
        ASSERT_TRUE(tree);
        EXPECT_EQ(Shape(*tree), c.shape);
    }
}

TEST(Parse, AnswersMalformedPredicatesWithAStatus) {
    // Text with nothing but blanks is B_NO_INIT, other malformed text B_BAD_VALUE. The text is a
    // std::string because one row ends in a zero byte: as a C string it would stop there and read
    // as the valid (a=1).
    const struct {
        std::string text;
        status_t status;
    } cases[] = {
        {"", B_NO_INIT},
        {" \t\n", B_NO_INIT},
        {"()", B_BAD_VALUE},
        {"(a=)", B_BAD_VALUE},  // an operator with no value
        {"(a= )", B_BAD_VALUE},
        {"(=1)", B_BAD_VALUE},
        {"(a 1)", B_BAD_VALUE},
        {"(a=1", B_BAD_VALUE},
        {"(a='1)", B_BAD_VALUE},  // unbalanced quote
        {"(a='1\\')", B_BAD_VALUE},
        {"(a=\"1')", B_BAD_VALUE},
        {"(a=1))", B_BAD_VALUE},
        {"((a=1)", B_BAD_VALUE},
        {"(a=1)&&", B_BAD_VALUE},
        {"&&(a=1)", B_BAD_VALUE},
        {"(a=1)&(a=2)", B_BAD_VALUE},
        {"(a=1)(a=2)", B_BAD_VALUE},
        {"(a=1)!", B_BAD_VALUE},
        {"!", B_BAD_VALUE},
        {"a=1", B_BAD_VALUE},
        {"(a=1 2)", B_BAD_VALUE},
        {"(a=x\\y)", B_BAD_VALUE},
        {"(a='x'y)", B_BAD_VALUE},
        {std::string("(a=1)\0", 6), B_BAD_VALUE},
        {"\xff\xfe(", B_BAD_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The pointer starts out holding a node, so the check below shows that a failed parse
        // clears it and does not leave the caller an old tree.
        std::unique_ptr<Node> tree = std::make_unique<Node>();
        EXPECT_EQ(Parse(c.text, &tree), c.status);
        EXPECT_FALSE(tree);
    }
    EXPECT_EQ(Parse("(a=1)", nullptr), B_BAD_VALUE);
}

TEST(Parse, AnswersDeepNestingWithoutRecursion) {
    const std::string term = "(a=1)";
    const size_t n = 100000;
    // Parentheses add no nodes, so 100000 pairs around a term still give the bare term. The limit
    // on depth counts levels of the tree, not brackets in the text.
    auto tree = MustParse(std::string(n, '(') + term + std::string(n, ')'));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->kind, Node::Kind::Term);

    std::unique_ptr<Node> out;
    EXPECT_EQ(Parse(std::string(n, '(') + term, &out), B_BAD_VALUE);
    EXPECT_EQ(Parse(term + std::string(n, ')'), &out), B_BAD_VALUE);
    EXPECT_EQ(Parse(std::string(n, '('), &out), B_BAD_VALUE);
    EXPECT_EQ(Parse(std::string(n, '!') + term, &out), B_BAD_VALUE);

    // Deeper than the tree may be: alternating kinds do not flatten.
    std::string deep = term;
    // Each turn wraps the tree in a negation and a two-term node. One turn gives !(t||t), which is
    // three levels: the negation, the "||" and its terms. After kMaxDepth turns the tree is about
    // twice as deep as allowed.
    for (int i = 0; i < predicate::kMaxDepth; ++i) {
        deep = "!(" + term + (i % 2 ? "&&" : "||") + deep + ")";
    }
    EXPECT_EQ(Parse(deep, &out), B_BAD_VALUE);
    // As deep as it may be.
    EXPECT_EQ(Parse(std::string(predicate::kMaxDepth - 1, '!') + term, &out), B_OK);
    // The term counts as a level too: kMaxDepth - 1 negations and the term make exactly kMaxDepth,
    // and one more negation is refused.
    EXPECT_EQ(Parse(std::string(predicate::kMaxDepth, '!') + term, &out), B_BAD_VALUE);

    // A long flat chain is one level.
    std::string chain = term;
    for (int i = 0; i < 20000; ++i) {
        chain += "&&" + term;
    }
    tree = MustParse(chain);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->children.size(), 20001u);
}

TEST(Print, WritesAPredicateOfTheSameTree) {
    // Quoted values come back in single quotes, or in double quotes when that spares an escape, as
    // for it's. In (a===x) the operator takes two signs and leaves the value "=x"; printed bare it
    // would read as "==" and "x", so it is quoted. For the same reason (a< =x) becomes (a<'=x')
    // and not (a<=x).
    const struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"(Audio:Artist='*[bB][eE][aA][tT]*')&&(Audio:Year>=1990)&&(Audio:Year<=1999)",
         "(Audio:Artist='*[bB][eE][aA][tT]*')&&(Audio:Year>=1990)&&(Audio:Year<=1999)"},
        {" ( a == \"x\" ) ", "(a='x')"},
        {"(a=\"it's\")", "(a=\"it's\")"},
        {"(a='Guns N\\' Roses')", "(a='Guns N\\' Roses')"},
        {"(a='x\\\\')", "(a='x\\\\')"},
        {"((a=1)||(b=2))&&!((c<3)&&(d>4))", "((a=1)||(b=2))&&!((c<3)&&(d>4))"},
        {"(a=1)||(b=2)&&(c=3)", "(a=1)||(b=2)&&(c=3)"},
        {"!!(a!=1)", "!!(a!=1)"},
        {"(a===x)", "(a='=x')"},
        {"(a<=x)", "(a<=x)"},
        {"(a< =x)", "(a<'=x')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = MustParse(c.text);
        ASSERT_TRUE(tree);
        std::string printed = Print(*tree);
        EXPECT_EQ(printed, c.printed);
        // The printed text is parsed again, because a text that looks right could still group
        // differently. Shape compares the nesting and the values.
        auto again = MustParse(printed);
        ASSERT_TRUE(again);
        EXPECT_EQ(Shape(*again), Shape(*tree));
    }
}

TEST(Print, QuotesHandBuiltValuesThatCannotStandBare) {
    Node node;
    // The flag says the value was not quoted, but (a=x y) and (a=) do not parse, so Print adds
    // quotes regardless of it.
    node.term = predicate::Term::Make("a", Op::Equal, "x y", false);
    EXPECT_EQ(Print(node), "(a='x y')");
    node.term = predicate::Term::Make("a", Op::Equal, "", false);
    EXPECT_EQ(Print(node), "(a='')");
    node.term = predicate::Term::Make("a", Op::Equal, "it's \"so\"", true);
    auto tree = MustParse(Print(node));
    ASSERT_TRUE(tree);
    // This value holds both kinds of quote, so neither kind can enclose it without an escape. The
    // check goes through Matches, which leaves Print free in how it escapes.
    EXPECT_TRUE(tree->term.Matches(predicate::Value::String("it's \"so\"")));
}

TEST(Attributes, ListsEachNameOnceInOrder) {
    // "b" stands in two terms, one of them under a negation, and is listed once, at the place
    // where it first appears.
    auto tree = MustParse("(b=1)&&((a=2)||!(b=3))&&(name='x')");
    ASSERT_TRUE(tree);
    EXPECT_EQ(predicate::Attributes(*tree), (std::vector<std::string>{"b", "a", "name"}));
}

}  // namespace
