/*
 * Parses the text once and keeps the tree only on success, so that tree_ stays null with any other
 * status.
 */
#include "platform/storage/predicate/Parsed.h"

#include "platform/support/Errors.h"

namespace predicate {

Parsed::Parsed(std::string_view text) {
    if (text.size() > kMaxLength) {
        tooLong_ = true;
        status_ = B_BAD_VALUE;
        return;
    }
    std::unique_ptr<Node> tree;
    status_ = Parse(text, &tree);
    if (status_ == B_OK) {
        tree_ = std::move(tree);
    }
}

}  // namespace predicate
