// The switched backend of the logic tests: the real volumes while it lives, each switch
// making its one step fail, and the real answers again once the switch is off.
#include "platform/storage/support/SwitchedVolumes.h"

#include <gtest/gtest.h>

#include "../StorageTestSupport.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

// The outcome of one query run, step by step. next tells a query that ran out of matches, with
// B_ENTRY_NOT_FOUND, from one broken off by an error.
struct Steps {
    status_t setVolume;
    status_t setPredicate;
    status_t fetch;
    status_t next;  // the status that ended the matches
    std::vector<std::string> paths;
};

// Carries on after a failed step, so that the expected rows can also state what the later calls
// answer.
Steps RunQuery(const BVolume& volume, const char* predicate) {
    BQuery query;
    Steps steps;
    steps.setVolume = query.SetVolume(&volume);
    steps.setPredicate = query.SetPredicate(predicate);
    steps.fetch = query.Fetch();
    entry_ref ref;
    // The status is stored before it is compared, so the one that ends the loop stays in
    // steps.next.
    while ((steps.next = query.GetNextRef(&ref)) == B_OK) {
        steps.paths.push_back(ref.Path());
    }
    return steps;
}

class SwitchedVolumesTest : public ::testing::Test {
protected:
    // Indexes one file on the first volume and leaves the second empty. The checks are EXPECT
    // because ASSERT returns from the function, which a constructor does not permit.
    SwitchedVolumesTest() : home_({music_.Path(), cd_.Path()}) {
        WriteFile(music_ / "x.mp3", "mp3");
        std::unique_ptr<IndexStore> store;
        EXPECT_EQ(IndexStore::Open(RosterVolumes().at(0), &store), B_OK);
        EXPECT_EQ(store->PutFile({music_ / "x.mp3", 3, 0, {}}), B_OK);
    }

    // Declaration order matters: home_ is built from the paths of both directories, so it has to
    // come after them and is destroyed before them.
    TempDir music_;
    TempDir cd_;
    IsolatedHome home_;
};

}  // namespace

TEST_F(SwitchedVolumesTest, ListsTheRealVolumesWithTheFactsItIsGiven) {
    // Taken before the switched backend is installed, as the yardstick for what that one reports.
    const std::vector<BVolume> real = RosterVolumes();
    ASSERT_EQ(real.size(), 2u);
    {
        SwitchedVolumes switched;
        std::vector<BVolume> volumes = RosterVolumes();
        ASSERT_EQ(volumes.size(), 2u);
        EXPECT_EQ(volumes[0].Device(), real[0].Device());
        EXPECT_EQ(volumes[0].RootPath(), music_.Path());
        EXPECT_EQ(volumes[1].KnowsAttr(), real[1].KnowsAttr());

        // The facts stand in the order query, attributes, file types, read-only, and each is the
        // opposite of its default.
        switched.SetFacts(cd_.Path(), SwitchedVolumes::Facts{false, false, false, true});
        volumes = RosterVolumes();
        EXPECT_TRUE(volumes[0].KnowsQuery());
        EXPECT_FALSE(volumes[1].KnowsQuery());
        EXPECT_FALSE(volumes[1].KnowsAttr());
        EXPECT_FALSE(volumes[1].KnowsMime());
        EXPECT_TRUE(volumes[1].IsReadOnly());
        // A volume looked up by its id gets the switched facts too, not just one taken from the
        // roster.
        EXPECT_EQ(BVolume(real[1].Device()).IsReadOnly(), true);

        switched.FailRoster(true);
        EXPECT_TRUE(RosterVolumes().empty());
        // Lookup by id depends on the roster, so while nothing is listed even the id of a real
        // volume is refused.
        EXPECT_EQ(BVolume(real[0].Device()).InitCheck(), B_BAD_VALUE);
        switched.FailRoster(false);
        switched.SetFacts(cd_.Path(), std::nullopt);
        EXPECT_TRUE(RosterVolumes().at(1).KnowsQuery());
        // Switched on once more and left on, so the check after the scope shows that the
        // destructor ends the effect and not a switch turned off by hand.
        switched.SetFacts(cd_.Path(), SwitchedVolumes::Facts{false, false, false, true});
    }
    // Gone with it.
    EXPECT_TRUE(RosterVolumes().at(1).KnowsQuery());
}

