// How a store's file is opened: nothing but a regular file in its place or its journals',
// never through a link, made 0600 with its journals, and, where the data directory cannot be
// written, read as an unchanging file through an escaped URI.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/storage/files/DataFile.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// The store's path as an SQLite URI with that parameter: every byte but the unreserved
// ones escaped, so that no '?' or '#' in a folder's name is read as part of the URI.
std::string UriOf(const std::string& file, const char* parameter) {
    std::string uri = "file:";
    for (const unsigned char c : file) {
        if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?" + parameter;
}

uint32 BigEndian32(const unsigned char* bytes) {
    return uint32(bytes[0]) << 24 | uint32(bytes[1]) << 16 | uint32(bytes[2]) << 8 |
           uint32(bytes[3]);
}

// Whether SQLite can read the journal into memory of its own (below). It reads a journal's
// header only when something follows it, and takes a journal whose header it did not read,
// or whose header is none, for one rewritten under it: it reads again and again, ten
// seconds long, and fails with a locking error. A writer killed between the header of a
// new journal and its first page leaves just that, a header alone, which holds no commit.
bool JournalReadsIntoMemory(const std::string& file) {
    constexpr size_t kHeaderSize = 32;
    UniqueFd journal;
    if (data_files::OpenForReading(file + "-wal", &journal) != B_OK) {
        return true;  // none: the store file holds every commit
    }
    unsigned char header[kHeaderSize];
    const ssize_t length = pread(journal.Get(), header, sizeof header, 0);
    struct stat info {};
    if (length < 0 || fstat(journal.Get(), &info) != 0) {
        return false;
    }
    if (size_t(length) < kHeaderSize) {
        return true;  // shorter than a header: read as an empty journal
    }
    const uint32 magic = BigEndian32(header);
    const uint32 pageSize = BigEndian32(header + 8);
    return (magic & ~uint32(1)) == 0x377f0682 && pageSize >= 512 && pageSize <= 65536 &&
           (pageSize & (pageSize - 1)) == 0 && info.st_size > off_t(kHeaderSize);
}

// A reader that opens the shared memory of a store read-only: SQLite otherwise resets that
// file whenever no other connection has it open (the first search after ostrell ended),
// which writes tens of kilobytes for a search. Read-only, SQLite reads the journal into
// memory of its own then, and with a writer running it reads what the writer keeps there.
// That needs the file in place; a store without one (never opened by a writer since it was
// copied here) is opened as before, which makes it, and so is one whose journal SQLite
// cannot read into memory: a reader that may write the shared memory rebuilds it from the
// journal at once.
bool ReadsSharedMemoryOnly(const std::string& file, IndexStore::Database::Access access) {
    struct stat info {};
    return access == IndexStore::Database::Access::Read &&
           lstat((file + "-shm").c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           JournalReadsIntoMemory(file);
}

}  // namespace

status_t IndexStore::Database::Open(const std::string& file, const std::string& root, Access access,
                                    std::unique_ptr<Database>* database) {
    return OpenAs(file, root, access, false, database);
}

status_t IndexStore::Database::OpenReader(std::unique_ptr<Database>* reader) const {
    const status_t status = OpenAs(file_, root_, Access::Read, true, reader);
    if (status == B_OK) {
        // It reads its rows once, in order: a small cache of pages does.
        sqlite3_exec((*reader)->db_, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    }
    return status;
}

status_t IndexStore::Database::OpenAs(const std::string& file, const std::string& root,
                                      Access access, bool unfinishedToo,
                                      std::unique_ptr<Database>* database) {
    // SQLite opens the store and its journals by path: whatever is planted there that is not
    // a regular file is refused first, and the store itself is never followed through a link
    // (SQLITE_OPEN_NOFOLLOW, and SQLite opens its journals with O_NOFOLLOW).
    for (const char* journal : kJournals) {
        const status_t status = data_files::CheckPath(file + journal);
        if (status != B_OK) {
            return status;
        }
    }
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0) {
        if (errno != ENOENT || access != Access::Create) {
            return StatusFromErrno(errno);
        }
    } else if (!S_ISREG(info.st_mode)) {
        return B_NOT_A_REGULAR_FILE;
    } else if (access == Access::Read && info.st_size == 0) {
        return B_ENTRY_NOT_FOUND;  // being made, or left empty: no store yet
    }
    if (access != Access::Read) {
        // Made here, 0600, so that SQLite's journals (which take the store's mode) are too;
        // an existing store of ours and its journals are made 0600 as well.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string path = file + suffix;
            UniqueFd descriptor;
            const status_t status = data_files::OpenForWriting(
                path, access == Access::Create && suffix[0] == '\0', &descriptor);
            if (status != B_OK && (suffix[0] == '\0' || status != B_ENTRY_NOT_FOUND)) {
                return status;
            }
        }
    }
    std::unique_ptr<Database> opened;
    status_t status = B_OK;
    int failure = SQLITE_OK;
    int extendedFailure = SQLITE_OK;
    for (bool firstTry = true;; firstTry = false) {
        opened.reset(new Database());
        opened->file_ = file;
        opened->root_ = root;
        opened->access_ = access;
        opened->unfinishedToo_ = unfinishedToo;
        const bool sharedMemoryOnly = firstTry && ReadsSharedMemoryOnly(file, access);
        const int flags = (access == Access::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                          SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
                          (sharedMemoryOnly ? SQLITE_OPEN_URI : 0);
        const int result =
            sqlite3_open_v2(sharedMemoryOnly ? UriOf(file, "readonly_shm=1").c_str() : file.c_str(),
                            &opened->db_, flags, nullptr);
        if (result != SQLITE_OK) {
            return opened->StatusOf(result);
        }
        sqlite3_extended_result_codes(opened->db_, 1);
        sqlite3_busy_timeout(opened->db_, 10000);
        status = opened->Check();
        extendedFailure = sqlite3_extended_errcode(opened->db_);
        failure = extendedFailure & 0xff;
        // Read-only, the shared memory is of no use while a writer that has just opened it
        // has not yet set it up ("read-only" then), nor once the last writer has removed it
        // as it ended, between the look for it and the first read, which opens it ("cannot
        // open"). Opened as before, the reader sets the shared memory up itself or reads the
        // store as the writer left it.
        if (!(sharedMemoryOnly && status != B_OK &&
              (failure == SQLITE_READONLY || failure == SQLITE_CANTOPEN))) {
            break;
        }
    }
    if (status != B_OK && access == Access::Read && extendedFailure == SQLITE_READONLY_ROLLBACK) {
        // A journal to roll back, which a reader cannot: a store is written in WAL mode from
        // its first commit on, so such a journal is left only by a writer killed as it made
        // the store (one of an older version; now that too is in WAL mode). The next writer
        // undoes it; until then there is no store to answer from.
        return B_ENTRY_NOT_FOUND;
    }
    if (status != B_OK && access == Access::Read && failure != SQLITE_OK && failure != SQLITE_ROW &&
        failure != SQLITE_DONE) {
        // SQLite reads a store in WAL mode only with its -wal and -shm beside it, made if they
        // are missing; in a data directory we cannot write they cannot be made. What it answers
        // then depends on why the directory refuses (a read-only mount, a folder's mode, a
        // security module: "cannot open" (even "no such file", for the -shm), "read-only",
        // "permission denied", an I/O error), every failure of SQLite to read is met the same
        // way: by what the directory allows.
        opened.reset();
        status = OpenUnchangingAs(file, root, status, unfinishedToo, &opened);
    }
    if (status != B_OK) {
        return status;
    }
    *database = std::move(opened);
    return B_OK;
}

status_t IndexStore::Database::StaysUnchanging(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    if (::access(directory.c_str(), W_OK) == 0) {
        return B_ERROR;
    }
    const status_t why = errno == EROFS ? B_READ_ONLY_DEVICE : B_PERMISSION_DENIED;
    // Nothing can change the store here while no writer has a journal beside it: every
    // commit is in the file, which is then read as a file that does not change. A journal
    // holding commits cannot be read without its -shm, and is not passed over.
    struct stat info {};
    if (lstat((file + "-wal").c_str(), &info) == 0 ? info.st_size != 0 : errno != ENOENT) {
        return why;
    }
    return B_OK;
}

status_t IndexStore::Database::OpenUnchanging(const std::string& file, const std::string& root,
                                              status_t failed,
                                              std::unique_ptr<Database>* database) {
    return OpenUnchangingAs(file, root, failed, false, database);
}

status_t IndexStore::Database::OpenUnchangingAs(const std::string& file, const std::string& root,
                                                status_t failed, bool unfinishedToo,
                                                std::unique_ptr<Database>* database) {
    const status_t why = StaysUnchanging(file);
    if (why == B_ERROR) {
        return failed;  // writable: something else kept SQLite from its journals
    }
    if (why != B_OK) {
        return why;
    }
    const std::string uri = UriOf(file, "immutable=1");
    std::unique_ptr<Database> opened(new Database());
    opened->file_ = file;
    opened->root_ = root;
    opened->access_ = Access::Read;
    opened->unfinishedToo_ = unfinishedToo;
    const int result = sqlite3_open_v2(
        uri.c_str(), &opened->db_,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (result != SQLITE_OK) {
        return why;
    }
    sqlite3_extended_result_codes(opened->db_, 1);
    opened->unchanging_ = true;
    const status_t status = opened->Check();
    if (status == B_OK) {
        *database = std::move(opened);
        return B_OK;
    }
    return status == B_ENTRY_NOT_FOUND || status == B_BAD_INDEX_STORE ? status : why;
}
