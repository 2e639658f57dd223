// The frames that carry messages over an application's port (docs/app-port.md).
//
// A sender writes, for each message, a 12-byte header and the body: the four bytes "VKM1",
// the target (a 32-bit number, most significant byte first: 0 the application's looper, 1
// the looper the application names as its window), and the body's length (the same way);
// then the body, one flattened message. The application answers each frame with its
// status, four bytes the same way: B_OK once the message is queued.
#pragma once

#include <cstddef>
#include <string>

#include "platform/support/SupportDefs.h"

enum class PortTarget : uint32 { kApplication = 0, kWindow = 1 };

namespace port_frame {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kReplySize = 4;
// A message larger than this is refused unread: no message of the program comes near it,
// and a listener must not be made to hold an arbitrary amount of memory.
inline constexpr size_t kMaxBody = size_t{16} << 20;

struct Header {
    PortTarget target = PortTarget::kApplication;
    uint32 length = 0;
};

std::string EncodeHeader(PortTarget target, uint32 length);
// B_OK, or B_BAD_DATA when the bytes are not a header of ours (wrong magic or target).
// Reads exactly kHeaderSize bytes.
status_t DecodeHeader(const char* bytes, Header* header);

std::string EncodeReply(status_t status);
// Reads exactly kReplySize bytes.
status_t DecodeReply(const char* bytes);

}  // namespace port_frame
