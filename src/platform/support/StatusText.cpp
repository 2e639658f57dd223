/*
 * Turns errno values into status codes and status codes into text, through two constant tables
 * scanned from the top. The two directions meet in the range above B_POSIX_ERROR_BASE: an errno
 * without an entry in the mapping table is kept there as an offset, and the text lookup subtracts
 * the base again to ask the system for its text. A code in that range needs no table entry, while
 * a named code outside it does, or it gets only a generic text with its number.
 */
#include "platform/support/StatusText.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/support/Errors.h"

namespace {

// Texts need not be unique: B_NOT_SUPPORTED and B_UNSUPPORTED read the same, so a text cannot be
// turned back into its code.
struct Known {
    status_t code;
    const char* text;
};

// B_NO_ERROR needs no entry, as it equals B_OK. The scan stops at the first match, so a second
// entry for a value would have no effect.
constexpr Known kKnown[] = {
    {B_OK, "No error"},
    {B_ERROR, "General system error"},
    {B_NO_MEMORY, "Out of memory"},
    {B_IO_ERROR, "General input/output error"},
    {B_PERMISSION_DENIED, "Permission denied"},
    {B_BAD_INDEX, "Index not in range for the data set"},
    {B_BAD_TYPE, "Bad argument type passed to function"},
    {B_BAD_VALUE, "Bad value passed to function"},
    {B_MISMATCHED_VALUES, "Mismatched values passed to function"},
    {B_NAME_NOT_FOUND, "Name not found"},
    {B_NAME_IN_USE, "Name in use"},
    {B_TIMED_OUT, "Operation timed out"},
    {B_INTERRUPTED, "Interrupted system call"},
    {B_WOULD_BLOCK, "Operation would block"},
    {B_CANCELED, "Operation canceled"},
    {B_NO_INIT, "Initialization failed"},
    {B_BUSY, "Device/File/Resource busy"},
    {B_NOT_ALLOWED, "Operation not allowed"},
    {B_BAD_DATA, "Bad data"},
    {B_NOT_SUPPORTED, "Operation not supported"},
    {B_MISSING_LIBRARY, "Missing library"},
    {B_BAD_REPLY, "Bad reply"},
    {B_DUPLICATE_REPLY, "Duplicate reply"},
    {B_MESSAGE_TO_SELF, "Message sent to self"},
    {B_BAD_HANDLER, "Bad handler"},
    {B_ALREADY_RUNNING, "Application already running"},
    {B_LAUNCH_FAILED, "Launch failed"},
    {B_AMBIGUOUS_APP_LAUNCH, "Ambiguous application launch"},
    {B_UNKNOWN_MIME_TYPE, "Unknown MIME type"},
    {B_BAD_SCRIPT_SYNTAX, "Bad script syntax"},
    {B_LAUNCH_FAILED_NO_RESOLVE_LINK, "Could not resolve a link"},
    {B_LAUNCH_FAILED_EXECUTABLE, "The application's program could not be found or started"},
    {B_LAUNCH_FAILED_APP_NOT_FOUND, "Application could not be found"},
    {B_LAUNCH_FAILED_APP_IN_TRASH, "The application is in the trash"},
    {B_LAUNCH_FAILED_NO_PREFERRED_APP, "There is no preferred application for this type of file"},
    {B_LAUNCH_FAILED_FILES_APP_NOT_FOUND,
     "This file has a preferred app, but it could not be found"},
    {B_BAD_MIME_SNIFFER_RULE, "Bad sniffer rule"},
    {B_NOT_A_MESSAGE, "Data is not a message"},
    {B_SHUTDOWN_CANCELLED, "System shutdown cancelled"},
    {B_SHUTTING_DOWN, "System shutting down"},
    {B_LAUNCH_FAILED_NO_DESKTOP_ENTRY, "The application's desktop entry is missing or unreadable"},
    {B_LAUNCH_FAILED_BAD_EXEC, "The application's desktop entry has a malformed Exec line"},
    {B_FILE_ERROR, "Bad file descriptor"},
    {B_FILE_NOT_FOUND, "File not found"},
    {B_FILE_EXISTS, "File or directory already exists"},
    {B_ENTRY_NOT_FOUND, "No such file or directory"},
    {B_NAME_TOO_LONG, "File or directory name too long"},
    {B_NOT_A_DIRECTORY, "Not a directory"},
    {B_DIRECTORY_NOT_EMPTY, "Directory not empty"},
    {B_DEVICE_FULL, "No space left on device"},
    {B_READ_ONLY_DEVICE, "Read-only file system"},
    {B_IS_A_DIRECTORY, "Is a directory"},
    {B_NO_MORE_FDS, "Too many open files"},
    {B_CROSS_DEVICE_LINK, "Cross-device link"},
    {B_LINK_LIMIT, "Too many symbolic links"},
    {B_BUSTED_PIPE, "Broken pipe"},
    {B_UNSUPPORTED, "Operation not supported"},
    {B_PARTITION_TOO_SMALL, "Partition too small to contain filesystem"},
    {B_BAD_INDEX_STORE,
     "The volume's index store is damaged or of another program (`ostrell index FOLDER` "
     "builds it again)"},
    {B_ATTR_TOO_LARGE, "Attribute value too large for the file system"},
    {B_NOT_A_REGULAR_FILE, "Not a regular file"},
};

struct ErrnoMapping {
    int error;
    status_t code;
};

// Several errnos may share a code: ENOSPC and EDQUOT both become B_DEVICE_FULL, and the errno
// cannot be recovered from it. One left out, such as EAGAIN, keeps its number through the fallback
// in StatusFromErrno.
constexpr ErrnoMapping kErrno[] = {
    {ENOENT, B_ENTRY_NOT_FOUND},
    {EACCES, B_PERMISSION_DENIED},
    {EPERM, B_NOT_ALLOWED},
    {ENOSPC, B_DEVICE_FULL},
    {EDQUOT, B_DEVICE_FULL},
    {EEXIST, B_FILE_EXISTS},
    {ENOMEM, B_NO_MEMORY},
    {EINVAL, B_BAD_VALUE},
    {EBUSY, B_BUSY},
    {EIO, B_IO_ERROR},
    {EBADF, B_FILE_ERROR},
    {ENAMETOOLONG, B_NAME_TOO_LONG},
    {ENOTDIR, B_NOT_A_DIRECTORY},
    {ENOTEMPTY, B_DIRECTORY_NOT_EMPTY},
    {EROFS, B_READ_ONLY_DEVICE},
    {EISDIR, B_IS_A_DIRECTORY},
    {EMFILE, B_NO_MORE_FDS},
    {EXDEV, B_CROSS_DEVICE_LINK},
    {ELOOP, B_LINK_LIMIT},
    {EPIPE, B_BUSTED_PIPE},
    {ENOTSUP, B_UNSUPPORTED},
    {EINTR, B_INTERRUPTED},
    {ETIMEDOUT, B_TIMED_OUT},
    {E2BIG, B_ATTR_TOO_LARGE},
};

}  // namespace

