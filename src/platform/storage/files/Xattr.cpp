/*
 * Keeps typed attributes in Linux extended attributes: the value under one name and, unless the
 * type is a string, its type code in a second attribute beside it. An attribute without such a
 * type record therefore reads as a string. Write and Erase handle the value before the record, and
 * Names sorts a node's raw list back into attribute names and the names that have records. The
 * system calls go to the target's descriptor when it has one, otherwise to its path without
 * following a final link.
 */
#include "platform/storage/files/Xattr.h"

#include <linux/limits.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace xattr {

namespace {

// An attribute "size" has its value in "user.size" and its type in "user.veskal.type.size". The
// list prefix is the type prefix without "user.", because Names strips that part before comparing;
// the three must be changed together.
constexpr char kValuePrefix[] = "user.";
constexpr char kTypePrefix[] = "user.veskal.type.";
constexpr char kTypeListPrefix[] = "veskal.type.";

status_t Named(const char* prefix, const std::string& name, std::string* xattrName) {
    // The system calls take a C string, so a name with a null inside would be cut there and reach
    // a different attribute.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return B_BAD_VALUE;
    }
    *xattrName = prefix + name;
    // The limit of 255 bytes includes the prefix. That leaves 250 for a value name but 238 for a
    // type name, and since Write and Erase demand both, 238 is the limit there even for strings.
    if (xattrName->size() > XATTR_NAME_MAX) {
        return B_NAME_TOO_LONG;
    }
    return B_OK;
}

}  // namespace

status_t ValueName(const std::string& name, std::string* xattrName) {
    return Named(kValuePrefix, name, xattrName);
}

status_t TypeName(const std::string& name, std::string* xattrName) {
    return Named(kTypePrefix, name, xattrName);
}

ssize_t Get(const Target& target, const std::string& xattrName, void* buffer, size_t size) {
    // The path branch is needed for O_PATH descriptors, on which the f-calls fail with EBADF;
    // BNode passes -1 for those. A size of 0 asks only for the value's length.
    return target.fd >= 0 ? fgetxattr(target.fd, xattrName.c_str(), buffer, size)
                          : lgetxattr(target.path->c_str(), xattrName.c_str(), buffer, size);
}

int Set(const Target& target, const std::string& xattrName, const void* value, size_t size) {
    return target.fd >= 0 ? fsetxattr(target.fd, xattrName.c_str(), value, size, 0)
                          : lsetxattr(target.path->c_str(), xattrName.c_str(), value, size, 0);
}

int Remove(const Target& target, const std::string& xattrName) {
    return target.fd >= 0 ? fremovexattr(target.fd, xattrName.c_str())
                          : lremovexattr(target.path->c_str(), xattrName.c_str());
}

ssize_t List(const Target& target, char* buffer, size_t size) {
    return target.fd >= 0 ? flistxattr(target.fd, buffer, size)
                          : llistxattr(target.path->c_str(), buffer, size);
}

// The error comes in as an argument because the statvfs calls below may overwrite errno.
status_t SetFailure(int error, const Target& target, size_t size) {
    if (error == E2BIG || error == ERANGE) {
        return B_ATTR_TOO_LARGE;
    }
    if (error == ENOSPC) {
        // ext4 and others answer ENOSPC both when the disk is full and when a value does not
        // fit the space an inode's attributes may take: free blocks tell which. (The blocks
        // kept back for root and for the file system itself do not count.)
        struct statvfs info {};
        const bool statted = target.fd >= 0 ? fstatvfs(target.fd, &info) == 0
                                            : statvfs(target.path->c_str(), &info) == 0;
        // Four blocks of slack are asked for beyond the value. With 4096-byte blocks and a value
        // of 1000 bytes the bound is 17384: five available blocks (20480) give B_ATTR_TOO_LARGE,
        // four (16384) give B_DEVICE_FULL. When the query itself fails, the disk is taken to be
        // full.
        if (statted && uint64_t(info.f_bavail) * info.f_bsize > uint64_t(size) + 4 * info.f_bsize) {
            return B_ATTR_TOO_LARGE;
        }
        return B_DEVICE_FULL;
    }
    if (error == EOPNOTSUPP) {
        return B_UNSUPPORTED;
    }
    return StatusFromErrno(error);
}

namespace {

// The value and its type record are written and erased together, so both names must be valid
// before either is touched.
status_t BothNames(const std::string& name, std::string* valueName, std::string* typeName) {
    const status_t status = ValueName(name, valueName);
    return status == B_OK ? TypeName(name, typeName) : status;
}

}  // namespace

status_t Write(const Target& target, const std::string& name, type_code type, const void* value,
               size_t size, bool typeRecordMayExist) {
    std::string valueName;
    std::string typeName;
    const status_t status = BothNames(name, &valueName, &typeName);
    if (status != B_OK) {
        return status;
    }
    if (size > XATTR_SIZE_MAX) {
        return B_ATTR_TOO_LARGE;
    }
    if (Set(target, valueName, value, size) != 0) {
        return SetFailure(errno, target, size);
    }
    if (type == B_STRING_TYPE) {
        // A record left from an earlier typed value would give the new string the wrong type. A
        // caller that passes false saves this call and must be sure that no record exists; ENODATA
        // just means there was none.
        if (typeRecordMayExist && Remove(target, typeName) != 0 && errno != ENODATA) {
            return StatusFromErrno(errno);
        }
        return B_OK;
    }
    // The highest byte goes first whatever the machine's byte order, as TypeOf expects: 0x01020304
    // is stored as 01 02 03 04.
    const unsigned char code[4] = {uint8(type >> 24), uint8(type >> 16), uint8(type >> 8),
                                   uint8(type)};
    if (Set(target, typeName, code, sizeof code) != 0) {
        // Saved first, since the Remove below can change errno. That Remove also means that a
        // failure here leaves the attribute absent, with any older value gone too.
        const int error = errno;
        // Never leave a value that would read back with the wrong type.
        Remove(target, valueName);
        return SetFailure(error, target, sizeof code);
    }
    return B_OK;
}

