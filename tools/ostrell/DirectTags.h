// Reading the tags of a file straight from its bytes, for a file that TagLib's reader of its
// type refuses (audio cut short or damaged, two ID3v2 tags, a FLAC block of a wrong size) or
// reads no tag from. The tags are found where their formats put them and read by TagLib's
// own tag classes; only the walk from one tag, frame or block to the next is ostrell's.
//
// Where a file holds several tags, the values of the first count, and a value that it lacks
// is taken from the next, in the order players read them: the ID3v2 tags at the start, an
// ID3v2 tag with a footer at the end, APE, ID3v1. An ID3v2 frame that cannot be parsed is
// skipped, and the frames after it are read.
#pragma once

#include <tiostream.h>

#include "ostrell/AudioTags.h"

namespace ostrell {

enum class TagLayout {
    None,  // no direct reading: the file reader's tags are all there are
    Mpeg,  // ID3v2 at the start (several), ID3v2 with a footer, APE and ID3v1 at the end
    Flac,  // the Vorbis comment among the metadata blocks
    Ogg,   // the comment packet of the first logical stream (Vorbis, Opus, FLAC, Speex)
};

// Reads the tags that the stream's bytes hold in that layout into tags (cleared first).
// True when a tag with at least one value was found.
bool ReadTagsDirectly(TagLib::IOStream* stream, TagLayout layout, AudioTags* tags);

}  // namespace ostrell
