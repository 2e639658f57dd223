// Status reports: the lines that name a status code after a failed platform call.
#pragma once

#include "platform/support/SupportDefs.h"

namespace diag {

// Prints, on standard output: the label as it stands (never used as a format), the name line
// of the status when it is one of the fourteen named codes ("B_NO_INIT \n"), and always
// "(<descriptive text>.)\n". Each piece is one call of the formatted output. With the trace
// lines quiet (diag::trace::SetQuiet), a success prints nothing and a failure goes to standard
// error.
void ErrorCheck(const char* label, status_t status);

// The name line of a status ("B_OK \n"), or null for a value that has none.
const char* StatusNameLine(status_t status);

}  // namespace diag
