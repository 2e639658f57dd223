// The index store under attack, on real stores and real processes: ostrell killed at random
// moments, pages zeroed and bits flipped in the store, links, pipes and folders planted at
// every path of the data directory, two runs at once, a read-only data directory. After each,
// what searches answer is compared with what a fresh full index answers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/Errors.h"
#include "support/BindMount.h"
#include "support/LoopMount.h"

namespace {

using fixtures::RunResult;
using fixtures::TaggedMp3;
using fixtures::TempDir;
using fixtures::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPredicates[] = {
    "(Audio:Year>=1990)",
    "(Audio:Artist=='Artist 3')",
    "((name=='*.mp3')&&(Audio:Title=='Title*'))",
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 40; ++i) {
            Song(i, 0);
        }
    }

    std::string Music(const std::string& relative = "") const {
        return user_.Volume("music") + (relative.empty() ? "" : "/" + relative);
    }
    // Song i, in its version: a later version changes its tags (and so its size).
    void Song(int i, int version) {
        const std::string path =
            Music("album " + std::to_string(i % 4) + "/song " + std::to_string(i) + ".mp3");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(
            path,
            TaggedMp3({{"TPE1", "Artist " + std::to_string((i + version) % 7)},
                       {"TIT2", "Title " + std::to_string(i) + std::string(size_t(version), '+')},
                       {"TDRC", std::to_string(1970 + i + version)}}));
    }
    std::string DataDirectory() const { return user_.Root() + "/home/.local/share/mp3veskal"; }
    std::string StorePath() const {
        BVolume volume;
        EXPECT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        return IndexStore::PathFor(volume);
    }

    RunResult Index() {
        return fixtures::RunProgram({fixtures::OstrellProgram(), "index", "-q", Music()}, 60);
    }
    RunResult Search(const std::string& predicate) {
        return fixtures::RunProgram(
            {fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate}, 30);
    }
    // What the searches answer, all predicates' paths together.
    std::string Answers() {
        std::string all;
        for (const char* predicate : kPredicates) {
            const RunResult run = Search(predicate);
            EXPECT_EQ(run.exitStatus, 0) << predicate << ": " << run.err;
            all += std::string(predicate) + ":\n" + run.out;
        }
        return all;
    }
    // What a fresh full index of the files as they are now answers, built in a data home of
    // its own.
    std::string Reference() {
        TempDir fresh;
        const char* saved = std::getenv("XDG_DATA_HOME");
        const std::string previous = saved != nullptr ? saved : "";
        setenv("XDG_DATA_HOME", fresh.Path().c_str(), 1);
        const RunResult run = Index();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::string answers = Answers();
        setenv("XDG_DATA_HOME", previous.c_str(), 1);
        return answers;
    }
    // Starts ostrell index and kills it after the given time.
    void KillIndexAfter(std::chrono::microseconds delay) {
        const std::string program = fixtures::OstrellProgram();
        const std::string music = Music();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(program.c_str(), program.c_str(), "index", "-q", music.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    // Zeroes the root pages of the entries' table and its indexes, with the journal folded
    // into the file first: the catalogue and the other tables stay whole.
    void ZeroEntryPages() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE tbl_name = 'files'", -1,
                           &statement, nullptr);
        std::vector<int64_t> pages;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            pages.push_back(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        ASSERT_FALSE(pages.empty());
        std::string bytes = ReadAll(StorePath());
        for (const int64_t page : pages) {
            ASSERT_GE(bytes.size(), size_t(page) * 4096);
            std::fill_n(bytes.begin() + std::ptrdiff_t((page - 1) * 4096), 4096, '\0');
        }
        WriteFile(StorePath(), bytes);
    }

    // Flips a bit of the type code of the first value of one row (relative path): after the
    // checksum (8 bytes) and the name's id (1 byte). Before rows had checksums, this made the
    // file silently vanish from every search, and no index brought it back, as its size and
    // time still match.
    void FlipTypeCode(const std::string& path) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT attributes FROM files WHERE path = ?1", -1, &statement,
                           nullptr);
        sqlite3_bind_blob(statement, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        std::string blob(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                         size_t(sqlite3_column_bytes(statement, 0)));
        sqlite3_finalize(statement);
        blob[9] = char(blob[9] ^ 0x04);
        sqlite3_prepare_v2(db, "UPDATE files SET attributes = ?2 WHERE path = ?1", -1, &statement,
                           nullptr);
        sqlite3_bind_blob(statement, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    fixtures::IsolatedUser user_;
};

TEST_F(StoreFaultTest, KilledAtRandomMomentsTheNextRunAnswersAsAFreshIndex) {
    std::mt19937 random(1515);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 3 == 0) {
            std::filesystem::remove_all(DataDirectory());  // killed while building anew
        }
        for (int i = 0; i < 40; i += 1 + int(random() % 5)) {
            Song(i, round + 1);
        }
        KillIndexAfter(std::chrono::microseconds(random() % 250000));
        // Whatever it left, a search neither fails nor answers from a half-made store: it
        // answers from what the store held, or finds none yet while the first is being made.
        for (const char* predicate : kPredicates) {
            const RunResult search = Search(predicate);
            if (search.exitStatus != 0) {
                EXPECT_EQ(search.exitStatus, 1) << predicate;
                EXPECT_THAT(search.err, HasSubstr("no volume has an index store to answer from"))
                    << predicate;
            }
            EXPECT_THAT(search.err, Not(HasSubstr("damaged"))) << predicate;
        }
        const RunResult run = Index();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("damaged")));
        EXPECT_EQ(Answers(), Reference());
    }
}

