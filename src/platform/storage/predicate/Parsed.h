// A predicate parsed once for a whole search: the status of its parse (as Parse gives it) and,
// when it parsed, the tree. A text longer than kMaxLength is not parsed at all. Copies share the
// tree, which nothing changes after parsing, so the queries of every volume of the search, on any
// thread, read the one tree.
#pragma once

#include <memory>
#include <string_view>

#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"

namespace predicate {

class Parsed {
public:
    // No predicate: B_NO_INIT, as an empty one.
    Parsed() = default;
    explicit Parsed(std::string_view text);

    // B_OK; B_NO_INIT for an empty predicate; B_BAD_VALUE for a malformed or too long one.
    status_t Status() const { return status_; }
    // Longer than kMaxLength: refused by every search before anything else.
    bool TooLong() const { return tooLong_; }
    // The tree; null unless Status() is B_OK.
    const Node* Tree() const { return tree_.get(); }

private:
    status_t status_ = B_NO_INIT;
    bool tooLong_ = false;
    std::shared_ptr<const Node> tree_;
};

}  // namespace predicate
