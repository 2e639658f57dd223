// The volume search on real volumes (temporary directories with their index stores): the
// order of what it appends, what it leaves in front, and the reports of failing volumes.
#include "delivery/VolumeSearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "delivery/Sandbox.h"
#include "delivery/StatusLine.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/support/SwitchedVolumes.h"
#include "platform/support/Errors.h"
#include "support/CapturedOutput.h"

namespace {

using sandbox::Report;
using sandbox::Sandbox;

// A null pointer leaves the field out altogether, while "" adds an empty string. The search treats
// the two differently: the first is refused with a beep, the second goes on to the volumes.
BMessage Command(const char* predicate) {
    BMessage command(FourCC("play"));
    if (predicate != nullptr) {
        command.AddString("predicate", predicate);
    }
    return command;
}

// Empties the list as it reads, so the same list can serve for another search afterwards. The path
// is taken before RemoveFront, since the front entry is gone after it.
std::vector<std::string> Drain(delivery::RefList& list) {
    std::vector<std::string> paths;
    while (!list.IsEmpty()) {
        paths.push_back(list.Front().Path());
        list.RemoveFront();
    }
    return paths;
}

// Returns what the search wrote to descriptor 1, trace line and error reports together, and leaves
// its hits in the list. The capture has to begin before GetFiles runs. The SearchReport is not
// available this way; a test that needs it calls GetFilesReporting itself.
std::string Search(const BMessage& command, delivery::RefList& list) {
    test_support::CapturedOutput capturedOut(1);
    delivery::GetFiles(command, list);
    return capturedOut.Release();
}

// The files are added out of order on purpose. Volume 1 gets b before a but yields a, b; volume 2
// gets old before c but yields c, old. Hits therefore come volume by volume and by name within
// each, not in the order of adding, and notes.txt fails the pattern.
TEST(GetFiles, AppendsVolumeByVolumeBehindWhatAnEarlierCommandLeft) {
    Sandbox box(2);
    const std::string old = box.AddFile(2, "old.mp3");
    box.AddFile(1, "b.mp3");
    box.AddFile(1, "a.mp3");
    box.AddFile(1, "notes.txt");
    box.AddFile(2, "c.mp3");

    delivery::RefList list;
    list.Append(sandbox::RefOf(old));
    // This check also fills the list, so it must stay ahead of the one that drains it.
    EXPECT_EQ(Search(Command("(name=='*.mp3')"), list), "Got predicate: (name=='*.mp3')\n");
    // The old entry stays in front, and is found again: it is then there twice.
    EXPECT_EQ(Drain(list), (std::vector<std::string>{old, box.VolumePath(1) + "/a.mp3",
                                                     box.VolumePath(1) + "/b.mp3",
                                                     box.VolumePath(2) + "/c.mp3", old}));
    // A search that runs normally makes no sound; the beep is kept for commands that are refused.
    EXPECT_EQ(box.Display().Beeps(), 0);
}

TEST(GetFiles, WithoutPredicateBeepsReportsAndLeavesTheListAlone) {
    Sandbox box(1);
    const std::string song = box.AddFile(1, "a.mp3");
    delivery::RefList list;
    list.Append(sandbox::RefOf(song));

    BMessage command = Command(nullptr);
    // The status tells the two refusals apart: a field of the wrong type gives B_BAD_TYPE, a
    // missing one B_NAME_NOT_FOUND. In neither case is a "Got predicate" line printed.
    command.AddInt32("predicate", 7);  // a field of that name, but no string
    EXPECT_EQ(Search(command, list),
              Report("message->FindString(predicate)\n", "B_BAD_TYPE \n", B_BAD_TYPE));
    EXPECT_EQ(Search(Command(nullptr), list),
              Report("message->FindString(predicate)\n", "B_NAME_NOT_FOUND \n", B_NAME_NOT_FOUND));
    // One beep for each of the two refused commands.
    EXPECT_EQ(box.Display().Beeps(), 2);
    EXPECT_EQ(Drain(list), std::vector<std::string>{song});
}

TEST(GetFiles, APredicateLongerThanASearchTakesIsRefusedAtOnce) {
    Sandbox box(1);
    box.AddFile(1, "a.mp3");
    delivery::RefList list;
    // The stars alone reach kMaxLength; the 8 characters before them and the 2 after put the whole
    // predicate 10 bytes over. The limit thus counts the full text, not just the pattern between
    // the quotes.
    const std::string tooLong = "(name=='" + std::string(predicate::kMaxLength, '*') + "')";
    // The expected output has no "Got predicate" line, so the length is checked before the
    // predicate is echoed or a volume is asked.
    EXPECT_EQ(Search(Command(tooLong.c_str()), list),
              Report("the predicate is longer than the 65536 bytes a search takes\n",
                     "B_BAD_VALUE \n", B_BAD_VALUE));
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(GetFiles, EmptyPredicateIsPassedOnAndEachVolumeReportsWhatItRejects) {
    Sandbox box(2);
    box.AddFile(1, "a.mp3");
    delivery::RefList list;
    // A rejected predicate does not keep the query from being started, so each volume gives two
    // reports: SetPredicate fails, then Fetch fails because the query was never made ready. With
    // two volumes the pair appears twice.
    const std::string perVolume = Report("SetPredicate: ", "B_NO_INIT \n", B_NO_INIT) +
                                  Report("Fetch: ", "B_NO_INIT \n", B_NO_INIT);
    EXPECT_EQ(Search(Command(""), list), "Got predicate: \n" + perVolume + perVolume);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(GetFiles, AVolumeThatCannotAnswerDoesNotStopTheOthers) {
    Sandbox box(2);
    // The first volume has no artist index, so its query cannot be started.
    box.AddFile(1, "a.mp3", {{"Audio:Artist", "Beat Happening"}});
    box.CreateIndex(2, "Audio:Artist", B_STRING_TYPE);
    const std::string hit = box.AddFile(2, "b.mp3", {{"Audio:Artist", "Beat Happening"}});
    // An indexed file that must not match, so that the single hit below shows the pattern at work
    // and not just a volume being listed.
    box.AddFile(2, "c.mp3", {{"Audio:Artist", "Other"}});

    delivery::RefList list;
    // Each bracket pair accepts one letter in either case, and the stars allow any text around it:
    // "Beat Happening" matches, "Other" does not.
    const char* predicate = "(Audio:Artist=='*[bB][eE][aA][tT]*')";
    // SetPredicate is not reported, because the predicate itself is well formed; the lack of an
    // index shows up when the query starts. B_BAD_INDEX has no name line, hence the empty middle
    // argument.
    EXPECT_EQ(Search(Command(predicate), list), std::string("Got predicate: ") + predicate + "\n" +
                                                    Report("Fetch: ", "", B_BAD_INDEX));
    EXPECT_EQ(Drain(list), std::vector<std::string>{hit});
}

// A pipe planted where the store's journal goes: the status line names it and says what to
// do, where the bare status would only say "Not a regular file".
TEST(GetFiles, AThingInPlaceOfAJournalIsNamedInTheStatusLine) {
    Sandbox box;
    box.AddFile(1, "a.mp3");
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(box.VolumePath(1).c_str(), &volume), B_OK);
    // Whatever already has this name is unlinked first, as mkfifo fails on an existing path. That
    // unlink may find nothing, so its result is not checked.
    const std::string journal = IndexStore::PathFor(volume) + "-wal";
    ::unlink(journal.c_str());
    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);

    delivery::RefList list;
    test_support::CapturedOutput capturedOut(1);
    // Called directly because Search would drop the report, which holds the volume's name and
    // status for the status line.
    const delivery::SearchReport report =
        delivery::GetFilesReporting(Command("(name=='*.mp3')"), list);
    capturedOut.Release();
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].second, B_NOT_A_REGULAR_FILE);
    EXPECT_EQ(delivery::NothingFoundText(report), "The search failed on volume " +
                                                      report.failed[0].first +
                                                      ": its index cannot be read: " + journal +
                                                      " is not a regular file; move it away");
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace

