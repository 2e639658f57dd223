// BQuery on real volumes: answers from the index store, in path order, each hit still there;
// the statuses of bad predicates and unbound queries; attribute writes reaching the store.
#include "platform/storage/query/Query.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "../StorageTestSupport.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/predicate/Parsed.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

// The paths a query of the volume answers, or the failing step's status as "!status"; the
// predicate as text or parsed already.
template <typename Predicate>
std::vector<std::string> Search(const BVolume& volume, const Predicate& predicate,
                                predicate::Matching matching = predicate::Matching::Accents) {
    // A new query for each search, since a query can be fetched once. The order is volume,
    // predicate, matching, then Fetch.
    BQuery query;
    EXPECT_EQ(query.SetVolume(&volume), B_OK);
    const status_t set = query.SetPredicate(predicate);
    // A refusal by SetPredicate and one by Fetch get different prefixes, so a test can tell not
    // only the status but also the step that gave it.
    if (set != B_OK) {
        return {"!set " + std::to_string(set)};
    }
    EXPECT_EQ(query.SetMatching(matching), B_OK);
    const status_t fetched = query.Fetch();
    if (fetched != B_OK) {
        return {"!fetch " + std::to_string(fetched)};
    }
    std::vector<std::string> paths;
    entry_ref ref;
    // Any status other than B_OK ends the list, so a search that finds nothing gives an empty
    // vector and not a "!" entry.
    while (query.GetNextRef(&ref) == B_OK) {
        paths.push_back(ref.Path());
    }
    return paths;
}

// Gives every test a volume in a temporary directory of its own, with an open store that has three
// string indexes and one int32 index. Tests change the files and the store separately, which lets
// them set the two at odds, and ask through Search or a BQuery.
class QueryTest : public ::testing::Test {
protected:
    QueryTest() : home_({music_.Path()}) {
        // The volume is the first one the roster lists; at() throws if the roster is empty, so a
        // broken setup stops the test here.
        volume_ = RosterVolumes().at(0);
        EXPECT_EQ(IndexStore::Open(volume_, &store_), B_OK);
        for (const char* name : {"Audio:Artist", "Audio:Title", "Audio:Genre"}) {
            store_->CreateIndex(name, B_STRING_TYPE);
        }
        store_->CreateIndex("Audio:Year", B_INT32_TYPE);
    }

    // A real file with its entry in the store.
    std::string Add(const std::string& relative, const std::string& artist, int32 year) {
        const std::string path = music_ / relative;
        std::string directory = path.substr(0, path.rfind('/'));
        std::string partial;
        // Makes the ancestors from the top down, because mkdir makes one level. For "/t/a/b" the
        // loop makes "/t" and "/t/a", and the call after it makes "/t/a/b". The search starts past
        // the leading slash. Results are ignored, since most of these directories exist already.
        for (size_t slash = 0; (slash = directory.find('/', slash + 1)) != std::string::npos;) {
            mkdir(directory.substr(0, slash).c_str(), 0755);
        }
        mkdir(directory.c_str(), 0755);
        WriteFile(path, "mp3");
        std::vector<StoredAttribute> attributes{Text("Audio:Artist", artist)};
        // A year of 0 means the file gets no year attribute at all, not a year of zero. Tests use
        // this for files on which terms about the year must fail.
        if (year != 0) {
            attributes.push_back(Int32("Audio:Year", year));
        }
        // The 3 is the length of the "mp3" written above; a query gives it back as the value of
        // "size".
        EXPECT_EQ(store_->PutFile({path, 3, 0, attributes}), B_OK);
        return path;
    }

    // Members are built in the order declared and destroyed in reverse. home_ is built from the
    // path of music_, so music_ has to come first, and store_ is closed before the directories it
    // belongs with go away.
    TempDir music_;
    IsolatedHome home_;
    BVolume volume_;
    std::unique_ptr<IndexStore> store_;
};

}  // namespace

// Path order is byte order over the whole path. "a b/nineties.mp3" comes before the files in "a/"
// because a space (0x20) is less than '/' (0x2f), and "The" comes before "z" because capitals are
// lower.
TEST_F(QueryTest, AnswersTheThreeSearchesInPathOrder) {
    const std::string c = Add("b/Beat Happening - Indian Summer.mp3", "Beat Happening", 1988);
    const std::string a = Add("a/The Beatles - Help.MP3", "The BEATLES", 1965);
    const std::string d = Add("a b/nineties.mp3", "Pavement", 1994);
    const std::string e = Add("a/z/notes.txt", "Beatnik", 1999);
    const std::string f = Add("undated.mp3", "Heartbeat", 0);
    // The pattern names both cases of each letter, so it finds "The BEATLES" and "Heartbeat"
    // alike. "Pavement" has no "beat" in it and is left out.
    EXPECT_EQ(Search(volume_, "(Audio:Artist='*[bB][eE][aA][tT]*')"),
              (std::vector<std::string>{a, e, c, f}));
    EXPECT_EQ(Search(volume_, "(Audio:Year>=1990)&&(Audio:Year<=1999)"),
              (std::vector<std::string>{d, e}));
    EXPECT_EQ(Search(volume_, "(name='*.[mM][pP]3')"), (std::vector<std::string>{d, a, c, f}));
    // A term on an attribute a file lacks is false, negated or not.
    EXPECT_EQ(Search(volume_, "(Audio:Year!=1988)"), (std::vector<std::string>{d, a, e}));
    // No file here has a genre, so that term is false for each and its negation true; the name
    // alone then picks the file.
    EXPECT_EQ(Search(volume_, "!(Audio:Genre=='x')&&(name=='undated.mp3')"),
              (std::vector<std::string>{f}));
    // Integers compared as numbers; a pattern against their decimal text.
    EXPECT_EQ(Search(volume_, "(Audio:Year<'1000')"), std::vector<std::string>{});
    EXPECT_EQ(Search(volume_, "(Audio:Year=='19*')"), (std::vector<std::string>{d, a, e, c}));
    // The 9 must be the last digit but one: 1994 and 1999 fit, 1965 and 1988 do not, and the
    // undated file has no text to match.
    EXPECT_EQ(Search(volume_, "(Audio:Year=='*9?')"), (std::vector<std::string>{d, e}));
}

