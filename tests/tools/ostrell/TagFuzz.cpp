// Fuzzes the reading of damaged tags: the bytes as the kind of audio file they start like,
// through TagLib's reader of the type and the direct reading of the tags, and straight as
// each layout of tags; the clean-up of texts, which must always give valid UTF-8. Seeded by
// the damaged files of the differential test (tag_corpus.py), made afresh by scripts/test.sh.
#include <unistd.h>

#include <tbytevectorstream.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ostrell/DirectTags.h"
#include "ostrell/Id3Repair.h"
#include "ostrell/TagReader.h"
#include "ostrell/TagText.h"

namespace {

void CheckValid(const ostrell::AudioTags& tags) {
    for (const ostrell::AudioAttribute& attribute : ostrell::kAudioAttributes) {
        const auto* text = tags.Text(attribute.field);
        if (text != nullptr && text->has_value() &&
            (!ostrell::IsValidUtf8(**text) || (*text)->find('\0') != std::string::npos)) {
            std::abort();
        }
    }
}

// A file of this extension in the temporary directory, made once.
const std::string& TempFile(const char* extension) {
    static std::string paths[4];
    static const char* const extensions[4] = {"mp3", "flac", "ogg", "m4a"};
    for (int i = 0; i < 4; ++i) {
        if (std::string(extensions[i]) == extension) {
            if (paths[i].empty()) {
                std::string name = std::string("/tmp/ostrell-fuzz-XXXXXX.") + extension;
                const int fd = mkstemps(name.data(), static_cast<int>(strlen(extension)) + 1);
                close(fd);
                paths[i] = name;
            }
            return paths[i];
        }
    }
    std::abort();
}

const char* ExtensionOf(std::string_view bytes) {
    if (bytes.substr(0, 4) == "fLaC") {
        return "flac";
    }
    if (bytes.substr(0, 4) == "OggS") {
        return "ogg";
    }
    if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") {
        return "m4a";
    }
    return "mp3";
}

}  // namespace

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
    CheckValid(repaired);

    for (ostrell::TagLayout layout :
         {ostrell::TagLayout::Mpeg, ostrell::TagLayout::Flac, ostrell::TagLayout::Ogg}) {
        TagLib::ByteVectorStream stream(
            TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
        ostrell::AudioTags direct;
        ostrell::ReadTagsDirectly(&stream, layout, &direct);
        CheckValid(direct);
    }

    const std::string& path = TempFile(ExtensionOf(bytes));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    ostrell::AudioTags tags;
    std::string reason;
    bool damaged = false;
    ostrell::ReadTags(path, &tags, &reason, nullptr, &damaged);
    CheckValid(tags);
    return 0;
}