// The switches of the test backend, for what real volumes will not do on demand.
namespace {

TEST(GetFiles, PassesOverVolumesThatCannotQueryAndSearchesAllOthers) {
    Sandbox box(2);
    SwitchedVolumes volumes;
    box.AddFile(1, "a.mp3");
    volumes.SetFacts(box.VolumePath(1), SwitchedVolumes::Facts{false, true, true, false});
    const std::string hit = box.AddFile(2, "b.mp3");
    // These four flags are the reverse of the first volume's. The first is passed over although
    // its second and third flags are set; this one is searched although the same two are clear.
    volumes.SetFacts(box.VolumePath(2), SwitchedVolumes::Facts{true, false, false, true});

    delivery::RefList list;
    // No report follows the trace line: passing over a volume is not an error. The fetch count of
    // 0 below shows that its query was not even started.
    EXPECT_EQ(Search(Command("(name=='*.mp3')"), list), "Got predicate: (name=='*.mp3')\n");
    EXPECT_EQ(Drain(list), std::vector<std::string>{hit});
    EXPECT_EQ(volumes.FetchCount(box.VolumePath(1)), 0);
}

TEST(GetFiles, EachFailingStepOfAVolumeReportsInOrderAndTheNextVolumeIsSearched) {
    struct Case {
        const char* name;
        // The status each step is made to return on the broken volume; B_OK leaves that step
        // working.
        status_t setVolume, setPredicate, fetch;
        std::string reports;
    };
    const Case cases[] = {
        // A query that could not be bound or given its predicate cannot start either.
        {"the binding", B_BAD_VALUE, B_OK, B_OK,
         Report("SetVolume: ", "B_BAD_VALUE \n", B_BAD_VALUE) +
             Report("Fetch: ", "B_NO_INIT \n", B_NO_INIT)},
        {"the predicate", B_OK, B_NO_MEMORY, B_OK,
         Report("SetPredicate: ", "B_NO_MEMORY \n", B_NO_MEMORY) +
             Report("Fetch: ", "B_NO_INIT \n", B_NO_INIT)},
        {"the start", B_OK, B_OK, B_NO_INIT, Report("Fetch: ", "B_NO_INIT \n", B_NO_INIT)},
        {"a status without a name", B_OK, B_OK, B_IO_ERROR, Report("Fetch: ", "", B_IO_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box(2);
        SwitchedVolumes volumes;
        box.AddFile(1, "a.mp3");
        // The broken volume comes first, so the hit from the second proves that the search went on
        // after the failure.
        const std::string broken = box.VolumePath(1);
        volumes.FailSetVolume(broken, c.setVolume);
        volumes.FailSetPredicate(broken, c.setPredicate);
        volumes.FailFetch(broken, c.fetch);
        const std::string fine = box.AddFile(2, "b.mp3");

        delivery::RefList list;
        EXPECT_EQ(Search(Command("(name=='*.mp3')"), list),
                  "Got predicate: (name=='*.mp3')\n" + c.reports);
        EXPECT_EQ(Drain(list), std::vector<std::string>{fine});
        // The count stays 0 even in the rows where Fetch itself reports an error, so a start that
        // fails is not counted.
        EXPECT_EQ(volumes.FetchCount(broken), 0);
    }
}

}  // namespace

namespace {

TEST(GetFiles, IgnoresCaseAndAccentsUnlessTheSettingSaysExact) {
    Sandbox box(1);
    box.AddFile(1, "bjork.mp3");
    // C3 96 is the UTF-8 form of a capital O with diaeresis. The escape ends there only because R
    // is no hex digit; a letter from A to F in its place would be read as part of it.
    box.AddFile(1, "BJ\xC3\x96RK.mp3");
    // Ends in n where the predicate has k, so it must stay out under loose matching too.
    box.AddFile(1, "Bjorn.mp3");
    const BMessage command = Command("(name=='bjork.mp3')");
    delivery::RefList list;
    Search(command, list);
    // Both spellings match, and capital B (0x42) sorts before small b (0x62), which puts the
    // accented name first.
    EXPECT_EQ(Drain(list), (std::vector<std::string>{box.VolumePath(1) + "/BJ\xC3\x96RK.mp3",
                                                     box.VolumePath(1) + "/bjork.mp3"}));
    // Written between two searches with the same command and process: the new setting must take
    // effect at the next search without a restart.
    sandbox::WriteFile(box.Config() + "/mp3veskal/mp3veskal.conf", "matching = exact\n");
    Search(command, list);
    EXPECT_EQ(Drain(list), std::vector<std::string>{box.VolumePath(1) + "/bjork.mp3"});
}

}  // namespace
