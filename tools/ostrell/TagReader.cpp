#include "ostrell/TagReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <aifffile.h>
#include <apefile.h>
#include <asffile.h>
#include <flacfile.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tdebuglistener.h>
#include <tpropertymap.h>
#include <trueaudiofile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ostrell/Id3Repair.h"
#include "ostrell/ReadStream.h"
#include "ostrell/TagText.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace ostrell {
namespace {

// TagLib reports damaged files on standard error by default; ostrell reports them itself.
class QuietListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void SilenceTagLib() {
    static QuietListener listener;
    static const bool set = [] {
        TagLib::setDebugListener(&listener);
        return true;
    }();
    (void)set;
}

using Opener = std::function<std::unique_ptr<TagLib::File>(TagLib::IOStream*)>;

template <typename FileType>
Opener Plain() {
    return [](TagLib::IOStream* stream) { return std::make_unique<FileType>(stream, false); };
}

template <typename FileType>
Opener WithFrames() {
    return [](TagLib::IOStream* stream) {
        return std::make_unique<FileType>(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    };
}

Opener Mpeg() {
    return [](TagLib::IOStream* stream) -> std::unique_ptr<TagLib::File> {
        // Without this check any bytes at all would pass as an MP3 without tags.
        if (!TagLib::MPEG::File::isSupported(stream)) {
            return nullptr;
        }
        stream->seek(0);
        return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(),
                                                    false);
    };
}

struct Kind {
    const char* extension;
    std::vector<Opener> openers;
    bool id3v2 = false;  // may start with an ID3v2 tag
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = [] {
        const Opener ogg[] = {Plain<TagLib::Ogg::Vorbis::File>(), Plain<TagLib::Ogg::Opus::File>(),
                              Plain<TagLib::Ogg::FLAC::File>(), Plain<TagLib::Ogg::Speex::File>()};
        std::vector<Opener> oggs(std::begin(ogg), std::end(ogg));
        return std::vector<Kind>{
            {"mp3", {Mpeg()}, true},
            {"mp2", {Mpeg()}, true},
            {"mpga", {Mpeg()}, true},
            {"flac", {WithFrames<TagLib::FLAC::File>()}},
            {"ogg", oggs},
            {"oga", oggs},
            {"opus", {Plain<TagLib::Ogg::Opus::File>()}},
            {"spx", {Plain<TagLib::Ogg::Speex::File>()}},
            {"m4a", {Plain<TagLib::MP4::File>()}},
            {"m4b", {Plain<TagLib::MP4::File>()}},
            {"m4p", {Plain<TagLib::MP4::File>()}},
            {"mp4", {Plain<TagLib::MP4::File>()}},
            {"wma", {Plain<TagLib::ASF::File>()}},
            {"asf", {Plain<TagLib::ASF::File>()}},
            {"aif", {Plain<TagLib::RIFF::AIFF::File>()}},
            {"aiff", {Plain<TagLib::RIFF::AIFF::File>()}},
            {"aifc", {Plain<TagLib::RIFF::AIFF::File>()}},
            {"wav", {Plain<TagLib::RIFF::WAV::File>()}},
            {"wv", {Plain<TagLib::WavPack::File>()}},
            {"ape", {Plain<TagLib::APE::File>()}},
            {"mpc", {Plain<TagLib::MPC::File>()}},
            {"tta", {Plain<TagLib::TrueAudio::File>()}},
        };
    }();
    return kinds;
}

const Kind* KindOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return nullptr;
    }
    std::string extension(name.substr(dot + 1));
    if (extension.size() > 4) {
        return nullptr;
    }
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const Kind& kind : Kinds()) {
        if (extension == kind.extension) {
            return &kind;
        }
    }
    return nullptr;
}

// Several values of one field (ID3v2.4 keeps them apart with NULs) are joined into one text.
std::optional<std::string> Joined(const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end()) {
        return std::nullopt;
    }
    std::string joined;
    for (const TagLib::String& value : it->second) {
        std::optional<std::string> clean = CleanText(value.to8Bit(true));
        if (!clean) {
            continue;
        }
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += *clean;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    return joined;
}

std::optional<std::string> First(const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.isEmpty()) {
        return std::nullopt;
    }
    return it->second.front().to8Bit(true);
}

std::optional<std::string> TextOf(const TagLib::PropertyMap& properties, const char* key,
                                  const TagLib::String& fallback) {
    std::optional<std::string> text = Joined(properties, key);
    if (!text) {
        text = CleanText(fallback.to8Bit(true));
    }
    return text;
}

