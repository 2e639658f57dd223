// The parser: a hand-written scanner and an operator-precedence reduction over explicit
// stacks, so that no input can make it recurse.
#include <algorithm>
#include <utility>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/predicate/TermMatcher.h"
#include "platform/support/Errors.h"
#include "platform/support/Text.h"

namespace predicate {

namespace {

using text::IsBlank;

// Bytes that end an attribute name.
bool EndsAttribute(char c) {
    // Operator bytes end the name, so no blank is needed before the operator.
    return IsBlank(c) || c == '=' || c == '!' || c == '<' || c == '>' || c == '(' || c == ')' ||
           c == '&' || c == '|' || c == '\'' || c == '"';
}

// Bytes that end a bare value.
bool EndsBareValue(char c) {
    // Operator bytes are not in this list, so a bare value may hold them: in (a==b&&c) the value
    // is b&&c.
    return IsBlank(c) || c == '(' || c == ')' || c == '\'' || c == '"' || c == '\\';
}

// A finished subtree with its height, a single term counting as 1. Carrying the height along lets
// Reduce() check kMaxDepth without walking the tree.
struct Operand {
    std::unique_ptr<Node> node;
    int depth = 1;
};

// Group stands for an open "(" and holds back every reduction until its ")" is read.
enum class Pending : uint8_t { Group, Not, And, Or };

// Finished subtrees wait in operands_, and operators whose right side is still to come wait in
// pending_. A reduction takes one operator off and leaves one subtree in place of its operands.
// The position is not reset, so an instance serves a single Run.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    status_t Run(std::unique_ptr<Node>* tree);

private:
    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) {
            ++at_;
        }
    }
    // Near the end substr gives a shorter piece, which compares unequal; at_ must not be beyond
    // the end, where substr throws.
    bool Next(std::string_view token) const { return text_.substr(at_, token.size()) == token; }

    // Reads "(attribute op value)" from the "(" on.
    bool ReadTerm(Term* term);
    bool ReadValue(Term* term);
    // Reduces the pending operators that bind at least as tightly as `op`.
    bool ReduceFor(Pending op);
    bool Reduce();

    std::string_view text_;
    size_t at_ = 0;
    std::vector<Operand> operands_;
    std::vector<Pending> pending_;
};

bool Parser::ReadTerm(Term* term) {
    ++at_;  // "("
    SkipBlanks();
    size_t begin = at_;
    while (at_ < text_.size() && !EndsAttribute(text_[at_])) {
        ++at_;
    }
    if (at_ == begin) {
        return false;
    }
    std::string attribute(text_.substr(begin, at_ - begin));
    SkipBlanks();
    Op op;
    // The two-byte operators are tried first, otherwise "<=" would be read as "<" with a value
    // that starts with "=".
    if (Next("==")) {
        op = Op::Equal;
        at_ += 2;
    } else if (Next("!=")) {
        op = Op::NotEqual;
        at_ += 2;
    } else if (Next("<=")) {
        op = Op::LessEqual;
        at_ += 2;
    } else if (Next(">=")) {
        op = Op::GreaterEqual;
        at_ += 2;
    } else if (Next("=")) {
        op = Op::Equal;
        at_ += 1;
    } else if (Next("<")) {
        op = Op::Less;
        at_ += 1;
    } else if (Next(">")) {
        op = Op::Greater;
        at_ += 1;
    } else {
        return false;
    }
    SkipBlanks();
    term->attribute = std::move(attribute);
    term->op = op;
    if (!ReadValue(term)) {
        return false;
    }
    SkipBlanks();
    if (!Next(")")) {
        return false;
    }
    ++at_;
    // Made last, since it is built from the final operator and value.
    term->matcher = std::make_shared<const TermMatcher>(term->op, term->value);
    return true;
}

bool Parser::ReadValue(Term* term) {
    if (at_ >= text_.size()) {
        return false;
    }
    char quote = text_[at_];
    if (quote == '\'' || quote == '"') {
        size_t begin = ++at_;
        while (at_ < text_.size() && text_[at_] != quote) {
            // A backslash takes the next byte with it, so an escaped quote does not close the
            // value. A backslash at the very end moves at_ one past the size, which the >= below
            // catches.
            at_ += text_[at_] == '\\' ? 2 : 1;
        }
        if (at_ >= text_.size()) {
            return false;  // no closing quote
        }
        // The quotes are dropped but backslashes stay as written. An empty value is accepted here,
        // while a bare one must have at least one byte.
        term->value.assign(text_.substr(begin, at_ - begin));
        term->quoted = true;
        ++at_;
        return true;
    }
    size_t begin = at_;
    while (at_ < text_.size() && !EndsBareValue(text_[at_])) {
        ++at_;
    }
    if (at_ == begin) {
        return false;
    }
    term->value.assign(text_.substr(begin, at_ - begin));
    term->quoted = false;
    return true;
}

