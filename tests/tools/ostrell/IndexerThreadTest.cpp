// The indexer reads files in several threads, a batch while the walk gathers the next: a tree
// larger than one batch, indexed in this process, comes out whole and in order, with each
// notice once (also under ThreadSanitizer).
#include "ostrell/Indexer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "ostrell/TagReader.h"
#include "ostrell/TreeWalker.h"
#include "platform/support/Errors.h"

namespace {

class Recorder : public ostrell::WalkVisitor {
public:
    void FoundRegularFile(const ostrell::FoundFile& file) override { files.push_back(file.path); }
    void WalkProblem(const std::string& path, const std::string& reason) override {
        files.push_back("problem " + path + ": " + reason);
    }
    std::vector<std::string> files;
};

// The files below a folder in the walk's order: its own by name, then each subfolder's.
void ExpectedOrder(const std::string& folder, std::vector<std::string>* files) {
    std::vector<std::string> own;
    std::vector<std::string> below;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (entry.is_directory() ? below : own).push_back(entry.path().string());
    }
    std::sort(own.begin(), own.end());
    std::sort(below.begin(), below.end());
    files->insert(files->end(), own.begin(), own.end());
    for (const std::string& subfolder : below) {
        ExpectedOrder(subfolder, files);
    }
}

TEST(TreeWalkerThreads, ADeepWideTreeComesInOrderEachFileOnceWalkAfterWalk) {
    // Folders read ahead on several threads, down the tree: the walk still reports in order.
    fixtures::TempDir dir;
    std::string reason;
    const std::string root = ostrell::RealPath(dir.Path(), &reason);
    const std::function<void(const std::string&, int)> fill = [&](const std::string& folder,
                                                                  int depth) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"b.mp3", "a.mp3", "c.flac"}) {
            fixtures::WriteFile(folder + "/" + name, "x");
        }
        for (int i = 0; depth < 4 && i < 4; ++i) {
            fill(folder + "/" + std::string(1, char('d' - i)), depth + 1);
        }
    };
    fill(root + "/top", 0);
    std::vector<std::string> expected;
    ExpectedOrder(root + "/top", &expected);
    ASSERT_EQ(expected.size(), 341u * 3);

    ostrell::TreeWalker walker(&ostrell::IsAudioName);
    for (const std::string& start : {root + "/top", root + "/top/c", root + "/top"}) {
        Recorder recorder;
        ASSERT_TRUE(walker.Walk(start, recorder));
        std::vector<std::string> want;
        std::copy_if(expected.begin(), expected.end(), std::back_inserter(want),
                     [&](const std::string& path) { return path.rfind(start + "/", 0) == 0; });
        EXPECT_EQ(recorder.files, want) << start;
    }
}

TEST(IndexerThreads, IndexesABigTreeWholeAndReportsInWalkOrder) {
    fixtures::IsolatedUser user;
    const std::string music = user.Volume("music");
    const int files = int(ostrell::Indexer::kParallelBatch) * 2 + 37;
    for (int i = 0; i < files; ++i) {
        const std::string folder = music + "/" + std::to_string(i % 7);
        std::filesystem::create_directories(folder);
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.mp3", i);
        // Every hundredth file is damaged, every 250th has a comment too long for ext4.
        fixtures::WriteFile(
            folder + name,
            i % 100 == 0
                ? std::string("not audio")
                : fixtures::TaggedMp3({{"TPE1", "Artist " + std::to_string(i)},
                                       {"COMM", std::string(i % 250 == 1 ? 70000 : 10, 'c')}}));
    }

    // A problem the walk meets while the files before it are read: told after their messages,
    // before those of the files after it.
    std::filesystem::create_symlink("/nonexistent/target.mp3", music + "/5/zz-broken.mp3");

    char* output = nullptr;
    size_t outputSize = 0;
    std::FILE* err = open_memstream(&output, &outputSize);
    {
        ostrell::Progress progress(err, false);
        ostrell::Indexer indexer({}, err, err, &progress);
        EXPECT_TRUE(indexer.IndexTree(music));
        indexer.Flush();
        EXPECT_EQ(indexer.Counts().notAudio, (files + 99) / 100);
        EXPECT_EQ(indexer.Counts().stored, files - (files + 99) / 100);
        EXPECT_EQ(indexer.Counts().failed, 1);
    }
    std::fclose(err);
    const std::string messages(output, outputSize);
    free(output);

    // The messages come in the walk's order: folder 0 first, its files by name.
    const size_t first = messages.find("/0/0000.mp3: skipped");
    const size_t later = messages.find("/0/0700.mp3: skipped");
    EXPECT_NE(first, std::string::npos) << messages;
    EXPECT_LT(first, later) << messages;
    EXPECT_THAT(messages, ::testing::HasSubstr("/1/0001.mp3: Audio:Comment (70000 bytes)"));
    // Folders 0 to 3 fill most of the first batch; folders 4 and 5 are in the second.
    const size_t broken = messages.find("/5/zz-broken.mp3: broken symbolic link");
    const size_t second = messages.find("/4/0200.mp3: skipped");
    EXPECT_NE(broken, std::string::npos) << messages;
    EXPECT_NE(second, std::string::npos) << messages;
    EXPECT_LT(later, broken) << messages;
    EXPECT_LT(broken, second) << messages;
    // Each message once.
    EXPECT_EQ(messages.find("/5/zz-broken.mp3", broken + 1), std::string::npos) << messages;

    BVolume volume;
    ASSERT_EQ(VolumeOfPath(music.c_str(), &volume), B_OK);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);
    int64 stored = 0;
    ASSERT_EQ(store->CountFiles(&stored), B_OK);
    EXPECT_EQ(stored, files - (files + 99) / 100);
    EXPECT_EQ(fixtures::Xattr(music + "/5/0005.mp3", "Audio:Artist"), "Artist 5");
}

}  // namespace