// A writer killed as it began a new journal leaves its header alone, beside shared memory
// that nobody holds. That journal holds no commit: a search answers from the store at once,
// as does the next after it, and the next run takes the store over.
TEST_F(StoreFaultTest, AJournalOfAHeaderAloneHoldsNoCommitAndSearchesAnswer) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Answers();
    const std::string store = StorePath();
    {
        // A commit whose journal and shared memory stay once the connection is closed.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        int persist = 1;
        ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
        int version = -1;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        version = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        const std::string same = "PRAGMA user_version = " + std::to_string(version);
        ASSERT_EQ(sqlite3_exec(db, same.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_GT(std::filesystem::file_size(store + "-wal"), 32u);
    ASSERT_TRUE(std::filesystem::exists(store + "-shm"));
    std::filesystem::resize_file(store + "-wal", 32);  // its header: killed before its pages

    EXPECT_EQ(Answers(), reference);
    EXPECT_EQ(Answers(), reference);
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Answers(), reference);
}

// Searches while runs begin and end, one after another: each answers as the store stands,
// never that there is no store, nor with a failure of the moment a writer sets up its
// shared memory or takes it away as it ends.
TEST_F(StoreFaultTest, SearchesWhileRunsBeginAndEndAllAnswer) {
    ASSERT_EQ(Index().exitStatus, 0);
    const char* predicate = kPredicates[1];
    const std::string reference = Search(predicate).out;
    ASSERT_NE(reference, "");
    std::atomic<bool> done{false};
    std::thread runs([&] {
        for (int run = 0; run < 30; ++run) {
            Song(39, 7 * (run % 2));  // retitled; its artist stays out of the answer
            const RunResult index = Index();
            EXPECT_EQ(index.exitStatus, 0) << index.err;
        }
        done = true;
    });
    do {
        const RunResult search = Search(predicate);
        EXPECT_EQ(search.exitStatus, 0) << search.err;
        EXPECT_EQ(search.out, reference);
    } while (!done);
    runs.join();
}

TEST_F(StoreFaultTest, AFlippedBitInARowIsDamageOfThatFileAndTheNextIndexReadsItAgain) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Answers();
    FlipTypeCode("album 3/song 3.mp3");
    // Without the image of the healthy store, searches build what they read from the rows.
    std::filesystem::remove(StorePath() + ".snapshot");

    for (const char* predicate : kPredicates) {
        const RunResult search = Search(predicate);
        EXPECT_EQ(search.exitStatus, 1) << predicate;
        EXPECT_EQ(search.out, "") << predicate;
        EXPECT_THAT(search.err, HasSubstr("ostrell index FOLDER")) << predicate;
    }
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("has 1 damaged entry; its file is read again"));
    EXPECT_EQ(Answers(), reference);
}

