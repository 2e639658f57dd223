// One query engine: the same predicates asked of the same files through every volume backend
// that the program or its tests use (the real one, and the switched one of the logic tests
// with no switch set) give the same answers, statuses included. Sizes, times and real-valued
// attributes among them: a backend of the tests once evaluated predicates itself and found
// nothing for (size>=0), (last_modified>0) and (Rating>=3.5).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "../StorageTestSupport.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/support/SwitchedVolumes.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

struct File {
    std::string relative;
    std::vector<StoredAttribute> attributes;
};

const std::vector<IndexDescription> kIndexes = {
    {"Audio:Artist", B_STRING_TYPE}, {"Audio:Genre", B_STRING_TYPE}, {"Audio:Year", B_INT32_TYPE},
    {"Rating", B_FLOAT_TYPE},        {"Plays", B_INT64_TYPE},
};

const std::vector<File> kFiles = {
    {"a/The Beatles - Help.mp3",
     {Text("Audio:Artist", "The Beatles"), Number("Audio:Year", B_INT32_TYPE, int32(1965)),
      Number("Rating", B_FLOAT_TYPE, 4.5f), Number("Plays", B_INT64_TYPE, int64(12))}},
    {"a/z/notes.txt", {Text("Audio:Artist", "Beatnik"), Number("Rating", B_FLOAT_TYPE, 2.0f)}},
    {"b/Beat Happening.mp3",
     {Text("Audio:Artist", "Beat Happening"), Number("Audio:Year", B_INT32_TYPE, int32(1994)),
      Text("Audio:Genre", "Indie"), Number("Rating", B_FLOAT_TYPE, 3.5f)}},
    {"undated.mp3", {Text("Audio:Artist", "Heartbeat")}},
};

// What one query answers: the paths, or the failing step as "!set status"/"!fetch status".
std::vector<std::string> Search(const BVolume& volume, const std::string& predicate) {
    BQuery query;
    if (const status_t set = query.SetVolume(&volume); set != B_OK) {
        return {"!bind " + std::to_string(set)};
    }
    if (const status_t set = query.SetPredicate(predicate.c_str()); set != B_OK) {
        return {"!set " + std::to_string(set)};
    }
    if (const status_t fetched = query.Fetch(); fetched != B_OK) {
        return {"!fetch " + std::to_string(fetched)};
    }
    std::vector<std::string> paths;
    entry_ref ref;
    while (query.GetNextRef(&ref) == B_OK) {
        paths.push_back(ref.Path());
    }
    return paths;
}

BVolume FirstVolume() {
    BVolumeRoster roster;
    BVolume volume;
    EXPECT_EQ(roster.GetNextVolume(&volume), B_OK);
    return volume;
}

}  // namespace

TEST(BackendAgreement, EveryBackendGivesTheSameAnswers) {
    TempDir music;
    IsolatedHome home({music.Path()});
    std::vector<StoredFile> stored;
    for (const File& file : kFiles) {
        const std::string path = music / file.relative;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        WriteFile(path, "mp3");
        stored.push_back({path, 3, 1700000000LL * 1000000000, file.attributes});
    }
    {
        std::unique_ptr<IndexStore> store;
        ASSERT_EQ(IndexStore::Open(FirstVolume(), &store), B_OK);
        for (const IndexDescription& index : kIndexes) {
            ASSERT_EQ(store->CreateIndex(index.name, index.type), B_OK);
        }
        ASSERT_EQ(store->PutFiles(stored), B_OK);
    }

    const std::string predicates[] = {
        "(name=='*.mp3')",
        "(Audio:Artist=='*[bB]eat*')",
        "(Audio:Year>=1990)&&(Audio:Year<=1999)",
        "(Audio:Year=='19*')",
        "(Audio:Year!=1965)",
        "!(Audio:Genre=='x')&&(name=='undated.mp3')",
        "(Audio:Mood=='calm')||(name=='undated.mp3')",
        "(Plays>10)",
        "(size>=0)",
        "(last_modified>0)",
        "(Rating>=3.5)",
        "(Audio:Mood=='calm')",
        "(Audio:Artist=='x'",
        "",
    };
    struct Backend {
        const char* name;
        std::function<std::shared_ptr<void>()> install;
    };
    const Backend backends[] = {
        {"real", [] { return std::shared_ptr<void>(); }},
        {"switched, no switch set", [] { return std::make_shared<SwitchedVolumes>(); }},
    };
    std::vector<std::vector<std::string>> expected;
    for (const std::string& predicate : predicates) {
        expected.push_back(Search(FirstVolume(), predicate));
    }
    // The answers themselves, as the real volume gives them, for those three.
    EXPECT_EQ(expected[8].size(), 4u);
    EXPECT_EQ(expected[9].size(), 4u);
    EXPECT_EQ(expected[10], (std::vector<std::string>{music / "a/The Beatles - Help.mp3",
                                                      music / "b/Beat Happening.mp3"}));
    for (const Backend& backend : backends) {
        SCOPED_TRACE(backend.name);
        const std::shared_ptr<void> installed = backend.install();
        for (size_t i = 0; i < std::size(predicates); ++i) {
            EXPECT_EQ(Search(FirstVolume(), predicates[i]), expected[i]) << predicates[i];
        }
    }
}
