// BDirectory: a directory, to test for and create entries in.
#pragma once

#include "platform/storage/files/Node.h"

class BFile;

// Node kinds for Contains.
inline constexpr int32 B_FILE_NODE = 0x01;
inline constexpr int32 B_SYMLINK_NODE = 0x02;
inline constexpr int32 B_DIRECTORY_NODE = 0x04;
inline constexpr int32 B_ANY_NODE = 0x07;

class BDirectory : public BNode {
public:
    BDirectory() = default;
    explicit BDirectory(const char* path);

    status_t SetTo(const char* path);

    // Whether an entry of that name and of one of the node kinds exists (links not
    // followed); false when the directory is not usable.
    bool Contains(const char* name, int32 nodeFlags = B_ANY_NODE) const;

    // Creates the file (relative names are relative to this directory) and opens it for
    // writing. With failIfExists false an existing file is opened and emptied, and a
    // symbolic link at the name is replaced by the new file (never followed). Anything but
    // a regular file at the name is left as it is: B_IS_A_DIRECTORY, B_NOT_A_REGULAR_FILE.
    status_t CreateFile(const char* path, BFile* file, bool failIfExists = false);
};