// Taggers keep the year in different date fields: the recording date (ID3v2 TDRC, and TYER
// of ID3v2.3, which TagLib reads as TDRC; Vorbis DATE; MP4 ©day; APE Year), the original
// release date (TDOR, ORIGINALDATE) or the release date (TDRL, which eyeD3 -Y writes). The
// first of them, in that order, that holds a year is the file's year.
// Sets `dated` when the file has any of the fields, a year in it or not.
std::optional<int32> YearOf(const TagLib::PropertyMap& properties, bool* dated) {
    *dated = false;
    for (const char* key : {"DATE", "YEAR", "ORIGINALDATE", "ORIGINALYEAR", "RELEASEDATE"}) {
        const auto it = properties.find(key);
        if (it == properties.end()) {
            continue;
        }
        *dated = true;
        for (const TagLib::String& value : it->second) {
            if (std::optional<int32> year = ParseYear(value.to8Bit(true))) {
                return year;
            }
        }
    }
    return std::nullopt;
}

void Extract(TagLib::File& file, AudioTags* tags) {
    const TagLib::PropertyMap properties = file.properties();
    TagLib::Tag* tag = file.tag();
    const TagLib::String none;
    tags->artist = TextOf(properties, "ARTIST", tag ? tag->artist() : none);
    tags->title = TextOf(properties, "TITLE", tag ? tag->title() : none);
    tags->album = TextOf(properties, "ALBUM", tag ? tag->album() : none);
    tags->comment = TextOf(properties, "COMMENT", tag ? tag->comment() : none);
    tags->genre = TextOf(properties, "GENRE", tag ? tag->genre() : none);
    tags->lyric = Joined(properties, "LYRICS");

    bool dated = false;
    tags->year = YearOf(properties, &dated);
    // A date field without a year in it is no year: TagLib's own reading of it would make
    // one of its first four characters.
    if (!dated && tag != nullptr && tag->year() >= 1 && tag->year() <= 9999) {
        tags->year = static_cast<int32>(tag->year());
    }
    if (std::optional<std::string> track = First(properties, "TRACKNUMBER")) {
        tags->track = ParseTrack(*track);
    } else if (tag != nullptr && tag->track() >= 1 && tag->track() <= INT32_MAX) {
        tags->track = static_cast<int32>(tag->track());
    }
}

// Reads the ID3v2 tag at the start of the stream again for frames whose text TagLib had to
// drop, when a field is still empty.
void Repair(TagLib::IOStream* stream, AudioTags* tags) {
    if (tags->artist && tags->title && tags->album && tags->comment && tags->lyric) {
        return;
    }
    stream->clear();
    stream->seek(0);
    const TagLib::ByteVector header = stream->readBlock(10);
    if (header.size() < 10 || !header.startsWith("ID3")) {
        return;
    }
    uint32_t size = 0;
    for (unsigned i = 6; i < 10; ++i) {
        size = (size << 7) | (static_cast<unsigned char>(header[i]) & 0x7F);
    }
    stream->seek(0);
    const TagLib::ByteVector tag = stream->readBlock(10 + size);
    RepairUtf8Frames(std::string_view(tag.data(), tag.size()), tags);
}

std::string SystemReason(int error) {
    return StatusText(StatusFromErrno(error));
}

}  // namespace

bool IsAudioName(std::string_view name) {
    return KindOf(name) != nullptr;
}

status_t ReadTags(const std::string& path, AudioTags* tags, std::string* reason, int* keepOpen) {
    SilenceTagLib();
    *tags = AudioTags{};
    reason->clear();
    const size_t slash = path.rfind('/');
    const Kind* kind = KindOf(slash == std::string::npos ? path : path.substr(slash + 1));
    if (kind == nullptr) {
        *reason = "not a kind of audio file that ostrell reads";
        return B_BAD_TYPE;
    }

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            *reason = "not a regular file (a symbolic link)";
            return B_BAD_TYPE;
        }
        *reason = SystemReason(error);
        return StatusFromErrno(error);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        *reason = SystemReason(error);
        return StatusFromErrno(error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *reason = "not a regular file";
        return B_BAD_TYPE;
    }
    if (st.st_size == 0) {
        close(fd);
        *reason = "empty file";
        return B_BAD_DATA;
    }
    // The stream owns the descriptor from here on. (O_NONBLOCK does nothing to the reads
    // of a regular file.)
    ReadStream stream(fd, st.st_size, path);
    for (const Opener& opener : kind->openers) {
        stream.clear();
        stream.seek(0);
        std::unique_ptr<TagLib::File> file = opener(&stream);
        if (file && file->isValid()) {
            Extract(*file, tags);
            if (kind->id3v2) {
                Repair(&stream, tags);
            }
            if (keepOpen != nullptr) {
                *keepOpen = stream.Release();
            }
            return B_OK;
        }
    }
    *reason = std::string("not a valid ") + kind->extension + " file";
    return B_BAD_DATA;
}

}  // namespace ostrell
