#include "SilentMpeg.h"

namespace veskal::bench {

std::vector<std::uint8_t> SilentMpegFrames(int count) {
    std::vector<std::uint8_t> out(kSilentFrameSize * static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        std::uint8_t* frame = out.data() + kSilentFrameSize * static_cast<std::size_t>(i);
        frame[0] = 0xFF;  // frame sync
        frame[1] = 0xFB;  // sync, MPEG-1, Layer III, no CRC
        frame[2] = 0x90;  // 128 kbit/s, 44.1 kHz, no padding
        frame[3] = 0xC4;  // mono, not copyrighted, original
    }
    return out;
}

}  // namespace veskal::bench
