#include "ostrell/DirectTags.h"

#include <apefooter.h>
#include <apetag.h>
#include <id3v1tag.h>
#include <id3v2frame.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <id3v2synchdata.h>
#include <id3v2tag.h>
#include <tfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <memory>

#include "ostrell/Id3Repair.h"
#include "ostrell/TagValues.h"

namespace ostrell {
namespace {

using TagLib::ByteVector;

// What TagLib's APE and ID3v1 tag classes read through: a file of the stream's bytes.
class BareFile final : public TagLib::File {
public:
    explicit BareFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

ByteVector ReadAt(TagLib::IOStream* stream, long offset, unsigned long length) {
    stream->clear();
    stream->seek(offset);
    return stream->readBlock(length);
}

// The size of the frame's body, as its header says in the tag's version (TagLib's own frame
// header class is not open to callers).
unsigned FrameSize(const ByteVector& frame, unsigned version) {
    if (version == 2) {
        return frame.mid(3, 3).toUInt();
    }
    const ByteVector size = frame.mid(4, 4);
    return version == 4 ? TagLib::ID3v2::SynchData::toUInt(size) : size.toUInt();
}

// The frame's header with its size made `size`, in the encoding of the tag's version.
ByteVector WithSize(const ByteVector& frame, unsigned version, unsigned size) {
    ByteVector fixed = frame;
    if (version == 2) {
        const ByteVector bytes = ByteVector::fromUInt(size);
        for (unsigned i = 0; i < 3; ++i) {
            fixed[3 + i] = bytes[1 + i];
        }
        return fixed;
    }
    const ByteVector bytes =
        version == 4 ? TagLib::ID3v2::SynchData::fromUInt(size) : ByteVector::fromUInt(size);
    for (unsigned i = 0; i < 4; ++i) {
        fixed[4 + i] = bytes[i];
    }
    return fixed;
}

// The frames of one ID3v2 tag (its header first; the bytes may stop before its end) added
// one by one, as TagLib's own parse does but going on past a frame it cannot parse. A frame
// that reaches past the end of the tag is read from the bytes that are there.
void ParseFrames(const ByteVector& bytes, TagLib::ID3v2::Tag* tag) {
    const TagLib::ID3v2::Header& header = *tag->header();
    const unsigned version = header.majorVersion();
    ByteVector data = bytes.mid(TagLib::ID3v2::Header::size(), header.tagSize());
    if (header.unsynchronisation() && version <= 3) {
        data = TagLib::ID3v2::SynchData::decode(data);
    }
    unsigned pos = 0;
    if (header.extendedHeader() && version >= 3 && data.size() >= 4) {
        // ID3v2.3 counts the extended header without its size field, in a plain number;
        // ID3v2.4 with it, sync-safe. (TagLib's own class reads both as 2.4 does, and so
        // misses the frames of a 2.3 tag that has one.)
        const unsigned size = version == 3 ? 4 + data.mid(0, 4).toUInt()
                                           : TagLib::ID3v2::SynchData::toUInt(data.mid(0, 4));
        pos = size <= data.size() ? size : data.size();
    }
    const unsigned frameHeader = TagLib::ID3v2::Frame::headerSize(version);
    const TagLib::ID3v2::FrameFactory* factory = TagLib::ID3v2::FrameFactory::instance();
    while (pos + frameHeader <= data.size() && data[pos] != 0) {  // a NUL starts the padding
        ByteVector frameBytes = data.mid(pos);
        const unsigned size = FrameSize(frameBytes, version);
        const unsigned available = data.size() - pos - frameHeader;
        if (size > available) {
            frameBytes = WithSize(frameBytes, version, available);
        }
        TagLib::ID3v2::Frame* frame = factory->createFrame(frameBytes, &header);
        if (frame != nullptr && frame->size() > 0) {
            tag->addFrame(frame);
        } else {
            delete frame;
        }
        if (size >= available) {
            break;
        }
        pos += frameHeader + size;
    }
    factory->rebuildAggregateFrames(tag);
}

// Takes the values of a tag for the fields that the tags before it left empty. Of the tag's
// own type: TagLib's properties() is not virtual, and that of its base class joins several
// values of a field with blanks.
template <typename TagType>
void FillFrom(const TagType& tag, AudioTags* tags) {
    AudioTags values;
    ExtractValues(tag.properties(), &tag, &values);
    FillMissing(values, tags);
}

// Reads the ID3v2 tag at offset (its whole length, or what the file holds of it); the
// tag's complete size, 0 when there is none.
unsigned ReadId3v2(TagLib::IOStream* stream, long offset, AudioTags* tags) {
    const ByteVector start = ReadAt(stream, offset, TagLib::ID3v2::Header::size());
    if (start.size() < TagLib::ID3v2::Header::size() ||
        !start.startsWith(TagLib::ID3v2::Header::fileIdentifier())) {
        return 0;
    }
    TagLib::ID3v2::Tag tag;
    tag.header()->setData(start);
    const unsigned version = tag.header()->majorVersion();
    const unsigned complete = tag.header()->completeTagSize();
    if (version < 2 || version > 4) {
        return complete;
    }
    const ByteVector bytes = ReadAt(stream, offset, complete);
    ParseFrames(bytes, &tag);
    AudioTags values;
    ExtractValues(tag.properties(), &tag, &values);
    RepairUtf8Frames(std::string_view(bytes.data(), bytes.size()), &values);
    FillMissing(values, tags);
    return complete;
}

void ReadMpeg(TagLib::IOStream* stream, AudioTags* tags) {
    // Tags one after the other at the start: a second one is what some taggers left when
    // they wrote a new tag before the old.
    long offset = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned size = ReadId3v2(stream, offset, tags);
        if (size == 0) {
            break;
        }
        offset += static_cast<long>(size);
    }

