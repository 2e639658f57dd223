// Path helpers of the storage layer.
#pragma once

#include <string>
#include <string_view>

#include "platform/support/SupportDefs.h"

namespace paths {

// The absolute path of an entry with its directory resolved (symbolic links, "." and ".."),
// the leaf kept as it is, so that a link names itself. The path goes through TranslatePath
// first. B_OK, or the status of resolving the directory.
status_t ResolveEntry(const char* path, std::string* resolved);

// The absolute path under which the kernel opened the descriptor (its /proc/self/fd link);
// false when that is not known (no /proc, a file deleted since, a path too long).
bool PathOfDescriptor(int fd, std::string* path);

// The target of the symbolic link at the path, as written in the link. B_OK, or the status
// of reading it (B_BAD_VALUE when the path names no symbolic link).
status_t ReadLink(const std::string& path, std::string* target);

// The directory part and the leaf of an absolute path ("/a/b" -> "/a", "b"; "/a" -> "/", "a").
void Split(const std::string& path, std::string* directory, std::string* leaf);

// "/a/./b//c/../d/" -> "/a/b/d", lexically, with the current directory before a relative
// path. Never touches the file system.
std::string Normalize(std::string_view path);

// Whether the absolute, normalized path is `top` or lies below it ("/" holds every path).
bool InTree(std::string_view path, std::string_view top);

}  // namespace paths
