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
#include <iterator>
#include <span>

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
    // Each directory's folder stamp, three numbers: device, inode (0: none), change time.
    // Absent from images made before stamps, and from those of stores without any.
    kFolderStamps = 18,
    kEnd,  // one past the last: new kinds go before it, each with its row in kKinds
};

// Where a section of each kind goes: the part of the snapshot it belongs to, its place among
// that part's sections, and the size of its elements. Indexed by kind - 1.
enum class Part { kPaths, kColumn, kFolded, kStamps };
struct KindInfo {
    Kind kind;
    Part part;
    uint32_t slot;
    uint32_t element;
};
constexpr std::array<KindInfo, size_t(Kind::kEnd) - 1> kKinds = {{
    {Kind::kNames, Part::kPaths, 0, 1},
    {Kind::kNameOffsets, Part::kPaths, 1, 4},
    {Kind::kDirectories, Part::kPaths, 2, 1},
    {Kind::kDirectoryOffsets, Part::kPaths, 3, 4},
    {Kind::kDirectoryCodes, Part::kPaths, 4, 4},
    {Kind::kSizes, Part::kPaths, 5, 8},
    {Kind::kModified, Part::kPaths, 6, 8},
    {Kind::kColumn, Part::kColumn, 0, 1},
    {Kind::kColumnText, Part::kColumn, 1, 1},
    {Kind::kColumnOffsets, Part::kColumn, 2, 4},
    {Kind::kColumnIntegers, Part::kColumn, 3, 8},
    {Kind::kColumnReals, Part::kColumn, 4, 8},
    {Kind::kColumnCodes, Part::kColumn, 5, 4},
    {Kind::kFoldedNumbers, Part::kFolded, 0, 4},
    {Kind::kFoldedEnds, Part::kFolded, 1, 4},
    {Kind::kFoldedScripts, Part::kFolded, 2, 1},
    {Kind::kFoldedUnfoldable, Part::kFolded, 3, 4},
    {Kind::kFolderStamps, Part::kStamps, 0, 8},
}};

constexpr const KindInfo& InfoOf(Kind kind) {
    return kKinds[size_t(kind) - 1];
}

constexpr size_t PartSize(Part part) {
    size_t size = 0;
    for (const KindInfo& info : kKinds) {
        size += info.part == part ? 1 : 0;
    }
    return size;
}

// Every kind in the table, by its number, each part's sections in a row from slot 0: a kind
// added to the enum without its row (left zero), or a row out of place, fails to build.
constexpr bool KindsInPlace() {
    for (size_t i = 0; i < kKinds.size(); ++i) {
        const KindInfo& info = kKinds[i];
        const bool first = i == 0 || kKinds[i - 1].part != info.part;
        if (uint32_t(info.kind) != i + 1 || info.slot != (first ? 0 : kKinds[i - 1].slot + 1) ||
            (info.element != 1 && info.element != 4 && info.element != 8)) {
            return false;
        }
    }
    return true;
}
static_assert(KindsInPlace());
// A part that grows changes what an image of this version holds: the version goes up with it.
static_assert(PartSize(Part::kPaths) == 7 && PartSize(Part::kColumn) == 6 &&
              PartSize(Part::kFolded) == 4 && PartSize(Part::kStamps) == 1);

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

template <Part part>
using Sections = std::array<const TableEntry*, PartSize(part)>;

// The bounds a header and a table are held to before anything they name is read. A column's
// codes are 32 bits and go up to its dictionary's size, at most one value a row, for "none":
// the rows must number fewer than the largest code.
constexpr uint64_t kMaxRows = UINT32_MAX;
// A volume's columns are its indexes, a few dozen at most; a column number is checked before
// any list is made that long, so that one damaged number cannot ask for gigabytes.
constexpr uint32_t kMaxColumns = 100000;
// The table is copied and hashed before its checksum can be trusted: of more sections than
// a column's ten for each of that many columns, it is damage, refused before the copy.
constexpr uint32_t kMaxSections = 1000000;
static_assert(kMaxSections == kMaxColumns * (PartSize(Part::kColumn) + PartSize(Part::kFolded)));

