// The worker pool through real threads: a pool that grows runs a batch on all its threads at
// once, and a helper started after earlier batches takes part only in the ones after it.
#include "platform/support/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(WorkerPool, AGrownPoolRunsABatchOnEveryThreadAtOnceAndEachItemOnce) {
    WorkerPool pool(0);
    std::vector<std::atomic<int>> runs(64);
    // Batches before the pool grows, run by the caller alone.
    for (int round = 0; round < 3; ++round) {
        pool.Run(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
    }
    pool.Grow(3);
    EXPECT_EQ(pool.Helpers(), 3u);
    pool.Grow(2);  // never shrinks
    EXPECT_EQ(pool.Helpers(), 3u);

    // Four items that each wait for the others: done only when four threads run at once.
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    std::atomic<int> metAll{0};
    pool.Run(4, [&](size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        all.notify_all();
        if (all.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 4; })) {
            metAll.fetch_add(1);
        }
    });
    EXPECT_EQ(metAll.load(), 4);

    pool.Run(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
    for (const std::atomic<int>& count : runs) {
        EXPECT_EQ(count.load(), 4);
    }
}

}  // namespace
