// Audio files built byte by byte in the tests, so that each one shows exactly the tag layout
// or the damage a case is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace fixtures {

struct Frame {
    std::string id;    // four characters, three for ID3v2.2
    std::string data;  // the frame's body
};

// Text encodings of ID3v2 frames.
inline constexpr char kLatin1 = 0;
inline constexpr char kUtf16 = 1;
inline constexpr char kUtf8 = 3;

// A text frame's body: the encoding byte and the bytes as given.
std::string Text(char encoding, const std::string& bytes);
// A COMM or USLT body: encoding, language "eng", empty description, the text.
std::string Comment(char encoding, const std::string& bytes);

// An ID3v2 tag of version 2, 3 or 4 holding the frames.
std::string Id3v2(int version, const std::vector<Frame>& frames);
// An ID3v1.1 tag (128 bytes); track 0 leaves it out.
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, int track, int genre);
// Some MPEG-1 layer III frames of silence.
std::string MpegFrames(int count = 4);

// An MP3 file with an ID3v2.4 tag of UTF-8 text frames (id, text), COMM and USLT included.
std::string TaggedMp3(const std::vector<std::pair<std::string, std::string>>& frames);

// A FLAC stream: STREAMINFO, a Vorbis comment block with these "KEY=value" entries, no audio.
std::string Flac(const std::vector<std::string>& comments);

// An Ogg Vorbis or Opus stream of its header packets only, with these "KEY=value" comments.
std::string OggVorbis(const std::vector<std::string>& comments);
std::string OggOpus(const std::vector<std::string>& comments);

// An MP4 (M4A) file of ftyp and moov with an iTunes item list: (four-character name, text)
// items as UTF-8 data, and the track number when track is not 0.
std::string Mp4(const std::vector<std::pair<std::string, std::string>>& items, int track = 0);

// Writes bytes to a file, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);

using test_support::TempDir;

}  // namespace fixtures
