/*
 * Builds tags and containers as byte strings from the inside out: where a format wants a length,
 * the body is put together first and its length is then written in front, in the byte order and
 * width of that format. The Ogg builders share OggPage and CommentList, and Mp4 nests calls of
 * Atom. Only WriteFile touches the disk.
 */
#include "AudioFixtures.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

// Counts down from the highest byte: 417 in 3 bytes gives 00 01 A1. A value too large for the
// width loses its upper bytes, and more than 4 bytes would shift too far.
std::string BigEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// ID3v2 keeps the top bit of each size byte clear, which leaves 7 bits a byte: 257 gives 00 00 02
// 01.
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
    // The empty description ends with a zero character; in UTF-16 that is two zero bytes, after
    // the byte order mark.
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
            // Frame sizes are sync-safe in 2.4: a 200-byte body gives 00 00 01 48, where 2.3
            // writes 00 00 00 C8.
            body += frame.id + SyncSafe(frame.data.size()) + std::string(2, '\0');
        }
        body += frame.data;
    }
    body += std::string(64, '\0');  // padding
    // The size counts frames and padding but not the 10 bytes of this header.
    return std::string("ID3") + static_cast<char>(version) + std::string(2, '\0') +
           SyncSafe(body.size()) + body;
}

std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, int track, int genre) {
    std::string tag =
        "TAG" + Padded(title, 30) + Padded(artist, 30) + Padded(album, 30) + Padded(year, 4);
    // The zero before the track number marks version 1.1. The comment gives up two bytes for the
    // pair, so the tag stays at 128.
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
    // The upper half is 0x0AC442F0, the lower half 0.
    info += BigEndian(static_cast<uint32_t>(packed >> 32), 4) +
            BigEndian(static_cast<uint32_t>(packed), 4);
    info += std::string(16, '\0');  // MD5

    std::string vorbis = LittleEndian(6, 4) + "ostrel";
    vorbis += LittleEndian(comments.size(), 4);
    for (const std::string& comment : comments) {
        vorbis += LittleEndian(comment.size(), 4) + comment;
    }
    // Type 0 is STREAMINFO, 34 bytes long; 0x84 is type 4, the comments, with the last-block bit
    // set.
    return std::string("fLaC") + '\x00' + BigEndian(info.size(), 3) + info + '\x84' +
           BigEndian(vorbis.size(), 3) + vorbis;
}

namespace {

// Ogg's checksum goes from the top bit down, starts at 0 and has no final inversion, so zlib's
// crc32 would not match.
uint32_t OggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (char c : page) {
        crc ^= uint32_t(static_cast<unsigned char>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// One Ogg page holding one whole packet.
std::string OggPage(const std::string& packet, uint32_t sequence, bool first, bool last) {
    std::string lacing;
    size_t left = packet.size();
    // A packet ends at the first value under 255: 600 bytes give 255, 255, 90, and 255 bytes give
    // 255, 0. The number of values has to fit one byte, so a packet may hold at most 65024 bytes.
    while (left >= 255) {
        lacing += '\xFF';
        left -= 255;
    }
    lacing += static_cast<char>(left);
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>((first ? 0x02 : 0) | (last ? 0x04 : 0));
    page += std::string(8, '\0');  // granule position
    page += LittleEndian(0x0571, 4) + LittleEndian(sequence, 4) + std::string(4, '\0');
    page += static_cast<char>(lacing.size());
    page += lacing + packet;
    const std::string crc = LittleEndian(OggCrc(page), 4);
    // The checksum is taken while its own field, bytes 22 to 25, is still zero, and put in
    // afterwards.
    page.replace(22, 4, crc);
    return page;
}

std::string CommentList(const std::vector<std::string>& comments) {
    std::string out = LittleEndian(6, 4) + "ostrel" + LittleEndian(comments.size(), 4);
    for (const std::string& comment : comments) {
        out += LittleEndian(comment.size(), 4) + comment;
    }
    return out;
}

// The size includes the 8 bytes of size and type: a body of 12 bytes gives 20.
std::string Atom(const std::string& type, const std::string& body) {
    return BigEndian(uint32_t(8 + body.size()), 4) + type + body;
}

}  // namespace

std::string OggVorbis(const std::vector<std::string>& comments) {
    // 0xB8 packs the two block sizes as powers of two, 256 and 2048; the 1 after it is the framing
    // bit.
    std::string id = "\x01vorbis" + LittleEndian(0, 4) + '\x02' + LittleEndian(44100, 4) +
                     LittleEndian(0, 4) + LittleEndian(128000, 4) + LittleEndian(0, 4) + "\xB8\x01";
    std::string comment = "\x03vorbis" + CommentList(comments) + '\x01';
    // TagLib reads one page past the comments: the setup header, not looked into here.
    return OggPage(id, 0, true, false) + OggPage(comment, 1, false, false) +
           OggPage("\x05vorbis" + std::string(8, '\0'), 2, false, true);
}

std::string OggOpus(const std::vector<std::string>& comments) {
    std::string head = "OpusHead";
    head += '\x01';
    head += '\x02';
    head += LittleEndian(312, 2) + LittleEndian(48000, 4) + LittleEndian(0, 2) + '\0';
    // TagLib reads one page past the tags; an empty audio packet ends the stream.
    return OggPage(head, 0, true, false) +
           OggPage("OpusTags" + CommentList(comments), 1, false, false) +
           OggPage(std::string(1, '\xF8'), 2, false, true);
}

std::string Mp4(const std::vector<std::pair<std::string, std::string>>& items, int track) {
    std::string list;
    for (const auto& [name, text] : items) {
        // Type 1 in a data atom means UTF-8 text; the four zero bytes after it are the locale.
        list += Atom(name, Atom("data", BigEndian(1, 4) + BigEndian(0, 4) + text));
    }
    if (track > 0) {
        // Type 0 means plain bytes: two zeros, the track, then a total of 0 and two more zeros.
        list += Atom("trkn", Atom("data", BigEndian(0, 4) + BigEndian(0, 4) + BigEndian(0, 2) +
                                              BigEndian(uint32_t(track), 2) + BigEndian(0, 4)));
    }
    const std::string handler =
        Atom("hdlr", std::string(8, '\0') + "mdirappl" + std::string(10, '\0'));
    const std::string meta = Atom("meta", std::string(4, '\0') + handler + Atom("ilst", list));
    std::string mvhd(100, '\0');
    mvhd.replace(12, 4, BigEndian(1000, 4));  // time scale
    return Atom("ftyp", "M4A " + BigEndian(0, 4) + "M4A mp42isom") +
           Atom("moov", Atom("mvhd", mvhd) + Atom("udta", meta));
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open ends here too, as it leaves the stream failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace fixtures
