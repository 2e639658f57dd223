// Reading the tags of one audio file with TagLib: ID3v1 and ID3v2.2/2.3/2.4 in MP3, and the
// tags of FLAC, Ogg Vorbis, Opus, Speex, MP4, ASF, AIFF, WAV, WavPack, APE, Musepack and
// TrueAudio files, chosen by the file's name extension.
#pragma once

#include <string>
#include <string_view>

#include "ostrell/AudioTags.h"
#include "platform/support/SupportDefs.h"

namespace ostrell {

// Which reading of the tags this is. Raised whenever ostrell comes to read more of the tags,
// or reads them otherwise: ostrell keeps it in each index store it fills (under
// kTagReadingNote), and reads every file of a store filled by an earlier reading again once,
// unchanged files included. A store that keeps none was filled by reading 1.
//   2: the year also from the release and original dates (TDRL, TDOR, TORY, ORIGINALDATE,
//      ORIGINALYEAR, RELEASEDATE).
//   3: the tags of files whose audio is damaged, of second ID3v2 tags, and the frames after
//      one that cannot be parsed (DirectTags.h).
inline constexpr int64 kTagReading = 3;
inline constexpr const char* kTagReadingNote = "ostrell tag reading";

// Whether the name ends in an extension of an audio file ostrell reads (any case).
bool IsAudioName(std::string_view name);

// Reads the tags of the file at path. Only a regular file is opened, and never in a way that
// blocks (a FIFO named x.mp3 is refused at once). B_OK with the values (possibly none);
// otherwise a status and the reason in words: the system's error for a file that cannot be
// opened, B_BAD_TYPE for one that is not a regular file, B_BAD_DATA for an empty file or
// one that is not audio of the kind its name says.
// A file whose audio TagLib cannot make out but whose bytes hold a tag where its format puts
// one is read from that tag (DirectTags.h): B_OK, and *audioDamaged (may be null) is set.
// With keepOpen, a file read without a failure stays open for its caller: the descriptor
// (read-only, the final component not followed) is handed over there, to be closed by it.
status_t ReadTags(const std::string& path, AudioTags* tags, std::string* reason,
                  int* keepOpen = nullptr, bool* audioDamaged = nullptr);

}  // namespace ostrell
