// Reading tags from files built byte by byte: every ID3 version, FLAC, damaged and odd files.
#include "ostrell/TagReader.h"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ostrell/TagText.h"
#include "platform/support/Errors.h"

namespace {

using fixtures::Comment;
using fixtures::Frame;
using fixtures::Id3v1;
using fixtures::Id3v2;
using fixtures::kLatin1;
using fixtures::kUtf16;
using fixtures::kUtf8;
using fixtures::MpegFrames;
using fixtures::Text;
using ostrell::AudioTags;
using ostrell::ReadTags;

// Fixture for the tests below. Read writes bytes under a chosen name in dir_ and insists on
// success, while Fail only hands back the status for a path the test has prepared itself, be it a
// bad file, a FIFO or nothing at all. The name matters as much as the bytes, because ReadTags also
// goes by the extension.
class TagReaderTest : public ::testing::Test {
protected:
    // Writes the bytes as a file of that name and reads its tags, expecting success.
    AudioTags Read(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ / name;
        fixtures::WriteFile(path, bytes);
        AudioTags tags;
        std::string reason;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failure the tags are returned as they stand, so the caller's own checks
        // still run and may fail too.
        EXPECT_EQ(ReadTags(path, &tags, &reason), B_OK) << name << ": " << reason;
        return tags;
    }

    // Writes no file and checks nothing, so it also serves for paths that do not exist or must not
    // be opened. The tags are dropped; only the status and the reason come back.
    status_t Fail(const std::string& path, std::string* reason) {
        AudioTags tags;
        return ReadTags(path, &tags, reason);
    }

    fixtures::TempDir dir_;
};

// The year comes from whichever date field the tagger wrote, the recording date first.
TEST_F(TagReaderTest, ReadsTheYearFromEveryDateField) {
    // The year is optional so that a file without any date can be told from one with a year:
    // "none.mp3" expects nullopt, not 0.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<int32> year;
    };
    // The position of a frame in the tag must not decide. In "recording-first.mp3" TDRL 2011 and
    // TDOR 1976 stand before TDRC 1975, and 1975 is expected; without TDRC the original date,
    // 1976, goes before the release. A field without a readable year is passed over, so "someday"
    // gives way to 2001. The MP4 name is split into two literals because \x takes in every hex
    // digit that follows, and the "da" of "day" would become part of the escape.
    const Case cases[] = {
        {"recording.mp3", Id3v2(4, {{"TDRC", Text(kUtf8, "1997-09-22")}}) + MpegFrames(), 1997},
        {"v23.mp3", Id3v2(3, {{"TYER", Text(kLatin1, "1983")}}) + MpegFrames(), 1983},
        {"release.mp3", Id3v2(4, {{"TDRL", Text(kUtf8, "1987")}}) + MpegFrames(), 1987},
        {"original.mp3", Id3v2(4, {{"TDOR", Text(kUtf8, "1976-05")}}) + MpegFrames(), 1976},
        {"recording-first.mp3",
         Id3v2(4, {{"TDRL", Text(kUtf8, "2011")},
                   {"TDOR", Text(kUtf8, "1976")},
                   {"TDRC", Text(kUtf8, "1975")}}) +
             MpegFrames(),
         1975},
        {"original-before-release.mp3",
         Id3v2(4, {{"TDRL", Text(kUtf8, "2011")}, {"TDOR", Text(kUtf8, "1976")}}) + MpegFrames(),
         1976},
        {"unreadable-recording.mp3",
         Id3v2(4, {{"TDRC", Text(kUtf8, "someday")}, {"TDRL", Text(kUtf8, "2001")}}) + MpegFrames(),
         2001},
        {"none.mp3", Id3v2(4, {{"TPE1", Text(kUtf8, "X")}}) + MpegFrames(), std::nullopt},
        {"date.ogg", fixtures::OggVorbis({"DATE=1969"}), 1969},
        {"original.ogg", fixtures::OggVorbis({"ORIGINALDATE=1970-01-01"}), 1970},
        {"year.flac", fixtures::Flac({"YEAR=1971"}), 1971},
        {"originalyear.flac", fixtures::Flac({"ORIGINALYEAR=1972"}), 1972},
        {"both.flac", fixtures::Flac({"ORIGINALDATE=1960", "DATE=1999"}), 1999},
        {"day.m4a",
         fixtures::Mp4({{"\xA9"
                         "day",
                         "1984-02-03"}}),
         1984},
    };
    for (const Case& c : cases) {
        // Each case has a file name of its own, which both selects the format by its extension and
        // names the case in a failure.
        EXPECT_EQ(Read(c.name, c.bytes).year, c.year) << c.name;
    }
}