TEST_F(SwitchedVolumesTest, EachSwitchFailsItsStepAlone) {
    SwitchedVolumes switched;
    const BVolume volume = RosterVolumes().at(0);
    const std::string root = music_.Path();
    struct Case {
        void (SwitchedVolumes::*fail)(const std::string&, status_t);
        Steps expected;
    };
    // A failed bind or predicate leaves Fetch with B_NO_INIT and, as nothing was started,
    // GetNextRef with B_ENTRY_NOT_FOUND. FailGetNextRef is the one case whose Fetch succeeds, and
    // its error takes the place of the match that x.mp3 would give.
    const Case cases[] = {
        {&SwitchedVolumes::FailSetVolume, {B_IO_ERROR, B_OK, B_NO_INIT, B_ENTRY_NOT_FOUND, {}}},
        {&SwitchedVolumes::FailSetPredicate, {B_OK, B_IO_ERROR, B_NO_INIT, B_ENTRY_NOT_FOUND, {}}},
        {&SwitchedVolumes::FailFetch, {B_OK, B_OK, B_IO_ERROR, B_ENTRY_NOT_FOUND, {}}},
        {&SwitchedVolumes::FailGetNextRef, {B_OK, B_OK, B_OK, B_IO_ERROR, {}}},
    };
    int fetches = 0;
    for (const Case& c : cases) {
        (switched.*c.fail)(root, B_IO_ERROR);
        const Steps steps = RunQuery(volume, "(name=='x.mp3')");
        EXPECT_EQ(steps.setVolume, c.expected.setVolume);
        EXPECT_EQ(steps.setPredicate, c.expected.setPredicate);
        EXPECT_EQ(steps.fetch, c.expected.fetch);
        EXPECT_EQ(steps.next, c.expected.next);
        EXPECT_TRUE(steps.paths.empty());
        // A query counts once its Fetch succeeds, matches or not, so of the failing runs just the
        // last adds one.
        fetches += c.expected.fetch == B_OK ? 1 : 0;
        (switched.*c.fail)(root, B_OK);
        EXPECT_EQ(RunQuery(volume, "(name=='x.mp3')").paths,
                  std::vector<std::string>{music_ / "x.mp3"});
        ++fetches;
        // The other volume goes on as ever.
        EXPECT_EQ(RunQuery(RosterVolumes().at(1), "(name=='x.mp3')").fetch, B_OK);
    }
    // The four cases give one start with a switch on and four with it off, five together. Queries
    // on the other volume are counted under its own root.
    EXPECT_EQ(switched.FetchCount(root), fetches);

    index_info info;
    // Has to succeed before the switch is on, or the B_BUSY that follows could have another cause.
    ASSERT_EQ(fs_stat_index(volume.Device(), "name", &info), B_OK);
    switched.FailIndexCalls(root, B_BUSY);
    EXPECT_EQ(fs_stat_index(volume.Device(), "name", &info), B_BUSY);
    std::vector<IndexDescription> indexes;
    EXPECT_EQ(fs_list_indexes(volume.Device(), &indexes), B_BUSY);
    EXPECT_EQ(fs_stat_index(RosterVolumes().at(1).Device(), "name", &info), B_OK);
    switched.FailIndexCalls(root, B_OK);
    EXPECT_EQ(fs_list_indexes(volume.Device(), &indexes), B_OK);
    // The fixture creates no index itself, so these three are there from the start.
    EXPECT_EQ(indexes.size(), 3u);
}