// Offsets that cut a buffer into pieces: rising, from 0 to the buffer's end.
bool GoodOffsets(std::span<const uint32_t> offsets, size_t bufferSize) {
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

bool CodesBelow(std::span<const uint32_t> codes, size_t count, size_t limit) {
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

// A section of that kind: its elements must be the size the table gives the kind.
template <Kind kind, typename Elements>
void Put(SnapshotImageWriter& writer, uint32_t column, const Elements& elements) {
    constexpr size_t element = sizeof(*std::data(elements));
    static_assert(element == InfoOf(kind).element, "a section's elements are its kind's");
    writer.Add(uint32_t(kind), column, std::data(elements), std::size(elements) * element);
}

void AddFolded(const predicate::FoldedTexts& folded, uint32_t column, SnapshotImageWriter& writer) {
    const predicate::FoldedTexts::Parts& folds = folded.Get();
    Put<Kind::kFoldedNumbers>(writer, column, folds.numbers);
    Put<Kind::kFoldedEnds>(writer, column, folds.ends);
    Put<Kind::kFoldedScripts>(writer, column, folds.scripts);
    Put<Kind::kFoldedUnfoldable>(writer, column, folds.unfoldable);
}

// The header's own checks, made before anything it names is read: the format, the bounds
// above, and a table that fits in the file.
bool GoodHeader(const Header& header, uint64_t size) {
    return std::memcmp(header.magic, kImageMagic, sizeof kImageMagic) == 0 &&
           header.headerChecksum == ImageChecksum(&header, offsetof(Header, headerChecksum)) &&
           header.version == kImageVersion && header.byteOrder == kByteOrder &&
           header.count < kMaxRows && header.sections <= kMaxSections &&
           sizeof(Header) + uint64_t(header.sections) * sizeof(TableEntry) <= size;
}

// A section within the file, on its boundary.
bool Placed(const TableEntry& entry, uint64_t size) {
    return entry.offset % kAlign == 0 && entry.offset <= size && entry.size <= size - entry.offset;
}

// The sections of one part from the kind `first` to `last`, in the table's order, as a check
// covers them.
template <size_t parts>
std::vector<SnapshotImage::Section> SectionsOf(const std::array<const TableEntry*, parts>& found,
                                               Kind first, Kind last) {
    std::vector<SnapshotImage::Section> sections;
    for (uint32_t slot = InfoOf(first).slot; slot <= InfoOf(last).slot; ++slot) {
        sections.push_back({found[slot]->offset, found[slot]->size, found[slot]->checksum});
    }
    return sections;
}

// The entry at that place of the list, the list grown to hold it.
template <typename Found>
Found& Grow(std::vector<Found>& list, size_t at) {
    if (list.size() <= at) {
        list.resize(at + 1);
    }
    return list[at];
}

status_t WriteAll(AtomicFile& file, const void* data, size_t size) {
    return size == 0 ? B_OK : file.Write(data, size);
}

}  // namespace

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
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        for (const Section& section : check.sections) {
            const uintptr_t begin = uintptr_t(base_) + section.offset;
            const uintptr_t first = begin & ~(page - 1);
            madvise(reinterpret_cast<void*>(first), begin + section.size - first, MADV_WILLNEED);
        }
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
    // The paths, sizes and times, and the leaf names' folded forms.
    size_t sections = PartSize(Part::kPaths) + PartSize(Part::kFolded) + (stamps_.empty() ? 0 : 1);
    for (const auto& column : columns_) {
        sections += 1 + (column->Coded() ? PartSize(Part::kColumn) - 1 : 0) +
                    (column->kind == Column::Kind::String ? PartSize(Part::kFolded) : 0);
    }
    return sections;
}

void QuerySnapshot::AddPathSections(SnapshotImageWriter& writer) const {
    Put<Kind::kNames>(writer, kNoColumn, names_);
    Put<Kind::kNameOffsets>(writer, kNoColumn, nameOffsets_);
    Put<Kind::kDirectories>(writer, kNoColumn, directories_);
    Put<Kind::kDirectoryOffsets>(writer, kNoColumn, directoryOffsets_);
    Put<Kind::kDirectoryCodes>(writer, kNoColumn, directoryCodes_);
    Put<Kind::kSizes>(writer, kNoColumn, sizes_);
    Put<Kind::kModified>(writer, kNoColumn, modified_);
    AddFolded(nameFolds_, kNoColumn, writer);
    if (!stamps_.empty()) {
        Put<Kind::kFolderStamps>(writer, kNoColumn, stamps_);
    }
}