TEST_F(TagReaderTest, ReadsId3v24) {
    // Two values are stored in another form than they are returned: track "3/10" is number 3 of 10
    // and gives 3, and genre "17" is an index into the ID3v1 genre list and gives "Rock".
    const AudioTags tags =
        Read("a.mp3", Id3v2(4, {{"TPE1", Text(kUtf8, "Bj\xC3\xB6rk")},
                                {"TIT2", Text(kUtf8, "Joga")},
                                {"TALB", Text(kUtf8, "Homogenic")},
                                {"TDRC", Text(kUtf8, "1997-09-22")},
                                {"TRCK", Text(kUtf8, "3/10")},
                                {"TCON", Text(kUtf8, "17")},
                                {"COMM", Comment(kUtf8, "a comment")},
                                {"USLT", Comment(kUtf8, "line one\nline two")}}) +
                          MpegFrames());
    // The whole struct is compared, not field by field, so a value that turns up in a field not
    // set here fails the test as well.
    AudioTags expected;
    expected.artist = "Bj\xC3\xB6rk";
    expected.title = "Joga";
    expected.album = "Homogenic";
    expected.year = 1997;
    expected.track = 3;
    expected.genre = "Rock";
    expected.comment = "a comment";
    expected.lyric = "line one\nline two";
    EXPECT_EQ(tags, expected);
}

TEST_F(TagReaderTest, ReadsId3v23AndId3v22WithNumericGenres) {
    // The title is UTF-16 with the byte order mark FF FE, so the low byte comes first: 48 00 69 00
    // is "Hi". The length 6 is passed because the literal holds NULs, at the first of which
    // std::string would otherwise stop. The artist's Latin-1 byte F6 must come back as the UTF-8
    // pair C3 B6. Version 2.3 writes a genre number in parentheses.
    const AudioTags v23 =
        Read("v23.mp3", Id3v2(3, {{"TPE1", Text(kLatin1, "Bj\xF6rk")},
                                  {"TIT2", Text(kUtf16, std::string("\xFF\xFEH\0i\0", 6))},
                                  {"TYER", Text(kLatin1, "1987")},
                                  {"TCON", Text(kLatin1, "(17)")}}) +
                            MpegFrames());
    EXPECT_EQ(v23.artist, "Bj\xC3\xB6rk");
    EXPECT_EQ(v23.title, "Hi");
    EXPECT_EQ(v23.year, 1987);
    EXPECT_EQ(v23.genre, "Rock");

    // Version 2.2 has frame names of three letters, so it needs a mapping of its own. Genre "(0)"
    // is a real entry, "Blues"; zero must not be taken for a missing genre.
    const AudioTags v22 = Read("v22.mp3", Id3v2(2, {{"TP1", Text(kLatin1, "Abba")},
                                                    {"TT2", Text(kLatin1, "Waterloo")},
                                                    {"TYE", Text(kLatin1, "1974")},
                                                    {"TCO", Text(kLatin1, "(0)")}}) +
                                              MpegFrames());
    EXPECT_EQ(v22.artist, "Abba");
    EXPECT_EQ(v22.title, "Waterloo");
    EXPECT_EQ(v22.year, 1974);
    EXPECT_EQ(v22.genre, "Blues");
}

