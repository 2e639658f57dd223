// The saved query file that veskal-query opens: the predicate in its "_trk/qrystr"
// attribute, and the state of its results window in "_trk/viewstate_le".
#pragma once

#include <string>

#include "delivery/QueryFileFormat.h"
#include "platform/support/SupportDefs.h"

namespace veskal_query {

// The attribute names, as the program writes them.
inline constexpr const char* kQueryAttribute = delivery::kQueryAttribute;
inline constexpr const char* kViewStateAttribute = delivery::kViewStateAttribute;

// The predicate of the query file (without its terminating NUL): its attribute, or for a copy
// without it the predicate in its data. On failure a status and the reason in words: the file
// cannot be opened, or holds no query.
status_t ReadQueryFile(const std::string& path, std::string* predicate, std::string* reason);

// The window's state, kept as a flattened message: its geometry and its table's header
// (column widths, order and sorting), each as the window saved them.
struct ViewState {
    std::string geometry;
    std::string header;
    bool operator==(const ViewState&) const = default;
};

// B_OK with the state, or a status when the file has none (or one that does not read).
status_t ReadViewState(const std::string& path, ViewState* state);
status_t WriteViewState(const std::string& path, const ViewState& state);

}  // namespace veskal_query