void QuerySnapshot::AddColumnSections(SnapshotImageWriter& writer) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = *columns_[i];
        const uint32_t c = uint32_t(i);
        // What the column is: its type, kind and attribute name.
        std::string description(8, '\0');
        const uint32_t type = column.type;
        const uint32_t kind = uint32_t(column.kind);
        std::memcpy(description.data(), &type, 4);
        std::memcpy(description.data() + 4, &kind, 4);
        description += column.attribute;
        Put<Kind::kColumn>(writer, c, description);
        if (column.Coded()) {
            Put<Kind::kColumnText>(writer, c, column.text);
            Put<Kind::kColumnOffsets>(writer, c, column.offsets);
            Put<Kind::kColumnIntegers>(writer, c, column.integers);
            Put<Kind::kColumnReals>(writer, c, column.reals);
            Put<Kind::kColumnCodes>(writer, c, column.codes);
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

// Reads an image into a snapshot a step at a time, each step false when the image is not one
// to trust: the header and the table, where each section goes by its kind, then the parts.
// The parts' views point into the mapping; their checks are added in the order that the
// snapshot's Check numbers give.
class QuerySnapshot::ImageReader {
public:
    explicit ImageReader(QuerySnapshot& snapshot) : s_(snapshot) {}

    // Never through a link, never waiting on a pipe: a regular file of ours or nothing.
    status_t Open(const std::string& path);
    bool ReadTable(int64_t generation);
    bool FindSections();
    bool BindPaths();
    bool BindColumns();

private:
    // The section of that kind, which must be there, as elements of the kind's size.
    template <Kind kind, typename T>
    bool Map(const Sections<InfoOf(kind).part>& found, std::span<const T>* view) const {
        static_assert(sizeof(T) == InfoOf(kind).element, "a section's elements are its kind's");
        const TableEntry* entry = found[InfoOf(kind).slot];
        if (entry == nullptr || entry->size % sizeof(T) != 0) {
            return false;
        }
        *view = std::span<const T>(reinterpret_cast<const T*>(bytes_ + entry->offset),
                                   entry->size / sizeof(T));
        return true;
    }
    int ReferFolded(const Sections<Part::kFolded>& found, predicate::FoldedTexts* folded,
                    std::function<bool()> texts,
                    std::function<bool(const predicate::FoldedTexts&)> fits);
    bool BindColumn(size_t c);

    QuerySnapshot& s_;
    const char* bytes_ = nullptr;
    size_t size_ = 0;
    std::vector<TableEntry> table_;
    Sections<Part::kPaths> paths_{};
    Sections<Part::kFolded> nameFolds_{};
    Sections<Part::kStamps> stamps_{};
    std::vector<Sections<Part::kColumn>> columns_;
    std::vector<Sections<Part::kFolded>> columnFolds_;
};

status_t QuerySnapshot::ImageReader::Open(const std::string& path) {
    UniqueFd fd;
    const status_t status = data_files::OpenForReading(path, &fd);
    if (status != B_OK) {
        return status == B_ENTRY_NOT_FOUND ? B_ENTRY_NOT_FOUND : B_BAD_DATA;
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
    // A search reads only the parts its predicate names; the kernel's read-around of a
    // mapping (as much as the device's read-ahead, megabytes) would read the others from disk
    // too. The parts are read ahead one by one as each is checked (SnapshotImage::Intact).
    madvise(base, size, MADV_RANDOM);
    s_.image_ = std::make_unique<SnapshotImage>(base, size);
    bytes_ = static_cast<const char*>(base);
    size_ = size;
    return B_OK;
}

bool QuerySnapshot::ImageReader::ReadTable(int64_t generation) {
    Header header;
    std::memcpy(&header, bytes_, sizeof header);
    // Of another generation: made from another state of the store.
    if (!GoodHeader(header, size_) || header.generation != generation) {
        return false;
    }
    table_.resize(header.sections);
    std::memcpy(table_.data(), bytes_ + sizeof(Header), table_.size() * sizeof(TableEntry));
    if (ImageChecksum(table_.data(), table_.size() * sizeof(TableEntry)) != header.tableChecksum) {
        return false;
    }
    s_.count_ = size_t(header.count);
    return true;
}

bool QuerySnapshot::ImageReader::FindSections() {
    uint64_t end = sizeof(Header) + table_.size() * sizeof(TableEntry);
    for (const TableEntry& entry : table_) {
        if (!Placed(entry, size_)) {
            return false;
        }
        end = std::max<uint64_t>(end, entry.offset + entry.size);
        if (entry.kind == 0 || entry.kind > kKinds.size()) {
            continue;  // of a later format: passed over
        }
        const KindInfo& info = kKinds[entry.kind - 1];
        if (info.part == Part::kPaths) {
            paths_[info.slot] = &entry;
        } else if (info.part == Part::kStamps) {
            stamps_[info.slot] = &entry;
        } else if (info.part == Part::kFolded && entry.column == kNoColumn) {
            nameFolds_[info.slot] = &entry;
        } else if (entry.column >= kMaxColumns) {
            return false;
        } else if (info.part == Part::kColumn) {
            Grow(columns_, entry.column)[info.slot] = &entry;
        } else {
            Grow(columnFolds_, entry.column)[info.slot] = &entry;
        }
    }
    return end == size_;  // else cut short, or something after the last section
}

bool QuerySnapshot::ImageReader::BindPaths() {
    QuerySnapshot& s = s_;
    bool good = Map<Kind::kNames>(paths_, &s.names_) &&
                Map<Kind::kNameOffsets>(paths_, &s.nameOffsets_) &&
                Map<Kind::kDirectories>(paths_, &s.directories_) &&
                Map<Kind::kDirectoryOffsets>(paths_, &s.directoryOffsets_) &&
                Map<Kind::kDirectoryCodes>(paths_, &s.directoryCodes_) &&
                Map<Kind::kSizes>(paths_, &s.sizes_) && Map<Kind::kModified>(paths_, &s.modified_);
    // The lengths are checked now (cheap); the contents when first used.
    good = good && s.nameOffsets_.size() == s.count_ + 1 && !s.directoryOffsets_.empty() &&
           s.directoryCodes_.size() == s.count_ && s.sizes_.size() == s.count_ &&
           s.modified_.size() == s.count_;
    if (!good) {
        return false;
    }
    QuerySnapshot* self = &s;
    s.image_->AddCheck(SectionsOf(paths_, Kind::kNames, Kind::kDirectoryCodes), [self] {
        return GoodOffsets(self->nameOffsets_, self->names_.size()) &&
               GoodOffsets(self->directoryOffsets_, self->directories_.size()) &&
               CodesBelow(self->directoryCodes_, self->count_, self->directoryOffsets_.size() - 1);
    });
    s.image_->AddCheck(SectionsOf(paths_, Kind::kSizes, Kind::kSizes), nullptr);
    s.image_->AddCheck(SectionsOf(paths_, Kind::kModified, Kind::kModified), nullptr);
    s.nameFoldsCheck_ = ReferFolded(
        nameFolds_, &s.nameFolds_, [self] { return self->image_->Intact(kPathsCheck); },
        [self](const predicate::FoldedTexts& folded) {
            return folded.Check(self->count_, [self](size_t row) { return self->Name(row); });
        });
    if (s.nameFoldsCheck_ < 0) {
        return false;
    }
    // Stamps are optional: without them every folder is read. Their length is checked when
    // first used, with their checksum: a damaged part is then passed over, never trusted.
    if (stamps_[0] != nullptr) {
        if (!Map<Kind::kFolderStamps>(stamps_, &s.stamps_)) {
            return false;
        }
        s.stampsCheck_ = s.image_->AddCheck(
            SectionsOf(stamps_, Kind::kFolderStamps, Kind::kFolderStamps),
            [self] { return self->stamps_.size() == (self->directoryOffsets_.size() - 1) * 3; });
    }
    return true;
}

// Folded forms point into the mapping at once and are checked (checksums, then each script
// against its text) by a folded search's first use; the texts they fold are checked first, as
// the check of those comes before.
int QuerySnapshot::ImageReader::ReferFolded(
    const Sections<Part::kFolded>& found, predicate::FoldedTexts* folded,
    std::function<bool()> texts, std::function<bool(const predicate::FoldedTexts&)> fits) {
    std::span<const uint32_t> numbers;
    std::span<const uint32_t> ends;
    std::span<const char> scripts;
    std::span<const uint32_t> unfoldable;
    if (!Map<Kind::kFoldedNumbers>(found, &numbers) || !Map<Kind::kFoldedEnds>(found, &ends) ||
        !Map<Kind::kFoldedScripts>(found, &scripts) ||
        !Map<Kind::kFoldedUnfoldable>(found, &unfoldable)) {
        return -1;
    }
    folded->Refer({std::span<const uint32_t>(numbers.data(), numbers.size()),
                   std::span<const uint32_t>(ends.data(), ends.size()),
                   std::string_view(scripts.data(), scripts.size()),
                   std::span<const uint32_t>(unfoldable.data(), unfoldable.size())});
    return s_.image_->AddCheck(SectionsOf(found, Kind::kFoldedNumbers, Kind::kFoldedUnfoldable),
                               [folded, texts, fits] { return texts() && fits(*folded); });
}

bool QuerySnapshot::ImageReader::BindColumns() {
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (!BindColumn(c)) {
            return false;
        }
    }
    return true;
}

bool QuerySnapshot::ImageReader::BindColumn(size_t c) {
    const Sections<Part::kColumn>& found = columns_[c];
    const TableEntry* described = found[InfoOf(Kind::kColumn).slot];
    // What the column is: checked now, a search needs it to know the indexes.
    if (described == nullptr || described->size < 8 ||
        ImageChecksum(bytes_ + described->offset, described->size) != described->checksum) {
        return false;
    }
    auto column = std::make_unique<Column>();
    uint32_t type = 0;
    uint32_t kind = 0;
    std::memcpy(&type, bytes_ + described->offset, 4);
    std::memcpy(&kind, bytes_ + described->offset + 4, 4);
    if (kind > uint32_t(Column::Kind::Real)) {
        return false;
    }
    column->type = type;
    column->kind = Column::Kind(kind);
    column->attribute.assign(bytes_ + described->offset + 8, described->size - 8);
    if (column->Coded()) {
        if (!Map<Kind::kColumnText>(found, &column->text) ||
            !Map<Kind::kColumnOffsets>(found, &column->offsets) ||
            !Map<Kind::kColumnIntegers>(found, &column->integers) ||
            !Map<Kind::kColumnReals>(found, &column->reals) ||
            !Map<Kind::kColumnCodes>(found, &column->codes) || column->offsets.empty() ||
            column->codes.size() != s_.count_) {
            return false;
        }
        const Column* coded = column.get();
        QuerySnapshot* self = &s_;
        column->check = s_.image_->AddCheck(
            SectionsOf(found, Kind::kColumnText, Kind::kColumnCodes), [coded, self] {
                return GoodOffsets(coded->offsets, coded->text.size()) &&
                       CodesBelow(coded->codes, self->count_, coded->DictionarySize() + 1);
            });
        if (column->kind == Column::Kind::String) {
            const int check = column->check;
            column->foldedCheck = ReferFolded(
                c < columnFolds_.size() ? columnFolds_[c] : Sections<Part::kFolded>{},
                &column->folded, [self, check] { return self->image_->Intact(check); },
                [coded](const predicate::FoldedTexts& folded) {
                    return folded.Check(coded->DictionarySize(),
                                        [coded](size_t code) { return coded->Text(code); });
                });
            if (column->foldedCheck < 0) {
                return false;
            }
        }
    }
    s_.columns_.push_back(std::move(column));
    return true;
}

status_t QuerySnapshot::ReadImage(const std::string& path, int64_t generation,
                                  std::shared_ptr<QuerySnapshot>* result) {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    ImageReader reader(*snapshot);
    if (const status_t status = reader.Open(path); status != B_OK) {
        return status;
    }
    if (!reader.ReadTable(generation) || !reader.FindSections() || !reader.BindPaths() ||
        !reader.BindColumns()) {
        return B_BAD_DATA;
    }
    snapshot->dropped_.reset(new std::atomic<uint64_t>[(snapshot->count_ + 63) / 64]());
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
    if (!readAt(0, &header, sizeof header) || !GoodHeader(header, size) ||
        header.generation != generation) {
        return B_BAD_DATA;
    }
    std::vector<TableEntry> table(header.sections);
    if (!readAt(sizeof(Header), table.data(), table.size() * sizeof(TableEntry)) ||
        ImageChecksum(table.data(), table.size() * sizeof(TableEntry)) != header.tableChecksum) {
        return B_BAD_DATA;
    }
    uint64_t end = sizeof(Header) + table.size() * sizeof(TableEntry);
    for (const TableEntry& entry : table) {
        if (!Placed(entry, size)) {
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
