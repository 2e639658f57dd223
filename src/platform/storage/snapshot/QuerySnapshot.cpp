#include "platform/storage/snapshot/QuerySnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

enum class Family { String, Integer, Real, None };

Family FamilyOf(type_code type) {
    switch (type) {
        case B_STRING_TYPE:
        case B_MIME_STRING_TYPE:
            return Family::String;
        case B_INT8_TYPE:
        case B_UINT8_TYPE:
        case B_BOOL_TYPE:
        case B_INT16_TYPE:
        case B_UINT16_TYPE:
        case B_INT32_TYPE:
        case B_UINT32_TYPE:
        case B_INT64_TYPE:
        case B_UINT64_TYPE:
        case B_OFF_T_TYPE:
        case B_TIME_TYPE:
            return Family::Integer;
        case B_FLOAT_TYPE:
        case B_DOUBLE_TYPE:
            return Family::Real;
        default:
            return Family::None;
    }
}

template <typename T>
bool Load(std::string_view bytes, T* value) {
    if (bytes.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(value, bytes.data(), sizeof(T));
    return true;
}

// An integer value in the bytes of its own type (host order, as the attribute holds it).
bool DecodeInteger(type_code type, std::string_view bytes, int64_t* value) {
    switch (type) {
        case B_INT8_TYPE: {
            int8_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_UINT8_TYPE:
        case B_BOOL_TYPE: {
            uint8_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_INT16_TYPE: {
            int16_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_UINT16_TYPE: {
            uint16_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_INT32_TYPE: {
            int32_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_UINT32_TYPE: {
            uint32_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_TIME_TYPE: {
            int32_t v32;
            if (Load(bytes, &v32)) {
                *value = v32;
                return true;
            }
            int64_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        case B_INT64_TYPE:
        case B_UINT64_TYPE:
        case B_OFF_T_TYPE: {
            int64_t v;
            return Load(bytes, &v) && ((*value = v), true);
        }
        default:
            return false;
    }
}

bool DecodeReal(type_code type, std::string_view bytes, double* value) {
    if (type == B_FLOAT_TYPE) {
        float v;
        return Load(bytes, &v) && ((*value = v), true);
    }
    return Load(bytes, value);
}

// A string attribute's text: its bytes without the terminating NUL it is written with.
std::string_view TextOf(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\0') {
        bytes.remove_suffix(1);
    }
    return bytes;
}

uint64_t Hash(std::string_view text) {
    return std::hash<std::string_view>()(text);
}

// The distinct strings of a column, each stored once in one buffer, found again by an
// open-addressing table of codes.
class Interner {
public:
    explicit Interner(std::string* arena, std::vector<uint32_t>* offsets)
        : arena_(arena), offsets_(offsets), table_(64, 0) {}

    uint32_t Intern(std::string_view text) {
        if ((offsets_->size()) * 2 >= table_.size()) {
            Grow();
        }
        const uint64_t hash = Hash(text);
        size_t slot = hash & (table_.size() - 1);
        for (;;) {
            const uint32_t entry = table_[slot];
            if (entry == 0) {
                break;
            }
            const uint32_t code = entry - 1;
            if (hashes_[code] == hash && Text(code) == text) {
                return code;
            }
            slot = (slot + 1) & (table_.size() - 1);
        }
        const uint32_t code = uint32_t(offsets_->size() - 1);
        arena_->append(text);
        offsets_->push_back(uint32_t(arena_->size()));
        hashes_.push_back(hash);
        table_[slot] = code + 1;
        return code;
    }

private:
    std::string_view Text(uint32_t code) const {
        return std::string_view(arena_->data() + (*offsets_)[code],
                                (*offsets_)[code + 1] - (*offsets_)[code]);
    }
    void Grow() {
        std::vector<uint32_t> table(table_.size() * 2, 0);
        for (uint32_t code = 0; code < hashes_.size(); ++code) {
            size_t slot = hashes_[code] & (table.size() - 1);
            while (table[slot] != 0) {
                slot = (slot + 1) & (table.size() - 1);
            }
            table[slot] = code + 1;
        }
        table_ = std::move(table);
    }

    std::string* arena_;
    std::vector<uint32_t>* offsets_;
    std::vector<uint32_t> table_;
    std::vector<uint64_t> hashes_;
};

}  // namespace

struct QuerySnapshot::Column {
    enum class Kind { Name, Size, Modified, String, Integer, Real };
    std::string attribute;
    type_code type = 0;
    Kind kind = Kind::String;
    // The dictionary: strings in one buffer, or numbers.
    std::string text;
    std::vector<uint32_t> offsets{0};
    std::vector<int64_t> integers;
    std::vector<double> reals;
    // The code of each row's value; the dictionary's size for a row without one.
    std::vector<uint32_t> codes;

    size_t DictionarySize() const {
        switch (kind) {
            case Kind::String:
                return offsets.size() - 1;
            case Kind::Integer:
                return integers.size();
            case Kind::Real:
                return reals.size();
            default:
                return 0;
        }
    }
};

void Bitmap::And(const Bitmap& other) {
    for (size_t i = 0; i < words_.size(); ++i) {
        words_[i] &= other.words_[i];
    }
}

void Bitmap::Or(const Bitmap& other) {
    for (size_t i = 0; i < words_.size(); ++i) {
        words_[i] |= other.words_[i];
    }
}

void Bitmap::Invert() {
    for (uint64_t& word : words_) {
        word = ~word;
    }
    if (bits_ % 64 != 0) {
        words_.back() &= (uint64_t(1) << (bits_ % 64)) - 1;
    }
}

size_t Bitmap::Next(size_t from) const {
    if (from >= bits_) {
        return bits_;
    }
    size_t word = from / 64;
    uint64_t bits = words_[word] & (~uint64_t(0) << (from % 64));
    while (bits == 0) {
        if (++word >= words_.size()) {
            return bits_;
        }
        bits = words_[word];
    }
    return word * 64 + size_t(std::countr_zero(bits));
}

size_t Bitmap::Count() const {
    size_t count = 0;
    for (const uint64_t word : words_) {
        count += size_t(std::popcount(word));
    }
    return count;
}

QuerySnapshot::QuerySnapshot() = default;

std::shared_ptr<QuerySnapshot> QuerySnapshot::Empty() {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    for (auto [name, kind, type] :
         {std::tuple{"name", Column::Kind::Name, B_STRING_TYPE},
          std::tuple{"size", Column::Kind::Size, B_INT64_TYPE},
          std::tuple{"last_modified", Column::Kind::Modified, B_INT64_TYPE}}) {
        auto column = std::make_unique<Column>();
        column->attribute = name;
        column->kind = kind;
        column->type = type;
        snapshot->columns_.push_back(std::move(column));
    }
    return snapshot;
}

status_t QuerySnapshot::Load(IndexStore::Database& database,
                             std::shared_ptr<QuerySnapshot>* result) {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    status_t status = database.BeginRead();
    if (status != B_OK) {
        return status;
    }
    struct EndRead {
        IndexStore::Database& database;
        ~EndRead() { database.Rollback(); }
    } endRead{database};

    std::vector<IndexDescription> indexes;
    status = database.ListIndexes(&indexes, nullptr);
    if (status != B_OK) {
        return status;
    }
    std::unordered_map<std::string, size_t> columnOf;
    for (const IndexDescription& index : indexes) {
        auto column = std::make_unique<Column>();
        column->attribute = index.name;
        column->type = index.type;
        if (index.name == "name") {
            column->kind = Column::Kind::Name;
        } else if (index.name == "size") {
            column->kind = Column::Kind::Size;
        } else if (index.name == "last_modified") {
            column->kind = Column::Kind::Modified;
        } else {
            switch (FamilyOf(index.type)) {
                case Family::Integer:
                    column->kind = Column::Kind::Integer;
                    break;
                case Family::Real:
                    column->kind = Column::Kind::Real;
                    break;
                default:
                    // Raw and other types are compared as their bytes.
                    column->kind = Column::Kind::String;
                    break;
            }
            columnOf[index.name] = snapshot->columns_.size();
        }
        snapshot->columns_.push_back(std::move(column));
    }
    std::unordered_map<int64, std::string> names;
    status = database.Names(&names);
    if (status != B_OK) {
        return status;
    }
    // The column of each attribute name's id, or -1.
    std::vector<int32_t> columnOfId;
    for (const auto& [id, name] : names) {
        const auto found = columnOf.find(name);
        if (found == columnOf.end() || id < 0 || id > 1000000) {
            continue;
        }
        if (columnOfId.size() <= size_t(id)) {
            columnOfId.resize(size_t(id) + 1, -1);
        }
        columnOfId[size_t(id)] = int32_t(found->second);
    }
    // The store file's size bounds what the rows take and spares the buffer its regrowth.
    struct stat file {};
    const size_t fileSize = stat(database.File().c_str(), &file) == 0 ? size_t(file.st_size) : 0;
    const size_t count = fileSize / 256;

    // First the scan: each row's path, and each indexed value copied out to its column's own
    // buffer. Then the columns are built from those buffers, each by a thread of its own,
    // since interning the values is most of the work of a load.
    struct PathInput {
        std::string bytes;
        std::vector<uint32_t> ends;
    } pathInput;
    struct ColumnInput {
        std::vector<uint32_t> rows;
        std::vector<type_code> types;
        std::string bytes;
        std::vector<uint32_t> ends{0};
    };
    std::vector<ColumnInput> inputs(snapshot->columns_.size());
    pathInput.bytes.reserve(fileSize / 3);
    pathInput.ends.reserve(count);
    QuerySnapshot& s = *snapshot;
    s.sizes_.reserve(count);
    s.modified_.reserve(count);
    bool damaged = false;
    status = database.Scan(
        [&](std::string_view relative, int64 size, int64 modified, std::string_view encoded) {
            const uint32_t row = uint32_t(s.sizes_.size());
            pathInput.bytes.append(relative);
            pathInput.ends.push_back(uint32_t(pathInput.bytes.size()));
            s.sizes_.push_back(size);
            // Nanoseconds to whole seconds, rounding down also before 1970.
            s.modified_.push_back(modified >= 0 ? modified / 1000000000
                                                : -((-modified + 999999999) / 1000000000));
            // The encoding of StoreDatabase: name id (varint), type (4 bytes), length (varint),
            // bytes; read in place, values of no index passed over.
            while (!encoded.empty()) {
                uint64_t id = 0;
                uint64_t length = 0;
                int shift = 0;
                auto varint = [&](uint64_t* value) {
                    *value = 0;
                    for (shift = 0; shift < 64 && !encoded.empty(); shift += 7) {
                        const uint8_t byte = uint8_t(encoded.front());
                        encoded.remove_prefix(1);
                        *value |= uint64_t(byte & 0x7f) << shift;
                        if ((byte & 0x80) == 0) {
                            return true;
                        }
                    }
                    return false;
                };
                if (!varint(&id) || encoded.size() < 4) {
                    damaged = true;
                    return;
                }
                type_code type = 0;
                for (int i = 0; i < 4; ++i) {
                    type |= type_code(uint8_t(encoded[size_t(i)])) << (8 * i);
                }
                encoded.remove_prefix(4);
                if (!varint(&length) || length > encoded.size()) {
                    damaged = true;
                    return;
                }
                if (id < columnOfId.size() && columnOfId[id] >= 0) {
                    ColumnInput& input = inputs[size_t(columnOfId[id])];
                    input.rows.push_back(row);
                    input.types.push_back(type);
                    input.bytes.append(encoded.data(), length);
                    input.ends.push_back(uint32_t(input.bytes.size()));
                }
                encoded.remove_prefix(length);
            }
        });
    if (status != B_OK) {
        return status;
    }
    if (damaged) {
        return B_BAD_INDEX_STORE;
    }
    endRead.database.Rollback();
    s.count_ = s.sizes_.size();
    constexpr uint32_t kNone = UINT32_MAX;

    auto buildPaths = [&] {
        Interner directories(&s.directories_, &s.directoryOffsets_);
        s.names_.reserve(pathInput.bytes.size() / 2);
        s.nameOffsets_.reserve(s.count_ + 1);
        s.directoryCodes_.reserve(s.count_);
        uint32_t begin = 0;
        for (size_t row = 0; row < s.count_; ++row) {
            const std::string_view relative(pathInput.bytes.data() + begin,
                                            pathInput.ends[row] - begin);
            begin = pathInput.ends[row];
            const size_t slash = relative.rfind('/');
            const std::string_view directory =
                slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
            s.directoryCodes_.push_back(directories.Intern(directory));
            s.names_.append(slash == std::string_view::npos ? relative
                                                            : relative.substr(slash + 1));
            s.nameOffsets_.push_back(uint32_t(s.names_.size()));
        }
        s.names_.shrink_to_fit();
        s.directories_.shrink_to_fit();
    };

    auto buildColumn = [&](size_t index) {
        Column& column = *s.columns_[index];
        const ColumnInput& input = inputs[index];
        column.codes.assign(s.count_, kNone);
        Interner strings(&column.text, &column.offsets);
        std::unordered_map<int64_t, uint32_t> integerCodes;
        std::unordered_map<uint64_t, uint32_t> realCodes;
        for (size_t i = 0; i < input.rows.size(); ++i) {
            const std::string_view bytes(input.bytes.data() + input.ends[i],
                                         input.ends[i + 1] - input.ends[i]);
            const type_code type = input.types[i];
            uint32_t code = kNone;
            if (column.kind == Column::Kind::String) {
                if (FamilyOf(type) == Family::String) {
                    code = strings.Intern(TextOf(bytes));
                } else if (FamilyOf(column.type) != Family::String && type == column.type) {
                    code = strings.Intern(bytes);
                }
            } else if (column.kind == Column::Kind::Integer) {
                int64_t number = 0;
                if (FamilyOf(type) == Family::Integer && DecodeInteger(type, bytes, &number)) {
                    auto [found, added] =
                        integerCodes.try_emplace(number, uint32_t(column.integers.size()));
                    if (added) {
                        column.integers.push_back(number);
                    }
                    code = found->second;
                }
            } else {
                double number = 0;
                if (FamilyOf(type) == Family::Real && DecodeReal(type, bytes, &number)) {
                    auto [found, added] = realCodes.try_emplace(std::bit_cast<uint64_t>(number),
                                                                uint32_t(column.reals.size()));
                    if (added) {
                        column.reals.push_back(number);
                    }
                    code = found->second;
                }
            }
            column.codes[input.rows[i]] = code;  // the last value of a name wins
        }
        const uint32_t none = uint32_t(column.DictionarySize());
        for (uint32_t& code : column.codes) {
            if (code == kNone) {
                code = none;
            }
        }
        column.text.shrink_to_fit();
    };

    std::vector<std::thread> builders;
    builders.emplace_back(buildPaths);
    for (size_t index = 0; index < s.columns_.size(); ++index) {
        const Column::Kind kind = s.columns_[index]->kind;
        if (kind == Column::Kind::String || kind == Column::Kind::Integer ||
            kind == Column::Kind::Real) {
            builders.emplace_back(buildColumn, index);
        }
    }
    for (std::thread& builder : builders) {
        builder.join();
    }
    s.dropped_.reset(new std::atomic<uint64_t>[(s.count_ + 63) / 64]());
    *result = std::move(snapshot);
    return B_OK;
}

namespace {

constexpr char kImageMagic[8] = {'V', 'S', 'K', 'L', 'S', 'N', 'A', 'P'};
constexpr uint32_t kImageVersion = 1;
constexpr uint32_t kByteOrder = 0x01020304;

class ImageWriter {
public:
    explicit ImageWriter(int fd) : fd_(fd) {}
    void Bytes(const void* data, size_t size) {
        const char* bytes = static_cast<const char*>(data);
        while (ok_ && size > 0) {
            const ssize_t written = write(fd_, bytes, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            ok_ = written > 0;
            if (ok_) {
                bytes += written;
                size -= size_t(written);
            }
        }
    }
    template <typename T>
    void Value(T value) {
        Bytes(&value, sizeof value);
    }
    template <typename T>
    void Vector(const std::vector<T>& values) {
        Value(uint64_t(values.size()));
        Bytes(values.data(), values.size() * sizeof(T));
    }
    void Text(const std::string& text) {
        Value(uint64_t(text.size()));
        Bytes(text.data(), text.size());
    }
    bool Ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = true;
};

class ImageReader {
public:
    ImageReader(int fd, uint64_t size) : fd_(fd), left_(size) {}
    bool Bytes(void* data, size_t size) {
        if (!ok_ || size > left_) {
            return ok_ = false;
        }
        char* bytes = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t got = read(fd_, bytes, size);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return ok_ = false;
            }
            bytes += got;
            size -= size_t(got);
            left_ -= uint64_t(got);
        }
        return true;
    }
    template <typename T>
    bool Value(T* value) {
        return Bytes(value, sizeof *value);
    }
    // A length, checked against what the file still holds before anything is allocated.
    bool Length(size_t elementSize, uint64_t* count) {
        return Value(count) && (*count <= left_ / elementSize || (ok_ = false));
    }
    template <typename T>
    bool Vector(std::vector<T>* values) {
        uint64_t count = 0;
        if (!Length(sizeof(T), &count)) {
            return false;
        }
        values->resize(size_t(count));
        return Bytes(values->data(), size_t(count) * sizeof(T));
    }
    bool Text(std::string* text) {
        uint64_t count = 0;
        if (!Length(1, &count)) {
            return false;
        }
        text->resize(size_t(count));
        return Bytes(text->data(), size_t(count));
    }
    bool AtEnd() const { return ok_ && left_ == 0; }

private:
    int fd_;
    uint64_t left_;
    bool ok_ = true;
};

// Offsets that cut a buffer into `parts` pieces: one more than the parts, rising, ending at
// the buffer's end.
bool GoodOffsets(const std::vector<uint32_t>& offsets, size_t parts, size_t bufferSize) {
    if (offsets.size() != parts + 1 || offsets.front() != 0 || offsets.back() != bufferSize) {
        return false;
    }
    for (size_t i = 1; i < offsets.size(); ++i) {
        if (offsets[i] < offsets[i - 1]) {
            return false;
        }
    }
    return true;
}

bool CodesBelow(const std::vector<uint32_t>& codes, size_t count, size_t limit) {
    if (codes.size() != count) {
        return false;
    }
    for (const uint32_t code : codes) {
        if (code >= limit) {
            return false;
        }
    }
    return true;
}

}  // namespace

status_t QuerySnapshot::WriteImage(const std::string& path, int64_t generation) const {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return StatusFromErrno(errno);
    }
    ImageWriter out(fd);
    out.Bytes(kImageMagic, sizeof kImageMagic);
    out.Value(kImageVersion);
    out.Value(kByteOrder);
    out.Value(generation);
    out.Value(uint64_t(count_));
    out.Text(names_);
    out.Vector(nameOffsets_);
    out.Text(directories_);
    out.Vector(directoryOffsets_);
    out.Vector(directoryCodes_);
    out.Vector(sizes_);
    out.Vector(modified_);
    out.Value(uint32_t(columns_.size()));
    for (const auto& column : columns_) {
        out.Text(column->attribute);
        out.Value(uint32_t(column->type));
        out.Value(uint32_t(column->kind));
        out.Text(column->text);
        out.Vector(column->offsets);
        out.Vector(column->integers);
        out.Vector(column->reals);
        out.Vector(column->codes);
    }
    const bool written = out.Ok() && close(fd) == 0;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        if (!out.Ok()) {
            close(fd);
        }
        unlink(temporary.c_str());
        return B_IO_ERROR;
    }
    return B_OK;
}

status_t QuerySnapshot::ReadImage(const std::string& path, int64_t generation,
                                  std::shared_ptr<QuerySnapshot>* result) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return B_ENTRY_NOT_FOUND;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return B_BAD_DATA;
    }
    ImageReader in(fd, uint64_t(info.st_size));
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    QuerySnapshot& s = *snapshot;
    char magic[sizeof kImageMagic];
    uint32_t version = 0;
    uint32_t order = 0;
    int64_t madeFrom = 0;
    uint64_t count = 0;
    bool good =
        in.Bytes(magic, sizeof magic) && std::memcmp(magic, kImageMagic, sizeof magic) == 0 &&
        in.Value(&version) && version == kImageVersion && in.Value(&order) && order == kByteOrder &&
        in.Value(&madeFrom) && madeFrom == generation && in.Value(&count) && count < UINT32_MAX;
    s.count_ = size_t(count);
    s.nameOffsets_.clear();
    s.directoryOffsets_.clear();
    good = good && in.Text(&s.names_) && in.Vector(&s.nameOffsets_) && in.Text(&s.directories_) &&
           in.Vector(&s.directoryOffsets_) && in.Vector(&s.directoryCodes_) &&
           in.Vector(&s.sizes_) && in.Vector(&s.modified_);
    good =
        good && GoodOffsets(s.nameOffsets_, s.count_, s.names_.size()) &&
        !s.directoryOffsets_.empty() &&
        GoodOffsets(s.directoryOffsets_, s.directoryOffsets_.size() - 1, s.directories_.size()) &&
        CodesBelow(s.directoryCodes_, s.count_, s.directoryOffsets_.size() - 1) &&
        s.sizes_.size() == s.count_ && s.modified_.size() == s.count_;
    uint32_t columns = 0;
    good = good && in.Value(&columns) && columns <= 100000;
    for (uint32_t i = 0; good && i < columns; ++i) {
        auto column = std::make_unique<Column>();
        uint32_t type = 0;
        uint32_t kind = 0;
        column->offsets.clear();
        good = in.Text(&column->attribute) && in.Value(&type) && in.Value(&kind) &&
               kind <= uint32_t(Column::Kind::Real) && in.Text(&column->text) &&
               in.Vector(&column->offsets) && in.Vector(&column->integers) &&
               in.Vector(&column->reals) && in.Vector(&column->codes);
        if (!good) {
            break;
        }
        column->type = type;
        column->kind = Column::Kind(kind);
        switch (column->kind) {
            case Column::Kind::String:
                good =
                    !column->offsets.empty() &&
                    GoodOffsets(column->offsets, column->offsets.size() - 1, column->text.size()) &&
                    CodesBelow(column->codes, s.count_, column->DictionarySize() + 1);
                break;
            case Column::Kind::Integer:
            case Column::Kind::Real:
                good = CodesBelow(column->codes, s.count_, column->DictionarySize() + 1);
                break;
            default:
                good = column->codes.empty();
                break;
        }
        s.columns_.push_back(std::move(column));
    }
    good = good && in.AtEnd();
    close(fd);
    if (!good) {
        return B_BAD_DATA;
    }
    s.dropped_.reset(new std::atomic<uint64_t>[(s.count_ + 63) / 64]());
    *result = std::move(snapshot);
    return B_OK;
}

bool QuerySnapshot::Indexed(std::string_view attribute, type_code* type) const {
    for (const auto& column : columns_) {
        if (column->attribute == attribute) {
            if (type != nullptr) {
                *type = column->type;
            }
            return true;
        }
    }
    return false;
}

std::string_view QuerySnapshot::Name(size_t row) const {
    return std::string_view(names_.data() + nameOffsets_[row],
                            nameOffsets_[row + 1] - nameOffsets_[row]);
}

std::string_view QuerySnapshot::Directory(uint32_t code) const {
    return std::string_view(directories_.data() + directoryOffsets_[code],
                            directoryOffsets_[code + 1] - directoryOffsets_[code]);
}

std::string QuerySnapshot::RelativePath(size_t row) const {
    const std::string_view directory = Directory(directoryCodes_[row]);
    std::string path;
    path.reserve(directory.size() + 1 + Name(row).size());
    if (!directory.empty()) {
        path.append(directory);
        path += '/';
    }
    path.append(Name(row));
    return path;
}

bool QuerySnapshot::Dropped(size_t row) const {
    return (dropped_[row / 64].load(std::memory_order_relaxed) >> (row % 64)) & 1;
}

void QuerySnapshot::MarkDropped(size_t row) const {
    dropped_[row / 64].fetch_or(uint64_t(1) << (row % 64), std::memory_order_relaxed);
}

size_t QuerySnapshot::MemoryUsed() const {
    size_t bytes = names_.capacity() + nameOffsets_.capacity() * 4 + directories_.capacity() +
                   directoryOffsets_.capacity() * 4 + directoryCodes_.capacity() * 4 +
                   sizes_.capacity() * 8 + modified_.capacity() * 8 + (count_ + 63) / 64 * 8;
    for (const auto& column : columns_) {
        bytes += column->text.capacity() + column->offsets.capacity() * 4 +
                 column->integers.capacity() * 8 + column->reals.capacity() * 8 +
                 column->codes.capacity() * 4;
    }
    return bytes;
}

Bitmap QuerySnapshot::MatchTerm(const Column& column, const void* opaque) const {
    const predicate::Term& term = *static_cast<const predicate::Term*>(opaque);
    Bitmap hits(count_);
    std::vector<uint64_t>& words = hits.Words();
    switch (column.kind) {
        case Column::Kind::Name:
            for (size_t row = 0; row < count_; ++row) {
                if (term.Matches(predicate::Value::String(Name(row)))) {
                    words[row / 64] |= uint64_t(1) << (row % 64);
                }
            }
            return hits;
        case Column::Kind::Size:
        case Column::Kind::Modified: {
            const std::vector<int64_t>& numbers =
                column.kind == Column::Kind::Size ? sizes_ : modified_;
            for (size_t row = 0; row < count_; ++row) {
                if (term.Matches(predicate::Value::Integer(numbers[row]))) {
                    words[row / 64] |= uint64_t(1) << (row % 64);
                }
            }
            return hits;
        }
        default:
            break;
    }
    // Each distinct value once; the rows then only look their code's answer up.
    const size_t size = column.DictionarySize();
    std::vector<uint8_t> pass(size + 1, 0);
    for (size_t code = 0; code < size; ++code) {
        predicate::Value value;
        if (column.kind == Column::Kind::String) {
            value = predicate::Value::String(
                std::string_view(column.text.data() + column.offsets[code],
                                 column.offsets[code + 1] - column.offsets[code]));
        } else if (column.kind == Column::Kind::Integer) {
            value = predicate::Value::Integer(column.integers[code]);
        } else {
            value = predicate::Value::Real(column.reals[code]);
        }
        pass[code] = term.Matches(value) ? 1 : 0;
    }
    const uint32_t* codes = column.codes.data();
    const uint8_t* answers = pass.data();
    for (size_t word = 0; word < words.size(); ++word) {
        const size_t base = word * 64;
        const size_t end = std::min<size_t>(64, count_ - base);
        uint64_t bits = 0;
        for (size_t bit = 0; bit < end; ++bit) {
            bits |= uint64_t(answers[codes[base + bit]]) << bit;
        }
        words[word] = bits;
    }
    return hits;
}

status_t QuerySnapshot::Match(const predicate::Node& tree, Bitmap* result) const {
    // Post-order without recursion: a predicate may nest deeply.
    struct Frame {
        const predicate::Node* node;
        size_t next = 0;
        size_t firstResult = 0;
    };
    std::vector<Frame> frames{{&tree, 0, 0}};
    std::vector<Bitmap> results;
    bool answerable = false;
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const predicate::Node& node = *frame.node;
        if (node.kind == predicate::Node::Kind::Term) {
            const Column* column = nullptr;
            for (const auto& candidate : columns_) {
                if (candidate->attribute == node.term.attribute) {
                    column = candidate.get();
                }
            }
            if (column != nullptr) {
                answerable = true;
                results.push_back(MatchTerm(*column, &node.term));
            } else {
                // No index: as far as the volume knows, no file holds the attribute.
                results.emplace_back(count_);
            }
            frames.pop_back();
            continue;
        }
        if (frame.next == 0) {
            frame.firstResult = results.size();
        }
        if (frame.next < node.children.size()) {
            const predicate::Node* child = node.children[frame.next++].get();
            frames.push_back({child, 0, 0});
            continue;
        }
        // All children done: combine their bitmaps into the first.
        const size_t first = frame.firstResult;
        if (results.size() == first) {
            results.emplace_back(count_);  // a node without children matches nothing
        }
        Bitmap combined = std::move(results[first]);
        for (size_t i = first + 1; i < results.size(); ++i) {
            if (node.kind == predicate::Node::Kind::Or) {
                combined.Or(results[i]);
            } else {
                combined.And(results[i]);
            }
        }
        if (node.kind == predicate::Node::Kind::Not) {
            combined.Invert();
        }
        results.resize(first);
        results.push_back(std::move(combined));
        frames.pop_back();
    }
    if (!answerable) {
        return B_BAD_INDEX;
    }
    *result = std::move(results.back());
    return B_OK;
}