TEST_F(QueryTest, EachMatchCarriesTheValuesOfItsIndexes) {
    const std::string song = Add("a/song.mp3", "Pavement", 1994);
    Add("b/other.mp3", "Other", 0);
    // 3.5 has an exact form both as float and as double, so the value read back can be compared
    // with ==.
    float rating = 3.5f;
    ASSERT_EQ(store_->CreateIndex("Rating", B_FLOAT_TYPE), B_OK);
    StoredFile file;
    ASSERT_EQ(store_->GetFile(song, &file), B_OK);
    // The stored value is the four raw bytes of the float. The entry is read first and written
    // back with this added, so the artist and the year go along with it.
    file.attributes.push_back(
        {"Rating", B_FLOAT_TYPE, std::string(reinterpret_cast<char*>(&rating), 4)});
    ASSERT_EQ(store_->PutFile(file), B_OK);

    BQuery query;
    predicate::Value value;
    type_code type = 0;
    // The type of an index depends on the volume, so there is no answer before one is bound.
    EXPECT_EQ(query.GetIndexType("Audio:Year", &type), B_NO_INIT);
    ASSERT_EQ(query.SetVolume(&volume_), B_OK);
    ASSERT_EQ(query.SetPredicate("(name=='*.mp3')"), B_OK);
    ASSERT_EQ(query.Fetch(), B_OK);
    // Values belong to the current match. After Fetch and before the first GetNextRef there is
    // none, although the types of the indexes can be asked for already.
    EXPECT_EQ(query.GetIndexedValue("Audio:Artist", &value), B_NO_INIT);
    EXPECT_EQ(query.GetIndexType("Audio:Year", &type), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(query.GetIndexType("Audio:Mood", &type), B_BAD_INDEX);

    entry_ref ref;
    ASSERT_EQ(query.GetNextRef(&ref), B_OK);
    EXPECT_EQ(ref.Path(), song);
    ASSERT_EQ(query.GetIndexedValue("Audio:Artist", &value), B_OK);
    EXPECT_EQ(value.kind, predicate::Value::Kind::String);
    EXPECT_EQ(value.text, "Pavement");
    ASSERT_EQ(query.GetIndexedValue("Audio:Year", &value), B_OK);
    EXPECT_EQ(value.kind, predicate::Value::Kind::Integer);
    EXPECT_EQ(value.integer, 1994);
    // Values arrive by kind, not by stored type: the int32 year as an Integer, the float as a
    // Real.
    ASSERT_EQ(query.GetIndexedValue("Rating", &value), B_OK);
    EXPECT_EQ(value.kind, predicate::Value::Kind::Real);
    EXPECT_EQ(value.real, 3.5);
    // "name" and "size" answer like the other indexes, though the test creates neither.
    ASSERT_EQ(query.GetIndexedValue("name", &value), B_OK);
    EXPECT_EQ(value.text, "song.mp3");
    ASSERT_EQ(query.GetIndexedValue("size", &value), B_OK);
    EXPECT_EQ(value.integer, 3);
    // Two different misses: the genre has an index but this file has no value in it, while the
    // mood has no index at all.
    EXPECT_EQ(query.GetIndexedValue("Audio:Genre", &value), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(query.GetIndexedValue("Audio:Mood", &value), B_BAD_INDEX);

    // The next match replaces the values of the last one. This file was added without year or
    // rating, and must not show those of the first.
    ASSERT_EQ(query.GetNextRef(&ref), B_OK);
    EXPECT_EQ(query.GetIndexedValue("Audio:Artist", &value), B_OK);
    EXPECT_EQ(value.text, "Other");
    EXPECT_EQ(query.GetIndexedValue("Audio:Year", &value), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(query.GetIndexedValue("Rating", &value), B_ENTRY_NOT_FOUND);
}

TEST_F(QueryTest, NamesOfAnyBytesComeBackAsTheyAre) {
    // Quotes, line ends, bytes that are not UTF-8 and wildcard characters may all stand in a file
    // name. The directory has a line end in its name as well, so the whole path must come through
    // unchanged.
    const std::string names[] = {"with space.mp3", "it's \"quoted\".mp3", "new\nline.mp3",
                                 "bad \xff\xfe utf8.mp3", "star*and?.mp3"};
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        expected.push_back(Add("odd dir\n/" + name, "Odd", 2001));
    }
    // std::string compares its chars as unsigned bytes, which is the order the query answers in,
    // also for \xff.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Odd')"), expected);
    // The backslashes reach the predicate, where \* and \? stand for the characters themselves and
    // not for wildcards.
    EXPECT_EQ(Search(volume_, "(name=='star\\*and\\?.mp3')"),
              std::vector<std::string>{music_ / "odd dir\n/star*and?.mp3"});
    EXPECT_EQ(Search(volume_, "(name=='new\nline.mp3')"),
              std::vector<std::string>{music_ / "odd dir\n/new\nline.mp3"});
}

TEST_F(QueryTest, StatusesOfBadPredicatesAndUnboundQueries) {
    Add("x.mp3", "X", 2000);
    struct Case {
        const char* predicate;
        std::string expected;
    };
    // SetPredicate refuses blank text at once but takes malformed text; the parse error comes from
    // Fetch. A lone term without an index fails the fetch with B_BAD_INDEX, but joined by "||" to
    // a term on the name the query runs and finds the file.
    const Case cases[] = {
        {"", "!set " + std::to_string(B_NO_INIT)},
        {"   ", "!set " + std::to_string(B_NO_INIT)},
        {"(Audio:Artist='x'", "!fetch " + std::to_string(B_BAD_VALUE)},
        {"((((", "!fetch " + std::to_string(B_BAD_VALUE)},
        {"(Audio:Mood=='calm')", "!fetch " + std::to_string(B_BAD_INDEX)},
        {"(Audio:Mood=='calm')||(name=='x.mp3')", music_ / "x.mp3"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> answer = Search(volume_, c.predicate);
        // Every row gives one entry, either a "!" status or a path, so the first element can be
        // read without a further check.
        ASSERT_EQ(answer.size(), 1u) << c.predicate;
        EXPECT_EQ(answer[0], c.expected) << c.predicate;
        // One parse handed to several queries: each answers as the text does.
        const predicate::Parsed parsed(c.predicate);
        // The same Parsed serves two queries in a row, so the first must not use it up or change
        // it.
        EXPECT_EQ(Search(volume_, parsed), answer) << c.predicate;
        EXPECT_EQ(Search(volume_, parsed), answer) << c.predicate;
    }
    // A Parsed made from nothing is answered like blank text.
    EXPECT_EQ(Search(volume_, predicate::Parsed()),
              std::vector<std::string>{"!set " + std::to_string(B_NO_INIT)});

    // The longest predicate taken, and one byte more.
    const std::string longest =
        "(name=='" + std::string(predicate::kMaxLength - 15, '*') + "x.mp3')";
    // The opening (name==' takes 8 bytes and the closing x.mp3') takes 7, which is where the 15
    // comes from. The stars in between match nothing or anything, so the pattern is the same as
    // '*x.mp3'.
    ASSERT_EQ(longest.size(), predicate::kMaxLength);
    EXPECT_EQ(Search(volume_, longest.c_str()), std::vector<std::string>{music_ / "x.mp3"});
    EXPECT_EQ(Search(volume_, predicate::Parsed(longest)),
              std::vector<std::string>{music_ / "x.mp3"});
    BQuery tooLong;
    // The added byte is a blank, which the parser would skip at the end of a predicate, so the
    // length alone causes the refusal.
    EXPECT_EQ(tooLong.SetPredicate((longest + " ").c_str()), B_BAD_VALUE);
    EXPECT_EQ(tooLong.SetPredicate(predicate::Parsed(longest + " ")), B_BAD_VALUE);
    EXPECT_EQ(tooLong.SetVolume(&volume_), B_OK);
    // The refused predicate is not kept: even with a volume bound there is nothing to fetch.
    EXPECT_EQ(tooLong.Fetch(), B_NO_INIT);

    BQuery unbound;
    entry_ref ref;
    // Asking for a hit before any Fetch looks like the end of the answers, not like an error of
    // its own.
    EXPECT_EQ(unbound.GetNextRef(&ref), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(unbound.Fetch(), B_NO_INIT);
    EXPECT_EQ(unbound.SetPredicate("(name=='x.mp3')"), B_OK);
    EXPECT_EQ(unbound.Fetch(), B_NO_INIT);
    EXPECT_EQ(unbound.GetNextRef(&ref), B_ENTRY_NOT_FOUND);
    BVolume unset;
    EXPECT_EQ(unbound.SetVolume(&unset), B_BAD_VALUE);
    EXPECT_EQ(unbound.SetVolume(&volume_), B_OK);
    // The failed fetches before this did not count as the one that is allowed. Once both predicate
    // and volume are set, Fetch works; the next call is refused.
    EXPECT_EQ(unbound.Fetch(), B_OK);
    EXPECT_EQ(unbound.Fetch(), B_NOT_ALLOWED);  // one-shot
    EXPECT_EQ(unbound.GetNextRef(&ref), B_OK);
    EXPECT_EQ(unbound.GetNextRef(&ref), B_ENTRY_NOT_FOUND);
    // The end is lasting: asking again after the last hit gives the same status.
    EXPECT_EQ(unbound.GetNextRef(&ref), B_ENTRY_NOT_FOUND);
}

TEST_F(QueryTest, HitsAreCheckedToStillExistAndVanishedOnesDropped) {
    const std::string kept = Add("kept.mp3", "Beat", 1990);
    const std::string deleted = Add("deleted.mp3", "Beat", 1990);
    const std::string renamed = Add("renamed.mp3", "Beat", 1990);
    // Searches once while the files are all there, so the later answers differ because of the disk
    // and not because of the store.
    ASSERT_EQ(Search(volume_, "(Audio:Artist=='Beat')").size(), 3u);
    unlink(deleted.c_str());
    rename(renamed.c_str(), (music_ / "renamed now.mp3").c_str());
    // The renamed file is not found under its new name either, because the store still knows it by
    // the old path and nothing has told it of the new one.
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), std::vector<std::string>{kept});
    // A search never writes the store: the entries stay until ostrell runs again.
    StoredFile file;
    EXPECT_EQ(store_->GetFile(deleted, &file), B_OK);
    EXPECT_EQ(store_->GetFile(renamed, &file), B_OK);
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), std::vector<std::string>{kept});
}

