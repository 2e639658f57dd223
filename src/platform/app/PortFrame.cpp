/*
 * Converts frame headers and replies to and from bytes, most significant first, whatever the
 * machine's own order. A header is the magic, the target at offset 4 and the length at offset 8.
 */
#include "platform/app/PortFrame.h"

#include <cstring>

#include "platform/support/Errors.h"

namespace port_frame {

namespace {

constexpr char kMagic[4] = {'V', 'K', 'M', '1'};

void PutU32(std::string* out, uint32 value) {
    // Each cast keeps the low eight bits, so 0x01020304 is written as 01 02 03 04.
    out->push_back(static_cast<char>(value >> 24));
    out->push_back(static_cast<char>(value >> 16));
    out->push_back(static_cast<char>(value >> 8));
    out->push_back(static_cast<char>(value));
}

uint32 GetU32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (uint32{b[0]} << 24) | (uint32{b[1]} << 16) | (uint32{b[2]} << 8) | uint32{b[3]};
}

}  // namespace

std::string EncodeHeader(PortTarget target, uint32 length) {
    std::string out(kMagic, sizeof kMagic);
    PutU32(&out, static_cast<uint32>(target));
    PutU32(&out, length);
    return out;
}

status_t DecodeHeader(const char* bytes, Header* header) {
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return B_BAD_DATA;
    }
    const uint32 target = GetU32(bytes + 4);
    // Checked before the cast, so a decoded header holds one of the two named targets.
    if (target != static_cast<uint32>(PortTarget::kApplication) &&
        target != static_cast<uint32>(PortTarget::kWindow)) {
        return B_BAD_DATA;
    }
    header->target = static_cast<PortTarget>(target);
    // The length is passed on as claimed; kMaxBody is not applied here.
    header->length = GetU32(bytes + 8);
    return B_OK;
}

std::string EncodeReply(status_t status) {
    std::string out;
    // A negative status survives the trip through uint32, since DecodeReply casts the same bits
    // back.
    PutU32(&out, static_cast<uint32>(status));
    return out;
}

status_t DecodeReply(const char* bytes) {
    return static_cast<status_t>(GetU32(bytes));
}

}  // namespace port_frame
