// The bounds a snapshot image's header and table are held to: an image sealed again with a
// value past one of them (its checksums made to fit, as a fault cannot be told from a
// foreign writer) is refused, quickly and without asking for the memory it names.
#include "platform/storage/snapshot/SnapshotImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../StorageTestSupport.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

// The places of the fields the cases change, as the file holds them.
constexpr size_t kSectionsAt = 32;
constexpr size_t kTableChecksumAt = 40;
constexpr size_t kHeaderChecksumAt = 48;
constexpr size_t kTableAt = 56;
constexpr size_t kEntrySize = 32;
constexpr uint32_t kColumnKind = 8;

template <typename T>
T Get(const std::string& image, size_t at) {
    T value;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

template <typename T>
void Set(std::string* image, size_t at, T value) {
    std::memcpy(image->data() + at, &value, sizeof value);
}

// The checksums of the table and of the header made to fit what they cover.
void Seal(std::string* image) {
    const size_t table = Get<uint32_t>(*image, kSectionsAt) * kEntrySize;
    Set(image, kTableChecksumAt, ImageChecksum(image->data() + kTableAt, table));
    Set(image, kHeaderChecksumAt, ImageChecksum(image->data(), kHeaderChecksumAt));
}

TEST(SnapshotImageTest, ValuesPastTheBoundsAreRefused) {
    TempDir dir;
    const std::string path = dir / "image";
    ASSERT_EQ(QuerySnapshot::Empty()->WriteImage(path, 7), B_OK);
    const std::string written = ReadFile(path);
    size_t firstColumn = 0;
    for (size_t at = kTableAt; at < kTableAt + Get<uint32_t>(written, kSectionsAt) * kEntrySize;
         at += kEntrySize) {
        if (firstColumn == 0 && Get<uint32_t>(written, at) == kColumnKind) {
            firstColumn = at;
        }
    }
    ASSERT_NE(firstColumn, 0u);

    struct Case {
        const char* name;
        std::function<void(std::string*)> change;
        status_t status;
    };
    const Case cases[] = {
        {"sealed again unchanged", [](std::string*) {}, B_OK},
        {"a column numbered past any volume's indexes",
         [&](std::string* image) { Set<uint32_t>(image, firstColumn + 4, 0xFFFFFFF0u); },
         B_BAD_DATA},
    };
    for (const Case& c : cases) {
        std::string image = written;
        c.change(&image);
        Seal(&image);
        WriteFile(path, image);
        std::shared_ptr<QuerySnapshot> snapshot;
        EXPECT_EQ(QuerySnapshot::ReadImage(path, 7, &snapshot), c.status) << c.name;
        EXPECT_EQ(snapshot != nullptr, c.status == B_OK) << c.name;
    }
}

}  // namespace