// Folders full of hits are read whole instead of a lookup a hit, and the next stretch of hits
// is checked while one is handed out: the answer must be what a lookup of each would give.
TEST_F(QueryTest, TheExistenceCheckOfManyHitsAgreesWithALookupOfEach) {
    std::vector<std::string> all;
    // Names with bytes above 0x7f sort after the others; a folder named like a file's stem
    // puts its rows between the files of its parent.
    const std::vector<std::string> names{"a.mp3", "b.mp3", "\xc3\xa9t\xc3\xa9.mp3", "z.mp3"};
    // Each folder gets 40 numbered tracks, the 4 names and one inner file, 45 in all, so 60
    // folders make 2700 hits.
    for (int folder = 0; folder < 60; ++folder) {
        const std::string dir =
            "Artist " + std::to_string(folder % 7) + "/Album " + std::to_string(folder);
        for (int track = 0; track < 40; ++track) {
            all.push_back(Add(dir + "/" + std::to_string(track) + ".mp3", "Beat", 1990));
        }
        for (const std::string& name : names) {
            all.push_back(Add(dir + "/" + name, "Beat", 1990));
        }
        // In byte order "a.mp3" < "a/inner.mp3" < "b.mp3", since '.' is 0x2e and '/' 0x2f. The
        // hits of one folder are thus interrupted by those of a folder inside it.
        all.push_back(Add(dir + "/a/inner.mp3", "Beat", 1990));
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), all);
    // Gone in every way a file can go, and a link left in one's place (still there to lstat).
    std::vector<std::string> expected;
    // The list is sorted, so the cases spread evenly through each folder. Of every nine paths two
    // lose their name, by unlink or rename, and are dropped; two are replaced, by a link to
    // nothing or by a directory, and stay. What counts is whether something has the path, not what
    // it is.
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& path = all[i];
        switch (i % 9) {
            case 1:
                unlink(path.c_str());
                break;
            case 4:
                rename(path.c_str(), (path + ".moved").c_str());
                break;
            case 6:
                unlink(path.c_str());
                ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
                expected.push_back(path);
                break;
            case 7:
                unlink(path.c_str());
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                expected.push_back(path);
                break;
            default:
                expected.push_back(path);
        }
    }
    // A whole folder gone, and the first file of another.
    const std::string goneFolder = music_ / "Artist 3/Album 10";
    ASSERT_EQ(rename(goneFolder.c_str(), (goneFolder + " old").c_str()), 0);
    // The slash at the end limits the prefix to paths inside this folder; without it, a folder
    // whose name goes on after "Album 10" would be taken too.
    std::erase_if(expected, [&](const std::string& path) {
        return path.compare(0, goneFolder.size() + 1, goneFolder + "/") == 0;
    });
    const std::string firstOfFolder = music_ / "Artist 5/Album 12/0.mp3";
    // This file is still there to be removed: a folder holds 45 hits, a multiple of nine, so its
    // first one falls to the default case above, which leaves it alone.
    ASSERT_EQ(unlink(firstOfFolder.c_str()), 0);
    std::erase(expected, firstOfFolder);
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), expected);
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), expected);  // with the drops made

    // A query left after a few answers ends cleanly while the next stretch is being checked.
    BQuery query;
    // This query is destroyed at the end of the test with most of its hits unread, so its
    // destructor has to cope with work still under way.
    query.SetVolume(&volume_);
    query.SetPredicate("(Audio:Artist=='Beat')");
    ASSERT_EQ(query.Fetch(), B_OK);
    entry_ref ref;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(query.GetNextRef(&ref), B_OK);
    }
}

