// The image of a snapshot saved beside its store.
//
// The file: a header (magic, format version, byte order, the store generation it was made
// from, the row count, the number of sections, and a checksum of the header and of the
// table), then the table of sections, then the sections, each starting on a 64-byte
// boundary. A table entry names the section's kind, the column it belongs to (or none), its
// place and size, and the checksum of its bytes. Kinds are saved by number: new kinds go at
// the end, and a reader passes over the kinds it does not know (a column's further parts,
// say a folded copy of its dictionary, are sections of a new kind for that column).
//
// The file is mapped, never read whole. Opening checks the header, the table and the small
// sections that say what the columns are; the paths, the sizes, the times and each column
// are checked (checksum, then offsets and codes) the first time a search needs them.
#include "platform/storage/snapshot/SnapshotImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/storage/files/AtomicFile.h"
#include "platform/storage/files/DataFile.h"
#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

constexpr char kImageMagic[8] = {'V', 'S', 'K', 'L', 'S', 'N', 'A', 'P'};
// 3: the folded forms of the leaf names and of the string columns' dictionaries.
constexpr uint32_t kImageVersion = 3;
constexpr uint32_t kByteOrder = 0x01020304;
constexpr uint32_t kNoColumn = UINT32_MAX;
constexpr uint64_t kAlign = 64;

// The kinds of sections, by number as saved.
enum class Kind : uint32_t {
    kNames = 1,
    kNameOffsets = 2,
    kDirectories = 3,
    kDirectoryOffsets = 4,
    kDirectoryCodes = 5,
    kSizes = 6,
    kModified = 7,
    kColumn = 8,  // the column's attribute name, type and kind
    kColumnText = 9,
    kColumnOffsets = 10,
    kColumnIntegers = 11,
    kColumnReals = 12,
    kColumnCodes = 13,
    // The folded forms (predicate::FoldedTexts) of the leaf names (no column) or of a string
    // column's dictionary: their numbers, script ends, scripts, and unfoldable numbers.
    kFoldedNumbers = 14,
    kFoldedEnds = 15,
    kFoldedScripts = 16,
    kFoldedUnfoldable = 17,
};

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t byteOrder;
    int64_t generation;
    uint64_t count;
    uint32_t sections;
    uint32_t reserved;
    uint64_t tableChecksum;
    uint64_t headerChecksum;  // of the bytes above
};
static_assert(sizeof(Header) == 56);

struct TableEntry {
    uint32_t kind;
    uint32_t column;
    uint64_t offset;
    uint64_t size;
    uint64_t checksum;
};
static_assert(sizeof(TableEntry) == 32);
static_assert(sizeof(SnapshotImageWriter::Entry) == sizeof(TableEntry));

// Offsets that cut a buffer into pieces: rising, from 0 to the buffer's end.
bool GoodOffsets(const View<uint32_t>& offsets, size_t bufferSize) {
    if (offsets.empty() || offsets.front() != 0 || offsets.back() != bufferSize) {
        return false;
    }
    for (size_t i = 1; i < offsets.size(); ++i) {
        if (offsets[i] < offsets[i - 1]) {
            return false;
        }
    }
    return true;
}

bool CodesBelow(const View<uint32_t>& codes, size_t count, size_t limit) {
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

uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

void AddFolded(const predicate::FoldedTexts& folded, uint32_t column, SnapshotImageWriter& writer) {
    const predicate::FoldedTexts::Parts& folds = folded.Get();
    writer.Add(uint32_t(Kind::kFoldedNumbers), column, folds.numbers.data(),
               folds.numbers.size() * 4);
    writer.Add(uint32_t(Kind::kFoldedEnds), column, folds.ends.data(), folds.ends.size() * 4);
    writer.Add(uint32_t(Kind::kFoldedScripts), column, folds.scripts.data(), folds.scripts.size());
    writer.Add(uint32_t(Kind::kFoldedUnfoldable), column, folds.unfoldable.data(),
               folds.unfoldable.size() * 4);
}

status_t WriteAll(AtomicFile& file, const void* data, size_t size) {
    return size == 0 ? B_OK : file.Write(data, size);
}

}  // namespace

void ImageHasher::Block(const unsigned char* block) {
    for (int lane = 0; lane < 4; ++lane) {
        uint64_t word;
        std::memcpy(&word, block + 8 * lane, 8);
        lanes_[lane] = (lanes_[lane] ^ (word * 0x87c37b91114253d5ULL)) * kPrime;
        lanes_[lane] = (lanes_[lane] << 31) | (lanes_[lane] >> 33);
    }
}

