#include "AudioFixtures.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

std::string BigEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string SyncSafe(uint32_t value) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += static_cast<char>((value >> (7 * i)) & 0x7F);
    }
    return out;
}

std::string LittleEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string Padded(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, '\0');
    return out;
}

}  // namespace

std::string Text(char encoding, const std::string& bytes) {
    return std::string(1, encoding) + bytes;
}

std::string Comment(char encoding, const std::string& bytes) {
    const std::string terminator =
        encoding == kUtf16 ? std::string("\xFF\xFE\0\0", 4) : std::string(1, '\0');
    return std::string(1, encoding) + "eng" + terminator + bytes;
}

std::string Id3v2(int version, const std::vector<Frame>& frames) {
    std::string body;
    for (const Frame& frame : frames) {
        if (version == 2) {
            body += frame.id.substr(0, 3) + BigEndian(frame.data.size(), 3);
        } else if (version == 3) {
            body += frame.id + BigEndian(frame.data.size(), 4) + std::string(2, '\0');
        } else {
            body += frame.id + SyncSafe(frame.data.size()) + std::string(2, '\0');
        }
        body += frame.data;
    }
    body += std::string(64, '\0');  // padding
    return std::string("ID3") + static_cast<char>(version) + std::string(2, '\0') +
           SyncSafe(body.size()) + body;
}

std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, int track, int genre) {
    std::string tag =
        "TAG" + Padded(title, 30) + Padded(artist, 30) + Padded(album, 30) + Padded(year, 4);
    if (track > 0) {
        tag += Padded(comment, 28) + '\0' + static_cast<char>(track);
    } else {
        tag += Padded(comment, 30);
    }
    return tag + static_cast<char>(genre);
}

std::string MpegFrames(int count) {
    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
    const std::string header("\xFF\xFB\x90\x64", 4);
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += header + std::string(417 - 4, '\0');
    }
    return out;
}

std::string TaggedMp3(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::vector<Frame> built;
    for (const auto& [id, text] : frames) {
        built.push_back(
            {id, id == "COMM" || id == "USLT" ? Comment(kUtf8, text) : Text(kUtf8, text)});
    }
    return Id3v2(4, built) + MpegFrames();
}

std::string Flac(const std::vector<std::string>& comments) {
    std::string info;
    info += BigEndian(4096, 2) + BigEndian(4096, 2);  // block sizes
    info += BigEndian(0, 3) + BigEndian(0, 3);        // frame sizes unknown
    // 44100 Hz (20 bits), 2 channels - 1 (3 bits), 16 bits - 1 (5 bits), 0 samples (36 bits).
    const uint64_t packed = (uint64_t{44100} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36);
    info += BigEndian(static_cast<uint32_t>(packed >> 32), 4) +
            BigEndian(static_cast<uint32_t>(packed), 4);
    info += std::string(16, '\0');  // MD5

    std::string vorbis = LittleEndian(6, 4) + "ostrel";
    vorbis += LittleEndian(comments.size(), 4);
    for (const std::string& comment : comments) {
        vorbis += LittleEndian(comment.size(), 4) + comment;
    }
    return std::string("fLaC") + '\x00' + BigEndian(info.size(), 3) + info + '\x84' +
           BigEndian(vorbis.size(), 3) + vorbis;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "ostrell-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace fixtures