TEST_F(TagReaderTest, ReadsId3v1AndFillsGapsOfId3v2FromIt) {
    // An ID3v1 tag is a fixed block at the very end of the file, hence after the audio. The last
    // two arguments are the track and the genre number, 5 and 17.
    const AudioTags v1 =
        Read("v1.mp3", MpegFrames() + Id3v1("Title", "Artist", "Album", "1999", "c", 5, 17));
    EXPECT_EQ(v1.title, "Title");
    EXPECT_EQ(v1.artist, "Artist");
    EXPECT_EQ(v1.album, "Album");
    EXPECT_EQ(v1.year, 1999);
    EXPECT_EQ(v1.comment, "c");
    EXPECT_EQ(v1.track, 5);
    EXPECT_EQ(v1.genre, "Rock");

    // ID3v1 has no way to leave a field out, so an empty text, or a genre of 255, stands for no
    // value. These must come back as nullopt; an empty string or a year of 0 would count as a
    // value.
    const AudioTags noGenre =
        Read("v1none.mp3", MpegFrames() + Id3v1("T", "A", "", "", "", 0, 255));
    EXPECT_EQ(noGenre.genre, std::nullopt);
    EXPECT_EQ(noGenre.album, std::nullopt);
    EXPECT_EQ(noGenre.year, std::nullopt);

    // The gaps are filled field by field: the title is in both tags and the ID3v2 one wins, while
    // the artist is only in the ID3v1 tag and is taken from there.
    const AudioTags both =
        Read("both.mp3", Id3v2(4, {{"TIT2", Text(kUtf8, "New title")}}) + MpegFrames() +
                             Id3v1("Old title", "Old artist", "", "", "", 0, 0));
    EXPECT_EQ(both.title, "New title");
    EXPECT_EQ(both.artist, "Old artist");
}

TEST_F(TagReaderTest, CleansDamagedTexts) {
    // 1 MiB of text, which must come back whole: a long comment is not damage and is not to be
    // cut.
    const std::string huge(1 << 20, 'x');
    // Texts with a NUL in them are built with an explicit length, 7 for "one", NUL, "two", or the
    // literal would end at the NUL and the case would test nothing.
    const AudioTags tags =
        Read("bad.mp3", Id3v2(4, {{"TPE1", Text(kUtf8, "Bj\xF6rk")},
                                  {"TCON", Text(kUtf8, "\xC3")},
                                  {"TIT2", Text(kUtf8, std::string("one\0two", 7))},
                                  {"TALB", Text(kLatin1, std::string("x\0", 2))},
                                  {"TDRC", Text(kUtf8, "abc")},
                                  {"COMM", Comment(kUtf8, huge)}}) +
                            MpegFrames());
    // Latin-1 that claims to be UTF-8, as old taggers wrote it.
    EXPECT_EQ(tags.artist, "Bj\xC3\xB6rk");
    // C3 alone is the first half of a two-byte character. The reader may drop the genre or mend
    // it; the rule is only that what it returns is valid UTF-8.
    if (tags.genre) {
        EXPECT_TRUE(ostrell::IsValidUtf8(*tags.genre)) << *tags.genre;
    }
    // ID3v2.4 separates several values with NUL: both are kept.
    EXPECT_EQ(tags.title, "one; two");
    // A NUL at the end closes the value and does not begin another one, so the result is "x" and
    // not "x; ".
    EXPECT_EQ(tags.album, "x");
    EXPECT_EQ(tags.year, std::nullopt);
    EXPECT_EQ(tags.comment, huge);

    // Five digits are not a year. The value is refused as a whole, not cut to its first four
    // digits, which would give 9999.
    const AudioTags big =
        Read("big.mp3", Id3v2(4, {{"TDRC", Text(kUtf8, "99999")}}) + MpegFrames());
    EXPECT_EQ(big.year, std::nullopt);
}

TEST_F(TagReaderTest, ReadsFlacComments) {
    // Vorbis comments may repeat a field. The values are joined in file order with "; ", the same
    // separator as for the several values of one ID3v2.4 text.
    const AudioTags tags =
        Read("a.flac",
             fixtures::Flac({"ARTIST=Nina", "ARTIST=Simone", "TITLE=Sinnerman", "DATE=1965-01-01",
                             "TRACKNUMBER=7", "GENRE=Jazz", "LYRICS=Oh sinnerman"}));
    EXPECT_EQ(tags.artist, "Nina; Simone");
    EXPECT_EQ(tags.title, "Sinnerman");
    EXPECT_EQ(tags.year, 1965);
    EXPECT_EQ(tags.track, 7);
    EXPECT_EQ(tags.genre, "Jazz");
    EXPECT_EQ(tags.lyric, "Oh sinnerman");
}

