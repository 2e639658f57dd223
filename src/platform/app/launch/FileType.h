// The MIME type of a file: "inode/directory" for a folder; else its "BEOS:TYPE" attribute
// (user.BEOS:TYPE), then the freedesktop user.mime_type attribute, then the type its name has
// in the shared MIME database's globs.
#pragma once

#include <string>

namespace launch {

// "" when none of them gives a type.
std::string TypeOfFile(const std::string& path);

// The type the globs of the shared MIME database give a file name ("" when none matches):
// the heaviest match, then the longest pattern.
std::string TypeOfName(const std::string& name);

}  // namespace launch