status_t Read(const Target& target, const std::string& name, std::string* value) {
    std::string valueName;
    const status_t status = ValueName(name, &valueName);
    if (status != B_OK) {
        return status;
    }
    // The size and the bytes come from two calls, and another writer may enlarge the value between
    // them. Eight rounds bound the retries; after that the caller gets B_BUSY.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = Get(target, valueName, nullptr, 0);
        if (size < 0) {
            return errno == ENODATA ? B_ENTRY_NOT_FOUND : StatusFromErrno(errno);
        }
        value->resize(size_t(size));
        const ssize_t got = Get(target, valueName, value->data(), value->size());
        if (got >= 0) {
            value->resize(size_t(got));
            return B_OK;
        }
        if (errno != ERANGE) {  // ERANGE: it grew in between; ask again
            return errno == ENODATA ? B_ENTRY_NOT_FOUND : StatusFromErrno(errno);
        }
    }
    return B_BUSY;
}

// Looks only at the type record, so an absent attribute also yields B_OK and B_STRING_TYPE. A
// caller that must tell the two apart checks the value first, as BNode::GetAttrInfo does.
status_t TypeOf(const Target& target, const std::string& name, type_code* type) {
    std::string typeName;
    const status_t status = TypeName(name, &typeName);
    if (status != B_OK) {
        return status;
    }
    unsigned char code[4];
    const ssize_t got = Get(target, typeName, code, sizeof code);
    if (got == 4) {
        *type = (type_code(code[0]) << 24) | (type_code(code[1]) << 16) |
                (type_code(code[2]) << 8) | type_code(code[3]);
        return B_OK;
    }
    // ENODATA is the normal case of a string and falls through to it, as does a record shorter
    // than four bytes. A longer one fails with ERANGE and is returned as an error.
    if (got < 0 && errno != ENODATA) {
        return StatusFromErrno(errno);
    }
    *type = B_STRING_TYPE;
    return B_OK;
}

status_t Erase(const Target& target, const std::string& name) {
    std::string valueName;
    std::string typeName;
    const status_t status = BothNames(name, &valueName, &typeName);
    if (status != B_OK) {
        return status;
    }
    // The value decides whether the attribute exists: when it is absent, the record is not
    // touched.
    if (Remove(target, valueName) != 0) {
        return errno == ENODATA ? B_ENTRY_NOT_FOUND : StatusFromErrno(errno);
    }
    // The result is not looked at, since a string attribute has no record to remove.
    Remove(target, typeName);
    return B_OK;
}

status_t Names(const Target& target, std::vector<std::string>* names,
               std::vector<std::string>* typed) {
    names->clear();
    if (typed != nullptr) {
        typed->clear();
    }
    // Most nodes have a few short names: one call into a buffer that mostly suffices, and the
    // size asked first only when it does not.
    std::string buffer(1024, '\0');
    ssize_t got = List(target, buffer.data(), buffer.size());
    // The list can grow between asking its size and fetching it, so ERANGE leads to another round,
    // at most eight; any other error ends the loop at once.
    for (int attempt = 0; got < 0; ++attempt) {
        if (errno != ERANGE || attempt == 8) {
            return errno == EOPNOTSUPP ? B_UNSUPPORTED : StatusFromErrno(errno);
        }
        const ssize_t size = List(target, nullptr, 0);
        if (size < 0) {
            return errno == EOPNOTSUPP ? B_UNSUPPORTED : StatusFromErrno(errno);
        }
        buffer.resize(size_t(size));
        got = List(target, buffer.data(), buffer.size());
    }
    buffer.resize(size_t(got));
    // sizeof counts the terminating null, hence the - 1: the lengths are 5 and 12.
    const size_t prefix = sizeof kValuePrefix - 1;
    const size_t typePrefix = sizeof kTypeListPrefix - 1;
    // The kernel returns the names one after another, each ended by a null.
    for (size_t start = 0; start < buffer.size();) {
        const size_t end = buffer.find('\0', start);
        const std::string_view entry(buffer.data() + start,
                                     (end == std::string::npos ? buffer.size() : end) - start);
        start = end == std::string::npos ? buffer.size() : end + 1;
        // Skips the other namespaces, such as "security.", and a bare "user." with no name behind
        // it.
        if (entry.size() <= prefix || entry.compare(0, prefix, kValuePrefix) != 0) {
            continue;
        }
        const std::string_view name = entry.substr(prefix);
        // "user.veskal.type.size" arrives here as "veskal.type.size" and puts "size" into typed;
        // it is kept out of names, where "size" comes from "user.size".
        if (name.compare(0, typePrefix, kTypeListPrefix) == 0) {
            if (typed != nullptr && name.size() > typePrefix) {
                typed->emplace_back(name.substr(typePrefix));
            }
            continue;
        }
        names->emplace_back(name);
    }
    return B_OK;
}

}  // namespace xattr