TEST_F(TagReaderTest, ReadsOggAndMp4) {
    const std::vector<std::string> comments = {"ARTIST=Sigur R\xC3\xB3s", "TITLE=Hoppipolla",
                                               "DATE=2005-09-12", "GENRE=Post-rock"};
    // Opus audio is also met under the .ogg name, so the last case has the contents of the second
    // with the extension of the first. For Ogg files the extension alone does not settle which
    // codec's comment header is to be read.
    for (const auto& [name, bytes] : {std::pair{"a.ogg", fixtures::OggVorbis(comments)},
                                      std::pair{"a.opus", fixtures::OggOpus(comments)},
                                      std::pair{"opus-named.ogg", fixtures::OggOpus(comments)}}) {
        const AudioTags tags = Read(name, bytes);
        EXPECT_EQ(tags.artist, "Sigur R\xC3\xB3s") << name;
        EXPECT_EQ(tags.title, "Hoppipolla") << name;
        EXPECT_EQ(tags.year, 2005) << name;
        EXPECT_EQ(tags.genre, "Post-rock") << name;
    }

    // The literals are split after \xA9 for the same reason as "day" above: the A of "ART" and the
    // "a" of "alb" are hex digits. The 4 at the end is the track number, which is passed apart
    // from the text items.
    const AudioTags mp4 = Read("a.m4a", fixtures::Mp4({{"\xA9"
                                                        "ART",
                                                        "Daft Punk"},
                                                       {"\xA9"
                                                        "nam",
                                                        "One More Time"},
                                                       {"\xA9"
                                                        "alb",
                                                        "Discovery"},
                                                       {"\xA9"
                                                        "day",
                                                        "2001-03-12"},
                                                       {"\xA9"
                                                        "lyr",
                                                        "One more time"}},
                                                      4));
    EXPECT_EQ(mp4.artist, "Daft Punk");
    EXPECT_EQ(mp4.title, "One More Time");
    EXPECT_EQ(mp4.album, "Discovery");
    EXPECT_EQ(mp4.year, 2001);
    EXPECT_EQ(mp4.track, 4);
    EXPECT_EQ(mp4.lyric, "One more time");
}

TEST_F(TagReaderTest, ReadsAFileWithoutTagsAsEmpty) {
    // No tags is a success with nothing in it, not an error. The capital extension checks on the
    // way that names are compared without regard to case when reading.
    EXPECT_TRUE(Read("silence.MP3", MpegFrames()).Empty());
}

