// QuerySnapshot::Load: the snapshot built from the rows of the store.
//
// The rows are read in ranges of path order, each on a connection of its own that reads the
// same state of the store as the caller's (a store too small to be worth splitting is read
// on the caller's connection alone). Each range's rows are made into a part as they come: the
// leaf names, the directories and each column's values interned into dictionaries of the
// part's own, coded in the order the values first come. The parts are then taken into the
// whole in path order as soon as each is ready, and freed: a part's dictionary entries are
// interned into the whole's in their order, so that every code is the one a single pass over
// all the rows gives, and the snapshot is the same however the rows were split.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/snapshot/Interner.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/storage/snapshot/SnapshotImage.h"
#include "platform/storage/store/BuiltInIndexes.h"
#include "platform/storage/store/ValueCodec.h"
#include "platform/storage/store/ValueTypes.h"
#include "platform/support/Errors.h"
#include "platform/support/Memory.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// A store file takes about this many bytes a row: what the sizes are guessed from.
constexpr size_t kBytesPerRow = 256;

// Room for `need` elements, and for `want` when growing anyway: room reserved and not yet
// written takes no memory.
template <typename Buffer>
void Reserve(Buffer& buffer, size_t need, size_t want) {
    if (buffer.capacity() < need) {
        buffer.reserve(std::max(need, want));
    }
}

}  // namespace

class QuerySnapshot::Loader {
public:
    // What is made: the whole snapshot, or only its paths, sizes and times (the leaf names'
    // folded forms with them), or only its columns.
    enum class Make { All, Paths, Columns };

    Loader(IndexStore::Database& database, QuerySnapshot& snapshot, const LoadOptions& options,
           Make make = Make::All)
        : database_(database),
          s_(snapshot),
          options_(options),
          paths_(make != Make::Columns),
          values_(make != Make::Paths) {}

    // Called inside a read transaction, which it ends once the rows are read.
    status_t Run() {
        status_t status = MakeColumns();
        if (status == B_OK) {
            status = Scan();
        }
        if (status == B_OK && paths_) {
            ReadStamps();
        }
        database_.Rollback();
        if (status != B_OK) {
            return status;
        }
        return Finish();
    }

private:
    // The dictionary of a column in the making and its rows' codes (kNone for none yet).
    struct ColumnPart {
        ColumnPart(Column::Kind columnKind, type_code columnType)
            : kind(columnKind), type(columnType) {}

        Column::Kind kind;
        type_code type;
        Column::Owned own;
        Interner strings{&own.text, &own.offsets};
        std::unordered_map<int64_t, uint32_t> integerCodes;
        std::unordered_map<uint64_t, uint32_t> realCodes;

        // The dictionary code of a value for the column, or kNone when its type is not of
        // the column's family.
        uint32_t Code(type_code valueType, std::string_view bytes) {
            switch (kind) {
                case Column::Kind::String:
                    if (FamilyOf(valueType) == ValueFamily::String) {
                        return strings.Intern(TextOf(bytes));
                    }
                    // An index of raw bytes takes values of its very type alone.
                    if (FamilyOf(type) != ValueFamily::String && valueType == type) {
                        return strings.Intern(bytes);
                    }
                    return kNone;
                case Column::Kind::Integer: {
                    int64_t number = 0;
                    if (FamilyOf(valueType) != ValueFamily::Integer ||
                        !DecodeInteger(valueType, bytes, &number)) {
                        return kNone;
                    }
                    return IntegerCode(number);
                }
                case Column::Kind::Real: {
                    double number = 0;
                    if (FamilyOf(valueType) != ValueFamily::Real ||
                        !DecodeReal(valueType, bytes, &number)) {
                        return kNone;
                    }
                    return RealCode(number);
                }
                default:
                    return kNone;
            }
        }

        uint32_t IntegerCode(int64_t number) {
            auto [found, added] = integerCodes.try_emplace(number, uint32_t(own.integers.size()));
            if (added) {
                own.integers.push_back(number);
            }
            return found->second;
        }

