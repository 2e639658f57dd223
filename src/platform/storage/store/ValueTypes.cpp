/*
 * Turns the raw bytes of a stored value into an int64, a double or text. The type code picks a C++
 * type, and Load copies the bytes into it only when their length fits exactly.
 */
#include "platform/storage/store/ValueTypes.h"

#include <cstring>

namespace {

// Copies with memcpy because a view into a blob may start at any alignment. On a wrong length
// `*value` stays untouched.
template <typename T>
bool Load(std::string_view bytes, T* value) {
    if (bytes.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(value, bytes.data(), sizeof(T));
    return true;
}

template <typename T>
bool LoadInteger(std::string_view bytes, int64_t* value) {
    T v;
    if (!Load(bytes, &v)) {
        return false;
    }
    *value = int64_t(v);
    return true;
}

}  // namespace

bool DecodeInteger(type_code type, std::string_view bytes, int64_t* value) {
    switch (type) {
        case B_INT8_TYPE:
            return LoadInteger<int8_t>(bytes, value);
        case B_UINT8_TYPE:
        case B_BOOL_TYPE:
            return LoadInteger<uint8_t>(bytes, value);
        case B_INT16_TYPE:
            return LoadInteger<int16_t>(bytes, value);
        case B_UINT16_TYPE:
            return LoadInteger<uint16_t>(bytes, value);
        case B_INT32_TYPE:
            return LoadInteger<int32_t>(bytes, value);
        case B_UINT32_TYPE:
            return LoadInteger<uint32_t>(bytes, value);
        case B_TIME_TYPE:
            // The length decides: four bytes fail the second attempt and eight the first, so at
            // most one of them writes `*value`.
            return LoadInteger<int32_t>(bytes, value) || LoadInteger<int64_t>(bytes, value);
        case B_INT64_TYPE:
        case B_UINT64_TYPE:
        case B_OFF_T_TYPE:
            return LoadInteger<int64_t>(bytes, value);
        default:
            return false;
    }
}

bool DecodeReal(type_code type, std::string_view bytes, double* value) {
    if (type == B_FLOAT_TYPE) {
        float v;
        if (!Load(bytes, &v)) {
            return false;
        }
        *value = v;
        return true;
    }
    return type == B_DOUBLE_TYPE && Load(bytes, value);
}

// Takes off one NUL at most, and bytes without one come back whole. The result is a view into the
// same bytes.
std::string_view TextOf(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\0') {
        bytes.remove_suffix(1);
    }
    return bytes;
}