TEST_F(QueryTest, ReferencesNameTheFilesDirectory) {
    const std::string path = Add("Some Dir/song.mp3", "A", 1);
    BQuery query;
    query.SetVolume(&volume_);
    query.SetPredicate("(name=='song.mp3')");
    ASSERT_EQ(query.Fetch(), B_OK);
    entry_ref ref;
    ASSERT_EQ(query.GetNextRef(&ref), B_OK);
    // The reference names the parent directory by inode number, taken here from stat for
    // comparison, and by path as well. The file's own name is kept apart from both.
    struct stat info {};
    stat((music_ / "Some Dir").c_str(), &info);
    EXPECT_EQ(ref.device, volume_.Device());
    EXPECT_EQ(ref.directory, info.st_ino);
    EXPECT_EQ(ref.name, "song.mp3");
    EXPECT_EQ(ref.directory_path, music_ / "Some Dir");
}

TEST_F(QueryTest, UnmountedDiskKeepsItsStore) {
    // A listed directory that is a mount point, and then only the empty directory.
    LoopMount stick("tmpfs", "size=64k");
    // Mounting may not be possible where the test runs; then it is skipped with the reason and
    // does not fail.
    if (!stick.Mounted()) {
        GTEST_SKIP() << stick.Reason();
    }
    const std::string point = stick.Path();
    // Replaces the list of volumes, so at(0) is now the mount point and no longer music_. The
    // store opened next is therefore another one than store_.
    home_.SetVolumes({point});
    const BVolume volume = RosterVolumes().at(0);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);
    mkdir((point + "/album").c_str(), 0755);
    WriteFile(point + "/song.mp3", "");
    WriteFile(point + "/album/song.mp3", "");
    ASSERT_EQ(
        store->PutFiles({{point + "/song.mp3", 0, 0, {}}, {point + "/album/song.mp3", 0, 0, {}}}),
        B_OK);
    // Shows that both files are found while the disk is mounted, at the root and in a folder.
    ASSERT_EQ(Search(volume, "(name=='song.mp3')").size(), 2u);
    // From here the path leads to the bare directory under the mount, which exists but has neither
    // file. The existence check drops both hits and the search is empty without an error.
    stick.Unmount();
    EXPECT_TRUE(Search(volume, "(name=='song.mp3')").empty());
    int64 count = 0;
    // Counts the entries themselves, past the existence check: both are still there, so the search
    // has not taken the missing files for deleted ones.
    ASSERT_EQ(store->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 2);
}