    BareFile file(stream);
    const long length = stream->length();
    long end = length;
    long id3v1 = -1;
    if (length - 128 >= offset &&
        ReadAt(stream, length - 128, 3) == TagLib::ID3v1::Tag::fileIdentifier()) {
        id3v1 = length - 128;
        end = id3v1;
    }
    std::unique_ptr<TagLib::APE::Tag> ape;
    const unsigned apeFooter = TagLib::APE::Footer::size();
    if (end - static_cast<long>(apeFooter) >= offset) {
        const ByteVector footer = ReadAt(stream, end - static_cast<long>(apeFooter), apeFooter);
        if (footer.startsWith(TagLib::APE::Tag::fileIdentifier())) {
            ape = std::make_unique<TagLib::APE::Tag>(&file, end - static_cast<long>(apeFooter));
            end -= std::min<long>(end, TagLib::APE::Footer(footer).completeTagSize());
        }
    }
    const long footerSize = TagLib::ID3v2::Header::size();
    if (end - footerSize >= offset) {
        const ByteVector footer = ReadAt(stream, end - footerSize, footerSize);
        if (footer.startsWith("3DI")) {
            const long size = TagLib::ID3v2::SynchData::toUInt(footer.mid(6, 4));
            const long start = end - footerSize - size - footerSize;
            if (start >= offset) {
                ReadId3v2(stream, start, tags);
            }
        }
    }
    if (ape) {
        FillFrom(*ape, tags);
    }
    if (id3v1 >= 0) {
        FillFrom(TagLib::ID3v1::Tag(&file, id3v1), tags);
    }
}

void ReadComment(const ByteVector& data, AudioTags* tags) {
    FillFrom(TagLib::Ogg::XiphComment(data), tags);
}

// Whether the bytes at pos can start the body of a Vorbis comment: a vendor string of a
// length that fits, and a count of fields after it.
bool LooksLikeComment(const ByteVector& data, unsigned pos) {
    if (pos + 8 > data.size()) {
        return false;
    }
    const unsigned vendor = data.toUInt(pos, false);
    return vendor <= 1024 && pos + 8 + vendor <= data.size() &&
           data.toUInt(pos + 4 + vendor, false) <= (data.size() - pos) / 4;
}

void ReadFlac(TagLib::IOStream* stream, AudioTags* tags) {
    long offset = 0;
    for (int i = 0; i < 8; ++i) {
        const ByteVector start = ReadAt(stream, offset, TagLib::ID3v2::Header::size());
        if (!start.startsWith(TagLib::ID3v2::Header::fileIdentifier()) ||
            start.size() < TagLib::ID3v2::Header::size()) {
            break;
        }
        offset += TagLib::ID3v2::Header(start).completeTagSize();
    }
    // The metadata come before the audio; a comment is seldom past the first megabytes.
    constexpr unsigned kReach = 4 << 20;
    const ByteVector data = ReadAt(stream, offset, kReach);
    if (!data.startsWith("fLaC")) {
        return;
    }
    bool found = false;
    unsigned pos = 4;
    while (pos + 4 <= data.size()) {
        const unsigned char type = static_cast<unsigned char>(data[pos]);
        const unsigned length = data.mid(pos + 1, 3).toUInt();
        if ((type & 0x7F) == 4) {
            // Past the block's own length when that is too short: the count of fields says
            // where the comment ends.
            ReadComment(data.mid(pos + 4), tags);
            found = true;
        }
        if ((type & 0x80) != 0 || (type & 0x7F) == 127) {
            break;
        }
        pos += 4 + length;
    }
    if (found) {
        return;
    }
    // A block of a wrong length puts the walk off: the comment block is looked for at every
    // place it could start.
    for (pos = 4; pos + 4 <= data.size(); ++pos) {
        if ((static_cast<unsigned char>(data[pos]) & 0x7F) == 4 &&
            LooksLikeComment(data, pos + 4)) {
            ReadComment(data.mid(pos + 4), tags);
            return;
        }
    }
}

// The first packets of the first logical stream, as far as the pages can be followed.
std::vector<ByteVector> OggPackets(TagLib::IOStream* stream, unsigned wanted) {
    std::vector<ByteVector> packets(1);
    constexpr unsigned kReach = 16 << 20;
    long offset = 0;
    long serial = -1;
    while (packets.size() <= wanted && offset < stream->length() && offset < kReach) {
        const ByteVector header = ReadAt(stream, offset, 27);
        if (header.size() < 27 || !header.startsWith("OggS")) {
            break;
        }
        const unsigned segments = static_cast<unsigned char>(header[26]);
        const ByteVector table = ReadAt(stream, offset + 27, segments);
        long body = offset + 27 + segments;
        unsigned total = 0;
        for (unsigned i = 0; i < table.size(); ++i) {
            total += static_cast<unsigned char>(table[i]);
        }
        const long pageSerial = header.toUInt(14, false);
        if (serial < 0) {
            serial = pageSerial;
        }
        if (pageSerial == serial) {
            const ByteVector bytes = ReadAt(stream, body, total);
            unsigned at = 0;
            for (unsigned i = 0; i < table.size() && at < bytes.size(); ++i) {
                const unsigned length = static_cast<unsigned char>(table[i]);
                packets.back().append(bytes.mid(at, length));
                at += length;
                if (length < 255) {
                    packets.emplace_back();
                }
            }
        }
        offset = body + static_cast<long>(total);
    }
    if (packets.back().isEmpty()) {
        packets.pop_back();
    }
    return packets;
}

void ReadOgg(TagLib::IOStream* stream, AudioTags* tags) {
    const std::vector<ByteVector> packets = OggPackets(stream, 2);
    if (packets.size() < 2) {
        return;
    }
    const ByteVector& first = packets[0];
    const ByteVector& second = packets[1];
    if (first.startsWith("\x01vorbis") && second.startsWith("\x03vorbis")) {
        ReadComment(second.mid(7), tags);
    } else if (first.startsWith("OpusHead") && second.startsWith("OpusTags")) {
        ReadComment(second.mid(8), tags);
    } else if (first.startsWith("\x7f"
                                "FLAC") &&
               second.size() > 4 && (static_cast<unsigned char>(second[0]) & 0x7F) == 4) {
        ReadComment(second.mid(4), tags);
    } else if (first.startsWith("Speex   ")) {
        ReadComment(second, tags);
    }
}

}  // namespace

bool ReadTagsDirectly(TagLib::IOStream* stream, TagLayout layout, AudioTags* tags) {
    *tags = AudioTags{};
    switch (layout) {
        case TagLayout::None:
            return false;
        case TagLayout::Mpeg:
            ReadMpeg(stream, tags);
            break;
        case TagLayout::Flac:
            ReadFlac(stream, tags);
            break;
        case TagLayout::Ogg:
            ReadOgg(stream, tags);
            break;
    }
    stream->clear();
    return !tags->Empty();
}

}  // namespace ostrell
