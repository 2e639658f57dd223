// Status reports: the lines that name a status code after a failed platform call.
#pragma once

#include <cstddef>

#include "platform/support/SupportDefs.h"

namespace diag {

// Prints, on standard output: the label as it stands (never used as a format), the name line
// of the status when it is one of the fourteen named codes ("B_NO_INIT \n"), and always
// "(<descriptive text>.)\n". Each piece is one call of the formatted output. With the trace
// lines quiet (diag::trace::SetQuiet), a success prints nothing and a failure goes to standard
// error.
void ErrorCheck(const char* label, status_t status);

// The report of a write that put in `written` bytes of `wanted` (0 < written < wanted) and
// stopped for `reason`: the label as it stands, then "(wrote N of M bytes: <reason's
// descriptive text>.)\n". A byte count is no status: its report says what the count means.
void ShortWrite(const char* label, size_t written, size_t wanted, status_t reason);

// The name line of a status ("B_OK \n"), or null for a value that has none.
const char* StatusNameLine(status_t status);

}  // namespace diag
