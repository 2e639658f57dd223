// Fuzzes the reading of damaged tags: the bytes as an MP3 file through TagLib and the second
// look at its UTF-8 frames, and the clean-up of texts, which must always give valid UTF-8.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ostrell/Id3Repair.h"
#include "ostrell/TagReader.h"
#include "ostrell/TagText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (std::optional<std::string> clean = ostrell::CleanText(bytes)) {
        if (!ostrell::IsValidUtf8(*clean) || clean->find('\0') != std::string::npos) {
            std::abort();
        }
    }
    ostrell::ParseYear(bytes);
    ostrell::ParseTrack(bytes);

    ostrell::AudioTags repaired;
    ostrell::RepairUtf8Frames(bytes, &repaired);
    if (repaired.artist && !ostrell::IsValidUtf8(*repaired.artist)) {
        std::abort();
    }

    static const std::string path = [] {
        char name[] = "/tmp/ostrell-fuzz-XXXXXX.mp3";
        const int fd = mkstemps(name, 4);
        close(fd);
        return std::string(name);
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    ostrell::AudioTags tags;
    std::string reason;
    ostrell::ReadTags(path, &tags, &reason);
    for (const ostrell::AudioAttribute& attribute : ostrell::kAudioAttributes) {
        const auto* text = tags.Text(attribute.field);
        if (text != nullptr && text->has_value() && !ostrell::IsValidUtf8(**text)) {
            std::abort();
        }
    }
    return 0;
}