void ImageHasher::Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += size;
    if (size == 0) {
        return;
    }
    if (pending_ > 0) {
        const size_t take = std::min(size, sizeof buffer_ - pending_);
        std::memcpy(buffer_ + pending_, bytes, take);
        pending_ += take;
        bytes += take;
        size -= take;
        if (pending_ < sizeof buffer_) {
            return;
        }
        Block(buffer_);
        pending_ = 0;
    }
    for (; size >= 32; bytes += 32, size -= 32) {
        Block(bytes);
    }
    if (size > 0) {
        std::memcpy(buffer_, bytes, size);
    }
    pending_ = size;
}

uint64_t ImageHasher::Finish() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    uint64_t tail = 0;
    for (size_t at = 0, shift = 0; at < pending_; ++at, shift += 8) {
        tail |= uint64_t(buffer_[at]) << (shift % 64);
        if (shift % 64 == 56) {
            lanes[0] = Mix(lanes[0] ^ tail);
            tail = 0;
        }
    }
    uint64_t hash = Mix(uint64_t(total_) ^ tail);
    for (const uint64_t lane : lanes) {
        hash = Mix(hash ^ lane);
    }
    return hash;
}

uint64_t ImageChecksum(const void* data, size_t size) {
    ImageHasher hasher;
    hasher.Add(data, size);
    return hasher.Finish();
}

SnapshotImage::~SnapshotImage() {
    if (base_ != nullptr && size_ > 0) {
        munmap(const_cast<void*>(base_), size_);
    }
}

int SnapshotImage::AddCheck(std::vector<Section> sections, std::function<bool()> structure) {
    auto check = std::make_unique<Check>();
    check->sections = std::move(sections);
    check->structure = std::move(structure);
    checks_.push_back(std::move(check));
    return int(checks_.size() - 1);
}

bool SnapshotImage::Intact(int number) const {
    if (number < 0 || size_t(number) >= checks_.size()) {
        return false;
    }
    const Check& check = *checks_[size_t(number)];
    std::call_once(check.once, [&] {
        bool good = true;
        for (const Section& section : check.sections) {
            good = good && ImageChecksum(static_cast<const char*>(base_) + section.offset,
                                         section.size) == section.checksum;
        }
        check.good = good && (!check.structure || check.structure());
    });
    return check.good;
}

status_t SnapshotImageWriter::Begin(const std::string& path, size_t sections) {
    sections_ = sections;
    table_.clear();
    table_.reserve(sections);
    // A new file of a unique name beside the old one, renamed over it once complete: a
    // link, pipe or device planted at the image's path is replaced, never written through
    // (the image is a cache in our own data directory); a folder there is left alone.
    // The new file has no name while it is written, so that a process killed meanwhile
    // leaves nothing of up to the image's size behind; where the file system cannot make
    // one without a name, the temporaries that killed writers left are removed here.
    AtomicFile::Options options;
    options.mode = 0600;
    options.links = AtomicFile::LinkPolicy::ReplaceAllButFolders;
    options.unnamed = true;
    AtomicFile::RemoveAbandoned(path);
    status_ = file_.SetTo(path, options);
    written_ = 0;
    // Room for the header and the table, written last.
    const std::vector<char> zeros(sizeof(Header) + sections * sizeof(TableEntry), '\0');
    Put(zeros.data(), zeros.size());
    return status_;
}

void SnapshotImageWriter::Put(const void* data, size_t size) {
    if (status_ == B_OK) {
        status_ = WriteAll(file_, data, size);
        written_ += size;
    }
}

void SnapshotImageWriter::Add(uint32_t kind, uint32_t column, const void* data, size_t size) {
    // Each section on its boundary; the file ends with the last one, so that nothing after
    // it goes unchecked.
    static const char kZeros[kAlign] = {};
    Put(kZeros, size_t((written_ + kAlign - 1) / kAlign * kAlign - written_));
    table_.push_back({kind, column, written_, size, ImageChecksum(data, size)});
    Put(data, size);
}