        uint32_t RealCode(double number) {
            auto [found, added] =
                realCodes.try_emplace(std::bit_cast<uint64_t>(number), uint32_t(own.reals.size()));
            if (added) {
                own.reals.push_back(number);
            }
            return found->second;
        }

        size_t DictionarySize() const {
            switch (kind) {
                case Column::Kind::String:
                    return own.offsets.size() - 1;
                case Column::Kind::Integer:
                    return own.integers.size();
                default:
                    return own.reals.size();
            }
        }

        // The code in this dictionary of entry `code` of another's.
        uint32_t CodeOf(const ColumnPart& other, uint32_t code) {
            switch (kind) {
                case Column::Kind::String:
                    return strings.Intern(
                        std::string_view(other.own.text.data() + other.own.offsets[code],
                                         other.own.offsets[code + 1] - other.own.offsets[code]));
                case Column::Kind::Integer:
                    return IntegerCode(other.own.integers[code]);
                default:
                    return RealCode(other.own.reals[code]);
            }
        }
    };

    // What is made of a run of rows, in their order. Not moved once made: its interners
    // point into it.
    struct Part {
        explicit Part(const Loader& loader)
            : columnOfId(loader.columnOfId_), paths(loader.paths_), values(loader.values_) {
            for (const auto& column : loader.s_.columns_) {
                columns.push_back(column->Coded() && values
                                      ? std::make_unique<ColumnPart>(column->kind, column->type)
                                      : nullptr);
                if (columns.back()) {
                    coded.push_back(columns.back().get());
                }
            }
        }
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;

        const std::vector<int32_t>& columnOfId;
        const bool paths;
        const bool values;
        size_t rows = 0;
        std::string names;
        std::vector<uint32_t> nameOffsets{0};
        std::string directories;
        std::vector<uint32_t> directoryOffsets{0};
        Interner directoryInterner{&directories, &directoryOffsets};
        std::vector<uint32_t> directoryCodes;
        std::vector<int64_t> sizes;
        std::vector<int64_t> modified;
        std::vector<std::unique_ptr<ColumnPart>> columns;  // null where not coded
        std::vector<ColumnPart*> coded;
        bool damaged = false;  // a row's values did not decode

        void Add(std::string_view relative, int64 size, int64 time, std::string_view encoded) {
            ++rows;
            if (paths) {
                AddPath(relative, size, time);
            }
            if (values) {
                AddValues(encoded);
            }
        }

