// BMessage: typed fields by name, deep copies, and the flattened record with its checking
// reader.
#include "platform/app/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/support/Errors.h"

namespace {

// Refs made here differ only in their name, so a mix-up between two of them shows in a comparison.
entry_ref Ref(const char* name) {
    return entry_ref(2049, 77, name, "/home/user/Music");
}

// The settings record as the search window writes it.
BMessage SettingsRecord() {
    // The order of the fields matters: the salvage test works out byte offsets from "winloc" being
    // first and "player" second.
    BMessage record(0);
    record.AddPoint("winloc", BPoint(250, 40));
    record.AddInt8("player", 2);
    record.AddBool("RememberText", true);
    record.AddBool("RememberPopup", false);
    for (const char* key : {"name_text", "artist_text", "title_text", "album_text", "year1_text",
                            "year2_text", "comment_text", "genre_text"}) {
        // Each text names its own key, so a value that ends up under another field can be told
        // apart.
        record.AddString(key, std::string("text of ") + key);
    }
    for (const char* key : {"name_popup", "artist_popup", "title_popup", "album_popup",
                            "year1_popup", "year2_popup", "comment_popup", "genre_popup"}) {
        record.AddInt8(key, 2);
    }
    return record;
}

// Uses EXPECT because ASSERT macros only work in functions returning void. On failure the caller
// goes on with whatever bytes there are.
std::string Flat(const BMessage& message) {
    std::string bytes;
    EXPECT_EQ(message.Flatten(&bytes), B_OK);
    return bytes;
}

// Overwrites four bytes in place, lowest byte first, so 42 is stored as 2A 00 00 00. The string
// must already reach at + 4; it is never extended.
void PutU32(std::string* bytes, size_t at, uint32 value) {
    for (int i = 0; i < 4; i++) {
        (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

TEST(MessageTest, FieldsKeepTheirValuesInOrderByNameAndType) {
    BMessage message(FourCC("play"));
    ASSERT_EQ(message.AddString("predicate", "(Audio:Artist='*beat*')"), B_OK);
    // A second value under the same name and type joins the existing field instead of replacing
    // it.
    ASSERT_EQ(message.AddString("predicate", "second"), B_OK);
    ASSERT_EQ(message.AddInt8("player", -3), B_OK);
    ASSERT_EQ(message.AddInt32("argc", 2), B_OK);
    ASSERT_EQ(message.AddBool("flag", true), B_OK);
    ASSERT_EQ(message.AddPoint("winloc", BPoint(-1.5f, 40)), B_OK);
    ASSERT_EQ(message.AddRef("refs", Ref("a.mp3")), B_OK);
    ASSERT_EQ(message.AddRef("refs", Ref("b.mp3")), B_OK);

    std::string text;
    // Without an index the first value is returned.
    EXPECT_EQ(message.FindString("predicate", &text), B_OK);
    EXPECT_EQ(text, "(Audio:Artist='*beat*')");
    EXPECT_EQ(message.FindString("predicate", 1, &text), B_OK);
    EXPECT_EQ(text, "second");
    int8 player = 0;
    EXPECT_EQ(message.FindInt8("player", &player), B_OK);
    EXPECT_EQ(player, -3);
    int32 argc = 0;
    EXPECT_EQ(message.FindInt32("argc", &argc), B_OK);
    EXPECT_EQ(argc, 2);
    bool flag = false;
    EXPECT_EQ(message.FindBool("flag", &flag), B_OK);
    EXPECT_TRUE(flag);
    BPoint point;
    EXPECT_EQ(message.FindPoint("winloc", &point), B_OK);
    EXPECT_EQ(point, BPoint(-1.5f, 40));
    entry_ref ref;
    EXPECT_EQ(message.FindRef("refs", 1, &ref), B_OK);
    EXPECT_EQ(ref, Ref("b.mp3"));
    EXPECT_EQ(ref.Path(), "/home/user/Music/b.mp3");

    type_code type = 0;
    int32 count = 0;
    EXPECT_EQ(message.GetInfo("refs", &type, &count), B_OK);
    EXPECT_EQ(type, B_REF_TYPE);
    EXPECT_EQ(count, 2);
    // Fields are listed in the order they were first added, once each, though "predicate" and
    // "refs" hold two values.
    EXPECT_EQ(message.FieldNames(),
              (std::vector<std::string>{"predicate", "player", "argc", "flag", "winloc", "refs"}));
}

TEST(MessageTest, FindAndAddAnswerErrorsWithStatuses) {
    BMessage message;
    message.AddString("name", "x");
    // Preset values, to show below that a failed Find leaves its output alone.
    std::string text = "untouched";
    int8 byte = 7;
    EXPECT_EQ(message.FindString("missing", &text), B_NAME_NOT_FOUND);
    EXPECT_EQ(message.FindInt8("name", &byte), B_BAD_TYPE);
    EXPECT_EQ(message.FindString("name", 1, &text), B_BAD_INDEX);
    EXPECT_EQ(message.FindString("name", -1, &text), B_BAD_INDEX);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(byte, 7);

    // The first Add fixes a field's type, so an int8 can't join a string field.
    EXPECT_EQ(message.AddInt8("name", 1), B_BAD_TYPE);
    EXPECT_EQ(message.AddString("", "x"), B_BAD_VALUE);
    EXPECT_EQ(message.AddString(nullptr, "x"), B_BAD_VALUE);
    // The record stores a name's length in one byte, so 255 is the most it can express and 256 has
    // to be refused.
    EXPECT_EQ(message.AddString(std::string(256, 'n').c_str(), "x"), B_BAD_VALUE);
    EXPECT_EQ(message.AddRef("refs", entry_ref(1, 2, "a/b", "/")), B_BAD_VALUE);
    // Three bytes can't be an int32; AddData checks the size against the type.
    EXPECT_EQ(message.AddData("raw", B_INT32_TYPE, "abc", 3), B_BAD_VALUE);
    // Still only "name": the refused calls must not leave empty "refs" or "raw" fields behind.
    EXPECT_EQ(message.CountNames(), 1);
    EXPECT_EQ(message.RemoveName("name"), B_OK);
    EXPECT_EQ(message.RemoveName("name"), B_NAME_NOT_FOUND);
    EXPECT_TRUE(message.IsEmpty());
}

TEST(MessageTest, CopiesAreDeepAndMovesLeaveAnEmptyMessage) {
    BMessage original(FourCC("list"));
    original.AddString("predicate", "p");
    BMessage nested(FourCC("in  "));
    nested.AddInt32("n", 5);
    original.AddMessage("nested", nested);

    BMessage copy(original);
    // Changes both a field and the code of the copy; neither change may show in the original.
    copy.AddString("predicate", "q");
    copy.what = FourCC("copy");
    int32 count = 0;
    // A null type pointer is accepted when only the count is wanted.
    original.GetInfo("predicate", nullptr, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(original.what, FourCC("list"));

    BMessage assigned;
    assigned = original;
    // Emptied before the assigned message is read, so a nested message shared between the two
    // would be missing below.
    original.MakeEmpty();
    BMessage found;
    ASSERT_EQ(assigned.FindMessage("nested", &found), B_OK);
    int32 n = 0;
    EXPECT_EQ(found.FindInt32("n", &n), B_OK);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(found.what, FourCC("in  "));

    BMessage moved(std::move(assigned));
    EXPECT_TRUE(assigned.IsEmpty());  // NOLINT(bugprone-use-after-move): defined as empty
    EXPECT_EQ(assigned.AddString("again", "usable"), B_OK);
    // "predicate" and "nested" arrived with the move, and the field added to the moved-from
    // message doesn't show up here.
    EXPECT_EQ(moved.CountNames(), 2);
}

TEST(MessageTest, TheFlattenedFormatIsLittleEndianWithMagicVersionAndTypedFields) {
    BMessage message(FourCC("play"));
    message.AddInt8("p", 2);
    // The body is 4 for the code, 4 for the field count, 4 for the type, 2 for the name with its
    // length, 4 for the value count, 4 for the value size and 1 for the value: 23, or 0x17. Codes
    // read backwards because they are stored lowest byte first. The explicit lengths keep the NUL
    // bytes, at which a plain literal would end.
    const std::string expected = std::string("VKMS", 4) + std::string("\x01\0\0\0", 4) +
                                 std::string("\x17\0\0\0", 4) +  // body size 23
                                 std::string("yalp", 4) +        // 'play'
                                 std::string("\x01\0\0\0", 4) +  // one field
                                 std::string("ETYB", 4) +        // 'BYTE'
                                 std::string("\x01p", 2) +       // name
                                 std::string("\x01\0\0\0", 4) +  // one value
                                 std::string("\x01\0\0\0\x02", 5);
    EXPECT_EQ(Flat(message), expected);
}

TEST(MessageTest, RecordsRoundTripThroughMemoryAndStreams) {
    BMessage record = SettingsRecord();
    // A newline and a byte that isn't valid UTF-8 have to survive as they are, so names are
    // carried as raw bytes with a length.
    record.AddRef("refs", entry_ref(1, 2, std::string("odd \n\xff name", 11), "/"));
    // Needs more than 32 bits, so a value cut to an int32 anywhere on the way would show.
    record.AddInt64("big", -1234567890123LL);
    record.AddFloat("f", 0.25f);
    BMessage inner(FourCC("in  "));
    inner.AddMessage("deeper", BMessage(FourCC("deep")));
    record.AddMessage("inner", inner);
    const std::string bytes = Flat(record);

    BMessage back;
    ASSERT_EQ(back.Unflatten(bytes.data(), bytes.size()), B_OK);
    // Comparing the bytes covers every field at once, including the nested messages that aren't
    // looked up by name below.
    EXPECT_EQ(Flat(back), bytes);
    entry_ref ref;
    ASSERT_EQ(back.FindRef("refs", &ref), B_OK);
    EXPECT_EQ(ref.name, std::string("odd \n\xff name", 11));
    EXPECT_EQ(ref.directory_path, "/");
    int64 big = 0;
    EXPECT_EQ(back.FindInt64("big", &big), B_OK);
    EXPECT_EQ(big, -1234567890123LL);

    // Two records back to back in one stream: each read takes exactly its own bytes.
    BMallocIO stream;
    ASSERT_EQ(record.Flatten(&stream), B_OK);
    ASSERT_EQ(BMessage(FourCC("two ")).Flatten(&stream), B_OK);
    // Writing leaves the position at the end of the stream, so it has to go back before reading.
    stream.Rewind();
    BMessage first;
    BMessage second;
    ASSERT_EQ(first.Unflatten(&stream), B_OK);
    ASSERT_EQ(second.Unflatten(&stream), B_OK);
    EXPECT_EQ(Flat(first), bytes);
    EXPECT_EQ(second.what, FourCC("two "));
    // An exhausted stream gives B_BAD_DATA, whereas an empty buffer in memory gives
    // B_NOT_A_MESSAGE in the next test.
    EXPECT_EQ(BMessage().Unflatten(&stream), B_BAD_DATA);  // at the end
}

TEST(MessageTest, MalformedRecordsAreRejectedAndLeaveTheMessageAsItWas) {
    BMessage sample(FourCC("play"));
    sample.AddString("s", "text");
    sample.AddBool("b", true);
    const std::string good = Flat(sample);
    // Offsets in `good`: header 0..11, what 12, count 16, field "s" at 20 (type 20, name
    // length 24, name 25, value count 26, value size 30, value 34..37), field "b" at 38 (type
    // 38, name length 42, name 43, count 44, size 48, value 52).
    ASSERT_EQ(good.size(), 53u);

    struct Case {
        const char* what;
        std::string bytes;
        status_t status;
    };
    // Each damaged record is a copy of the good one with a single number or byte changed, so only
    // one check can be the cause of a refusal.
    auto with = [&good](size_t at, uint32 value) {
        std::string bytes = good;
        PutU32(&bytes, at, value);
        return bytes;
    };
    auto withByte = [&good](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    std::string duplicate = good;
    // Offset 43 is the one-letter name of field "b", which turns it into a second "s".
    duplicate[43] = 's';
    std::string deep;
    {
        BMessage level(1);
        // Each round wraps the message so far in a new one, so after 64 rounds there are 64 levels
        // below the top.
        for (int i = 0; i < 64; i++) {
            BMessage outer(1);
            ASSERT_EQ(outer.AddMessage("m", level), B_OK);
            level = outer;
        }
        deep = Flat(level);  // 64 levels below the top: accepted
        BMessage back;
        EXPECT_EQ(back.Unflatten(deep.data(), deep.size()), B_OK);
        BMessage tooDeep(1);
        // The writer refuses the 65th level as well, so AddMessage can't produce the record needed
        // for the reader's check.
        EXPECT_EQ(tooDeep.AddMessage("m", level), B_BAD_VALUE);
        // Hand-build the 65th level to see the reader refuse it.
        std::string body;
        // The body written by hand: code 1, one field, its type code stored lowest byte first, the
        // name "m" and one value, which is the 64-level record with its size in front.
        body += std::string("\x01\0\0\0\x01\0\0\0", 8) + "GGSM" + "\x01m" +
                std::string("\x01\0\0\0", 4);
        std::string size(4, '\0');
        PutU32(&size, 0, static_cast<uint32>(deep.size()));
        body += size + deep;
        std::string header = std::string("VKMS\x01\0\0\0", 8) + std::string(4, '\0');
        // The outer body size has to be right, otherwise the record would be refused for that and
        // not for its depth.
        PutU32(&header, 8, static_cast<uint32>(body.size()));
        deep = header + body;
    }
    // The good body is 53 - 12 = 41 bytes, so 40 and 42 are the nearest wrong sizes. The large
    // numbers probe 32-bit arithmetic: 0x40000000 values with 4 bytes of size each come to 2^32,
    // which wraps to 0, and 34 + 0xFFFFFFF0 wraps to 18. Offset 38 holds the type of "b", so that
    // case declares an int32 with a one-byte value.
    const Case cases[] = {
        {"empty", "", B_NOT_A_MESSAGE},
        {"other magic", withByte(0, 'X'), B_NOT_A_MESSAGE},
        {"later version", with(4, 2), B_NOT_SUPPORTED},
        {"body size too small", with(8, 40), B_BAD_DATA},
        {"body size too large", with(8, 42), B_BAD_DATA},
        {"body size 4 GiB", with(8, 0xFFFFFFFF), B_BAD_DATA},
        {"trailing byte", good + "x", B_BAD_DATA},
        {"field count beyond the data", with(16, 0xFFFFFFFF), B_BAD_DATA},
        {"field count one too many", with(16, 3), B_BAD_DATA},
        {"empty name", withByte(24, 0), B_BAD_DATA},
        {"name longer than the data", withByte(24, char(200)), B_BAD_DATA},
        {"no values", with(26, 0), B_BAD_DATA},
        {"value count beyond the data", with(26, 0x40000000), B_BAD_DATA},
        {"value size beyond the data", with(30, 0xFFFFFFF0), B_BAD_DATA},
        {"bool of 2", withByte(52, 2), B_BAD_DATA},
        {"bool of size 4", with(38, B_INT32_TYPE), B_BAD_DATA},
        {"same name twice", duplicate, B_BAD_DATA},
        {"any-type field", with(20, B_ANY_TYPE), B_BAD_DATA},
        {"message nested 65 deep", deep, B_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand, so a reader that clears or partly fills its target before it has
        // checked the whole record is caught.
        BMessage message(FourCC("keep"));
        message.AddString("kept", "yes");
        EXPECT_EQ(message.Unflatten(c.bytes.data(), c.bytes.size()), c.status);
        EXPECT_EQ(message.what, FourCC("keep"));
        EXPECT_EQ(message.FieldNames(), std::vector<std::string>{"kept"});
    }
    // Every shorter length from 0 to 52 must be refused, from memory and from a stream, so no cut
    // may pass for a complete record.
    for (size_t cut = 0; cut < good.size(); cut++) {
        BMessage message;
        EXPECT_NE(message.Unflatten(good.data(), cut), B_OK) << "cut at " << cut;
        BMallocIO stream(good.substr(0, cut));
        EXPECT_NE(message.Unflatten(&stream), B_OK) << "stream cut at " << cut;
    }
}

// A damaged record read field by field: what is whole is kept, the rest is dropped.
TEST(MessageTest, SalvageKeepsEveryFieldThatIsWhole) {
    const std::string good = Flat(SettingsRecord());
    const std::vector<std::string> all = SettingsRecord().FieldNames();
    // The last field ends with its only value byte, so losing one byte of the record loses that
    // field.
    const std::vector<std::string> allButLast(all.begin(), all.end() - 1);
    std::vector<std::string> withoutPlayer = all;
    withoutPlayer.erase(withoutPlayer.begin() + 1);
    // "player" is the second field: after the header (12), what and count (8) and "winloc"
    // (4 + 1 + 6 + 4 + 4 + 8 = 27 bytes), at 47; its value size at 47 + 4 + 1 + 6 + 4.
    std::string badPlayer = good;
    // The size of the int8 goes from 1 to 2, a byte is inserted to match, and the body size is
    // corrected. The layout stays readable and only the value is wrong, so the reader can step
    // over "player" and keep what follows.
    PutU32(&badPlayer, 62, 2);
    badPlayer.insert(66, 1, '\0');
    PutU32(&badPlayer, 8, uint32(badPlayer.size() - 12));
    std::string renamed = good;
    // The name starts at 47 + 4 + 1 = 52. Both names have six letters, so no length changes, and
    // the first "winloc" is the one kept.
    renamed.replace(52, 6, "winloc");  // "player" now a second "winloc"

    struct Case {
        const char* what;
        std::string bytes;
        status_t status;
        std::vector<std::string> fields;
    };
    // B_BAD_DATA says only that the record wasn't whole; the fields found may be all, some or
    // none. A wrong body size or a trailing byte costs no field, 20 bytes hold no field at all,
    // and a wrong magic stops the reading.
    const Case cases[] = {
        {"sound", good, B_OK, all},
        {"one byte short", good.substr(0, good.size() - 1), B_BAD_DATA, allButLast},
        {"one byte long", good + "x", B_BAD_DATA, all},
        {"body size wrong",
         [&] {
             std::string b = good;
             PutU32(&b, 8, 1);
             return b;
         }(),
         B_BAD_DATA, all},
        {"a value of the wrong size", badPlayer, B_BAD_DATA, withoutPlayer},
        {"a name twice", renamed, B_BAD_DATA, withoutPlayer},
        {"half", good.substr(0, 20), B_BAD_DATA, {}},
        {"other magic", "XKMS" + good.substr(4), B_NOT_A_MESSAGE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BMessage message;
        EXPECT_EQ(message.Salvage(c.bytes.data(), c.bytes.size()), c.status);
        EXPECT_EQ(message.FieldNames(), c.fields);
    }
    BMessage cut;
    // Cuts into the last field only, so the values at both ends of what remains can be checked and
    // not just their names.
    cut.Salvage(good.data(), good.size() - 1);
    BPoint winloc;
    EXPECT_EQ(cut.FindPoint("winloc", &winloc), B_OK);
    EXPECT_EQ(winloc, BPoint(250, 40));
    std::string text;
    EXPECT_EQ(cut.FindString("genre_text", &text), B_OK);
    EXPECT_EQ(text, "text of genre_text");
}

TEST(MessageTest, AStreamClaimingAHugeBodyCostsOnlyWhatItHolds) {
    // A header that claims 4 GiB in front of a few bytes: refused at the end of the stream,
    // without reserving the claimed size (ASan's allocator would abort on that).
    std::string bytes = std::string("VKMS\x01\0\0\0", 8) + std::string("\xff\xff\xff\xff", 4);
    // 100 bytes actually follow, so the read has to stop there and report the shortfall.
    bytes += std::string(100, 'x');
    BMallocIO stream(bytes);
    BMessage message;
    EXPECT_EQ(message.Unflatten(&stream), B_BAD_DATA);
}

TEST(MessageTest, AHundredThousandRefsSurviveFlattening) {
    BMessage refs(B_REFS_RECEIVED);
    for (int i = 0; i < 100000; i++) {
        // All refs share one name, so this is a single field with 100000 values and not 100000
        // fields.
        ASSERT_EQ(refs.AddRef("refs", Ref(("track " + std::to_string(i) + ".mp3").c_str())), B_OK);
    }
    const std::string bytes = Flat(refs);
    BMessage back;
    ASSERT_EQ(back.Unflatten(bytes.data(), bytes.size()), B_OK);
    int32 count = 0;
    back.GetInfo("refs", nullptr, &count);
    EXPECT_EQ(count, 100000);
    entry_ref last;
    // The last valid index; finding the matching name there shows that the order was kept through
    // the record.
    ASSERT_EQ(back.FindRef("refs", 99999, &last), B_OK);
    EXPECT_EQ(last.name, "track 99999.mp3");
}