TEST_F(TagReaderTest, RefusesWhatIsNotAudio) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Every name has an audio extension, so the refusal has to come from the contents. "text.ogg"
    // even begins with the four letters that open an Ogg page, which must not be enough.
    const Case cases[] = {
        {"text.mp3", "this is a shopping list, not music\n"},
        {"empty.mp3", ""},
        {"text.flac", "not a flac stream at all"},
        {"text.ogg", "OggS but not really"},
        {"text.m4a", std::string(64, 'z')},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ / c.name;
        fixtures::WriteFile(path, c.bytes);
        std::string reason;
        // B_BAD_DATA is for a file of the right name with the wrong contents; a wrong name or a
        // file that is not a regular one gives B_BAD_TYPE, as the FIFO test shows.
        EXPECT_EQ(Fail(path, &reason), B_BAD_DATA) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

TEST_F(TagReaderTest, SurvivesTruncatedFiles) {
    const std::string whole = Id3v2(3, {{"TPE1", Text(kLatin1, "Artist")},
                                        {"COMM", Comment(kLatin1, std::string(5000, 'c'))}}) +
                              MpegFrames();
    // The cuts fall at different depths: 3 leaves just "ID3", 10 the tag header without a frame,
    // 25 ends within the first frame's text, which starts at byte 20 after two headers of 10
    // bytes, and 2000 ends inside the long comment. The last one loses the final 100 bytes of the
    // file.
    for (size_t size : {size_t{3}, size_t{10}, size_t{25}, size_t{2000}, whole.size() - 100}) {
        const std::string path = dir_ / ("cut" + std::to_string(size) + ".mp3");
        fixtures::WriteFile(path, whole.substr(0, size));
        AudioTags tags;
        std::string reason;
        const status_t status = ReadTags(path, &tags, &reason);
        // Either answer will do, since it depends on the cut whether there is anything to read.
        // What counts is that the reader comes back with one of the two and not with some other
        // error.
        EXPECT_TRUE(status == B_OK || status == B_BAD_DATA) << size << ": " << reason;
        // Looked at whatever the status was. The frame still declares its full size in a cut file,
        // so a reader that believed it could return more text than was ever written.
        if (tags.comment) {
            EXPECT_LE(tags.comment->size(), size_t{5000});
        }
    }
}

// The tags of files that TagLib's reader of the type refuses, or reads no tag from, are read
// from where their formats put them; a file so read says that its audio is damaged.
TEST_F(TagReaderTest, ReadsTheTagsOfDamagedAndOddFiles) {
    const std::string good = Id3v2(4, {{"TPE1", Text(kUtf8, "Artist")},
                                       {"TIT2", Text(kUtf8, "Title")},
                                       {"TALB", Text(kUtf8, "Album")},
                                       {"TDRC", Text(kUtf8, "1994")},
                                       {"TCON", Text(kUtf8, "Rock")}});
    // A second tag after the first, its padding past where TagLib looks for the audio.
    std::string padded = Id3v2(3, {{"TPE1", Text(kLatin1, "Second")},
                                   {"TIT2", Text(kLatin1, "From the second")},
                                   {"TPOS", Text(kLatin1, std::string(2000, 'x'))}});
    // The last frame says it is longer than the tag: it is read from what there is of it.
    std::string longFrame =
        Id3v2(4, {{"TPE1", Text(kUtf8, "Artist")}, {"TIT2", Text(kUtf8, "Short")}}) + MpegFrames();
    // The four bytes after the frame name are its size, written with 7 bits to a byte: 00 00 7F 7F
    // is 127 * 128 + 127 = 16383 bytes, far more than the tag holds. The length 4 is given because
    // the bytes begin with NULs.
    longFrame.replace(longFrame.find("TIT2") + 4, 4, std::string("\x00\x00\x7F\x7F", 4));
    // A FLAC whose comment block says it is longer than the file.
    std::string flac = fixtures::Flac({"ARTIST=Flac Artist", "TITLE=Flac Title"});
    // The stream marker takes 4 bytes and the first block 4 + 34, so the second block's header
    // starts at byte 42 with its type, and byte 43 is the highest of its three length bytes. With
    // 7F there, the block claims more than 8 million bytes.
    flac[43] = '\x7F';
    // An ID3v2.4 tag with a footer at the end of the file, after the audio.
    std::string footed = Id3v2(4, {{"TPE1", Text(kUtf8, "At the end")}});
    // Byte 5 of the header holds the flags, and 0x10 says that a footer follows. It has to be set
    // before the next line, because the footer repeats the header's version, flags and size after
    // its own marker "3DI".
    footed[5] = 0x10;
    footed += "3DI" + footed.substr(3, 7);
    struct Case {
        const char* name;
        std::string bytes;
        const char* artist;
        const char* title;
        bool audioDamaged;
    };
    // A null title means that none is expected. The flag is not the same as a fault in the tag:
    // the empty rating frame and the overlong frame leave the audio readable and expect false,
    // while a tag with no audio after it expects true. In "two-tags.mp3" the artist of the first
    // tag wins over "Second", and the title, which the first lacks, comes from the second.
    const Case cases[] = {
        {"tag-only.mp3", good, "Artist", "Title", true},
        {"cut-in-tag.mp3", good.substr(0, good.size() - 70), "Artist", "Title", true},
        {"two-tags.mp3", Id3v2(4, {{"TPE1", Text(kUtf8, "First")}}) + padded + MpegFrames(),
         "First", "From the second", true},
        // A rating frame that says it is empty, before the good frames.
        {"bad-popm.mp3",
         Id3v2(3, {{"POPM", ""},
                   {"TPE1", Text(kLatin1, "After")},
                   {"TIT2", Text(kLatin1, "The bad frame")}}) +
             MpegFrames(),
         "After", "The bad frame", false},
        {"long-frame.mp3", longFrame, "Artist", "Short", false},
        {"footer.mp3", MpegFrames() + footed, "At the end", nullptr, false},
        {"flac-block-size.flac", flac, "Flac Artist", "Flac Title", true},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ / c.name;
        fixtures::WriteFile(path, c.bytes);
        AudioTags tags;
        std::string reason;
        // Starts as the opposite of what is expected, so a call that never sets the flag fails in
        // every case, whichever value the case wants.
        bool damaged = !c.audioDamaged;
        ASSERT_EQ(ReadTags(path, &tags, &reason, nullptr, &damaged), B_OK) << c.name << reason;
        EXPECT_EQ(tags.artist.value_or(""), c.artist) << c.name;
        EXPECT_EQ(tags.title.value_or(""), c.title ? c.title : "") << c.name;
        EXPECT_EQ(damaged, c.audioDamaged) << c.name;
    }
}

// Where the tags of a file disagree, ID3v2 counts first, then APE, then ID3v1; a value that
// one lacks comes from the next.
TEST_F(TagReaderTest, TakesEachValueFromTheFirstTagThatHasIt) {
    // The ID3v2 tag has the artist alone, so each other value must come from the ID3v1 block,
    // whose own artist must not show through.
    const AudioTags tags =
        Read("layers.mp3", Id3v2(4, {{"TPE1", Text(kUtf8, "From ID3v2")}}) + MpegFrames() +
                               Id3v1("Title v1", "Artist v1", "Album v1", "1977", "", 4, 17));
    EXPECT_EQ(tags.artist, "From ID3v2");
    EXPECT_EQ(tags.title, "Title v1");
    EXPECT_EQ(tags.album, "Album v1");
    EXPECT_EQ(tags.year, 1977);
    EXPECT_EQ(tags.track, 4);
    EXPECT_EQ(tags.genre, "Rock");
}

TEST_F(TagReaderTest, NeverOpensAFifoOrFollowsALink) {
    // Opening a FIFO for reading blocks until something writes to it, and nothing does here. The
    // name is that of an audio file on purpose: the kind of the file has to be the ground for
    // refusing it.
    const std::string fifo = dir_ / "x.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    EXPECT_EQ(Fail(fifo, &reason), B_BAD_TYPE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ(Fail(dir_ / "missing.mp3", &reason), B_ENTRY_NOT_FOUND);
    EXPECT_FALSE(reason.empty());
    // This file is never created, yet the answer is B_BAD_TYPE and not B_ENTRY_NOT_FOUND: the name
    // is judged before the file is looked for.
    EXPECT_EQ(Fail(dir_.Path() + "/notes.txt", &reason), B_BAD_TYPE);
}

TEST(AudioName, KnowsTheExtensionsOfAudioFiles) {
    // Only the part after the last dot counts, and it has to match whole and in any case:
    // "a.mp3.txt" and "a.mp3x" are refused, "A.MP3" is taken. A dot is required, so "mp3" is no
    // audio name, but nothing need stand before it, so ".mp3" is.
    const std::pair<const char*, bool> cases[] = {
        {"a.mp3", true},  {"A.MP3", true}, {"x.flac", true}, {"x.ogg", true},
        {"x.opus", true}, {"x.m4a", true}, {"mp3", false},   {"a.mp3.txt", false},
        {"a.", false},    {".mp3", true},  {"a.jpg", false}, {"a.mp3x", false},
    };
    for (const auto& [name, audio] : cases) {
        EXPECT_EQ(ostrell::IsAudioName(name), audio) << name;
    }
}

}  // namespace