        void AddPath(std::string_view relative, int64 size, int64 time) {
            const size_t slash = relative.rfind('/');
            const std::string_view directory =
                slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
            directoryCodes.push_back(directoryInterner.Intern(directory));
            names.append(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
            nameOffsets.push_back(uint32_t(names.size()));
            sizes.push_back(size);
            // Nanoseconds to whole seconds, rounding down also before 1970.
            modified.push_back(time >= 0 ? time / 1000000000 : -((-time + 999999999) / 1000000000));
        }

        void AddValues(std::string_view encoded) {
            for (ColumnPart* column : coded) {
                column->own.codes.push_back(kNone);
            }
            // Values of no index are passed over.
            value_codec::Reader values(encoded);
            value_codec::EncodedValue value;
            while (values.Next(&value)) {
                const uint64_t id = uint64_t(value.nameId);
                if (id < columnOfId.size() && columnOfId[id] >= 0) {
                    ColumnPart& column = *columns[size_t(columnOfId[id])];
                    column.own.codes.back() = column.Code(value.type, value.bytes);  // last wins
                }
            }
            damaged = damaged || values.Damaged();
        }

        // Takes in the rows of the part that follows this one; `expected` guesses the rows of
        // the whole, for room.
        void Absorb(const Part& next, size_t expected) {
            damaged = damaged || next.damaged;
            if (next.rows == 0) {
                return;
            }
            const size_t total = rows + next.rows;
            const size_t want = std::max(total, expected);
            if (paths) {
                AbsorbPaths(next, total, want);
            }
            std::vector<uint32_t> map;
            for (size_t c = 0; c < columns.size(); ++c) {
                if (!columns[c]) {
                    continue;
                }
                ColumnPart& column = *columns[c];
                const ColumnPart& other = *next.columns[c];
                map.resize(other.DictionarySize());
                for (uint32_t code = 0; code < map.size(); ++code) {
                    map[code] = column.CodeOf(other, code);
                }
                Reserve(column.own.codes, total, want);
                for (const uint32_t code : other.own.codes) {
                    column.own.codes.push_back(code == kNone ? kNone : map[code]);
                }
            }
            rows = total;
        }

        void AbsorbPaths(const Part& next, size_t total, size_t want) {
            Reserve(
                names, names.size() + next.names.size(),
                size_t(double(names.size() + next.names.size()) / double(total) * double(want)));
            Reserve(nameOffsets, total + 1, want + 1);
            Reserve(directoryCodes, total, want);
            Reserve(sizes, total, want);
            Reserve(modified, total, want);
            const uint32_t base = uint32_t(names.size());
            names.append(next.names);
            for (size_t i = 1; i < next.nameOffsets.size(); ++i) {
                nameOffsets.push_back(base + next.nameOffsets[i]);
            }
            std::vector<uint32_t> map(next.directoryOffsets.size() - 1);
            for (uint32_t code = 0; code < map.size(); ++code) {
                map[code] = directoryInterner.Intern(std::string_view(
                    next.directories.data() + next.directoryOffsets[code],
                    next.directoryOffsets[code + 1] - next.directoryOffsets[code]));
            }
            for (const uint32_t code : next.directoryCodes) {
                directoryCodes.push_back(map[code]);
            }
            sizes.insert(sizes.end(), next.sizes.begin(), next.sizes.end());
            modified.insert(modified.end(), next.modified.begin(), next.modified.end());
        }
    };

    // The folder stamps, in the state the rows were read in (the caller's transaction); a
    // table that cannot be read leaves every folder to be read, as a store without one.
    void ReadStamps() {
        const status_t status =
            database_.ListFolderStamps([this](std::string_view relative, const FolderStamp& stamp) {
                if (stamp.inode != 0) {
                    stamps_.emplace_back(std::string(relative), stamp);
                }
            });
        if (status != B_OK) {
            stamps_.clear();
        }
    }

    // One column per index, in the catalogue's order, and the column of each attribute
    // name's id.
    status_t MakeColumns() {
        std::vector<IndexDescription> indexes;
        status_t status = database_.ListIndexes(&indexes, nullptr);
        if (status != B_OK) {
            return status;
        }
        std::unordered_map<std::string, size_t> columnOf;
        for (const IndexDescription& index : indexes) {
            auto column = std::make_unique<Column>();
            column->attribute = index.name;
            column->type = index.type;
            if (const int builtIn = BuiltInPosition(index.name); builtIn >= 0) {
                column->kind = Column::BuiltInKind(size_t(builtIn));
            } else {
                switch (FamilyOf(index.type)) {
                    case ValueFamily::Integer:
                        column->kind = Column::Kind::Integer;
                        break;
                    case ValueFamily::Real:
                        column->kind = Column::Kind::Real;
                        break;
                    default:
                        // Raw and other types are compared as their bytes.
                        column->kind = Column::Kind::String;
                        break;
                }
                columnOf[index.name] = s_.columns_.size();
            }
            s_.columns_.push_back(std::move(column));
        }
        std::unordered_map<int64, std::string> names;
        status = database_.Names(&names);
        if (status != B_OK) {
            return status;
        }
        for (const auto& [id, name] : names) {
            const auto found = columnOf.find(name);
            if (found == columnOf.end() || id < 0 || id > 1000000) {
                continue;
            }
            if (columnOfId_.size() <= size_t(id)) {
                columnOfId_.resize(size_t(id) + 1, -1);
            }
            columnOfId_[size_t(id)] = int32_t(found->second);
        }
        return B_OK;
    }

