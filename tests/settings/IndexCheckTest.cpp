// The first-run index check on real volumes and their index catalogues.
#include "settings/IndexCheck.h"
#include "support/BindMount.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "delivery/Sandbox.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/support/SwitchedVolumes.h"
#include "platform/storage/volumes/MountTable.h"

namespace {

using sandbox::Sandbox;

using Index = query::AudioIndex;

// The eight the indexer creates (ostrell uses the same list).
const std::vector<Index> kAll(query::kAudioIndexes.begin(), query::kAudioIndexes.end());

// Takes the list by value, so kAll itself stays whole. The remaining indexes keep their order.
std::vector<Index> Without(std::vector<Index> indexes, const std::vector<std::string>& names) {
    std::erase_if(indexes, [&](const Index& index) {
        return std::find(names.begin(), names.end(), index.name) != names.end();
    });
    return indexes;
}

// Asks the volume for its name instead of assuming one. Uses EXPECT because ASSERT returns without
// a value, which a function returning a string cannot do.
std::string VolumeLine(const Sandbox& box, int volume) {
    BVolume found;
    EXPECT_EQ(VolumeOfPath(box.VolumePath(volume).c_str(), &found), B_OK);
    return "Volume: " + found.Name() + "\n";
}

// Returns the printed text, so the verdict goes out through the pointer. The capture has to begin
// before the call, whose first line is printed on entry.
std::string Check(bool* result) {
    test_support::CapturedOutput capturedOut(1);
    *result = settings::ExistAllIndex();
    return capturedOut.Release();
}

// The check follows the order of kAll and stops at the first index it cannot accept: with title
// and genre both missing, only title is named. An index with the right name but another type
// counts as missing, as the string year shows.
TEST(ExistAllIndex, NamesTheFirstIndexThatIsMissingOrOfAnotherType) {
    struct Case {
        const char* name;
        std::vector<Index> indexes;
        const char* line;  // null: all present
    };
    std::vector<Index> stringYear = Without(kAll, {"Audio:Year"});
    stringYear.push_back({query::AudioField::Year, "Audio:Year", B_STRING_TYPE});
    const Case cases[] = {
        {"all eight", kAll, nullptr},
        {"year of the string type", stringYear, "no Audio:Year index\n"},
        {"title and genre missing", Without(kAll, {"Audio:Title", "Audio:Genre"}),
         "no Audio:Title index\n"},
        {"only lyric missing", Without(kAll, {"Audio:Lyric"}), "no Audio:Lyric index\n"},
        {"track missing", Without(kAll, {"Audio:Track"}), "no Audio:Track index\n"},
        {"none", {}, "no Audio:Artist index\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, so that indexes made for an earlier one cannot satisfy this
        // one.
        Sandbox box(1);
        for (const Index& index : c.indexes) {
            box.CreateIndex(1, index.name, index.type);
        }
        bool result = false;
        const std::string out = Check(&result);
        EXPECT_EQ(result, c.line == nullptr);
        // The closing "out" line is printed only when the check succeeds; after a failure the line
        // naming the index is the last.
        EXPECT_EQ(out, "ExistAllIndex2() in\n" + VolumeLine(box, 1) +
                           (c.line != nullptr ? c.line : "ExistAllIndex2() out\n"));
    }
}

// Volume 2 has the artist index alone, so title is the first it lacks. Volume 3 is complete, but
// no line for it may appear, which shows that the check ended before reaching it.
TEST(ExistAllIndex, TheFirstFailingVolumeEndsTheCheck) {
    Sandbox box(3);
    for (const Index& index : kAll) {
        box.CreateIndex(1, index.name, index.type);
        box.CreateIndex(3, index.name, index.type);
    }
    box.CreateIndex(2, "Audio:Artist", B_STRING_TYPE);
    bool result = true;
    EXPECT_EQ(Check(&result), "ExistAllIndex2() in\n" + VolumeLine(box, 1) + VolumeLine(box, 2) +
                                  "no Audio:Title index\n");
    EXPECT_FALSE(result);
}

TEST(ExistAllIndex, AReadOnlyVolumeIsPassedOver) {
    // No index is created here, so looking at the volume would report Audio:Artist. Being passed
    // over shows in the absent volume line, and with no volume left to fail the result is true.
    Sandbox box(1);
    const std::string path = box.VolumePath(1);
    test_support::BindMount bind(path);
    // Mounting needs rights that the machine running the test may not grant, so the test is
    // skipped rather than failed.
    if (!bind.Made()) {
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    }
    ASSERT_EQ(bind.RemountReadOnly(), 0) << std::strerror(errno);
    bool result = false;
    EXPECT_EQ(Check(&result), "ExistAllIndex2() in\nExistAllIndex2() out\n");
    EXPECT_TRUE(result);
}

// The sandbox starts without indexes, so the first call has to raise exactly one alert. Once all
// eight exist, the same call must stay silent.
TEST(CheckIndexesOnFirstRun, WarnsOnceWithTheAlertOnlyWhenAnIndexIsMissing) {
    Sandbox box(1);
    test_support::CapturedOutput capturedOut(1);
    settings::CheckIndexesOnFirstRun();
    capturedOut.Release();
    const auto alerts = box.Display().Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "");
    EXPECT_EQ(alerts[0].text,
              "Looks like some of your BeOS partition(s) don't index the attributes that Veskal "
              "uses.\n\nIf Veskal finds nothing, and you're sure you've got MP3 files on your "
              "mounted BeOS partition(s), you might want to run Ostrell again.\n\n(This alert "
              "will not reappear.)");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(alerts[0].width, 0);
    EXPECT_EQ(alerts[0].type, 3);

    for (const Index& index : kAll) {
        box.CreateIndex(1, index.name, index.type);
    }
    // Clears the first alert, which would otherwise still be counted in the expectation below.
    box.Display().Reset();
    test_support::CapturedOutput capturedIndexed(1);
    settings::CheckIndexesOnFirstRun();
    capturedIndexed.Release();
    EXPECT_TRUE(box.Display().Alerts().empty());
}

}  // namespace

