/*
 * Holds the rows of a volume's snapshot as flat arrays and answers for a row its name, path,
 * indexed values and dropped mark, and for a directory its stamp. Reads go through views, which
 * point either at the vectors the snapshot owns or into a saved image. Data from an image is
 * checked for damage section by section before it is used, so callers ask Usable or PathsUsable
 * ahead of the plain accessors, which check nothing themselves. Rows lead to directories and
 * dictionary values through codes.
 */
#include "platform/storage/snapshot/QuerySnapshot.h"

#include <unordered_map>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/snapshot/SnapshotImage.h"
#include "platform/storage/store/BuiltInIndexes.h"

QuerySnapshot::QuerySnapshot() {
    Bind();
}

QuerySnapshot::~QuerySnapshot() = default;

// Must run again after the owned vectors grow or are replaced: a reallocation would leave the
// views pointing at freed memory. It also redirects every column's views to that column's own
// data.
void QuerySnapshot::Bind() {
    names_ = std::span<const char>(own_.names.data(), own_.names.size());
    nameOffsets_ = std::span<const uint32_t>(own_.nameOffsets);
    directories_ = std::span<const char>(own_.directories.data(), own_.directories.size());
    directoryOffsets_ = std::span<const uint32_t>(own_.directoryOffsets);
    directoryCodes_ = std::span<const uint32_t>(own_.directoryCodes);
    sizes_ = std::span<const int64_t>(own_.sizes);
    modified_ = std::span<const int64_t>(own_.modified);
    stamps_ = std::span<const int64_t>(own_.stamps);
    for (const auto& column : columns_) {
        column->Bind();
    }
}

// Without an image the data was built in memory and there is nothing to verify. The folded forms
// are checked only for a search that ignores accents, so damage there does not stop an exact one.
// A negative check number means the column has no such section to check.
bool QuerySnapshot::Usable(const Column& column, predicate::Matching matching) const {
    if (!image_) {
        return true;
    }
    const bool folds = matching == predicate::Matching::Accents;
    switch (column.kind) {
        case Column::Kind::Name:
            return image_->Intact(kPathsCheck) && (!folds || image_->Intact(nameFoldsCheck_));
        case Column::Kind::Size:
            return image_->Intact(kSizesCheck);
        case Column::Kind::Modified:
            return image_->Intact(kModifiedCheck);
        default:
            return (column.check < 0 || image_->Intact(column.check)) &&
                   (!folds || column.foldedCheck < 0 || image_->Intact(column.foldedCheck));
    }
}

bool QuerySnapshot::PathsUsable() const {
    return !image_ || image_->Intact(kPathsCheck);
}

std::shared_ptr<QuerySnapshot> QuerySnapshot::Empty() {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    for (size_t i = 0; i < kBuiltInIndexes.size(); ++i) {
        auto column = std::make_unique<Column>();
        column->attribute = kBuiltInIndexes[i].name;
        // The kind is taken from the position, so the order of kBuiltInIndexes and the first
        // values of Kind must stay the same.
        column->kind = Column::BuiltInKind(i);
        column->type = kBuiltInIndexes[i].type;
        column->Bind();
        snapshot->columns_.push_back(std::move(column));
    }
    return snapshot;
}

const QuerySnapshot::Column* QuerySnapshot::ColumnOf(std::string_view attribute) const {
    for (const auto& column : columns_) {
        if (column->attribute == attribute) {
            return column.get();
        }
    }
    return nullptr;
}

// The type is written only when the index exists, and a caller that does not need it may pass
// null.
bool QuerySnapshot::Indexed(std::string_view attribute, type_code* type) const {
    const Column* column = ColumnOf(attribute);
    if (column != nullptr && type != nullptr) {
        *type = column->type;
    }
    return column != nullptr;
}