status_t SnapshotImageWriter::Finish(int64_t generation, uint64_t count) {
    if (status_ == B_OK && table_.size() != sections_) {
        status_ = B_ERROR;
    }
    Header header{};
    std::memcpy(header.magic, kImageMagic, sizeof kImageMagic);
    header.version = kImageVersion;
    header.byteOrder = kByteOrder;
    header.generation = generation;
    header.count = count;
    header.sections = uint32_t(table_.size());
    header.tableChecksum = ImageChecksum(table_.data(), table_.size() * sizeof(TableEntry));
    header.headerChecksum = ImageChecksum(&header, offsetof(Header, headerChecksum));
    if (status_ == B_OK && file_.File().Seek(0, SEEK_FROM_START) != 0) {
        status_ = B_IO_ERROR;
    }
    Put(&header, sizeof header);
    Put(table_.data(), table_.size() * sizeof(TableEntry));
    if (status_ != B_OK) {
        file_.Cancel();
        return status_;
    }
    return file_.Commit();
}

size_t QuerySnapshot::ImageSections() const {
    size_t sections = 7 + 4;  // the paths, sizes and times, and the leaf names' folded forms
    for (const auto& column : columns_) {
        sections += 1 + (column->Coded() ? 5 : 0) + (column->kind == Column::Kind::String ? 4 : 0);
    }
    return sections;
}

void QuerySnapshot::AddPathSections(SnapshotImageWriter& writer) const {
    auto add = [&](Kind kind, const void* data, size_t size) {
        writer.Add(uint32_t(kind), kNoColumn, data, size);
    };
    add(Kind::kNames, names_.data(), names_.size());
    add(Kind::kNameOffsets, nameOffsets_.data(), nameOffsets_.size() * 4);
    add(Kind::kDirectories, directories_.data(), directories_.size());
    add(Kind::kDirectoryOffsets, directoryOffsets_.data(), directoryOffsets_.size() * 4);
    add(Kind::kDirectoryCodes, directoryCodes_.data(), directoryCodes_.size() * 4);
    add(Kind::kSizes, sizes_.data(), sizes_.size() * 8);
    add(Kind::kModified, modified_.data(), modified_.size() * 8);
    AddFolded(nameFolds_, kNoColumn, writer);
}

void QuerySnapshot::AddColumnSections(SnapshotImageWriter& writer) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = *columns_[i];
        const uint32_t c = uint32_t(i);
        auto add = [&](Kind kind, const void* data, size_t size) {
            writer.Add(uint32_t(kind), c, data, size);
        };
        // What the column is: its type, kind and attribute name.
        std::string description(8, '\0');
        const uint32_t type = column.type;
        const uint32_t kind = uint32_t(column.kind);
        std::memcpy(description.data(), &type, 4);
        std::memcpy(description.data() + 4, &kind, 4);
        description += column.attribute;
        add(Kind::kColumn, description.data(), description.size());
        if (column.Coded()) {
            add(Kind::kColumnText, column.text.data(), column.text.size());
            add(Kind::kColumnOffsets, column.offsets.data(), column.offsets.size() * 4);
            add(Kind::kColumnIntegers, column.integers.data(), column.integers.size() * 8);
            add(Kind::kColumnReals, column.reals.data(), column.reals.size() * 8);
            add(Kind::kColumnCodes, column.codes.data(), column.codes.size() * 4);
            if (column.kind == Column::Kind::String) {
                AddFolded(column.folded, c, writer);
            }
        }
    }
}

status_t QuerySnapshot::WriteImage(const std::string& path, int64_t generation) const {
    // What a snapshot has, whether held or mapped.
    SnapshotImageWriter writer;
    if (const status_t status = writer.Begin(path, ImageSections()); status != B_OK) {
        return status;
    }
    AddPathSections(writer);
    AddColumnSections(writer);
    return writer.Finish(generation, count_);
}