TEST_F(StoreFaultTest, AFlippedBitInARowsKeyGivesOneNoticeOfWhatIsDone) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Answers();
    // 'a' -> 'q' in the key of a row amid the others: its checksum fails, and the row is
    // out of key order, which SQLite finds when all rows are read.
    const std::string key = "album 1/song 13.mp3";
    std::string store = ReadAll(StorePath());
    const size_t at = store.find(key);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(store.find(key, at + 1), std::string::npos);
    store[at] = char(store[at] ^ 0x10);
    WriteFile(StorePath(), store);
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("built again from the files"));
    EXPECT_THAT(run.err, Not(HasSubstr("damaged entry")));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Answers(), reference);
}

TEST_F(StoreFaultTest, ADamagedEntryOutsideTheFoldersOfARunIsReadAgainByIt) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Answers();
    FlipTypeCode("album 3/song 3.mp3");
    std::filesystem::remove(StorePath() + ".snapshot");
    // A run over another folder: the store is mended, not built again from that folder alone.
    const RunResult run =
        fixtures::RunProgram({fixtures::OstrellProgram(), "index", "-q", Music("album 0")}, 60);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("has 1 damaged entry; its file is read again"));
    EXPECT_THAT(run.err, Not(HasSubstr("kept as")));
    EXPECT_EQ(Answers(), reference);
}

TEST_F(StoreFaultTest, FlippedBitsAnywhereInTheStoreNeverGiveAWrongAnswer) {
    ASSERT_EQ(Index().exitStatus, 0);
    std::vector<std::string> reference;
    for (const char* predicate : kPredicates) {
        reference.push_back(Search(predicate).out);
    }
    std::mt19937 random(2718);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string store = StorePath();
        std::string bytes = ReadAll(store);
        const int flips = 1 + int(random() % 3);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % bytes.size();
            bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
        }
        WriteFile(store, bytes);
        std::filesystem::remove(store + ".snapshot");  // searches read the rows
        for (size_t p = 0; p < std::size(kPredicates); ++p) {
            const RunResult search = Search(kPredicates[p]);
            ASSERT_NE(search.exitStatus, -1) << kPredicates[p];
            if (search.exitStatus == 0) {
                EXPECT_EQ(search.out, reference[p]) << kPredicates[p] << ": a wrong answer";
            } else {
                EXPECT_THAT(search.err, HasSubstr("ostrell index FOLDER")) << kPredicates[p];
            }
        }
        const RunResult run = Index();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        for (size_t p = 0; p < std::size(kPredicates); ++p) {
            EXPECT_EQ(Search(kPredicates[p]).out, reference[p]) << kPredicates[p];
        }
    }
}

TEST_F(StoreFaultTest, ZeroedPagesAreKeptAsideAndBuiltAgainInOneRun) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Reference();
    std::mt19937 random(4096);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string store = StorePath();
        std::string bytes = ReadAll(store);
        ASSERT_GE(bytes.size(), 4096u * 2);
        // The first page (the header and the catalogue of tables) once, then others.
        const size_t page = round == 0 ? 0 : 1 + random() % (bytes.size() / 4096 - 1);
        std::fill_n(bytes.begin() + std::ptrdiff_t(page * 4096), 4096, '\0');
        WriteFile(store, bytes);

        // A search meeting the damage says so and names the remedy; it never answers
        // from the damaged part.
        for (const char* predicate : kPredicates) {
            const RunResult search = Search(predicate);
            if (search.exitStatus != 0) {
                EXPECT_THAT(search.err, HasSubstr("ostrell index FOLDER")) << predicate;
            }
        }
        const RunResult run = Index();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(Answers(), reference);
    }
    // Only the newest few copies are kept.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DataDirectory())) {
        const std::string name = entry.path().filename();
        kept +=
            name.find(".damaged.") != std::string::npos && name.find("-wal") == std::string::npos;
    }
    EXPECT_LE(kept, IndexStore::kKeptDamaged);
}