// B_BAD_INDEX means that no column has this attribute, B_ENTRY_NOT_FOUND that the column exists
// but this row has no value in it. The row is not range-checked. Asking Usable for an exact match
// leaves the folded forms unchecked, as they are not read here.
status_t QuerySnapshot::Value(size_t row, std::string_view attribute,
                              predicate::Value* value) const {
    const Column* column = ColumnOf(attribute);
    if (column == nullptr) {
        return B_BAD_INDEX;
    }
    if (!Usable(*column, predicate::Matching::Exact)) {
        return B_BAD_DATA;  // a damaged part of the image
    }
    switch (column->kind) {
        case Column::Kind::Name:
            *value = predicate::Value::String(Name(row));
            return B_OK;
        case Column::Kind::Size:
            *value = predicate::Value::Integer(sizes_[row]);
            return B_OK;
        case Column::Kind::Modified:
            *value = predicate::Value::Integer(modified_[row]);
            return B_OK;
        default:
            break;
    }
    // With three distinct values the codes 0 to 2 name them and 3 marks a row without a value.
    const uint32_t code = column->codes[row];
    if (code >= column->DictionarySize()) {
        return B_ENTRY_NOT_FOUND;
    }
    if (column->kind == Column::Kind::String) {
        *value = predicate::Value::String(column->Text(code));
    } else if (column->kind == Column::Kind::Integer) {
        *value = predicate::Value::Integer(column->integers[code]);
    } else {
        *value = predicate::Value::Real(column->reals[code]);
    }
    return B_OK;
}

// The offsets have one entry more than there are rows: with 0, 5, 9, row 1 is the 4 bytes from 5.
// The view is valid only as long as the data under it.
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
    // An entry at the top has an empty directory, and its path must not begin with a slash.
    if (!directory.empty()) {
        path.append(directory);
        path += '/';
    }
    path.append(Name(row));
    return path;
}

// Stamps lie three numbers to a directory, so directory 2 is at 6, 7 and 8. A zero in the second
// place, the inode, marks a directory that was given no stamp.
bool QuerySnapshot::StampOf(uint32_t directory, Stamp* stamp) const {
    if (stamps_.empty() || (image_ && !image_->Intact(stampsCheck_))) {
        return false;
    }
    const int64_t* at = stamps_.data() + size_t(directory) * 3;
    if (at[1] == 0) {
        return false;
    }
    *stamp = {at[0], at[1], at[2]};
    return true;
}

void QuerySnapshot::SetStamps(const std::vector<std::pair<std::string, FolderStamp>>& stamps) {
    if (stamps.empty()) {
        return;
    }
    // The keys are views into the owned directory text, which must not change while the map is in
    // use.
    std::unordered_map<std::string_view, uint32_t> codes;
    const size_t directories = own_.directoryOffsets.size() - 1;
    const std::string_view text(own_.directories);
    for (uint32_t code = 0; code < directories; ++code) {
        codes.emplace(text.substr(own_.directoryOffsets[code],
                                  own_.directoryOffsets[code + 1] - own_.directoryOffsets[code]),
                      code);
    }
    // Filling with zeros first is what lets StampOf recognise the directories that get no stamp
    // below.
    own_.stamps.assign(directories * 3, 0);
    for (const auto& [relative, stamp] : stamps) {
        const auto found = codes.find(relative);
        if (found != codes.end()) {  // else a folder that holds no entry
            int64_t* at = own_.stamps.data() + size_t(found->second) * 3;
            at[0] = stamp.device;
            at[1] = stamp.inode;
            at[2] = stamp.changed;
        }
    }
    // The assign above may have moved the vector's storage, so the view is taken anew.
    stamps_ = std::span<const int64_t>(own_.stamps);
}

// Relaxed order is enough for the bit alone; seeing it set promises nothing about other memory.
bool QuerySnapshot::Dropped(size_t row) const {
    return (dropped_[row / 64].load(std::memory_order_relaxed) >> (row % 64)) & 1;
}

void QuerySnapshot::MarkDropped(size_t row) const {
    // The atomic OR keeps marks that other threads set in the same word at the same time. Row 70
    // is bit 6 of word 1.
    dropped_[row / 64].fetch_or(uint64_t(1) << (row % 64), std::memory_order_relaxed);
}

// Counts the bytes in use, not the vectors' spare capacity. For a snapshot read from an image, the
// mapped bytes behind the views count too. The dropped marks take whole words: 130 rows need 3, or
// 24 bytes.
size_t QuerySnapshot::MemoryUsed() const {
    size_t bytes = names_.size() + nameOffsets_.size() * 4 + directories_.size() +
                   directoryOffsets_.size() * 4 + directoryCodes_.size() * 4 + sizes_.size() * 8 +
                   modified_.size() * 8 + stamps_.size() * 8 + (count_ + 63) / 64 * 8 +
                   nameFolds_.MemoryUsed();
    for (const auto& column : columns_) {
        bytes += column->text.size() + column->offsets.size() * 4 + column->integers.size() * 8 +
                 column->reals.size() * 8 + column->codes.size() * 4 + column->folded.MemoryUsed();
    }
    return bytes;
}
