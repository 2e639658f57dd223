/*
 * Writes a status code out as text: the caller's label, a fixed name line if the table knows the
 * code, then the descriptive text in parentheses. ErrorCheck finds the name through StatusNameLine
 * and takes its stream from the trace module's quiet flag, so one switch governs both trace lines
 * and reports of success.
 */
#include "diag/StatusReport.h"

#include <cstdio>
#include <string>

#include "diag/Trace.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace diag {

namespace {

struct NamedStatus {
    status_t code;
    const char* line;
};

// Tested in this order; the values differ, so at most one matches.
constexpr NamedStatus kNamed[] = {
    {B_OK, "B_OK \n"},
    {B_ERROR, "B_ERROR \n"},
    {B_ENTRY_NOT_FOUND, "B_ENTRY_NOT_FOUND \n"},
    {B_FILE_ERROR, "B_FILE_ERROR \n"},
    {B_NOT_ALLOWED, "B_NOT_ALLOWED \n"},
    {B_DEVICE_FULL, "B_DEVICE_FULL \n"},
    {B_NO_MEMORY, "B_NO_MEMORY \n"},
    {B_BAD_VALUE, "B_BAD_VALUE \n"},
    {B_BUSY, "B_BUSY \n"},
    {B_NO_INIT, "B_NO_INIT \n"},
    {B_PERMISSION_DENIED, "B_PERMISSION_DENIED \n"},
    {B_FILE_EXISTS, "B_FILE_EXISTS \n"},
    {B_NAME_NOT_FOUND, "B_NAME_NOT_FOUND \n"},
    {B_BAD_TYPE, "B_BAD_TYPE \n"},
};

}  // namespace

const char* StatusNameLine(status_t status) {
    for (const NamedStatus& named : kNamed) {
        if (named.code == status) {
            return named.line;
        }
    }
    // Codes outside the table are expected here, so a caller must test for null before printing.
    return nullptr;
}

void ErrorCheck(const char* label, status_t status) {
    // Quiet, only a failure is worth a line, and it goes where a desktop keeps errors.
    FILE* out = stdout;
    if (trace::Quiet()) {
        if (status == B_OK) {
            return;
        }
        out = stderr;
    }
    std::fputs(label != nullptr ? label : "", out);
    if (const char* line = StatusNameLine(status)) {
        std::fputs(line, out);
    }
    // Written for unnamed codes too: B_BAD_INDEX has no table row, so its report is the label
    // followed by this line alone.
    std::fprintf(out, "(%s.)\n", StatusText(status).c_str());
    std::fflush(out);
}

void ShortWrite(const char* label, size_t written, size_t wanted, status_t reason) {
    std::fputs(label != nullptr ? label : "", stdout);
    std::printf("(wrote %zu of %zu bytes: %s.)\n", written, wanted, StatusText(reason).c_str());
    std::fflush(stdout);
}

}  // namespace diag