// Every path of the data directory that the programs read or write, with each kind of thing
// that is not a file of ours planted there: nothing hangs, nothing behind a link is
// written, and a healthy store is never thrown away for it.
TEST_F(StoreFaultTest, LinksPipesAndFoldersPlantedInTheDataDirectory) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Reference();
    const std::string store = StorePath();
    TempDir outside;
    const std::string victim = outside.Path() + "/victim";
    enum class Kind { Link, DanglingLink, Pipe, Folder };
    const std::pair<Kind, const char*> kinds[] = {{Kind::Link, "a link"},
                                                  {Kind::DanglingLink, "a dangling link"},
                                                  {Kind::Pipe, "a pipe"},
                                                  {Kind::Folder, "a folder"}};
    for (const char* suffix : {"-wal", "-shm", "-journal", ".lock", ".snapshot"}) {
        for (const auto& [kind, what] : kinds) {
            SCOPED_TRACE(std::string(suffix) + " is " + what);
            const std::string path = store + suffix;
            WriteFile(victim, "keep me");
            chmod(victim.c_str(), 0644);
            std::filesystem::remove_all(path);
            switch (kind) {
                case Kind::Link:
                    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
                    break;
                case Kind::DanglingLink:
                    ASSERT_EQ(symlink((outside.Path() + "/made").c_str(), path.c_str()), 0);
                    break;
                case Kind::Pipe:
                    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                    break;
                case Kind::Folder:
                    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                    break;
            }
            for (const char* predicate : kPredicates) {
                const RunResult search = Search(predicate);
                EXPECT_NE(search.exitStatus, -1) << predicate << " hung";
            }
            Song(7, 1);  // something to store
            const RunResult run = Index();
            EXPECT_NE(run.exitStatus, -1) << "ostrell hung";
            EXPECT_THAT(run.err, Not(HasSubstr("damaged")));
            EXPECT_EQ(ReadAll(victim), "keep me");
            struct stat info {};
            EXPECT_EQ(stat(victim.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0644u);
            EXPECT_FALSE(std::filesystem::exists(outside.Path() + "/made"));
            if (run.exitStatus != 0) {
                EXPECT_THAT(run.err, HasSubstr(path + ": not a regular file"));
            }
            // Taken away, the store is the one it was, and catches up.
            std::filesystem::remove_all(path);
            Song(7, 0);
            const RunResult again = Index();
            EXPECT_EQ(again.exitStatus, 0) << again.err;
            EXPECT_THAT(again.err, Not(HasSubstr("damaged")));
            EXPECT_EQ(Answers(), reference);
        }
    }
    // The store's own path: a link is never followed, its target never written.
    const std::string moved = outside.Path() + "/store";
    std::filesystem::rename(store, moved);
    const std::string before = ReadAll(moved);
    ASSERT_EQ(symlink(moved.c_str(), store.c_str()), 0);
    const RunResult search = Search(kPredicates[0]);
    EXPECT_NE(search.exitStatus, -1);
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.err, HasSubstr(store + ": not a regular file"));
    EXPECT_EQ(ReadAll(moved), before);
}

TEST_F(StoreFaultTest, ASearchBlockedByAThingInPlaceOfAJournalNamesItAndWhatToDo) {
    ASSERT_EQ(Index().exitStatus, 0);
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const std::string path = StorePath() + suffix;
        std::filesystem::remove(path);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        const RunResult search = Search(kPredicates[0]);
        EXPECT_EQ(search.exitStatus, 1);
        EXPECT_THAT(search.err, HasSubstr("its index store cannot be read: " + path +
                                          " is not a regular file (a link, folder, pipe or "
                                          "device is in its place): move it away"));
        std::filesystem::remove(path);
    }
}

TEST_F(StoreFaultTest, ThePlaceOfTheSavedImageIsTakenBackOrNamed) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Answers();
    const std::string image = StorePath() + ".snapshot";
    const auto regular = [&] {
        struct stat info {};
        return lstat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    // A pipe (or device, or socket) there is replaced, never opened: by the search that
    // reads the store instead, and by a run of ostrell.
    std::filesystem::remove(image);
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
    EXPECT_EQ(Answers(), reference);
    EXPECT_TRUE(regular());
    std::filesystem::remove(image);
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
    Song(7, 1);
    RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(regular());
    // A folder is the user's: it stays, and the notice says where it is and what to do.
    std::filesystem::remove(image);
    std::filesystem::create_directories(image + "/inside");
    Song(7, 0);
    run = Index();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ostrell: " + image +
                                   ": a folder is in the place of the saved "
                                   "image of the index store of volume"));
    EXPECT_THAT(run.err, HasSubstr("move it away"));
    EXPECT_TRUE(std::filesystem::is_directory(image + "/inside"));
    EXPECT_EQ(Answers(), reference);
}