    status_t Scan() {
        // The size of the store file and of its journal tells about how many rows it holds.
        size_t bytes = 0;
        for (const std::string& path : {database_.File(), database_.File() + "-wal"}) {
            struct stat file {};
            bytes += stat(path.c_str(), &file) == 0 ? size_t(file.st_size) : 0;
        }
        expected_ = bytes / kBytesPerRow;
        std::vector<std::unique_ptr<IndexStore::Database>> readers;
        if (expected_ >= options_.parallelFrom && OpenReaders(&readers)) {
            return ScanInRanges(readers);
        }
        if (options_.ranges != nullptr) {
            *options_.ranges = 1;
        }
        auto whole = std::make_unique<Part>(*this);
        const status_t status = database_.Scan(
            [&](std::string_view relative, int64 size, int64 modified, std::string_view values) {
                whole->Add(relative, size, modified, values);
            });
        if (status != B_OK) {
            return status;
        }
        whole_ = std::move(whole);
        return whole_->damaged ? B_BAD_INDEX_STORE : B_OK;
    }

    // The connections that read the ranges, each in a read transaction of the very state
    // the caller's reads; false (and none) when one cannot be opened or reads another state,
    // as after a commit since the caller's began.
    bool OpenReaders(std::vector<std::unique_ptr<IndexStore::Database>>* readers) {
        if (database_.HoldsChanges()) {
            return false;  // read inside a write of the caller's, which no other connection sees
        }
        int64 generation = -1;
        if (database_.Generation(&generation) != B_OK || generation < 0) {
            return false;  // a store from before generations: its states cannot be told apart
        }
        size_t count = options_.readers;
        if (count == 0) {
            count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
        }
        // Many ranges a reader, so that one slow range holds up no one for long, and small
        // ones, so that the parts waiting to be taken in take little memory.
        rangeRows_ = options_.rangeRows > 0
                         ? options_.rangeRows
                         : std::clamp<size_t>(expected_ / (16 * count), 1024, 8192);
        count = std::min<size_t>(count, expected_ / rangeRows_ + 1);
        if (count < 2) {
            return false;
        }
        if (options_.beforeReaders) {
            options_.beforeReaders();
        }
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<IndexStore::Database> reader;
            int64 theirs = -1;
            if (database_.OpenReader(&reader) != B_OK || reader->BeginRead() != B_OK ||
                reader->Generation(&theirs) != B_OK || theirs != generation) {
                readers->clear();
                return false;
            }
            readers->push_back(std::move(reader));
        }
        return true;
    }

    status_t ScanInRanges(std::vector<std::unique_ptr<IndexStore::Database>>& readers) {
        std::vector<std::thread> workers;
        for (auto& reader : readers) {
            workers.emplace_back([this, connection = reader.get()] { Work(*connection); });
        }
        // The bounds of the ranges, each `rangeRows` rows, handed on as they are found.
        const int64 step = int64(rangeRows_);
        status_t found = B_OK;
        std::string from;
        for (;;) {
            std::string next;
            const status_t status = database_.PathAfter(from, step, &next);
            std::lock_guard<std::mutex> guard(lock_);
            if (status != B_OK || failed_) {
                found = status == B_ENTRY_NOT_FOUND ? B_OK : status;
                bounds_.push_back(std::move(from));
                allFound_ = true;
                break;
            }
            bounds_.push_back(std::exchange(from, std::move(next)));
            changed_.notify_all();
        }
        changed_.notify_all();
        for (std::thread& worker : workers) {
            worker.join();
        }
        for (auto& reader : readers) {
            reader->Rollback();
        }
        if (options_.ranges != nullptr) {
            *options_.ranges = bounds_.size();
        }
        // What a single pass would have met first: the first range's failure, in path order.
        for (const status_t status : results_) {
            if (status != B_OK) {
                return status;
            }
        }
        if (found != B_OK) {
            return found;
        }
        return whole_ && whole_->damaged ? B_BAD_INDEX_STORE : B_OK;
    }

