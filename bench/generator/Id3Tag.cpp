/*
 * Builds a tag in two stages: frames are collected in one buffer as they are added, and the header
 * is made last, when their total size is known. Frames keep the order of the calls. Asking for the
 * bytes leaves the buffer unchanged, so it can be repeated.
 */
#include "Id3Tag.h"

namespace veskal::bench {
namespace {

constexpr char kUtf8Encoding = 3;

}  // namespace

void AppendSynchsafe(std::string& out, std::uint32_t value) {
    // Example: 300 is 2 * 128 + 44, stored as 00 00 02 2C. Bits above the lowest 28 are lost.
    out.push_back(static_cast<char>((value >> 21) & 0x7F));
    out.push_back(static_cast<char>((value >> 14) & 0x7F));
    out.push_back(static_cast<char>((value >> 7) & 0x7F));
    out.push_back(static_cast<char>(value & 0x7F));
}

void Id3Tag::AddFrame(std::string_view frameId, std::string_view body) {
    frames_.append(frameId.substr(0, 4));
    // The size counts the body with its encoding byte, but not the ten-byte frame header.
    AppendSynchsafe(frames_, static_cast<std::uint32_t>(body.size()));
    frames_.append(2, '\0');  // no frame flags
    frames_.append(body);
}

void Id3Tag::AddText(std::string_view frameId, std::string_view utf8Text) {
    if (utf8Text.empty()) {
        return;
    }
    std::string body(1, kUtf8Encoding);
    body.append(utf8Text);
    AddFrame(frameId, body);
}

void Id3Tag::AddComment(std::string_view utf8Text) {
    if (utf8Text.empty()) {
        return;
    }
    std::string body(1, kUtf8Encoding);
    body.append("eng");
    body.push_back('\0');  // empty description, terminated
    body.append(utf8Text);
    AddFrame("COMM", body);
}

std::vector<std::uint8_t> Id3Tag::Bytes(std::size_t padding) const {
    std::string header = "ID3";
    header.push_back(4);  // version 2.4.0
    header.push_back(0);
    header.push_back(0);  // no flags: no unsynchronisation, no extended header, no footer
    // Padding counts, the header does not: 100 bytes of frames and 64 of padding give 164.
    AppendSynchsafe(header, static_cast<std::uint32_t>(frames_.size() + padding));
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + frames_.size() + padding);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), frames_.begin(), frames_.end());
    out.resize(out.size() + padding, 0);
    return out;
}

}  // namespace veskal::bench
