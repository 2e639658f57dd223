#pragma once

// Silent MPEG-1 Layer III audio: frames of 128 kbit/s, 44.1 kHz, mono, whose side
// information is all zero, so every granule decodes to silence. Enough of them after the
// tag makes tag readers, scanners and players take the file for an MP3.

#include <cstdint>
#include <vector>

namespace veskal::bench {

inline constexpr std::size_t kSilentFrameSize = 417;  // 144 * 128000 / 44100, no padding

// `count` frames back to back.
std::vector<std::uint8_t> SilentMpegFrames(int count);

}  // namespace veskal::bench