TEST_F(QueryTest, VanishedVolumeFailsToBind) {
    TempDir gone;
    const std::string root = gone / "volume";
    mkdir(root.c_str(), 0755);
    home_.SetVolumes({root});
    // The volume is taken while its directory exists and outlives it, so SetVolume has to look at
    // the disk again and cannot rely on the object.
    const BVolume volume = RosterVolumes().at(0);
    rmdir(root.c_str());
    BQuery query;
    EXPECT_EQ(query.SetVolume(&volume), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(query.SetPredicate("(name=='x')"), B_OK);
    // The predicate was accepted, but the failed SetVolume left the query without a volume, so
    // Fetch has nothing to run on.
    EXPECT_EQ(query.Fetch(), B_NO_INIT);
}

TEST_F(QueryTest, AttributeWritesThroughNodesReachTheStore) {
    const std::string path = music_ / "tagged later.mp3";
    WriteFile(path, "");
    // The file exists on disk but has no entry in the store, so at first no search can find it.
    EXPECT_TRUE(Search(volume_, "(Audio:Artist=='Galaxie 500')").empty());
    BNode node(path.c_str());
    // The length of 12 is the 11 characters of the name and the closing zero byte. The search
    // below uses the name without that byte and must still match.
    ASSERT_EQ(node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, "Galaxie 500", 12), 12);
    ASSERT_EQ(node.WriteAttr("Not:Indexed", B_STRING_TYPE, 0, "x", 2), 2);
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Galaxie 500')"), std::vector<std::string>{path});
    StoredFile file;
    ASSERT_EQ(store_->GetFile(path, &file), B_OK);
    EXPECT_EQ(file.attributes.size(), 1u);  // only the indexed one
    // Removing the attribute has to reach the store as well, or the old artist would go on being
    // found.
    ASSERT_EQ(node.RemoveAttr("Audio:Artist"), B_OK);
    EXPECT_TRUE(Search(volume_, "(Audio:Artist=='Galaxie 500')").empty());
    {
        // While this object lives, the write succeeds on the file but is not passed on to the
        // store. The search after the block shows that it is not made up for when the object goes.
        IndexUpdatesSuspended suspended;
        ASSERT_EQ(node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, "Low", 4), 4);
    }
    EXPECT_TRUE(Search(volume_, "(Audio:Artist=='Low')").empty());
}

TEST_F(QueryTest, ChangesOfAnotherConnectionAreSeenByTheNextQuery) {
    Add("one.mp3", "A", 1);
    // The first search also leaves the volume's data loaded in this process. The later ones must
    // notice that the store has moved on and not answer from that.
    ASSERT_EQ(Search(volume_, "(Audio:Artist=='A')").size(), 1u);
    std::unique_ptr<IndexStore> other;
    ASSERT_EQ(IndexStore::Open(volume_, &other), B_OK);
    WriteFile(music_ / "two.mp3", "");
    ASSERT_EQ(other->PutFile({music_ / "two.mp3", 0, 0, {Text("Audio:Artist", "A")}}), B_OK);
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='A')").size(), 2u);
    // Removing the index through the other connection shows too: the only term has no index any
    // more, so the fetch fails and does not come back empty.
    ASSERT_EQ(other->RemoveIndex("Audio:Artist"), B_OK);
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='A')")[0], "!fetch " + std::to_string(B_BAD_INDEX));
}