TEST_F(StoreFaultTest, TwoRunsAtOnceOnANewStore) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(DataDirectory());
        RunResult first;
        std::thread other([&] { first = Index(); });
        RunResult second = Index();
        other.join();
        for (const RunResult* run : {&first, &second}) {
            EXPECT_EQ(run->exitStatus, 0) << run->err;
            EXPECT_THAT(run->err, Not(HasSubstr("damaged")));
        }
        EXPECT_FALSE(std::filesystem::exists(StorePath() + ".damaged.1"));
        EXPECT_EQ(Answers(), Reference());
    }
}

TEST_F(StoreFaultTest, ARunWaitsForTheOneWritingTheStoreAndSaysForWhom) {
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    std::unique_ptr<IndexStore::WriterLock> lock;
    ASSERT_EQ(IndexStore::WriterLock::Acquire(volume, false, "ostrell watch", &lock), B_OK);
    fixtures::Background run({fixtures::OstrellProgram(), "index", "-q", Music()});
    ASSERT_TRUE(run.WaitFor("another run (process " + std::to_string(getpid()) +
                            " (ostrell watch)) is writing the index store of volume"))
        << run.Output();
    EXPECT_FALSE(std::filesystem::exists(StorePath()));  // nothing done while it waits
    lock.reset();
    EXPECT_TRUE(run.WaitFor("40 files in the index")) << run.Output();
    EXPECT_EQ(Answers(), Reference());
}

TEST_F(StoreFaultTest, AFolderThatCannotBeReadLeavesTheStoreFinished) {
    std::filesystem::create_directories(Music("locked"));
    WriteFile(Music("locked/x.mp3"), TaggedMp3({{"TPE1", "Hidden"}}));
    user_.OpenToEveryone();
    chmod(Music("locked").c_str(), 0);
    const RunResult run =
        fixtures::RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              fixtures::OstrellProgram(), "index", "-q", Music()});
    chmod(Music("locked").c_str(), 0755);
    if (run.exitStatus == 127 || run.err.find("setpriv") == 0) {
        GTEST_SKIP() << "cannot run as another user: " << run.err;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot read the folder"));
    // The other files are stored, and searches find them.
    EXPECT_EQ(Search("(Audio:Artist=='Artist 3')").out.empty(), false);
}

TEST_F(StoreFaultTest, AReadOnlyDataDirectoryKeepsItsStoreAndSaysSo) {
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Reference();
    const std::string directory = DataDirectory();
    // As a clean run leaves it: every commit in the store file, no journal beside it (a
    // reader opening it here would make them).
    const std::string wal = StorePath() + "-wal";
    ASSERT_FALSE(std::filesystem::exists(wal) && std::filesystem::file_size(wal) > 0);
    std::filesystem::remove(wal);
    std::filesystem::remove(StorePath() + "-shm");
    test_support::BindMount bind(directory);
    if (!bind.Made()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    ASSERT_EQ(bind.RemountReadOnly(), 0);
    EXPECT_EQ(Answers(), reference);
    const RunResult status = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_THAT(status.out, HasSubstr(StorePath() + ", 40 files"));
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    Song(3, 2);
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.err, HasSubstr(directory + ": the data directory is read-only"));
    EXPECT_THAT(run.err, Not(HasSubstr("damaged")));
    EXPECT_THAT(run.err, Not(HasSubstr("built again")));
    EXPECT_EQ(Answers(), reference);
    EXPECT_FALSE(std::filesystem::exists(StorePath() + "-wal"));
}

