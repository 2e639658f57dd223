// StoreWatch: a commit to any store wakes it, from before the folder of the stores exists;
// the files a reader leaves beside the stores do not; a mount does.
#include "platform/storage/query/StoreWatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include "../StorageTestSupport.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

constexpr int kWait = 10000;  // a generous bound: the kernel queues the events at once

void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

TEST(StoreWatchTest, CommitsWakeItAndReadersLeftoversDoNot) {
    TempDir music;
    IsolatedHome home({music.Path()});
    StoreWatch watch;
    ASSERT_EQ(watch.Init(), B_OK);
    ASSERT_GE(watch.Descriptor(), 0);
    EXPECT_FALSE(watch.TakeChanges());

    const BVolume volume = RosterVolumes().at(0);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);  // makes the folder and the store
    EXPECT_TRUE(watch.WaitForChange(kWait));
    while (watch.TakeChanges()) {
    }

    ASSERT_EQ(store->PutFile({music / "a.mp3", 1, 0, {Text("Audio:Artist", "A")}}), B_OK);
    EXPECT_TRUE(watch.WaitForChange(kWait));
    while (watch.TakeChanges()) {
    }

    // Inotify queues an event within the write that causes it, so nothing waiting now means
    // nothing was announced.
    const std::string folder = store_paths::StoreDirectory();
    Touch(IndexStore::PathFor(volume) + ".snapshot");
    Touch(folder + "/notes.txt");
    // A reader opens the log for writing, and may make it, but writes nothing to it.
    const std::string log = IndexStore::PathFor(volume) + "-wal";
    close(open((log + "-of-another").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    close(open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_FALSE(watch.TakeChanges());

    ASSERT_EQ(store->RemoveFile(music / "a.mp3"), B_OK);
    EXPECT_TRUE(watch.WaitForChange(kWait));
    while (watch.TakeChanges()) {
    }

    // A writer letting go of the store's lock ends its batch.
    {
        std::unique_ptr<IndexStore::WriterLock> lock;
        ASSERT_EQ(IndexStore::WriterLock::Acquire(volume, false, "test", &lock), B_OK);
        while (watch.TakeChanges()) {
        }
    }
    EXPECT_TRUE(watch.TakeChanges());
}

TEST(StoreWatchTest, AFolderOfStoresReplacedIsWatchedAgain) {
    TempDir data;
    const std::string folder = data / "mp3veskal";
    StoreWatch watch;
    ASSERT_EQ(watch.Init(folder), B_OK);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_TRUE(watch.WaitForChange(kWait));
    ASSERT_EQ(rename(folder.c_str(), (data / "old").c_str()), 0);
    EXPECT_TRUE(watch.WaitForChange(kWait));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_TRUE(watch.WaitForChange(kWait));
    while (watch.TakeChanges()) {
    }
    Touch(data / "old/volume-1.sqlite");  // the folder moved away is no longer watched
    EXPECT_FALSE(watch.TakeChanges());
    Touch(folder + "/volume-1.sqlite-wal");
    EXPECT_TRUE(watch.WaitForChange(kWait));
}

// A mount the roster lists as a volume wakes it; one it does not list (here: while
// VESKAL_VOLUMES names the volumes) does not.
TEST(StoreWatchTest, AVolumeMountedWakesItAndOtherMountsDoNot) {
    TempDir music;
    IsolatedHome home({music.Path()});
    StoreWatch watch;
    ASSERT_EQ(watch.Init(), B_OK);
    const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(table, 0);
    {
        LoopMount other("tmpfs", "size=64k");
        if (!other.Mounted()) {
            close(table);
            GTEST_SKIP() << other.Reason();
        }
        pollfd mounted{table, POLLPRI, 0};
        ASSERT_EQ(poll(&mounted, 1, kWait), 1);  // the kernel has told of it
        EXPECT_FALSE(watch.TakeChanges());
    }
    close(table);
    while (watch.TakeChanges()) {
    }
    unsetenv("VESKAL_VOLUMES");  // the mounts decide (IsolatedHome puts it back)
    const std::vector<BVolume> before = RosterVolumes();
    LoopMount disk("tmpfs", "size=64k");
    const std::vector<BVolume> after = RosterVolumes();
    if (after.size() == before.size()) {
        GTEST_SKIP() << "a tmpfs in the temporary folder is no volume here";
    }
    EXPECT_TRUE(watch.WaitForChange(kWait));
}

}  // namespace