namespace {

// What the predicate engine itself says of one file.
class StoredSource final : public predicate::AttributeSource {
public:
    // Whether an attribute is present is told by a flag of its own, because an empty artist is a
    // real value: (Audio:Artist=='') matches it, while a missing artist fails the same term.
    StoredSource(std::string name, std::string artist, bool hasArtist, int32 year, bool hasYear)
        : name_(std::move(name)),
          artist_(std::move(artist)),
          hasArtist_(hasArtist),
          year_(year),
          hasYear_(hasYear) {}
    // Returning false means the file lacks the attribute, and value is left as it was. The name is
    // present for every file.
    bool Find(std::string_view attribute, predicate::Value* value) const override {
        if (attribute == "name") {
            *value = predicate::Value::String(name_);
            return true;
        }
        if (attribute == "Audio:Artist" && hasArtist_) {
            *value = predicate::Value::String(artist_);
            return true;
        }
        if (attribute == "Audio:Year" && hasYear_) {
            *value = predicate::Value::Integer(year_);
            return true;
        }
        return false;
    }

private:
    std::string name_;
    std::string artist_;
    bool hasArtist_;
    int32 year_;
    bool hasYear_;
};

}  // namespace

TEST_F(QueryTest, FoldedFormsOfNamesAndValuesComeFromTheLoadAndTheImageAlike) {
    // The four files cover the kinds of text: accents in UTF-8 and in capitals, accents in a
    // mixed-case name, a lone byte \xF6 that is not UTF-8, and plain ASCII.
    const std::string bjork = Add("Bj\xC3\xB6rk/J\xC3\xB3ga.mp3", "BJ\xC3\x96RK", 1997);
    const std::string ros = Add("Sigur R\xC3\xB3s.mp3", "Sigur R\xC3\xB3s", 1999);
    const std::string latin1 = Add("Bj\xF6rk.mp3", "Bj\xF6rk", 1997);
    const std::string plain = Add("bjork.mp3", "Bjork", 1997);
    const std::string image = IndexStore::PathFor(volume_) + ".snapshot";
    struct Case {
        const char* predicate;
        std::vector<std::string> accents;
        std::vector<std::string> exact;
    };
    // With Accents 'bjork' finds "BJÖRK" and "Bjork", but not the name with the lone \xF6, which
    // has no folded form. 'Bj?rk' does find that one, as ? takes the single byte. With Exact the
    // capitals count, so "BJÖRK" drops out there.
    const Case cases[] = {
        {"(Audio:Artist=='bjork')", {bjork, plain}, {}},
        {"(Audio:Artist=='Bj?rk')", {bjork, latin1, plain}, {latin1, plain}},
        {"(Audio:Artist!='bjork')", {ros, latin1}, {bjork, ros, latin1, plain}},
        {"(name=='*ros.mp3')", {ros}, {}},
        {"(name=='joga.mp3')", {bjork}, {}},
        {"(name=='bjork.mp3')", {plain}, {plain}},
        {"(Audio:Artist<'Bjork')", {bjork}, {bjork}},  // bytes: "BJ" sorts first
    };
    // The first pass loads from the store. At its end the image is on disk and the loaded data is
    // dropped, so the second pass has to read the image and give the same answers.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "loaded from the store" : "read from the image");
        for (const Case& c : cases) {
            std::vector<std::string> accents = c.accents;
            // The expected lists are written in the order that reads best, while the search
            // answers in path order.
            std::sort(accents.begin(), accents.end());
            std::vector<std::string> exact = c.exact;
            std::sort(exact.begin(), exact.end());
            EXPECT_EQ(Search(volume_, c.predicate), accents) << c.predicate;
            EXPECT_EQ(Search(volume_, c.predicate, predicate::Matching::Exact), exact)
                << c.predicate;
        }
        // The image is written in the background, so the test waits before it looks for the file,
        // and before Forget.
        snapshot_cache::WaitForImages();
        struct stat info {};
        ASSERT_EQ(stat(image.c_str(), &info), 0);
        snapshot_cache::Forget(volume_.RootPath());
    }
    // Damage anywhere, the folded forms' sections included, never changes an answer.
    const std::string good = ReadFile(image);
    std::mt19937 random(17);
    for (int flip = 0; flip < 60; ++flip) {
        // Picks one bit out of the whole file. Bit 19, for example, is in byte 2 (19 / 8) with the
        // mask 1 << 3. The seed is fixed, so a failure that names its bit comes back on the next
        // run.
        const size_t bit = random() % (good.size() * 8);
        std::string damaged = good;
        damaged[bit / 8] = char(damaged[bit / 8] ^ (1 << (bit % 8)));
        WriteFile(image, damaged);
        snapshot_cache::Forget(volume_.RootPath());
        // Goes round the seven cases, so that damage is met by patterns, orderings and terms on
        // names alike.
        const Case& c = cases[size_t(flip) % std::size(cases)];
        std::vector<std::string> accents = c.accents;
        std::sort(accents.begin(), accents.end());
        ASSERT_EQ(Search(volume_, c.predicate), accents) << c.predicate << ", bit " << bit;
        // The search may have started to write a new image. Without the wait that write could land
        // on top of the next damaged file and the flip would go untested.
        snapshot_cache::WaitForImages();
    }
}

