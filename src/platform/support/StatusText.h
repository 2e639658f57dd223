// Descriptive texts of status codes, and the mapping of errno values onto them.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

// A descriptive text for any status value: the known codes have their own, an errno-based
// code (StatusFromErrno) has the system's text for that errno, anything else a generic one.
// Never returns null.
std::string StatusText(status_t status);

// The status code for an errno value: the platform's own code where one fits (ENOENT is
// B_ENTRY_NOT_FOUND, EACCES B_PERMISSION_DENIED, ...), else B_POSIX_ERROR_BASE + errno.
// The one mapping of the program and its tools: every part that turns an errno into a
// status goes through it (a caller may first give an errno a meaning of its own where the
// call says more, as a socket's EAGAIN meaning a timeout). EPERM is B_NOT_ALLOWED, not
// B_PERMISSION_DENIED: no permission bit would allow the operation (a sticky directory, an
// immutable file, a file that takes no attributes), and the user's fix is a different one.
status_t StatusFromErrno(int error);
