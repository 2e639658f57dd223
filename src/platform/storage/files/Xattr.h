// Attributes kept as user extended attributes: the value as "user.<name>", byte for byte (so a
// string reads as its text to getfattr), and a type other than B_STRING_TYPE as the four bytes
// of its code, big-endian, in "user.veskal.type.<name>". An attribute without that companion
// is a string, as any text that another tool set is.
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace xattr {

// One handle to a node: an open descriptor, or (for a symbolic link or a file that cannot be
// opened for reading) the path itself, not followed.
struct Target {
    int fd = -1;
    const std::string* path = nullptr;
};

// The xattr names of an attribute; B_NAME_TOO_LONG when they exceed the kernel's limit.
status_t ValueName(const std::string& name, std::string* xattrName);
status_t TypeName(const std::string& name, std::string* xattrName);

ssize_t Get(const Target& target, const std::string& xattrName, void* buffer, size_t size);
int Set(const Target& target, const std::string& xattrName, const void* value, size_t size);
int Remove(const Target& target, const std::string& xattrName);
ssize_t List(const Target& target, char* buffer, size_t size);

// typeRecordMayExist false: the caller knows the attribute has no type record, so a string
// written over it needs no removal of one.
status_t Write(const Target& target, const std::string& name, type_code type, const void* value,
               size_t size, bool typeRecordMayExist = true);
status_t Read(const Target& target, const std::string& name, std::string* value);
status_t TypeOf(const Target& target, const std::string& name, type_code* type);
status_t Erase(const Target& target, const std::string& name);
// The attribute names; typed (may be null) gets those of them that have a type record.
status_t Names(const Target& target, std::vector<std::string>* names,
               std::vector<std::string>* typed = nullptr);

// The status of a failed setxattr, telling a value too large for the file system from a
// full one.
status_t SetFailure(int error, const Target& target, size_t size);

}  // namespace xattr