std::string StatusText(status_t status) {
    for (const Known& known : kKnown) {
        if (known.code == status) {
            return known.text;
        }
    }
    // Both ends are exclusive, which leaves errnos 1 to 4095. For Linux's EAGAIN, 11, the status
    // is -2147454976 + 11 = -2147454965, and subtracting the base gives 11 back.
    if (status > B_POSIX_ERROR_BASE && status < B_POSIX_ERROR_BASE + 0x1000) {
        const int error = status - B_POSIX_ERROR_BASE;
        char buffer[128];
        // The GNU strerror_r returns its text, which may or may not be the buffer.
        return strerror_r(error, buffer, sizeof buffer);
    }
    // Errors are negative, so a positive value, such as a byte count passed as a status, is not
    // called one: 5 gives "Not an error (5)".
    if (status > 0) {
        return "Not an error (" + std::to_string(status) + ")";
    }
    return "Unknown error (" + std::to_string(status) + ")";
}

status_t StatusFromErrno(int error) {
    // Without this, 0 would reach the fallback and become B_POSIX_ERROR_BASE itself, a negative
    // value that reads as an error.
    if (error == 0) {
        return B_OK;
    }
    for (const ErrnoMapping& mapping : kErrno) {
        if (mapping.error == error) {
            return mapping.code;
        }
    }
    // Expects a positive errno: a negated one such as -2 matches no entry and lands below the
    // base, outside the range StatusText decodes.
    return B_POSIX_ERROR_BASE + error;
}
