// The image writer killed while it writes, as a search's process is by a logout (SIGTERM,
// SIGHUP) or by the user (SIGKILL): nothing of the new image is left beside the old one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "../StorageTestSupport.h"
#include "platform/storage/snapshot/SnapshotImage.h"
#include "platform/support/Errors.h"

using namespace storage_test;

TEST(SnapshotImageWriter, AWriterKilledWhileItWritesLeavesNothingBehind) {
    for (const int signal : {SIGKILL, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string image = dir / "volume.sqlite.snapshot";
        WriteFile(image, "the image before");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SnapshotImageWriter writer;
            const std::string section(8 << 20, 'x');
            if (writer.Begin(image, 2) == B_OK) {
                writer.Add(1, 0, section.data(), section.size());
            }
            [[maybe_unused]] const ssize_t told = write(ready[1], "w", 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char told = 0;
        ASSERT_EQ(read(ready[0], &told, 1), 1);
        close(ready[0]);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"volume.sqlite.snapshot"});
        EXPECT_EQ(ReadFile(image), "the image before");
    }
}
