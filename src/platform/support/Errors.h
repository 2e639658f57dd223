// Status codes of the platform layer. The named codes keep the values the program's stored
// files and diagnostics have always used; StatusText() gives each a descriptive text.
#pragma once

#include "platform/support/SupportDefs.h"

inline constexpr status_t B_GENERAL_ERROR_BASE = INT32_MIN;
inline constexpr status_t B_OS_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x1000;
inline constexpr status_t B_APP_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x2000;
inline constexpr status_t B_INTERFACE_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x3000;
inline constexpr status_t B_STORAGE_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x6000;
inline constexpr status_t B_POSIX_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x7000;

inline constexpr status_t B_OK = 0;
inline constexpr status_t B_NO_ERROR = 0;
inline constexpr status_t B_ERROR = -1;

// General errors.
inline constexpr status_t B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0;
inline constexpr status_t B_IO_ERROR = B_GENERAL_ERROR_BASE + 1;
inline constexpr status_t B_PERMISSION_DENIED = B_GENERAL_ERROR_BASE + 2;
inline constexpr status_t B_BAD_INDEX = B_GENERAL_ERROR_BASE + 3;
inline constexpr status_t B_BAD_TYPE = B_GENERAL_ERROR_BASE + 4;
inline constexpr status_t B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5;
inline constexpr status_t B_MISMATCHED_VALUES = B_GENERAL_ERROR_BASE + 6;
inline constexpr status_t B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 7;
inline constexpr status_t B_NAME_IN_USE = B_GENERAL_ERROR_BASE + 8;
inline constexpr status_t B_TIMED_OUT = B_GENERAL_ERROR_BASE + 9;
inline constexpr status_t B_INTERRUPTED = B_GENERAL_ERROR_BASE + 10;
inline constexpr status_t B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 11;
inline constexpr status_t B_CANCELED = B_GENERAL_ERROR_BASE + 12;
inline constexpr status_t B_NO_INIT = B_GENERAL_ERROR_BASE + 13;
inline constexpr status_t B_BUSY = B_GENERAL_ERROR_BASE + 14;
inline constexpr status_t B_NOT_ALLOWED = B_GENERAL_ERROR_BASE + 15;
inline constexpr status_t B_BAD_DATA = B_GENERAL_ERROR_BASE + 16;
inline constexpr status_t B_NOT_SUPPORTED = B_GENERAL_ERROR_BASE + 0x1009;
// Of this program's platform layer: a shared library loaded when first needed is missing or
// lacks a function.
inline constexpr status_t B_MISSING_LIBRARY = B_GENERAL_ERROR_BASE + 0x40;

// Application kit errors.
inline constexpr status_t B_BAD_REPLY = B_APP_ERROR_BASE + 0;
inline constexpr status_t B_DUPLICATE_REPLY = B_APP_ERROR_BASE + 1;
inline constexpr status_t B_MESSAGE_TO_SELF = B_APP_ERROR_BASE + 2;
inline constexpr status_t B_BAD_HANDLER = B_APP_ERROR_BASE + 3;
inline constexpr status_t B_ALREADY_RUNNING = B_APP_ERROR_BASE + 4;
inline constexpr status_t B_LAUNCH_FAILED = B_APP_ERROR_BASE + 5;
inline constexpr status_t B_AMBIGUOUS_APP_LAUNCH = B_APP_ERROR_BASE + 6;
inline constexpr status_t B_UNKNOWN_MIME_TYPE = B_APP_ERROR_BASE + 7;
inline constexpr status_t B_BAD_SCRIPT_SYNTAX = B_APP_ERROR_BASE + 8;
inline constexpr status_t B_LAUNCH_FAILED_NO_RESOLVE_LINK = B_APP_ERROR_BASE + 9;
inline constexpr status_t B_LAUNCH_FAILED_EXECUTABLE = B_APP_ERROR_BASE + 10;
inline constexpr status_t B_LAUNCH_FAILED_APP_NOT_FOUND = B_APP_ERROR_BASE + 11;
inline constexpr status_t B_LAUNCH_FAILED_APP_IN_TRASH = B_APP_ERROR_BASE + 12;
inline constexpr status_t B_LAUNCH_FAILED_NO_PREFERRED_APP = B_APP_ERROR_BASE + 13;
inline constexpr status_t B_LAUNCH_FAILED_FILES_APP_NOT_FOUND = B_APP_ERROR_BASE + 14;
inline constexpr status_t B_BAD_MIME_SNIFFER_RULE = B_APP_ERROR_BASE + 15;
inline constexpr status_t B_NOT_A_MESSAGE = B_APP_ERROR_BASE + 16;
inline constexpr status_t B_SHUTDOWN_CANCELLED = B_APP_ERROR_BASE + 17;
inline constexpr status_t B_SHUTTING_DOWN = B_APP_ERROR_BASE + 18;
// Of this program's platform layer: a desktop entry that is missing or unreadable, and one
// whose Exec line cannot be expanded.
inline constexpr status_t B_LAUNCH_FAILED_NO_DESKTOP_ENTRY = B_APP_ERROR_BASE + 0x40;
inline constexpr status_t B_LAUNCH_FAILED_BAD_EXEC = B_APP_ERROR_BASE + 0x41;

// Storage kit errors.
inline constexpr status_t B_FILE_ERROR = B_STORAGE_ERROR_BASE + 0;
inline constexpr status_t B_FILE_NOT_FOUND = B_STORAGE_ERROR_BASE + 1;
inline constexpr status_t B_FILE_EXISTS = B_STORAGE_ERROR_BASE + 2;
inline constexpr status_t B_ENTRY_NOT_FOUND = B_STORAGE_ERROR_BASE + 3;
inline constexpr status_t B_NAME_TOO_LONG = B_STORAGE_ERROR_BASE + 4;
inline constexpr status_t B_NOT_A_DIRECTORY = B_STORAGE_ERROR_BASE + 5;
inline constexpr status_t B_DIRECTORY_NOT_EMPTY = B_STORAGE_ERROR_BASE + 6;
inline constexpr status_t B_DEVICE_FULL = B_STORAGE_ERROR_BASE + 7;
inline constexpr status_t B_READ_ONLY_DEVICE = B_STORAGE_ERROR_BASE + 8;
inline constexpr status_t B_IS_A_DIRECTORY = B_STORAGE_ERROR_BASE + 9;
inline constexpr status_t B_NO_MORE_FDS = B_STORAGE_ERROR_BASE + 10;
inline constexpr status_t B_CROSS_DEVICE_LINK = B_STORAGE_ERROR_BASE + 11;
inline constexpr status_t B_LINK_LIMIT = B_STORAGE_ERROR_BASE + 12;
inline constexpr status_t B_BUSTED_PIPE = B_STORAGE_ERROR_BASE + 13;
inline constexpr status_t B_UNSUPPORTED = B_STORAGE_ERROR_BASE + 14;
inline constexpr status_t B_PARTITION_TOO_SMALL = B_STORAGE_ERROR_BASE + 15;
// Of this program's platform layer: an index store file that is damaged or not ours.
inline constexpr status_t B_BAD_INDEX_STORE = B_STORAGE_ERROR_BASE + 0x40;
// An attribute value larger than the file system takes.
inline constexpr status_t B_ATTR_TOO_LARGE = B_STORAGE_ERROR_BASE + 0x41;
// A path that must name a regular file names something else (a device, a FIFO, a socket),
// or a symbolic link to one.
inline constexpr status_t B_NOT_A_REGULAR_FILE = B_STORAGE_ERROR_BASE + 0x48;
