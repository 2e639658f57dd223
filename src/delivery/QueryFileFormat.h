// The saved query file as the program writes it and veskal-query reads it: its type, the
// attribute that holds the predicate (a string with its NUL) and the one that holds the state
// of the results window (a flattened message, the viewer's own).
#pragma once

namespace delivery {

inline constexpr const char* kQueryFileType = "application/x-vnd.Be-query";
inline constexpr const char* kQueryAttribute = "_trk/qrystr";
inline constexpr const char* kViewStateAttribute = "_trk/viewstate_le";

}  // namespace delivery