    // A reader's work: ranges, in turn, until all are taken.
    void Work(IndexStore::Database& reader) {
        for (;;) {
            size_t range = 0;
            std::string from;
            std::string to;
            bool last = false;
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [this] {
                    return failed_ || bounds_.size() > taken_ + 1 ||
                           (allFound_ && bounds_.size() >= taken_);
                });
                if (failed_ || (allFound_ && taken_ >= bounds_.size())) {
                    return;
                }
                range = taken_++;
                from = bounds_[range];
                last = range + 1 >= bounds_.size();
                if (!last) {
                    to = bounds_[range + 1];
                }
                if (results_.size() <= range) {
                    results_.resize(range + 1, B_OK);
                    ready_.resize(range + 1);
                }
            }
            auto part = std::make_unique<Part>(*this);
            const status_t status = reader.ScanRange(
                from, last ? nullptr : &to,
                [&](std::string_view relative, int64 size, int64 modified,
                    std::string_view values) { part->Add(relative, size, modified, values); });
            Hand(range, status, std::move(part));
        }
    }

    // A range's part, taken into the whole in path order: by whichever reader finds the
    // part before the whole's end ready, one at a time.
    void Hand(size_t range, status_t status, std::unique_ptr<Part> part) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            results_[range] = status;
            if (status != B_OK && status != B_BAD_INDEX_STORE) {
                failed_ = true;  // the load fails: the rest need not be read
                changed_.notify_all();
                return;
            }
            ready_[range] = std::move(part);
            if (absorbing_) {
                return;
            }
            absorbing_ = true;
        }
        for (;;) {
            std::unique_ptr<Part> next;
            size_t expected = 0;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (failed_ || absorbed_ >= ready_.size() || !ready_[absorbed_]) {
                    absorbing_ = false;
                    return;
                }
                next = std::move(ready_[absorbed_++]);
                expected = allFound_ ? bounds_.size() * rangeRows_
                                     : 2 * std::max(bounds_.size() * rangeRows_, expected_);
            }
            if (!whole_) {
                whole_ = std::move(next);
            } else {
                whole_->Absorb(*next, expected);
                next.reset();
                // The parts are made and freed on several threads, whose heaps keep what
                // they free: given back as the load goes, so that it stays near the size
                // of what it has made.
                if (++freed_ % 2 == 0) {
                    ReleaseFreeMemory();
                }
            }
        }
    }

    // The snapshot takes the whole's data; the folded forms are made once the texts they fold
    // are in place: the leaf names on this thread, each string column's dictionary on
    // another. B_MISSING_LIBRARY when a folded form could not be made (IcuStatus says why).
    status_t Finish() {
        Part& whole = *whole_;
        s_.count_ = whole.rows;
        s_.own_.names = std::move(whole.names);
        s_.own_.nameOffsets = std::move(whole.nameOffsets);
        s_.own_.directories = std::move(whole.directories);
        s_.own_.directoryOffsets = std::move(whole.directoryOffsets);
        s_.own_.directoryCodes = std::move(whole.directoryCodes);
        s_.own_.sizes = std::move(whole.sizes);
        s_.own_.modified = std::move(whole.modified);
        std::vector<std::thread> finishers;
        std::atomic<bool> unfolded{false};
        for (size_t c = 0; c < s_.columns_.size(); ++c) {
            Column* column = s_.columns_[c].get();
            if (!whole.columns[c]) {
                continue;
            }
            ColumnPart& part = *whole.columns[c];
            column->own.text = std::move(part.own.text);
            column->own.offsets = std::move(part.own.offsets);
            column->own.integers = std::move(part.own.integers);
            column->own.reals = std::move(part.own.reals);
            column->own.codes = std::move(part.own.codes);
            finishers.emplace_back([column, &unfolded] {
                column->Bind();
                const uint32_t none = uint32_t(column->DictionarySize());
                for (uint32_t& code : column->own.codes) {
                    if (code == kNone) {
                        code = none;
                    }
                }
                if (column->kind == Column::Kind::String &&
                    !column->folded.Build(column->DictionarySize(),
                                          [column](size_t code) { return column->Text(code); })) {
                    unfolded = true;
                }
            });
        }
        whole_.reset();
        s_.names_ = std::span<const char>(s_.own_.names.data(), s_.own_.names.size());
        s_.nameOffsets_ = std::span<const uint32_t>(s_.own_.nameOffsets);
        if (paths_ && !s_.nameFolds_.Build(s_.count_, [this](size_t row) {
                return std::string_view(s_.own_.names.data() + s_.own_.nameOffsets[row],
                                        s_.own_.nameOffsets[row + 1] - s_.own_.nameOffsets[row]);
            })) {
            unfolded = true;
        }
        for (std::thread& finisher : finishers) {
            finisher.join();
        }
        if (unfolded) {
            return B_MISSING_LIBRARY;
        }
        s_.Bind();
        s_.SetStamps(stamps_);
        stamps_.clear();
        s_.dropped_.reset(new std::atomic<uint64_t>[(s_.count_ + 63) / 64]());
        return B_OK;
    }

    IndexStore::Database& database_;
    QuerySnapshot& s_;
    const LoadOptions& options_;
    const bool paths_;
    const bool values_;
    // The column of each attribute name's id, or -1.
    std::vector<int32_t> columnOfId_;
    std::vector<std::pair<std::string, FolderStamp>> stamps_;
    size_t expected_ = 0;  // rows, as guessed from the file's size
    size_t rangeRows_ = 1;

    // The ranges: their first paths as found, how many are taken, and the outcome and part of
    // each until the whole takes it.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> bounds_;
    bool allFound_ = false;
    size_t taken_ = 0;
    std::vector<status_t> results_;
    std::vector<std::unique_ptr<Part>> ready_;
    size_t absorbed_ = 0;
    bool absorbing_ = false;
    bool failed_ = false;
    std::unique_ptr<Part> whole_;
    size_t freed_ = 0;  // parts taken in and freed
};

