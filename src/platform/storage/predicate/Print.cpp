// A tree written back as a predicate. Terms keep their values as written; a quoted value
// takes the quote that it does not hold unescaped, as the parser read it.
#include "platform/storage/predicate/Predicate.h"

namespace predicate {

namespace {

const char* OpText(Op op) {
    switch (op) {
        case Op::Equal:
            return "=";
        case Op::NotEqual:
            return "!=";
        case Op::Less:
            return "<";
        case Op::LessEqual:
            return "<=";
        case Op::Greater:
            return ">";
        case Op::GreaterEqual:
            return ">=";
    }
    return "=";
}

bool HoldsUnescaped(const std::string& value, char quote) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == quote) {
            return true;
        }
    }
    return false;
}

void PrintValue(const Term& term, std::string* out) {
    // A bare value that starts with "=" would run into a one-character operator.
    if (!term.quoted && IsBareValue(term.value) && term.value.front() != '=') {
        *out += term.value;
        return;
    }
    const char quote = HoldsUnescaped(term.value, '\'') ? '"' : '\'';
    const bool escape = HoldsUnescaped(term.value, quote);  // only in a term built by hand
    *out += quote;
    for (size_t i = 0; i < term.value.size(); ++i) {
        char c = term.value[i];
        if (c == '\\') {
            *out += '\\';
            // A backslash at the very end stands for itself.
            *out += i + 1 < term.value.size() ? term.value[++i] : '\\';
            continue;
        }
        if (escape && c == quote) {
            *out += '\\';
        }
        *out += c;
    }
    *out += quote;
}

void PrintNode(const Node& tree, std::string* out) {
    switch (tree.kind) {
        case Node::Kind::Term:
            *out += '(';
            *out += tree.term.attribute;
            *out += OpText(tree.term.op);
            PrintValue(tree.term, out);
            *out += ')';
            return;
        case Node::Kind::Not: {
            *out += '!';
            const Node& child = *tree.children.front();
            const bool group = child.kind == Node::Kind::And || child.kind == Node::Kind::Or;
            if (group) {
                *out += '(';
            }
            PrintNode(child, out);
            if (group) {
                *out += ')';
            }
            return;
        }
        case Node::Kind::And:
        case Node::Kind::Or: {
            const char* join = tree.kind == Node::Kind::And ? "&&" : "||";
            bool first = true;
            for (const auto& child : tree.children) {
                if (!first) {
                    *out += join;
                }
                first = false;
                // Only an Or inside an And needs its parentheses; an And inside an Or, and
                // a chain of the same kind (which the parser flattens), do not.
                const bool group = tree.kind == Node::Kind::And && child->kind == Node::Kind::Or;
                if (group) {
                    *out += '(';
                }
                PrintNode(*child, out);
                if (group) {
                    *out += ')';
                }
            }
            return;
        }
    }
}

}  // namespace

std::string Print(const Node& tree) {
    std::string out;
    PrintNode(tree, &out);
    return out;
}

}  // namespace predicate
