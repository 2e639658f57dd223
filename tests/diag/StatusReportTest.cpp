// Status reports compared byte for byte with what the program prints.
#include "diag/StatusReport.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "support/CapturedOutput.h"

namespace {

// Captures descriptor 1 around a single ErrorCheck call, so the result holds the label, the name
// line if there is one, and the text in parentheses.
std::string Report(const char* label, status_t status) {
    test_support::CapturedOutput capturedOut(1);
    diag::ErrorCheck(label, status);
    return capturedOut.Release();
}

struct Case {
    const char* name;
    status_t status;
    // The number is spelled out beside the constant so that a changed definition fails the test.
    // B_ENTRY_NOT_FOUND, for instance, is INT32_MIN + 24579. INT32_MIN itself is written as
    // -2147483647 - 1, because 2147483648 does not fit in an int.
    int32_t value;
    const char* line;
};

TEST(ErrorCheck, NamesEveryCodeOfTheTableWithItsValue) {
    const Case cases[] = {
        {"ok", B_OK, 0, "B_OK \n"},
        {"error", B_ERROR, -1, "B_ERROR \n"},
        {"entry", B_ENTRY_NOT_FOUND, -2147459069, "B_ENTRY_NOT_FOUND \n"},
        {"file", B_FILE_ERROR, -2147459072, "B_FILE_ERROR \n"},
        {"allowed", B_NOT_ALLOWED, -2147483633, "B_NOT_ALLOWED \n"},
        {"full", B_DEVICE_FULL, -2147459065, "B_DEVICE_FULL \n"},
        {"memory", B_NO_MEMORY, -2147483647 - 1, "B_NO_MEMORY \n"},
        {"value", B_BAD_VALUE, -2147483643, "B_BAD_VALUE \n"},
        {"busy", B_BUSY, -2147483634, "B_BUSY \n"},
        {"init", B_NO_INIT, -2147483635, "B_NO_INIT \n"},
        {"permission", B_PERMISSION_DENIED, -2147483646, "B_PERMISSION_DENIED \n"},
        {"exists", B_FILE_EXISTS, -2147459070, "B_FILE_EXISTS \n"},
        {"name", B_NAME_NOT_FOUND, -2147483641, "B_NAME_NOT_FOUND \n"},
        {"type", B_BAD_TYPE, -2147483644, "B_BAD_TYPE \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.value);
        // The text in parentheses is taken from StatusText, so this loop fixes the layout and the
        // names but not the wording. Some of the wording is spelled out in the tests below.
        EXPECT_EQ(Report("Fetch: ", c.status),
                  std::string("Fetch: ") + c.line + "(" + StatusText(c.status) + ".)\n");
    }
}

TEST(ErrorCheck, OtherValuesPrintLabelAndTextOnly) {
    // 12 is no code of the table, so the name and its line break are left out and the text follows
    // the label on the same line.
    EXPECT_EQ(Report("file.Write(path) ", 12), "file.Write(path) (" + StatusText(12) + ".)\n");
    EXPECT_EQ(Report("launch SoundPlay: ", B_LAUNCH_FAILED_APP_NOT_FOUND),
              "launch SoundPlay: (Application could not be found.)\n");
}

TEST(ErrorCheck, LabelIsTextNotAFormat) {
    // Used as a printf format, this label would make %s and %n reach for arguments that were not
    // passed. It must come out unchanged, its own line break included.
    EXPECT_EQ(Report("100%s %n %d\n", B_OK), "100%s %n %d\nB_OK \n(No error.)\n");
    // The doubled backslash puts a backslash and an n into the label, and both must be printed as
    // they are, not turned into a line break. -1 is B_ERROR.
    EXPECT_EQ(Report("file.Write('\\n') ", -1),
              "file.Write('\\n') B_ERROR \n(General system error.)\n");
}

TEST(StatusText, EveryValueHasAText) {
    // A mix of named codes, one made from an errno and plain numbers outside the table; the last
    // is -2147450881. What the text says is left open, as long as there is one.
    for (status_t status :
         {B_OK, B_BAD_INDEX_STORE, StatusFromErrno(EHOSTDOWN), 7, -99, INT32_MIN + 0x7fff}) {
        EXPECT_FALSE(StatusText(status).empty()) << status;
    }
}

TEST(StatusFromErrno, MapsToThePlatformCodes) {
    EXPECT_EQ(StatusFromErrno(ENOENT), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(StatusFromErrno(EACCES), B_PERMISSION_DENIED);
    // No permission bit would help: its own status, everywhere (the settings once said
    // B_PERMISSION_DENIED).
    EXPECT_EQ(StatusFromErrno(EPERM), B_NOT_ALLOWED);
    EXPECT_EQ(StatusFromErrno(ENOSPC), B_DEVICE_FULL);
    // An exhausted quota gives the same status as a full disk, so callers have one case to handle.
    EXPECT_EQ(StatusFromErrno(EDQUOT), B_DEVICE_FULL);
    EXPECT_EQ(StatusFromErrno(EEXIST), B_FILE_EXISTS);
    EXPECT_EQ(StatusFromErrno(ENOMEM), B_NO_MEMORY);
    EXPECT_EQ(StatusFromErrno(EINVAL), B_BAD_VALUE);
    EXPECT_EQ(StatusFromErrno(EBUSY), B_BUSY);
    // An errno without a platform code of its own is added to B_POSIX_ERROR_BASE. The number is
    // not lost that way, and StatusText can still give the system's words for it.
    const status_t other = StatusFromErrno(EHOSTDOWN);
    EXPECT_EQ(other, B_POSIX_ERROR_BASE + EHOSTDOWN);
    EXPECT_EQ(StatusText(other), "Host is down");
}

}  // namespace