status_t QuerySnapshot::ReadImage(const std::string& path, int64_t generation,
                                  std::shared_ptr<QuerySnapshot>* result) {
    // Never through a link, never waiting on a pipe: a regular file of ours or nothing.
    UniqueFd fd;
    status_t status = data_files::OpenForReading(path, &fd);
    if (status == B_ENTRY_NOT_FOUND) {
        return B_ENTRY_NOT_FOUND;
    }
    if (status != B_OK) {
        return B_BAD_DATA;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        uint64_t(info.st_size) < sizeof(Header)) {
        return B_BAD_DATA;
    }
    const size_t size = size_t(info.st_size);
    void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (base == MAP_FAILED) {
        return B_BAD_DATA;
    }
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    QuerySnapshot& s = *snapshot;
    s.image_ = std::make_unique<SnapshotImage>(base, size);
    const char* bytes = static_cast<const char*>(base);

    Header header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, kImageMagic, sizeof kImageMagic) != 0 ||
        header.headerChecksum != ImageChecksum(&header, offsetof(Header, headerChecksum)) ||
        header.version != kImageVersion || header.byteOrder != kByteOrder ||
        header.count >= UINT32_MAX || header.sections > 1000000 ||
        sizeof(Header) + uint64_t(header.sections) * sizeof(TableEntry) > size) {
        return B_BAD_DATA;
    }
    if (header.generation != generation) {
        return B_BAD_DATA;  // made from another state of the store
    }
    std::vector<TableEntry> table(header.sections);
    std::memcpy(table.data(), bytes + sizeof(Header), table.size() * sizeof(TableEntry));
    if (ImageChecksum(table.data(), table.size() * sizeof(TableEntry)) != header.tableChecksum) {
        return B_BAD_DATA;
    }
    s.count_ = size_t(header.count);

    // Each section within the file, aligned, a whole number of its elements.
    struct Found {
        const TableEntry* entry = nullptr;
    };
    Found fixed[8];
    std::vector<std::array<Found, 6>> perColumn;
    // The folded forms' four sections: of the leaf names, and of each column.
    constexpr uint32_t kFoldedParts = 4;
    std::array<Found, kFoldedParts> nameFolds;
    std::vector<std::array<Found, kFoldedParts>> columnFolds;
    uint64_t end = sizeof(Header) + table.size() * sizeof(TableEntry);
    for (const TableEntry& entry : table) {
        if (entry.offset % kAlign != 0 || entry.offset > size || entry.size > size - entry.offset) {
            return B_BAD_DATA;
        }
        end = std::max<uint64_t>(end, entry.offset + entry.size);
        const uint32_t kind = entry.kind;
        if (kind >= uint32_t(Kind::kNames) && kind <= uint32_t(Kind::kModified)) {
            fixed[kind].entry = &entry;
        } else if (kind >= uint32_t(Kind::kColumn) && kind <= uint32_t(Kind::kColumnCodes)) {
            if (entry.column >= 100000) {
                return B_BAD_DATA;
            }
            if (perColumn.size() <= entry.column) {
                perColumn.resize(entry.column + 1);
            }
            perColumn[entry.column][kind - uint32_t(Kind::kColumn)].entry = &entry;
        } else if (kind >= uint32_t(Kind::kFoldedNumbers) &&
                   kind <= uint32_t(Kind::kFoldedUnfoldable)) {
            const uint32_t part = kind - uint32_t(Kind::kFoldedNumbers);
            if (entry.column == kNoColumn) {
                nameFolds[part].entry = &entry;
            } else if (entry.column >= 100000) {
                return B_BAD_DATA;
            } else {
                if (columnFolds.size() <= entry.column) {
                    columnFolds.resize(entry.column + 1);
                }
                columnFolds[entry.column][part].entry = &entry;
            }
        }
        // Kinds of a later format are passed over.
    }
    if (end != size) {
        return B_BAD_DATA;  // cut short, or something after the last section
    }
    auto section = [](const TableEntry* entry) {
        return SnapshotImage::Section{entry->offset, entry->size, entry->checksum};
    };
    auto viewOf = [&]<typename T>(const TableEntry* entry, View<T>* view) {
        if (entry == nullptr || entry->size % sizeof(T) != 0) {
            return false;
        }
        *view = View<T>(reinterpret_cast<const T*>(bytes + entry->offset), entry->size / sizeof(T));
        return true;
    };
    for (uint32_t kind = uint32_t(Kind::kNames); kind <= uint32_t(Kind::kModified); ++kind) {
        if (fixed[kind].entry == nullptr) {
            return B_BAD_DATA;
        }
    }
    bool good = viewOf(fixed[uint32_t(Kind::kNames)].entry, &s.names_) &&
                viewOf(fixed[uint32_t(Kind::kNameOffsets)].entry, &s.nameOffsets_) &&
                viewOf(fixed[uint32_t(Kind::kDirectories)].entry, &s.directories_) &&
                viewOf(fixed[uint32_t(Kind::kDirectoryOffsets)].entry, &s.directoryOffsets_) &&
                viewOf(fixed[uint32_t(Kind::kDirectoryCodes)].entry, &s.directoryCodes_) &&
                viewOf(fixed[uint32_t(Kind::kSizes)].entry, &s.sizes_) &&
                viewOf(fixed[uint32_t(Kind::kModified)].entry, &s.modified_);
    // The lengths are checked now (cheap); the contents when first used.
    good = good && s.nameOffsets_.size() == s.count_ + 1 && !s.directoryOffsets_.empty() &&
           s.directoryCodes_.size() == s.count_ && s.sizes_.size() == s.count_ &&
           s.modified_.size() == s.count_;
    if (!good) {
        return B_BAD_DATA;
    }
    QuerySnapshot* self = snapshot.get();
    s.image_->AddCheck({section(fixed[uint32_t(Kind::kNames)].entry),
                        section(fixed[uint32_t(Kind::kNameOffsets)].entry),
                        section(fixed[uint32_t(Kind::kDirectories)].entry),
                        section(fixed[uint32_t(Kind::kDirectoryOffsets)].entry),
                        section(fixed[uint32_t(Kind::kDirectoryCodes)].entry)},
                       [self] {
                           return GoodOffsets(self->nameOffsets_, self->names_.size()) &&
                                  GoodOffsets(self->directoryOffsets_, self->directories_.size()) &&
                                  CodesBelow(self->directoryCodes_, self->count_,
                                             self->directoryOffsets_.size() - 1);
                       });
    s.image_->AddCheck({section(fixed[uint32_t(Kind::kSizes)].entry)}, nullptr);
    s.image_->AddCheck({section(fixed[uint32_t(Kind::kModified)].entry)}, nullptr);

    // Folded forms point into the mapping at once and are checked (checksums, then each
    // script against its text) by a folded search's first use; the texts they fold are
    // checked first, as the check of those comes before.
    auto referFolded = [&](const std::array<Found, kFoldedParts>& found,
                           predicate::FoldedTexts* folded, std::function<bool()> texts,
                           std::function<bool(const predicate::FoldedTexts&)> fits) {
        View<uint32_t> numbers;
        View<uint32_t> ends;
        View<char> scripts;
        View<uint32_t> unfoldable;
        if (!viewOf(found[0].entry, &numbers) || !viewOf(found[1].entry, &ends) ||
            !viewOf(found[2].entry, &scripts) || !viewOf(found[3].entry, &unfoldable)) {
            return -1;
        }
        folded->Refer({std::span<const uint32_t>(numbers.data(), numbers.size()),
                       std::span<const uint32_t>(ends.data(), ends.size()),
                       std::string_view(scripts.data(), scripts.size()),
                       std::span<const uint32_t>(unfoldable.data(), unfoldable.size())});
        std::vector<SnapshotImage::Section> sections;
        for (const Found& part : found) {
            sections.push_back(section(part.entry));
        }
        return s.image_->AddCheck(std::move(sections),
                                  [folded, texts, fits] { return texts() && fits(*folded); });
    };
    s.nameFoldsCheck_ = referFolded(
        nameFolds, &s.nameFolds_, [self] { return self->image_->Intact(kPathsCheck); },
        [self](const predicate::FoldedTexts& folded) {
            return folded.Check(self->count_, [self](size_t row) { return self->Name(row); });
        });
    if (s.nameFoldsCheck_ < 0) {
        return B_BAD_DATA;
    }

    for (size_t c = 0; c < perColumn.size(); ++c) {
        const auto& found = perColumn[c];
        const TableEntry* described = found[0].entry;
        // What the column is: checked now, a search needs it to know the indexes.
        if (described == nullptr || described->size < 8 ||
            ImageChecksum(bytes + described->offset, described->size) != described->checksum) {
            return B_BAD_DATA;
        }
        auto column = std::make_unique<Column>();
        uint32_t type = 0;
        uint32_t kind = 0;
        std::memcpy(&type, bytes + described->offset, 4);
        std::memcpy(&kind, bytes + described->offset + 4, 4);
        if (kind > uint32_t(Column::Kind::Real)) {
            return B_BAD_DATA;
        }
        column->type = type;
        column->kind = Column::Kind(kind);
        column->attribute.assign(bytes + described->offset + 8, described->size - 8);
        if (column->Coded()) {
            for (size_t part = 1; part < found.size(); ++part) {
                if (found[part].entry == nullptr) {
                    return B_BAD_DATA;
                }
            }
            if (!viewOf(found[1].entry, &column->text) ||
                !viewOf(found[2].entry, &column->offsets) ||
                !viewOf(found[3].entry, &column->integers) ||
                !viewOf(found[4].entry, &column->reals) ||
                !viewOf(found[5].entry, &column->codes) || column->offsets.empty() ||
                column->codes.size() != s.count_) {
                return B_BAD_DATA;
            }
            const Column* coded = column.get();
            std::vector<SnapshotImage::Section> sections;
            for (size_t part = 1; part < found.size(); ++part) {
                sections.push_back(section(found[part].entry));
            }
            column->check = s.image_->AddCheck(std::move(sections), [coded, self] {
                return GoodOffsets(coded->offsets, coded->text.size()) &&
                       CodesBelow(coded->codes, self->count_, coded->DictionarySize() + 1);
            });
            if (column->kind == Column::Kind::String) {
                const int check = column->check;
                column->foldedCheck = referFolded(
                    c < columnFolds.size() ? columnFolds[c] : std::array<Found, kFoldedParts>{},
                    &column->folded, [self, check] { return self->image_->Intact(check); },
                    [coded](const predicate::FoldedTexts& folded) {
                        return folded.Check(coded->DictionarySize(),
                                            [coded](size_t code) { return coded->Text(code); });
                    });
                if (column->foldedCheck < 0) {
                    return B_BAD_DATA;
                }
            }
        }
        s.columns_.push_back(std::move(column));
    }
    s.dropped_.reset(new std::atomic<uint64_t>[(s.count_ + 63) / 64]());
    *result = std::move(snapshot);
    return B_OK;
}

