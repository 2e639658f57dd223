// The trace lines, byte for byte.
#include "diag/Trace.h"

#include "diag/StatusReport.h"
#include "platform/support/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/CapturedOutput.h"

namespace {

namespace trace = diag::trace;

TEST(Trace, PrintsEachLineExactly) {
    const struct {
        // A call wrapped up for later, so that nothing is printed while the table is built, before
        // a capture is in place. The rows with %d and %s show that the text passed in is not used
        // as a format. For RememberFlag, the first flag chooses between "Found" and "Did not
        // find", the second between TRUE and FALSE.
        std::function<void()> print;
        const char* line;
    } cases[] = {
        {[] { trace::MakePredicate(); }, "MakePredicate()\n"},
        {[] { trace::Append(); }, "Append()\n"},
        {[] { trace::UnCase(); }, "UnCase()\n"},
        {[] { trace::NewString("[bB]%d"); }, "New string: '[bB]%d'\n"},
        {[] { trace::Predicate("(a='%s')"); }, "Predicate:\n(a='%s')\n"},
        {[] { trace::Predicate(""); }, "Predicate:\n\n"},
        {[] { trace::GetPlayer(); }, "GetPlayer()\n"},
        {[] { trace::Query(); }, "Query()\n"},
        {[] { trace::GotPredicate("(name='x')"); }, "Got predicate: (name='x')\n"},
        {[] { trace::Label("is not"); }, "Label: is not\n"},
        {[] { trace::Artist("contains"); }, "Artist: contains\n"},
        {[] { trace::RememberFlag("RememberText", true, false); }, "Found RememberText: FALSE\n"},
        {[] { trace::RememberFlag("RememberPopup", false, true); },
         "Did not find RememberPopup: TRUE\n"},
        {[] { trace::OperatorCode("year1", 3); }, "year1: 3\n"},
        {[] { trace::OperatorCode("name", -1); }, "name: -1\n"},
        {[] { trace::ExistAllIndexIn(); }, "ExistAllIndex2() in\n"},
        {[] { trace::Volume("Music"); }, "Volume: Music\n"},
        {[] { trace::NoIndex("Audio:Artist"); }, "no Audio:Artist index\n"},
        {[] { trace::ExistAllIndexOut(); }, "ExistAllIndex2() out\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so a line is compared alone and stray output from one call
        // cannot hide in the next.
        test_support::CapturedOutput capturedOut(1);
        c.print();
        EXPECT_EQ(capturedOut.Release(), c.line);
    }
}

// Quiet (the desktop entry's --quiet): no trace line on either stream, a success reported
// nowhere, and a failure still said, on standard error.
TEST(Trace, QuietWritesOnlyFailuresToStandardError) {
    // Quiet stays on until it is switched off, beyond the calls made here. It is reset below
    // before the results are checked, or later tests in the same process would find their trace
    // lines missing.
    trace::SetQuiet(true);
    test_support::CapturedOutput capturedOut(1);
    // The streams are captured apart, because the test has to show which one the failure goes to,
    // not just that it is printed.
    test_support::CapturedOutput capturedErr(2);
    trace::MakePredicate();
    trace::GotPredicate("(name='x')");
    trace::RememberFlag("RememberText", true, false);
    trace::OperatorCode("name", 2);
    // Under quiet a success is dropped, label included; the last check looks for its "launch" on
    // standard error.
    diag::ErrorCheck("launch SoundPlay: ", B_OK);
    diag::ErrorCheck("Fetch: ", B_NO_INIT);
    const std::string out = capturedOut.Release();
    const std::string err = capturedErr.Release();
    trace::SetQuiet(false);
    EXPECT_EQ(out, "");
    // rfind with position 0 can match only at the start, so this is a prefix test: the failure
    // must be the first thing on standard error. The text after the parenthesis is left open.
    EXPECT_EQ(err.rfind("Fetch: B_NO_INIT \n(", 0), 0u) << err;
    EXPECT_EQ(err.find("launch"), std::string::npos) << err;
}

}  // namespace