TEST_F(QueryTest, AgreesWithThePredicateEngineFileByFile) {
    std::mt19937 random(7);
    // Mixes case, accents, full-width letters, an empty text, a star as a plain character and a
    // byte that is not UTF-8, so that folding and wildcards meet the odd values too.
    const char* artists[] = {"Beat", "beats", "Low",        "",       "A*b",
                             "Bé",   "BÉAT",  "Ｂｅａｔｓ", "Lo\xf6w"};
    std::vector<StoredFile> files;
    // Runs beside files: the source at an index describes the same file as the entry there, and
    // the comparison below depends on that.
    std::vector<StoredSource> sources;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 3 ? ".mp3" : ".ogg");
        WriteFile(music_ / name, "");
        StoredFile file{music_ / name, 0, 0, {}};
        // About one file in five has no artist and one in four no year. The values are drawn
        // either way, and the source is told to hide the missing ones.
        const bool hasArtist = random() % 5 != 0;
        const bool hasYear = random() % 4 != 0;
        const std::string artist = artists[random() % std::size(artists)];
        const int32 year = int32(1950 + random() % 70);
        if (hasArtist) {
            file.attributes.push_back(Text("Audio:Artist", artist));
        }
        if (hasYear) {
            file.attributes.push_back(Int32("Audio:Year", year));
        }
        files.push_back(file);
        sources.emplace_back(name, artist, hasArtist, year, hasYear);
    }
    ASSERT_EQ(store_->PutFiles(files), B_OK);
    // Negations matter because a missing attribute fails its term. In
    // !(!(Audio:Year<1960)||(Audio:Artist!='Beat')) a file of 1955 without an artist makes both
    // inner terms false and so matches, although it would not match
    // (Audio:Year<1960)&&(Audio:Artist=='Beat'). A query that rewrites the one into the other
    // gives a wrong answer.
    const char* predicates[] = {
        "(Audio:Artist=='*[bB]eat*')",
        "!(Audio:Artist=='Low')",
        "(Audio:Year>1970)&&!(Audio:Year>=1990)||(name=='*.ogg')",
        "!(!(Audio:Year<1960)||(Audio:Artist!='Beat'))",
        "(Audio:Artist<'M')&&(Audio:Year=='19?5')",
        "(Audio:Artist=='A\\*b')||(Audio:Artist=='')",
        "(name!='f1*')&&((Audio:Year==1999)||(Audio:Year==1950)||!(Audio:Artist=='*'))",
        "(Audio:Artist=='b?at*')||(Audio:Artist!='beat')||(name=='F1*.MP3')",
        // Several terms of one column in one && or ||, answered in one pass over its values.
        "(Audio:Artist=='*[bB][eE][aA][tT]*')||(Audio:Artist=='low')||(Audio:Artist=='*é*')||"
        "(Audio:Artist=='A\\*b')||(Audio:Year==1999)",
        "(Audio:Artist=='*b*')&&(Audio:Artist=='*at*')&&(Audio:Artist!='beats')",
        "(Audio:Artist=='?e*')||(Audio:Artist=='[lL]*')||(Audio:Artist=='*')",
        "(Audio:Artist=='*beats*')&&(Audio:Artist=='*S')&&(Audio:Artist=='ｂ*')",
        "!((Audio:Artist=='lo*')||(Audio:Artist=='*ÖW')||(Audio:Artist=='lo\xf6w'))",
        "(Audio:Artist=='be*')&&(Audio:Artist=='*a*')||(Audio:Artist=='*É*')&&(Audio:Year>1980)",
        "(name=='f1*')||(name=='*.OGG')||(name=='F2?.mp3')||(name=='*[7-9]*')",
        "(name=='f*')&&(name=='*3*')&&(name!='f3.mp3')&&(Audio:Artist=='*')",
    };
    for (const char* text : predicates) {
        std::unique_ptr<predicate::Node> tree;
        ASSERT_EQ(predicate::Parse(text, &tree), B_OK) << text;
        // Each predicate is tried with both kinds of matching, and the engine and the query get
        // the same one.
        for (const predicate::Matching matching :
             {predicate::Matching::Exact, predicate::Matching::Accents}) {
            std::vector<std::string> expected;
            for (size_t i = 0; i < files.size(); ++i) {
                // Asks the engine about one file at a time, with no store or image involved, and
                // takes its word as the right answer.
                if (predicate::Evaluate(*tree, sources[i], matching)) {
                    expected.push_back(files[i].path);
                }
            }
            // The files were made in number order, but by bytes "f10.mp3" comes before "f2.mp3".
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Search(volume_, text, matching), expected) << text;
        }
    }
}

