#include "platform/storage/snapshot/QuerySnapshot.h"

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/store/BuiltInIndexes.h"

QuerySnapshot::QuerySnapshot() = default;

std::shared_ptr<QuerySnapshot> QuerySnapshot::Empty() {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    for (size_t i = 0; i < kBuiltInIndexes.size(); ++i) {
        auto column = std::make_unique<Column>();
        column->attribute = kBuiltInIndexes[i].name;
        column->kind = Column::BuiltInKind(i);
        column->type = kBuiltInIndexes[i].type;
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

bool QuerySnapshot::Indexed(std::string_view attribute, type_code* type) const {
    const Column* column = ColumnOf(attribute);
    if (column != nullptr && type != nullptr) {
        *type = column->type;
    }
    return column != nullptr;
}

status_t QuerySnapshot::Value(size_t row, std::string_view attribute,
                              predicate::Value* value) const {
    const Column* column = ColumnOf(attribute);
    if (column == nullptr) {
        return B_BAD_INDEX;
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
