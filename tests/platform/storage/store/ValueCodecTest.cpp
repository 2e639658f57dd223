// The encoding of stored values and the decoding of a value by its type: what the store
// writes reads back the same, damaged blobs are told apart, and each type's value decodes
// only from bytes of its size.
#include "platform/storage/store/ValueCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/storage/store/ValueTypes.h"

namespace {

// Gives the bytes of a value as they lie in memory, in the machine's own byte order. The
// argument's type sets the length, hence the casts: int16_t(1) gives two bytes and int32_t(1)
// four.
template <typename T>
std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

TEST(ValueCodec, WhatIsWrittenReadsBackAndDamageIsTold) {
    std::string blob;
    // This value takes 15 bytes: one for the id, four for the type, one for the length and nine
    // for the text with its null.
    value_codec::Append(&blob, 3, B_STRING_TYPE, std::string("Pavement\0", 9));
    // An id above 127 needs two varint bytes, so this value takes 2 + 4 + 1 + 4 = 11. The empty
    // one after it takes 6, which makes 32 in all.
    value_codec::Append(&blob, 300, B_INT32_TYPE, Bytes(int32_t(1994)));
    value_codec::Append(&blob, 1, B_RAW_TYPE, "");
    std::vector<value_codec::EncodedValue> values;
    ASSERT_TRUE(value_codec::DecodeAll(blob, &values));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].nameId, 3);
    EXPECT_EQ(values[0].type, B_STRING_TYPE);
    EXPECT_EQ(values[0].bytes, std::string_view("Pavement\0", 9));
    EXPECT_EQ(values[1].nameId, 300);
    EXPECT_EQ(values[1].bytes, Bytes(int32_t(1994)));
    EXPECT_EQ(values[2].type, B_RAW_TYPE);
    EXPECT_TRUE(values[2].bytes.empty());
    // An empty blob is valid and means no values. The vector still held three, so decoding must
    // also clear what was there.
    EXPECT_TRUE(value_codec::DecodeAll("", &values));
    EXPECT_TRUE(values.empty());

    // Every cut short of the whole blob is damage, except at a value's end.
    for (size_t cut = 1; cut < blob.size(); ++cut) {
        // The values end at bytes 15 and 26, and 26 is 32 - 6. A cut there leaves a shorter but
        // whole blob, which cannot be told from an intact one.
        const bool atEnd = cut == 15 || cut == blob.size() - 6;
        // The decoded values are views into the temporary substring and must not be read after
        // this statement.
        EXPECT_EQ(value_codec::DecodeAll(blob.substr(0, cut), &values), atEnd) << cut;
    }
    // A length beyond the blob, and a varint that never ends.
    EXPECT_FALSE(value_codec::DecodeAll(std::string("\x01"
                                                    "CSTR"
                                                    "\x7f",
                                                    6),
                                        &values));
    EXPECT_FALSE(value_codec::DecodeAll(std::string(11, '\xff'), &values));
}

TEST(ValueTypes, EachTypeDecodesFromBytesOfItsSizeInItsFamily) {
    // One value and what decoding it must give. Of integer and real, the one that does not apply
    // stays 0.
    struct Case {
        type_code type;
        std::string bytes;
        ValueFamily family;
        bool decodes;
        int64_t integer;
        double real;
    };
    // The rows try signs and widths: 250 must not turn negative, a time may have four or eight
    // bytes but not two, and a float's four bytes are no double.
    const Case cases[] = {
        {B_INT8_TYPE, Bytes(int8_t(-5)), ValueFamily::Integer, true, -5, 0},
        {B_UINT8_TYPE, Bytes(uint8_t(250)), ValueFamily::Integer, true, 250, 0},
        {B_BOOL_TYPE, Bytes(uint8_t(1)), ValueFamily::Integer, true, 1, 0},
        {B_INT16_TYPE, Bytes(int16_t(-300)), ValueFamily::Integer, true, -300, 0},
        {B_UINT16_TYPE, Bytes(uint16_t(65000)), ValueFamily::Integer, true, 65000, 0},
        {B_INT32_TYPE, Bytes(int32_t(-70000)), ValueFamily::Integer, true, -70000, 0},
        {B_UINT32_TYPE, Bytes(uint32_t(4000000000u)), ValueFamily::Integer, true, 4000000000, 0},
        {B_INT64_TYPE, Bytes(int64_t(-1) << 40), ValueFamily::Integer, true, int64_t(-1) << 40, 0},
        {B_OFF_T_TYPE, Bytes(int64_t(7)), ValueFamily::Integer, true, 7, 0},
        {B_TIME_TYPE, Bytes(int32_t(1000)), ValueFamily::Integer, true, 1000, 0},
        {B_TIME_TYPE, Bytes(int64_t(1) << 33), ValueFamily::Integer, true, int64_t(1) << 33, 0},
        {B_INT32_TYPE, Bytes(int16_t(1)), ValueFamily::Integer, false, 0, 0},
        {B_TIME_TYPE, Bytes(int16_t(1)), ValueFamily::Integer, false, 0, 0},
        {B_FLOAT_TYPE, Bytes(3.5f), ValueFamily::Real, true, 0, 3.5},
        {B_DOUBLE_TYPE, Bytes(-0.25), ValueFamily::Real, true, 0, -0.25},
        {B_DOUBLE_TYPE, Bytes(3.5f), ValueFamily::Real, false, 0, 0},
        {B_STRING_TYPE, "x", ValueFamily::String, false, 0, 0},
        {B_MIME_STRING_TYPE, "audio/mpeg", ValueFamily::String, false, 0, 0},
        {B_RAW_TYPE, Bytes(int32_t(1)), ValueFamily::Other, false, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FamilyOf(c.type), c.family) << c.type;
        int64_t integer = 0;
        double real = 0;
        // Strings and raw data go to DecodeInteger as well, which has to refuse them. The raw case
        // has four bytes, so its size alone would fit an integer.
        const bool decoded = c.family == ValueFamily::Real
                                 ? DecodeReal(c.type, c.bytes, &real)
                                 : DecodeInteger(c.type, c.bytes, &integer);
        EXPECT_EQ(decoded, c.decodes) << c.type << " " << c.bytes.size();
        if (decoded) {
            EXPECT_EQ(integer, c.integer) << c.type;
            EXPECT_EQ(real, c.real) << c.type;
        }
    }
    // A terminating null is dropped if there is one, and text without it comes back whole.
    EXPECT_EQ(TextOf(std::string_view("abc\0", 4)), "abc");
    EXPECT_EQ(TextOf("abc"), "abc");
    EXPECT_EQ(TextOf(""), "");
}
