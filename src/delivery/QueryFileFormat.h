// The saved query file as the program writes it and veskal-query reads it: its type, the
// attribute that holds the predicate (a string with its NUL) and the one that holds the state
// of the results window (a flattened message, the viewer's own).
//
// The data holds the predicate too: kQueryDataHeader, then the predicate and a line feed. The
// attributes are what the viewer reads; the data is for the desktop: GIO types every empty
// file by its emptiness alone (text/plain, in later versions application/x-zerosize) before
// it looks at the name, so a double-click would open an editor, and the magic rule for the
// header types a renamed copy. A copy that lost the
// attributes (a file system without extended attributes, a mail attachment) still carries its
// search there.
#pragma once

namespace delivery {

inline constexpr const char* kQueryFileType = "application/x-vnd.Be-query";
inline constexpr const char* kQueryAttribute = "_trk/qrystr";
inline constexpr const char* kViewStateAttribute = "_trk/viewstate_le";
// The data's first line, as the file-type rules installed with the program match it.
inline constexpr const char* kQueryDataHeader = "# MP3 Veskal query\n";

}  // namespace delivery
