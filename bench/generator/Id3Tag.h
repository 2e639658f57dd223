#pragma once

// An ID3v2.4 tag written from scratch: text frames in UTF-8, a comment frame, and a little
// padding, as a tagger would leave them. The bytes are what goes at the start of the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskal::bench {

class Id3Tag {
public:
    // A text frame ("TIT2", "TPE1", ...). An empty text adds nothing: taggers drop empty
    // frames rather than store them.
    void AddText(std::string_view frameId, std::string_view utf8Text);
    // A "COMM" frame with an empty description and the language "eng".
    void AddComment(std::string_view utf8Text);

    // The whole tag: the ten-byte header, the frames and `padding` zero bytes.
    std::vector<std::uint8_t> Bytes(std::size_t padding = 64) const;

private:
    void AddFrame(std::string_view frameId, std::string_view body);

    std::string frames_;
};

// The four bytes of a synchsafe integer (seven bits in each byte), as ID3v2.4 stores the
// tag size and each frame size.
void AppendSynchsafe(std::string& out, std::uint32_t value);

}  // namespace veskal::bench