// Applies the newest pending operator to the newest operands. False means an operand is missing or
// the result is deeper than kMaxDepth; Run then gives up on the whole text.
bool Parser::Reduce() {
    Pending op = pending_.back();
    pending_.pop_back();
    if (op == Pending::Not) {
        if (operands_.empty()) {
            return false;
        }
        Operand& child = operands_.back();
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Not;
        node->children.push_back(std::move(child.node));
        child.node = std::move(node);
        // Each ! adds a level, and double negation is not cancelled: !!(a==b) has depth 3.
        return ++child.depth <= kMaxDepth;
    }
    if (op == Pending::Group || operands_.size() < 2) {
        return false;
    }
    // The right operand was pushed last, so it comes off first; the left one is changed in place
    // and stays on the stack as the result.
    Operand right = std::move(operands_.back());
    operands_.pop_back();
    Operand& left = operands_.back();
    const Node::Kind kind = op == Pending::And ? Node::Kind::And : Node::Kind::Or;
    // A chain of one kind is one node: a&&b&&c, (a&&b)&&c and a&&(b&&c) alike.
    int depth = std::max(left.node->kind == kind ? left.depth - 1 : left.depth,
                         right.node->kind == kind ? right.depth - 1 : right.depth) +
                1;
    // After this step the left node is of the new kind whatever it was before, so the depth had to
    // be worked out above.
    if (left.node->kind != kind) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->children.push_back(std::move(left.node));
        left.node = std::move(node);
    }
    auto& children = left.node->children;
    // The right side's children go after the left's, which keeps the order of the text.
    if (right.node->kind == kind) {
        for (auto& child : right.node->children) {
            children.push_back(std::move(child));
        }
    } else {
        children.push_back(std::move(right.node));
    }
    // Adding c to a&&b gives max(2 - 1, 1) + 1 = 2, so a long chain does not get deeper, while
    // (a&&b)||c gives max(2, 1) + 1 = 3.
    left.depth = depth;
    return depth <= kMaxDepth;
}

bool Parser::ReduceFor(Pending op) {
    // ! binds tightest, then &&, then ||; && and || group from the left.
    auto rank = [](Pending p) { return p == Pending::Not ? 3 : p == Pending::And ? 2 : 1; };
    // Equal rank reduces too, which is what groups from the left. In a||b&&c the || has the lower
    // rank and waits, so b&&c is built first. Group needs its own test, because rank would treat
    // it like ||.
    while (!pending_.empty() && pending_.back() != Pending::Group &&
           rank(pending_.back()) >= rank(op)) {
        if (!Reduce()) {
            return false;
        }
    }
    return true;
}

// Alternates between two states: wanting an operand, it takes "!", a group's "(" or a term;
// otherwise it takes "&&", "||", ")" or the end. The tree is handed over only with B_OK.
status_t Parser::Run(std::unique_ptr<Node>* tree) {
    SkipBlanks();
    if (at_ == text_.size()) {
        return B_NO_INIT;
    }
    bool wantOperand = true;
    while (true) {
        SkipBlanks();
        if (wantOperand) {
            if (at_ == text_.size()) {
                return B_BAD_VALUE;
            }
            char c = text_[at_];
            if (c == '!') {
                pending_.push_back(Pending::Not);
                ++at_;
                continue;
            }
            if (c != '(') {
                return B_BAD_VALUE;
            }
            // The first byte after the "(" and its blanks decides: "(" or "!" means a group,
            // anything else a term. For a group at_ moves onto that byte for the next round; for a
            // term it stays on the "(", which ReadTerm skips itself.
            size_t after = at_ + 1;
            while (after < text_.size() && IsBlank(text_[after])) {
                ++after;
            }
            if (after < text_.size() && (text_[after] == '(' || text_[after] == '!')) {
                pending_.push_back(Pending::Group);
                at_ = after;
                continue;
            }
            Operand operand;
            operand.node = std::make_unique<Node>();
            if (!ReadTerm(&operand.node->term)) {
                return B_BAD_VALUE;
            }
            operands_.push_back(std::move(operand));
            wantOperand = false;
            continue;
        }
        if (at_ == text_.size()) {
            break;
        }
        if (Next("&&") || Next("||")) {
            Pending op = text_[at_] == '&' ? Pending::And : Pending::Or;
            if (!ReduceFor(op)) {
                return B_BAD_VALUE;
            }
            pending_.push_back(op);
            at_ += 2;
            wantOperand = true;
            continue;
        }
        if (text_[at_] != ')') {
            return B_BAD_VALUE;
        }
        // Or ranks lowest, so this reduces everything back to the nearest open group. The closed
        // group is now an operand, so wantOperand stays false.
        ++at_;
        if (!ReduceFor(Pending::Or)) {
            return B_BAD_VALUE;
        }
        if (pending_.empty()) {
            return B_BAD_VALUE;  // a ")" without its "("
        }
        pending_.pop_back();  // the group's "("
    }
    if (!ReduceFor(Pending::Or) || !pending_.empty() || operands_.size() != 1) {
        return B_BAD_VALUE;  // a "(" without its ")"
    }
    *tree = std::move(operands_.back().node);
    return B_OK;
}

}  // namespace

// Shares its test with ReadValue, so it holds for just the texts that ReadValue takes whole
// without quotes.
bool IsBareValue(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), EndsBareValue);
}

status_t Parse(std::string_view text, std::unique_ptr<Node>* tree) {
    if (tree == nullptr) {
        return B_BAD_VALUE;
    }
    tree->reset();
    const status_t status = Parser(text).Run(tree);
    // A pattern that is not ASCII was folded as its term was made; without ICU it has no
    // folded form, and matching it as written only would miss what the user asked for.
    if (status == B_OK && !IsAscii(text) && IcuStatus() != B_OK) {
        // The text did parse, but the tree is dropped so that a caller finds one only with B_OK.
        tree->reset();
        return B_MISSING_LIBRARY;
    }
    return status;
}

}  // namespace predicate
