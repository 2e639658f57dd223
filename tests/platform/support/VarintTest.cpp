// The varint of the stored formats: its bytes are pinned, as stores and images hold them.
#include "platform/support/Varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Encodes fixed values, compares them with literal bytes, decodes them again, then offers the
// reader input it must refuse. Each byte holds seven bits, lowest group first, with the top bit
// set while more follow: 300 is 2 * 128 + 44, so 0xAC, then 0x02.
TEST(VarintTest, WritesTheStoredBytesAndReadsThemBack) {
    struct Case {
        uint64_t value;
        std::string bytes;
    };
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {1, "\x01"},
        {127, "\x7F"},
        {128, "\x80\x01"},
        {300, "\xAC\x02"},
        {16384, "\x80\x80\x01"},
        {UINT32_MAX, "\xFF\xFF\xFF\xFF\x0F"},
        {UINT64_MAX, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        AppendVarint(c.value, &out);
        EXPECT_EQ(out, "x" + c.bytes) << c.value;
        std::string_view in = out;
        in.remove_prefix(1);
        // The view rest points into stored, which has to outlive it. The extra text shows that the
        // reader stops after the number.
        const std::string stored = std::string(in) + "rest";
        std::string_view rest = stored;
        uint64_t read = 0;
        ASSERT_TRUE(ReadVarint(&rest, &read)) << c.value;
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(rest, "rest");
    }
}

TEST(VarintTest, RefusesOneThatEndsEarlyOrRunsPast64Bits) {
    // The last input has eleven bytes, but 64 bits never need more than ten.
    for (const std::string& bytes : {std::string(), std::string("\x80"), std::string("\xFF\xFF"),
                                     std::string(10, '\x80') + '\x01'}) {
        std::string_view in = bytes;
        uint64_t value = 0;
        EXPECT_FALSE(ReadVarint(&in, &value)) << bytes.size() << " bytes";
    }
}

}  // namespace