namespace {

// Volumes 1 to 3 each have one of the first three flags off, and volumes 4 and 5 have the fourth
// on; one such flag is enough to pass a volume over. With none left to check, the result is true
// although no index exists.
TEST(ExistAllIndex, ChecksOnlyVolumesThatKnowQueriesAttributesAndTypesAndAreWritable) {
    Sandbox box(5);
    SwitchedVolumes volumes;
    using Facts = SwitchedVolumes::Facts;
    volumes.SetFacts(box.VolumePath(1), Facts{false, true, true, false});
    volumes.SetFacts(box.VolumePath(2), Facts{true, false, true, false});
    volumes.SetFacts(box.VolumePath(3), Facts{true, true, false, false});
    volumes.SetFacts(box.VolumePath(4), Facts{true, true, true, true});
    volumes.SetFacts(box.VolumePath(5), Facts{true, true, true, true});
    bool result = false;
    EXPECT_EQ(Check(&result), "ExistAllIndex2() in\nExistAllIndex2() out\n");
    EXPECT_TRUE(result);

    // The default facts bring volume 5 back into the check. The other four stay out, so its line
    // is the only volume line expected.
    volumes.SetFacts(box.VolumePath(5), Facts{});
    for (const Index& index : kAll) {
        box.CreateIndex(5, index.name, index.type);
    }
    EXPECT_EQ(Check(&result),
              "ExistAllIndex2() in\n" + VolumeLine(box, 5) + "ExistAllIndex2() out\n");
    EXPECT_TRUE(result);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(BVolume(mounts::IdForRoot(box.VolumePath(5))), &store), B_OK);
    // Track comes back under the same name as a string index, so only its type can make the check
    // fail now. The line printed is the one for a missing index.
    ASSERT_EQ(store->RemoveIndex("Audio:Track"), B_OK);
    ASSERT_EQ(store->CreateIndex("Audio:Track", B_STRING_TYPE), B_OK);
    EXPECT_EQ(Check(&result),
              "ExistAllIndex2() in\n" + VolumeLine(box, 5) + "no Audio:Track index\n");
    EXPECT_FALSE(result);
}

}  // namespace