status_t QuerySnapshot::Load(IndexStore::Database& database,
                             std::shared_ptr<QuerySnapshot>* result) {
    return Load(database, result, LoadOptions());
}

status_t QuerySnapshot::Load(IndexStore::Database& database, std::shared_ptr<QuerySnapshot>* result,
                             const LoadOptions& options) {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    const status_t status = database.BeginRead();
    if (status != B_OK) {
        return status;
    }
    const status_t loaded = Loader(database, *snapshot, options).Run();
    if (loaded != B_OK) {
        return loaded;
    }
    *result = std::move(snapshot);
    return B_OK;
}

status_t QuerySnapshot::WriteImageOf(IndexStore::Database& database, const std::string& path,
                                     int64_t generation) {
    // One state of the store for both reads.
    status_t status = database.BeginRead();
    if (status != B_OK) {
        return status;
    }
    const LoadOptions options;
    SnapshotImageWriter writer;
    uint64_t count = 0;
    {
        QuerySnapshot paths;
        status = database.BeginRead();
        if (status == B_OK) {
            status = Loader(database, paths, options, Loader::Make::Paths).Run();
        }
        if (status == B_OK) {
            status = writer.Begin(path, paths.ImageSections());
        }
        if (status == B_OK) {
            paths.AddPathSections(writer);
            count = paths.count_;
        }
    }
    // What the first read freed goes back to the system before the second one.
    ReleaseFreeMemory();
    if (status == B_OK) {
        QuerySnapshot columns;
        status = database.BeginRead();
        if (status == B_OK) {
            status = Loader(database, columns, options, Loader::Make::Columns).Run();
        }
        if (status == B_OK) {
            columns.AddColumnSections(writer);
        }
    }
    database.Rollback();
    return status == B_OK ? writer.Finish(generation, count) : status;
}