TEST_F(QueryTest, NewProcessAnswersFromTheImageOnlyWhileItIsCurrent) {
    const std::string a = Add("a.mp3", "Beat", 1990);
    const std::string image = IndexStore::PathFor(volume_) + ".snapshot";
    ASSERT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), std::vector<std::string>{a});
    // The search returns before its image is sure to be written, so the test waits before it takes
    // the inode.
    snapshot_cache::WaitForImages();
    struct stat info {};
    ASSERT_EQ(stat(image.c_str(), &info), 0);

    // As a new process would: nothing loaded, the image there, read and not written again.
    snapshot_cache::Forget(volume_.RootPath());
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), std::vector<std::string>{a});
    snapshot_cache::WaitForImages();
    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    // The same inode means that the file was not replaced, so the image was good enough to be left
    // as it was.
    EXPECT_EQ(after.st_ino, info.st_ino);

    // The indexer may leave the image itself.
    ASSERT_EQ(unlink(image.c_str()), 0);
    // No search runs here: the call alone leaves an image, and it is there on return, as nothing
    // waits between the call and the stat.
    ASSERT_EQ(snapshot_cache::PrepareQueries(*store_), B_OK);
    ASSERT_EQ(stat(image.c_str(), &info), 0);

    // The store changes: the image of the old state is not used.
    const std::string b = Add("b.mp3", "Beat", 1991);
    snapshot_cache::Forget(volume_.RootPath());
    // An answer from the old image would lack b.mp3, which was added after it was written.
    EXPECT_EQ(Search(volume_, "(Audio:Artist=='Beat')"), (std::vector<std::string>{a, b}));

    // A damaged image is passed over and made again.
    snapshot_cache::WaitForImages();
    const std::string good = ReadFile(image);
    // One file cut in half, one with its last four bytes overwritten, one of the right size with
    // nothing but zeros, and one with a byte too many. They cover a short file, bad contents and a
    // wrong length.
    const std::string damages[] = {
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 4) + std::string(4, '\xff'),  // a length past the end
        std::string(good.size(), '\0'),
        good + "x",
    };
    for (const std::string& damaged : damages) {
        WriteFile(image, damaged);
        snapshot_cache::Forget(volume_.RootPath());
        EXPECT_EQ(Search(volume_, "(Audio:Year>=1990)"), (std::vector<std::string>{a, b}));
        snapshot_cache::WaitForImages();
        // The new image equals the old one byte for byte, so writing it depends on the state of
        // the store alone and not on the time or the run.
        EXPECT_EQ(ReadFile(image), good);
    }
}

TEST_F(QueryTest, NoFlippedBitOfTheImageGivesAWrongAnswer) {
    // Years either side of the decade, so that a changed code or value shows.
    std::vector<std::string> nineties;
    // Twenty-one files, one a year, ten of them in the decade. With years on both sides of each
    // bound, a value that shifts a little adds or loses a hit.
    for (int year = 1984; year <= 2004; ++year) {
        const std::string path = Add("song " + std::to_string(year) + ".mp3", "Beat", year);
        if (year >= 1990 && year <= 1999) {
            nineties.push_back(path);
        }
    }
    std::sort(nineties.begin(), nineties.end());
    const char* decade = "(Audio:Year>=1990)&&(Audio:Year<=1999)";
    ASSERT_EQ(Search(volume_, decade), nineties);
    snapshot_cache::WaitForImages();
    const std::string image = IndexStore::PathFor(volume_) + ".snapshot";
    const std::string good = ReadFile(image);
    // An empty file would make the remainder below a division by zero, so the test stops here
    // instead.
    ASSERT_FALSE(good.empty());
    // Bits all over the file, the same ones every run; between flips the search rewrites
    // the image as it was.
    std::mt19937 random(1990);
    for (int flip = 0; flip < 120; ++flip) {
        const size_t bit = random() % (good.size() * 8);
        std::string damaged = good;
        damaged[bit / 8] = char(damaged[bit / 8] ^ (1 << (bit % 8)));
        WriteFile(image, damaged);
        snapshot_cache::Forget(volume_.RootPath());
        // ASSERT and not EXPECT: the first wrong answer ends the loop and names the bit that
        // caused it.
        ASSERT_EQ(Search(volume_, decade), nineties) << "bit " << bit;
        // Waits until the image is written again, so that a late write cannot cover the next
        // flipped copy.
        snapshot_cache::WaitForImages();
    }
}

TEST_F(QueryTest, WhatStandsInPlaceOfTheImageIsNeverReadThroughNorWrittenThrough) {
    const std::string a = Add("a.mp3", "Beat", 1990);
    const std::string image = IndexStore::PathFor(volume_) + ".snapshot";
    ASSERT_EQ(Search(volume_, "(Audio:Year==1990)"), std::vector<std::string>{a});
    snapshot_cache::WaitForImages();
    const std::string good = ReadFile(image);

    // A pipe there: the search neither waits on it nor answers less.
    ASSERT_EQ(unlink(image.c_str()), 0);
    // Opening a pipe to read normally waits until someone writes to it, and no one does here. A
    // search that opened it in the plain way would hang.
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
    snapshot_cache::Forget(volume_.RootPath());
    EXPECT_EQ(Search(volume_, "(Audio:Year==1990)"), std::vector<std::string>{a});
    snapshot_cache::WaitForImages();

    // A link there, to a file of the user's: replaced by the image, the file untouched.
    const std::string precious = music_ / "precious.txt";
    WriteFile(precious, "keep me");
    // The result is not checked, because the search before may or may not have put an image in
    // place of the pipe.
    unlink(image.c_str());
    ASSERT_EQ(symlink(precious.c_str(), image.c_str()), 0);
    snapshot_cache::Forget(volume_.RootPath());
    EXPECT_EQ(Search(volume_, "(Audio:Year==1990)"), std::vector<std::string>{a});
    snapshot_cache::WaitForImages();
    // Writing through the link would have put the image into this file. Its text is unchanged, so
    // the link itself was replaced.
    EXPECT_EQ(ReadFile(precious), "keep me");
    struct stat info {};
    // lstat looks at the entry itself, where stat would follow a link and report the file behind
    // it as regular.
    ASSERT_EQ(lstat(image.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read or write the new image, whatever stood at its path before.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(image), good);
}
