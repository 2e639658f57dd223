// The image of a snapshot saved beside its store: its buffers one after the other, each with
// its length, after a header that names the format, the byte order and the store generation
// it was made from. Every length and code is checked as it is read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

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
