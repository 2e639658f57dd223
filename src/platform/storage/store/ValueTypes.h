// The value types an index store knows, in the families that decide how an index compares
// them: strings (B_STRING_TYPE, B_MIME_STRING_TYPE), integers (the integer, bool, time and
// off_t types) and reals (float, double). A stored value counts for an index only when its
// type is of the index's family; a value of any other type is kept as its bytes.
//
// The table below is the one place these families are written down: the store, the snapshot
// loader and every reader of stored values decode through it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/support/SupportDefs.h"

enum class ValueFamily : uint8_t { String, Integer, Real, Other };

struct ValueType {
    type_code type;
    ValueFamily family;
    uint8_t size;  // the bytes of one value; 0 for any length
};

inline constexpr ValueType kValueTypes[] = {
    {B_STRING_TYPE, ValueFamily::String, 0},  {B_MIME_STRING_TYPE, ValueFamily::String, 0},
    {B_INT8_TYPE, ValueFamily::Integer, 1},   {B_UINT8_TYPE, ValueFamily::Integer, 1},
    {B_BOOL_TYPE, ValueFamily::Integer, 1},   {B_INT16_TYPE, ValueFamily::Integer, 2},
    {B_UINT16_TYPE, ValueFamily::Integer, 2}, {B_INT32_TYPE, ValueFamily::Integer, 4},
    {B_UINT32_TYPE, ValueFamily::Integer, 4}, {B_INT64_TYPE, ValueFamily::Integer, 8},
    {B_UINT64_TYPE, ValueFamily::Integer, 8}, {B_OFF_T_TYPE, ValueFamily::Integer, 8},
    {B_TIME_TYPE, ValueFamily::Integer, 0},  // 4 or 8 bytes
    {B_FLOAT_TYPE, ValueFamily::Real, 4},     {B_DOUBLE_TYPE, ValueFamily::Real, 8},
};

constexpr ValueFamily FamilyOf(type_code type) {
    for (const ValueType& known : kValueTypes) {
        if (known.type == type) {
            return known.family;
        }
    }
    return ValueFamily::Other;
}

// An integer value in the bytes of its own type (host order, as the attribute holds it): false
// when the type is not an integer type or the length is not its size. A time is 4 or 8 bytes.
// uint64 values keep their bits in the int64.
bool DecodeInteger(type_code type, std::string_view bytes, int64_t* value);
// A float or double value; false when the length is not the type's size.
bool DecodeReal(type_code type, std::string_view bytes, double* value);
// A string value's text: its bytes without the terminating NUL it is written with.
std::string_view TextOf(std::string_view bytes);