status_t QuerySnapshot::CheckImage(const std::string& path, int64_t generation) {
    UniqueFd fd;
    const status_t status = data_files::OpenForReading(path, &fd);
    if (status != B_OK) {
        return status == B_ENTRY_NOT_FOUND ? B_ENTRY_NOT_FOUND : B_BAD_DATA;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || uint64_t(info.st_size) < sizeof(Header)) {
        return B_BAD_DATA;
    }
    const uint64_t size = uint64_t(info.st_size);
    // Read in pieces, not mapped: checking a whole image must not make it all resident.
    std::vector<char> buffer(1 << 20);
    auto readAt = [&](uint64_t offset, void* data, size_t length) {
        size_t done = 0;
        while (done < length) {
            const ssize_t got = pread(fd.Get(), static_cast<char*>(data) + done, length - done,
                                      off_t(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += size_t(got);
        }
        return true;
    };
    Header header;
    if (!readAt(0, &header, sizeof header) ||
        std::memcmp(header.magic, kImageMagic, sizeof kImageMagic) != 0 ||
        header.headerChecksum != ImageChecksum(&header, offsetof(Header, headerChecksum)) ||
        header.version != kImageVersion || header.byteOrder != kByteOrder ||
        header.generation != generation || header.sections > 1000000 ||
        sizeof(Header) + uint64_t(header.sections) * sizeof(TableEntry) > size) {
        return B_BAD_DATA;
    }
    std::vector<TableEntry> table(header.sections);
    if (!readAt(sizeof(Header), table.data(), table.size() * sizeof(TableEntry)) ||
        ImageChecksum(table.data(), table.size() * sizeof(TableEntry)) != header.tableChecksum) {
        return B_BAD_DATA;
    }
    uint64_t end = sizeof(Header) + table.size() * sizeof(TableEntry);
    for (const TableEntry& entry : table) {
        if (entry.offset % kAlign != 0 || entry.offset > size || entry.size > size - entry.offset) {
            return B_BAD_DATA;
        }
        end = std::max<uint64_t>(end, entry.offset + entry.size);
        ImageHasher hasher;
        for (uint64_t at = 0; at < entry.size;) {
            const size_t piece = size_t(std::min<uint64_t>(buffer.size(), entry.size - at));
            if (!readAt(entry.offset + at, buffer.data(), piece)) {
                return B_BAD_DATA;
            }
            hasher.Add(buffer.data(), piece);
            at += piece;
        }
        if (hasher.Finish() != entry.checksum) {
            return B_BAD_DATA;
        }
    }
    return end == size ? B_OK : B_BAD_DATA;
}