// The data directory made read-only by its mode, as its owner (not root) meets it: SQLite
// answers "read-only" there, where a read-only mount gives "cannot open".
TEST_F(StoreFaultTest, ADataDirectoryReadOnlyByItsModeStillAnswersItsOwner) {
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
    const auto asNobody = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), nobody.begin(), nobody.end());
        return fixtures::RunProgram(argv, 60);
    };
    const std::string reference = Reference();
    user_.OpenToEveryone();
    const RunResult indexed = asNobody({fixtures::OstrellProgram(), "index", "-q", Music()});
    if (indexed.exitStatus == 127 || indexed.err.find("setpriv") == 0) {
        GTEST_SKIP() << "cannot run as another user: " << indexed.err;
    }
    ASSERT_EQ(indexed.exitStatus, 0) << indexed.err;
    // As every run leaves it: no journal beside the store.
    ASSERT_FALSE(std::filesystem::exists(StorePath() + "-wal"));
    ASSERT_FALSE(std::filesystem::exists(StorePath() + "-shm"));
    ASSERT_EQ(chmod(DataDirectory().c_str(), 0500), 0);
    for (const bool withImage : {true, false}) {
        SCOPED_TRACE(withImage ? "with its image" : "without an image");
        if (!withImage) {
            std::filesystem::remove(StorePath() + ".snapshot");
        }
        std::string answers;
        for (const char* predicate : kPredicates) {
            const RunResult search =
                asNobody({fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate});
            EXPECT_EQ(search.exitStatus, 0) << predicate << ": " << search.err;
            answers += std::string(predicate) + ":\n" + search.out;
        }
        EXPECT_EQ(answers, reference);
    }
    Song(3, 2);
    const RunResult run = asNobody({fixtures::OstrellProgram(), "index", "-q", Music()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.err, HasSubstr(DataDirectory() +
                                   ": the data directory is read-only (Permission denied)"));
    EXPECT_THAT(run.err, HasSubstr("searches still answer from the 40 files it holds"));
    const RunResult status = asNobody({fixtures::OstrellProgram(), "status"});
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_THAT(status.out, HasSubstr(StorePath() + ", 40 files"));
    chmod(DataDirectory().c_str(), 0700);
}

TEST_F(StoreFaultTest, AStoreReadWhileItsDirectoryWasReadOnlyIsReadAnewOnceWritten) {
    ASSERT_EQ(Index().exitStatus, 0);
    std::filesystem::remove(StorePath() + "-wal");
    std::filesystem::remove(StorePath() + "-shm");
    std::filesystem::remove(StorePath() + ".snapshot");
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    const std::string directory = DataDirectory();
    std::shared_ptr<const QuerySnapshot> snapshot;
    {
        test_support::BindMount bind(directory);
        if (!bind.Made()) {
            GTEST_SKIP() << "bind mounts are refused here";
        }
        ASSERT_EQ(bind.RemountReadOnly(), 0);
        ASSERT_EQ(snapshot_cache::Snapshot(volume.RootPath(), &snapshot), B_OK);
        EXPECT_EQ(snapshot->Count(), 40U);
    }
    // Writable again, and written in place: this process's connection, which took no locks
    // and saw no change, is not the one that answers now.
    Song(40, 0);
    ASSERT_EQ(Index().exitStatus, 0);
    ASSERT_EQ(snapshot_cache::Snapshot(volume.RootPath(), &snapshot), B_OK);
    EXPECT_EQ(snapshot->Count(), 41U);
    snapshot_cache::WaitForImages();
}

