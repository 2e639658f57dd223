// The status line's words for a search that found nothing.
#include "delivery/StatusLine.h"

#include <gtest/gtest.h>

namespace {

using Volume = delivery::SearchReport::Volume;

// The reports are filled in by hand, so no volume is searched here. The rows fix the order of the
// parts: the year remark comes before the volumes not indexed, and the command to run comes last.
TEST(StatusLine, AnEmptyAnswerSaysWhatCanBeDoneAboutIt) {
    struct Case {
        // Going by the rows, the first string is the one listed and the second goes into the
        // command, quoted where the shell needs it: /mnt/o'brien becomes '/mnt/o'\''brien'. A true
        // flag gives a plain "ostrell index" without a path.
        std::vector<Volume> unindexed;
        std::string year;
        std::string text;
    };
    const Case cases[] = {
        {{}, "", "No files found"},
        {{{"/media/stick", "/media/stick", false}},
         "",
         "No files found; not indexed yet: /media/stick — run ostrell index /media/stick"},
        {{{"KINGSTON", "/media/ana/My Stick", false}, {"/mnt/o'brien", "/mnt/o'brien", false}},
         "",
         "No files found; not indexed yet: KINGSTON, /mnt/o'brien — run ostrell index "
         "'/media/ana/My Stick' '/mnt/o'\\''brien'"},
        {{{"/home", "/home", true}, {"/media/stick", "/media/stick", false}},
         "",
         "No files found; not indexed yet: /home, /media/stick — run ostrell index, then ostrell "
         "index /media/stick"},
        {{}, "nineties", "No files found; a year is a number: nineties"},
        {{{"/media/stick", "/media/stick", false}},
         "nineties",
         "No files found; a year is a number: nineties; not indexed yet: /media/stick — run "
         "ostrell index /media/stick"},
    };
    for (const Case& c : cases) {
        delivery::SearchReport report;
        report.hadPredicate = true;
        report.unindexed = c.unindexed;
        report.yearNotNumber = c.year;
        EXPECT_EQ(delivery::NothingFoundText(report), c.text);
    }
}

}  // namespace
