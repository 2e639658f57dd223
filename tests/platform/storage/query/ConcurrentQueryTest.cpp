// Queries from several threads at once while another thread writes the store: each query sees
// one whole state of the store, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../StorageTestSupport.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

// Four readers query in a loop while this thread stores pairs of files with the same artist. A
// query that saw half a transaction would find an odd number of hits, so the readers need only
// count, whatever point the writer has reached.
TEST(ConcurrentQuery, ThreadsSearchWhileTheStoreChanges) {
    TempDir music;
    IsolatedHome home({music.Path()});
    BVolumeRoster roster;
    BVolume volume;
    ASSERT_EQ(roster.GetNextVolume(&volume), B_OK);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);
    ASSERT_EQ(store->CreateIndex("Audio:Artist", B_STRING_TYPE), B_OK);
    // Files come in pairs, each pair in one transaction: a query sees both or neither.
    constexpr int kPairs = 40;
    // All files are made before the first reader starts, because a query drops hits whose file is
    // not on disk. A file appearing late could make a count odd although the store was consistent.
    for (int i = 0; i < kPairs * 2; ++i) {
        WriteFile(music / ("f" + std::to_string(i) + ".mp3"), "");
    }
    std::atomic<bool> done{false};
    std::atomic<int> oddCounts{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // A query can be fetched only once, so each round needs a new one.
                BQuery query;
                query.SetVolume(&volume);
                query.SetPredicate("(Audio:Artist=='Pair')");
                // A fetch that fails gives no count and is simply tried again; the test judges
                // only completed answers.
                if (query.Fetch() != B_OK) {
                    continue;
                }
                int count = 0;
                entry_ref ref;
                while (query.GetNextRef(&ref) == B_OK) {
                    ++count;
                }
                // Adds 1 for an odd count and 0 for an even one, so a single torn pair in any
                // round leaves the sum above zero.
                oddCounts += count % 2;
            }
        });
    }
    for (int i = 0; i < kPairs; ++i) {
        std::vector<StoredFile> pair;
        for (int j = 0; j < 2; ++j) {
            // Pair i takes files 2 * i and 2 * i + 1, so pair 3 is f6.mp3 and f7.mp3 and no file
            // belongs to two pairs.
            const std::string path = music / ("f" + std::to_string(2 * i + j) + ".mp3");
            pair.push_back(
                {path, 0, 0, {{"Audio:Artist", B_STRING_TYPE, std::string("Pair\0", 5)}}});
        }
        ASSERT_EQ(store->PutFiles(pair), B_OK);
    }
    // Set after the last pair is stored. Each reader finishes the round it is in and then leaves,
    // and the sum is read once all have been joined.
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(oddCounts.load(), 0);
}
