// The in-memory volumes: what the roster, the index calls and queries answer while they are
// installed, and the failures they are told to show.
#include "platform/storage/volumes/MemoryVolumes.h"

#include <gtest/gtest.h>

#include "../StorageTestSupport.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

// Reads the roster in its own order until the first status that is not B_OK, so an empty roster
// gives an empty vector.
std::vector<BVolume> Volumes() {
    BVolumeRoster roster;
    std::vector<BVolume> volumes;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        volumes.push_back(volume);
    }
    return volumes;
}

// Keeps the status of each query step side by side, so a test can see which step failed and how
// the later ones reacted.
struct Steps {
    status_t setVolume;
    status_t setPredicate;
    status_t fetch;
    std::vector<std::string> paths;
};

// Goes on after a failing step instead of returning early, because the cases below also check what
// the later calls answer. When no query was started the loop is expected to end at once and leave
// paths empty.
Steps RunQuery(const BVolume& volume, const char* predicate) {
    BQuery query;
    Steps steps;
    steps.setVolume = query.SetVolume(&volume);
    steps.setPredicate = query.SetPredicate(predicate);
    steps.fetch = query.Fetch();
    entry_ref ref;
    while (query.GetNextRef(&ref) == B_OK) {
        steps.paths.push_back(ref.Path());
    }
    return steps;
}

}  // namespace

TEST(MemoryVolumes, ReplacesTheRealVolumesWhileItLives) {
    TempDir real;
    // A real volume is configured first, so it would show up in the count if the in-memory ones
    // were merely added to the roster.
    IsolatedHome home({real.Path()});
    {
        MemoryVolumes memory;
        const dev_t first = memory.AddVolume({"Music", "/music", true, true, true, false});
        const dev_t second = memory.AddVolume({"CD", "/cd", true, false, false, true});
        const std::vector<BVolume> volumes = Volumes();
        ASSERT_EQ(volumes.size(), 2u);
        EXPECT_EQ(volumes[0].Device(), first);
        EXPECT_EQ(volumes[0].Name(), "Music");
        EXPECT_EQ(volumes[1].Device(), second);
        EXPECT_TRUE(volumes[1].IsReadOnly());
        EXPECT_FALSE(volumes[1].KnowsAttr());
    }
    // The inner scope has ended and memory is destroyed, so the roster is back to the one
    // configured directory.
    const std::vector<BVolume> volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].RootPath(), real.Path());
}

TEST(MemoryVolumes, AnswersQueriesInPathOrderFromItsFiles) {
    MemoryVolumes memory;
    const dev_t device = memory.AddVolume({});
    memory.AddAudioIndexes(device);
    // The files are added in the order b, a, c, so the sorted answers below cannot come from
    // insertion order.
    memory.AddFile(device, "/memory/b/two.mp3",
                   {MemoryVolumes::String("Audio:Artist", "Beat Happening"),
                    MemoryVolumes::Int32("Audio:Year", 1988)});
    memory.AddFile(device, "/memory/a/one.mp3", {MemoryVolumes::String("Audio:Artist", "beatles")});
    memory.AddFile(device, "/memory/c/three.ogg", {MemoryVolumes::Int32("Audio:Year", 1995)});
    const BVolume volume(device);
    EXPECT_EQ(RunQuery(volume, "(Audio:Artist='*[bB][eE][aA][tT]*')").paths,
              (std::vector<std::string>{"/memory/a/one.mp3", "/memory/b/two.mp3"}));
    // 1988 lies below the range and 1995 inside it; one.mp3 has no year at all and must not match
    // either.
    EXPECT_EQ(RunQuery(volume, "(Audio:Year>=1990)&&(Audio:Year<=1999)").paths,
              (std::vector<std::string>{"/memory/c/three.ogg"}));
    EXPECT_EQ(RunQuery(volume, "(name='*.mp3')").paths.size(), 2u);
    // An attribute without an index is refused by Fetch, so it can be told from a query that ran
    // and found nothing.
    EXPECT_EQ(RunQuery(volume, "(Audio:Mood=='x')").fetch, B_BAD_INDEX);
    EXPECT_EQ(RunQuery(volume, "(Audio:Year=").fetch, B_BAD_VALUE);
    // Three of the five queries above were started; the two refused ones do not count.
    EXPECT_EQ(memory.FetchCount(device), 3);

    index_info info;
    ASSERT_EQ(fs_stat_index(device, "Audio:Year", &info), B_OK);
    EXPECT_EQ(info.type, B_INT32_TYPE);
    // An index of another type.
    memory.AddIndex(device, "Audio:Year", B_STRING_TYPE);
    // Adding an index under a name already in use changes its type instead of keeping the old one.
    ASSERT_EQ(fs_stat_index(device, "Audio:Year", &info), B_OK);
    EXPECT_EQ(info.type, B_STRING_TYPE);
    memory.RemoveIndex(device, "Audio:Lyric");
    EXPECT_EQ(fs_stat_index(device, "Audio:Lyric", &info), B_ENTRY_NOT_FOUND);
}

TEST(MemoryVolumes, SwitchesMakeEachStepFail) {
    MemoryVolumes memory;
    const dev_t device = memory.AddVolume({});
    memory.AddFile(device, "/memory/x.mp3");
    const BVolume volume(device);
    struct Case {
        // A pointer to the member function that sets the switch, so one loop can drive all three.
        void (MemoryVolumes::*fail)(dev_t, status_t);
        Steps expected;
    };
    // Binding and predicate are independent, so when one fails the other still answers B_OK. Fetch
    // needs both and says B_NO_INIT if either is missing.
    const Case cases[] = {
        {&MemoryVolumes::FailSetVolume, {B_IO_ERROR, B_OK, B_NO_INIT, {}}},
        {&MemoryVolumes::FailSetPredicate, {B_OK, B_IO_ERROR, B_NO_INIT, {}}},
        {&MemoryVolumes::FailFetch, {B_OK, B_OK, B_IO_ERROR, {}}},
    };
    for (const Case& c : cases) {
        (memory.*c.fail)(device, B_IO_ERROR);
        const Steps steps = RunQuery(volume, "(name=='x.mp3')");
        EXPECT_EQ(steps.setVolume, c.expected.setVolume);
        EXPECT_EQ(steps.setPredicate, c.expected.setPredicate);
        EXPECT_EQ(steps.fetch, c.expected.fetch);
        EXPECT_TRUE(steps.paths.empty());
        (memory.*c.fail)(device, B_OK);
        // With the switch off again the same query finds its file, which shows that the failure
        // left nothing behind for the next case.
        EXPECT_EQ(RunQuery(volume, "(name=='x.mp3')").paths.size(), 1u);
    }
    memory.RemoveVolume(device);
    EXPECT_TRUE(Volumes().empty());
    // The BVolume object outlives the volume it names, and binding a query to it has to report
    // that.
    EXPECT_EQ(RunQuery(volume, "(name=='x.mp3')").setVolume, B_ENTRY_NOT_FOUND);
}
