/*
 * Picks TagLib readers by a file name's extension and tries them in turn on one shared stream
 * until one accepts the content. The name is looked up before anything is opened, so a file with
 * another extension costs no system call. For kinds that have a tag layout, a second pass reads
 * the tags straight from the bytes when the first gave no values. Success means that either pass
 * recognised the file, and only then can the descriptor pass to the caller.
 */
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

#include "ostrell/DirectTags.h"
#include "ostrell/ReadStream.h"
#include "ostrell/TagText.h"
#include "ostrell/TagValues.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/Text.h"

namespace ostrell {
namespace {

// TagLib reports damaged files on standard error by default; ostrell reports them itself.
class QuietListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

// Both statics are initialised once, even when several threads arrive together, and the listener
// outlives the call because TagLib keeps only the pointer.
void SilenceTagLib() {
    static QuietListener listener;
    static const bool set = [] {
        TagLib::setDebugListener(&listener);
        return true;
    }();
    (void)set;
}

using Opener = std::function<std::unique_ptr<TagLib::File>(TagLib::IOStream*)>;

// The false tells TagLib to skip audio properties such as length and bit rate, as only tags are
// wanted. The file object borrows the stream, which must outlive it.
template <typename FileType>
Opener Plain() {
    return [](TagLib::IOStream* stream) { return std::make_unique<FileType>(stream, false); };
}

// For readers whose constructor takes an ID3v2 frame factory ahead of that flag.
template <typename FileType>
Opener WithFrames() {
    return [](TagLib::IOStream* stream) {
        return std::make_unique<FileType>(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    };
}

struct Kind {
    const char* extension;
    // Tried in order, the first valid one wins. Empty for the Mpeg kinds, whose audio ReadTags
    // checks itself.
    std::vector<Opener> openers;
    // With None there is no second pass: a file that no opener accepts is refused.
    TagLayout layout = TagLayout::None;
};

// Built on the first call and kept until exit, so the pointers KindOf returns into it stay valid.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = [] {
        // The extensions ogg and oga do not tell the codec, so all four readers are candidates;
        // opus and spx name theirs and get one.
        const Opener ogg[] = {Plain<TagLib::Ogg::Vorbis::File>(), Plain<TagLib::Ogg::Opus::File>(),
                              Plain<TagLib::Ogg::FLAC::File>(), Plain<TagLib::Ogg::Speex::File>()};
        std::vector<Opener> oggs(std::begin(ogg), std::end(ogg));
        return std::vector<Kind>{
            {"mp3", {}, TagLayout::Mpeg},
            {"mp2", {}, TagLayout::Mpeg},
            {"mpga", {}, TagLayout::Mpeg},
            {"flac", {WithFrames<TagLib::FLAC::File>()}, TagLayout::Flac},
            {"ogg", oggs, TagLayout::Ogg},
            {"oga", oggs, TagLayout::Ogg},
            {"opus", {Plain<TagLib::Ogg::Opus::File>()}, TagLayout::Ogg},
            {"spx", {Plain<TagLib::Ogg::Speex::File>()}, TagLayout::Ogg},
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

// The last dot counts: "a.b.FLAC" gives "flac", while "song" and "song." give null.
const Kind* KindOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return nullptr;
    }
    const std::string extension = text::Lowered(name.substr(dot + 1));
    // No extension in the table is longer than four characters; a longer one added there would
    // need this limit raised.
    if (extension.size() > 4) {
        return nullptr;
    }
    for (const Kind& kind : Kinds()) {
        if (extension == kind.extension) {
            return &kind;
        }
    }
    return nullptr;
}

void Extract(TagLib::File& file, AudioTags* tags) {
    ExtractValues(file.properties(), file.tag(), tags);
}

std::string SystemReason(int error) {
    return StatusText(StatusFromErrno(error));
}

}  // namespace

bool IsAudioName(std::string_view name) {
    return KindOf(name) != nullptr;
}

status_t ReadTags(const std::string& path, AudioTags* tags, std::string* reason, int* keepOpen,
                  bool* audioDamaged) {
    SilenceTagLib();
    *tags = AudioTags{};
    if (audioDamaged != nullptr) {
        *audioDamaged = false;
    }
    reason->clear();
    // Only the last path component is searched, so a dot in a folder's name is not taken for an
    // extension.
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
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        *reason = SystemReason(error);
        return StatusFromErrno(error);
    }
    // Checked on the open descriptor, not the path, so the file examined is the one that gets
    // read.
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
    bool audio = false;  // the reader of the file's type takes it
    if (kind->layout == TagLayout::Mpeg) {
        // TagLib's MPEG reader would read the same tags with the same classes, but only the
        // first of several ID3v2 tags, and of a tag only the frames before one it cannot
        // parse: of it only the check of the audio is used, and the tags are read once.
        audio = TagLib::MPEG::File::isSupported(&stream);
    }
    for (const Opener& opener : kind->openers) {
        // The audio check or a reader that refused the file may have left the stream elsewhere or
        // at its end, so each attempt starts afresh.
        stream.clear();
        stream.seek(0);
        std::unique_ptr<TagLib::File> file = opener(&stream);
        if (file && file->isValid()) {
            Extract(*file, tags);
            audio = true;
            break;
        }
    }
    bool read = audio;
    // Mpeg files always come here with empty tags, having no openers; a Flac or Ogg file does when
    // its reader refused it or found no values.
    if (kind->layout != TagLayout::None && tags->Empty()) {
        if (ReadTagsDirectly(&stream, kind->layout, tags)) {
            if (!audio && audioDamaged != nullptr) {
                *audioDamaged = true;
            }
            read = true;
        }
    }
    // Valid audio without any tag is still a success with no values; this fails only when neither
    // pass recognised the file.
    if (!read) {
        *reason = std::string("not a valid ") + kind->extension + " file";
        return B_BAD_DATA;
    }
    if (keepOpen != nullptr) {
        *keepOpen = stream.Release();
    }
    return B_OK;
}

}  // namespace ostrell
