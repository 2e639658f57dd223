// Walks of a parsed tree: evaluation against a file and the list of attributes. A parsed
// tree is at most kMaxDepth deep, so these recurse.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "platform/storage/predicate/Predicate.h"

namespace predicate {

bool Evaluate(const Node& tree, const AttributeSource& file, Matching matching) {
    switch (tree.kind) {
        case Node::Kind::Term: {
            Value value;
            return file.Find(tree.term.attribute, &value) && tree.term.Matches(value, matching);
        }
        case Node::Kind::Not:
            return !tree.children.empty() && !Evaluate(*tree.children.front(), file, matching);
        case Node::Kind::And:
            return std::all_of(tree.children.begin(), tree.children.end(),
                               [&](const auto& child) { return Evaluate(*child, file, matching); });
        case Node::Kind::Or:
            return std::any_of(tree.children.begin(), tree.children.end(),
                               [&](const auto& child) { return Evaluate(*child, file, matching); });
    }
    return false;
}

namespace {

void Collect(const Node& tree, std::unordered_set<std::string_view>* seen,
             std::vector<std::string>* names) {
    if (tree.kind == Node::Kind::Term) {
        if (seen->insert(tree.term.attribute).second) {
            names->push_back(tree.term.attribute);
        }
        return;
    }
    for (const auto& child : tree.children) {
        Collect(*child, seen, names);
    }
}

}  // namespace

std::vector<std::string> Attributes(const Node& tree) {
    std::unordered_set<std::string_view> seen;  // views of the tree's own strings
    std::vector<std::string> names;
    Collect(tree, &seen, &names);
    return names;
}

}  // namespace predicate