TEST_F(StoreFaultTest, AStoreWhoseJournalCannotBeReadInAReadOnlyDirectorySaysWhy) {
    ASSERT_EQ(Index().exitStatus, 0);
    // A writer stopped before it folded its journal in: the last commits are in -wal only,
    // and without a -shm beside it, SQLite cannot read it in a directory it cannot write.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO meta VALUES('x', 'y')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_GT(std::filesystem::file_size(StorePath() + "-wal"), 0U);
    std::filesystem::remove(StorePath() + "-shm");
    std::filesystem::remove(StorePath() + ".snapshot");
    const std::string directory = DataDirectory();
    test_support::BindMount bind(directory);
    if (!bind.Made()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    ASSERT_EQ(bind.RemountReadOnly(), 0);
    const RunResult status = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_THAT(status.out, Not(HasSubstr("not finished")));
    EXPECT_THAT(status.err, HasSubstr(StorePath() + ": cannot read the index store: "));
    EXPECT_THAT(status.err, HasSubstr("Read-only file system: the data directory cannot be "
                                      "written and the store's -wal journal holds commits"));
    EXPECT_EQ(status.exitStatus, 1);
    const RunResult search = Search("(name=='song 0.mp3')");
    EXPECT_EQ(search.exitStatus, 1);
    EXPECT_THAT(search.err, Not(HasSubstr("yet")));
    EXPECT_THAT(search.err, HasSubstr("Read-only file system"));
}

TEST_F(StoreFaultTest, AnEmptyOrUnfinishedStoreCountsAsMissing) {
    std::filesystem::create_directories(DataDirectory());
    const std::string store = StorePath();
    WriteFile(store, "");
    for (const char* predicate : kPredicates) {
        const RunResult search = Search(predicate);
        EXPECT_EQ(search.out, "") << predicate;
        EXPECT_EQ(search.exitStatus, 1) << predicate;
        EXPECT_THAT(search.err, HasSubstr("no volume has an index store to answer from yet: "
                                          "`ostrell index FOLDER`"))
            << predicate;
    }
    struct stat info {};
    ASSERT_EQ(stat(store.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0) << "a search wrote the store";
    const RunResult status = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_THAT(status.out, HasSubstr("not finished yet"));

    // A store that ostrell is building (or was stopped building) answers nothing either.
    {
        BVolume volume;
        ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        std::unique_ptr<IndexStore> writer;
        ASSERT_EQ(IndexStore::Open(volume, &writer), B_OK);
        ASSERT_EQ(writer->CreateIndex("Audio:Year", B_INT32_TYPE), B_OK);
        ASSERT_EQ(writer->SetUnfinished(true), B_OK);
        ASSERT_EQ(writer->PutFile({Music("album 0/song 0.mp3"), 1, 1, {}}), B_OK);
        std::unique_ptr<IndexStore> reader;
        EXPECT_EQ(IndexStore::OpenExisting(volume, &reader), B_ENTRY_NOT_FOUND);
        const RunResult search = Search("(name=='song 0.mp3')");
        EXPECT_EQ(search.out, "");
        EXPECT_THAT(search.err, HasSubstr("no volume has an index store"));
    }
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Answers(), Reference());
}

// A writer killed as it makes the store: what an older version left (a rollback journal,
// which only a writer can undo), and what a writer leaves now (a journal readers pass
// over). Either is a store not made yet, and the next run makes it.
TEST_F(StoreFaultTest, AStoreWhoseMakingWasCutShortCountsAsMissing) {
    for (const bool rollbackJournal : {true, false}) {
        SCOPED_TRACE(rollbackJournal ? "a rollback journal" : "a WAL journal");
        std::filesystem::remove_all(DataDirectory());
        std::filesystem::create_directories(DataDirectory());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Its first transaction written out, never committed: the process ends inside it.
            sqlite3* db = nullptr;
            if (sqlite3_open(StorePath().c_str(), &db) != SQLITE_OK) {
                _exit(2);
            }
            const std::string mode = rollbackJournal ? "DELETE" : "WAL";
            sqlite3_exec(db, ("PRAGMA journal_mode=" + mode).c_str(), nullptr, nullptr, nullptr);
            sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; CREATE TABLE meta(key, value);", nullptr,
                         nullptr, nullptr);
            for (int i = 0; i < 200; ++i) {
                sqlite3_exec(db, "INSERT INTO meta VALUES (randomblob(500), randomblob(500))",
                             nullptr, nullptr, nullptr);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(std::filesystem::exists(StorePath() + "-journal"), rollbackJournal);
        for (const char* predicate : kPredicates) {
            const RunResult search = Search(predicate);
            EXPECT_EQ(search.out, "") << predicate;
            EXPECT_EQ(search.exitStatus, 1) << predicate;
            EXPECT_THAT(search.err, HasSubstr("no volume has an index store to answer from"))
                << predicate;
        }
        const RunResult run = Index();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(Answers(), Reference());
    }
}

// Damage found by `ostrell watch` while it writes the changes of a batch: the store is kept
// aside and built again from the files, and searches answer from it.
TEST_F(StoreFaultTest, DamageFoundWhileTheWatchHandlesEventsIsRepaired) {
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 5 folders")) << watch.Output();
    {
        // Between its batches the watch holds no lock: taken here, nothing writes meanwhile.
        BVolume volume;
        ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        std::unique_ptr<IndexStore::WriterLock> lock;
        ASSERT_EQ(IndexStore::WriterLock::Acquire(volume, false, "test", &lock), B_OK);
        // The pages of the entries zeroed; the catalogue, names and meta stay whole, so the
        // store opens and the damage is met on storing the next change.
        ASSERT_NO_FATAL_FAILURE(ZeroEntryPages());
    }
    Song(40, 0);
    const std::string reference = Reference();
    EXPECT_TRUE(watch.WaitFor("is damaged (found on storing values); it is kept as " + StorePath() +
                              ".damaged.1 (28 KB) and built again from the files"))
        << watch.Output();
    EXPECT_TRUE(watch.WaitUntil([&] { return Answers() == reference; }, std::chrono::seconds(90)))
        << watch.Output();
    // The watch goes on writing the store built again.
    Song(41, 0);
    const std::string later = Reference();
    EXPECT_TRUE(watch.WaitUntil([&] { return Answers() == later; }, std::chrono::seconds(90)))
        << watch.Output();
    EXPECT_EQ(watch.Stop().exitStatus, 0);
}

// A store found damaged on a disk without room for a second one: it stays where searches read
// it, and they answer as before; the run says where it is, how large, and what to do.
TEST_F(StoreFaultTest, ARepairOnAFullDiskKeepsTheDamagedStoreAnswering) {
    test_support::LoopMount disk("ext4", "", test_support::LoopMount::kImageKiB, DataDirectory());
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Reason();
    }
    chmod(DataDirectory().c_str(), 0700);
    ASSERT_EQ(Index().exitStatus, 0);
    const std::string reference = Answers();
    // The entries' pages zeroed; the catalogue and the image stay whole, so searches answer
    // from the image and a run meets the damage on listing the entries.
    ASSERT_NO_FATAL_FAILURE(ZeroEntryPages());
    ASSERT_EQ(Answers(), reference);
    const off_t damagedSize = off_t(std::filesystem::file_size(StorePath()));
    // The disk filled to its last block.
    const std::string filler = DataDirectory() + "/filler";
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(1 << 16, 'f');
        for (size_t size = block.size(); size > 0;) {
            if (write(fd, block.data(), size) < 0) {
                ASSERT_EQ(errno, ENOSPC);
                size /= 2;
            }
        }
        close(fd);
    }
    Song(5, 1);
    const RunResult run = Index();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.err, HasSubstr(StorePath() + ": the index store of volume \"music\""));
    EXPECT_THAT(run.err, HasSubstr("could not be built again from the files; the damaged one (" +
                                   std::to_string(damagedSize / 1024) +
                                   " KB) stays in its place, and searches answer from it as "
                                   "before"));
    EXPECT_FALSE(std::filesystem::exists(StorePath() + ".rebuild"));
    EXPECT_FALSE(std::filesystem::exists(StorePath() + ".damaged.1"));
    EXPECT_EQ(Answers(), reference);

    // With room again, the next run builds it and keeps the damaged one aside, and says so.
    std::filesystem::remove(filler);
    const RunResult again = Index();
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("it is kept as " + StorePath() + ".damaged.1 (" +
                                     std::to_string(damagedSize / 1024) +
                                     " KB) and built again from the files"));
    EXPECT_EQ(Answers(), Reference());
}

TEST_F(StoreFaultTest, StoresAndTheirJournalsAreTheUsersAlone) {
    std::filesystem::create_directories(DataDirectory());
    chmod(DataDirectory().c_str(), 0755);
    const mode_t mask = umask(022);
    // An older store left readable by all is made private on the next run.
    ASSERT_EQ(Index().exitStatus, 0);
    chmod(StorePath().c_str(), 0644);
    Song(1, 1);
    ASSERT_EQ(Index().exitStatus, 0);
    // What a watch writes (its journals are there while it writes a batch).
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching")) << watch.Output();
    Song(2, 1);
    ASSERT_TRUE(watch.WaitFor("indexed " + Music("album 2/song 2.mp3"))) << watch.Output();
    for (const char* suffix : {"", "-wal", "-shm", ".lock", ".snapshot"}) {
        struct stat info {};
        if (stat((StorePath() + suffix).c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
        } else {
            EXPECT_STRNE(suffix, "") << "no store";
        }
    }
    watch.Stop();
    umask(mask);
}

}  // namespace
