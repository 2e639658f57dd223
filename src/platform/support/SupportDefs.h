// Basic types of the platform layer: fixed-width integers under the platform's names, the
// status type, and four-character codes.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

// A platform status: 0 is success, negative values are errors (Errors.h).
using status_t = int32;
// The type code of a message field or an attribute, a four-character code.
using type_code = uint32;
using bigtime_t = int64;

// A four-character code, the first character in the most significant byte:
// FourCC("play") == 0x706C6179.
constexpr uint32 FourCC(const char (&code)[5]) {
    return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16) |
           (uint32(uint8(code[2])) << 8) | uint32(uint8(code[3]));
}

// Type codes of message fields and attributes.
inline constexpr type_code B_ANY_TYPE = FourCC("ANYT");
inline constexpr type_code B_BOOL_TYPE = FourCC("BOOL");
inline constexpr type_code B_INT8_TYPE = FourCC("BYTE");
inline constexpr type_code B_UINT8_TYPE = FourCC("UBYT");
inline constexpr type_code B_INT16_TYPE = FourCC("SHRT");
inline constexpr type_code B_UINT16_TYPE = FourCC("USHT");
inline constexpr type_code B_INT32_TYPE = FourCC("LONG");
inline constexpr type_code B_UINT32_TYPE = FourCC("ULNG");
inline constexpr type_code B_INT64_TYPE = FourCC("LLNG");
inline constexpr type_code B_UINT64_TYPE = FourCC("ULLG");
inline constexpr type_code B_FLOAT_TYPE = FourCC("FLOT");
inline constexpr type_code B_DOUBLE_TYPE = FourCC("DBLE");
inline constexpr type_code B_TIME_TYPE = FourCC("TIME");
inline constexpr type_code B_OFF_T_TYPE = FourCC("OFFT");
inline constexpr type_code B_STRING_TYPE = FourCC("CSTR");
inline constexpr type_code B_MIME_STRING_TYPE = FourCC("MIME");
inline constexpr type_code B_POINT_TYPE = FourCC("BPNT");
inline constexpr type_code B_REF_TYPE = FourCC("RREF");
inline constexpr type_code B_RAW_TYPE = FourCC("RAWT");
inline constexpr type_code B_MESSAGE_TYPE = FourCC("MSGG");

// Command codes the platform itself sends.
inline constexpr uint32 B_QUIT_REQUESTED = FourCC("_QRQ");
inline constexpr uint32 B_READY_TO_RUN = FourCC("_RTR");
inline constexpr uint32 B_REFS_RECEIVED = FourCC("_RRC");
inline constexpr uint32 B_ARGV_RECEIVED = FourCC("_ARG");
// Sent to a running application when it is started again.
inline constexpr uint32 B_SILENT_RELAUNCH = FourCC("AREL");
