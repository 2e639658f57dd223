// QuerySnapshot::Load: the snapshot built from the rows of the store.
//
// First the scan, in one read transaction: each row's path, size and time, and each indexed
// value copied out to its column's own buffer. Then the columns are built from those buffers,
// each by a thread of its own, since interning the values is most of the work of a load.
#include <sys/stat.h>

#include <bit>
#include <thread>
#include <unordered_map>

#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/snapshot/Interner.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/storage/store/BuiltInIndexes.h"
#include "platform/storage/store/ValueCodec.h"
#include "platform/storage/store/ValueTypes.h"
#include "platform/support/Errors.h"

class QuerySnapshot::Loader {
public:
    Loader(IndexStore::Database& database, QuerySnapshot& snapshot)
        : database_(database), s_(snapshot) {}

    // Called inside a read transaction, which it ends once the rows are read.
    status_t Run() {
        status_t status = MakeColumns();
        if (status == B_OK) {
            status = Scan();
        }
        database_.Rollback();
        if (status != B_OK) {
            return status;
        }
        Build();
        s_.Bind();
        // The folded forms, once the texts they fold are in place: the leaf names on one
        // thread, each string column's dictionary on another.
        std::vector<std::thread> folders;
        folders.emplace_back([this] {
            s_.nameFolds_.Build(s_.count_, [this](size_t row) { return s_.Name(row); });
        });
        for (const auto& owned : s_.columns_) {
            Column* column = owned.get();
            if (column->kind == Column::Kind::String) {
                folders.emplace_back([column] {
                    column->folded.Build(column->DictionarySize(),
                                         [column](size_t code) { return column->Text(code); });
                });
            }
        }
        for (std::thread& folder : folders) {
            folder.join();
        }
        s_.dropped_.reset(new std::atomic<uint64_t>[(s_.count_ + 63) / 64]());
        return B_OK;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    // What the scan copied out for a column: the rows that have a value, and the values.
    struct ColumnInput {
        std::vector<uint32_t> rows;
        std::vector<type_code> types;
        std::string bytes;
        std::vector<uint32_t> ends{0};
    };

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
        inputs_.resize(s_.columns_.size());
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
        // The store file's size bounds what the rows take and spares the buffers regrowth.
        struct stat file {};
        const size_t fileSize =
            stat(database_.File().c_str(), &file) == 0 ? size_t(file.st_size) : 0;
        const size_t count = fileSize / 256;
        paths_.reserve(fileSize / 3);
        pathEnds_.reserve(count);
        s_.own_.sizes.reserve(count);
        s_.own_.modified.reserve(count);
        bool damaged = false;
        const status_t status = database_.Scan(
            [&](std::string_view relative, int64 size, int64 modified, std::string_view encoded) {
                const uint32_t row = uint32_t(s_.own_.sizes.size());
                paths_.append(relative);
                pathEnds_.push_back(uint32_t(paths_.size()));
                s_.own_.sizes.push_back(size);
                // Nanoseconds to whole seconds, rounding down also before 1970.
                s_.own_.modified.push_back(modified >= 0 ? modified / 1000000000
                                                         : -((-modified + 999999999) / 1000000000));
                // Values of no index are passed over.
                value_codec::Reader values(encoded);
                value_codec::EncodedValue value;
                while (values.Next(&value)) {
                    const uint64_t id = uint64_t(value.nameId);
                    if (id < columnOfId_.size() && columnOfId_[id] >= 0) {
                        ColumnInput& input = inputs_[size_t(columnOfId_[id])];
                        input.rows.push_back(row);
                        input.types.push_back(value.type);
                        input.bytes.append(value.bytes);
                        input.ends.push_back(uint32_t(input.bytes.size()));
                    }
                }
                damaged = damaged || values.Damaged();
            });
        if (status != B_OK) {
            return status;
        }
        s_.count_ = s_.own_.sizes.size();
        return damaged ? B_BAD_INDEX_STORE : B_OK;
    }

    void Build() {
        std::vector<std::thread> builders;
        builders.emplace_back([this] { BuildPaths(); });
        for (size_t index = 0; index < s_.columns_.size(); ++index) {
            if (s_.columns_[index]->Coded()) {
                builders.emplace_back([this, index] { BuildColumn(index); });
            }
        }
        for (std::thread& builder : builders) {
            builder.join();
        }
    }

    // Each row's leaf name, and its directory's code.
    void BuildPaths() {
        Interner directories(&s_.own_.directories, &s_.own_.directoryOffsets);
        s_.own_.names.reserve(paths_.size() / 2);
        s_.own_.nameOffsets.reserve(s_.count_ + 1);
        s_.own_.directoryCodes.reserve(s_.count_);
        uint32_t begin = 0;
        for (size_t row = 0; row < s_.count_; ++row) {
            const std::string_view relative(paths_.data() + begin, pathEnds_[row] - begin);
            begin = pathEnds_[row];
            const size_t slash = relative.rfind('/');
            const std::string_view directory =
                slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
            s_.own_.directoryCodes.push_back(directories.Intern(directory));
            s_.own_.names.append(slash == std::string_view::npos ? relative
                                                                 : relative.substr(slash + 1));
            s_.own_.nameOffsets.push_back(uint32_t(s_.own_.names.size()));
        }
        s_.own_.names.shrink_to_fit();
        s_.own_.directories.shrink_to_fit();
    }

    // The dictionary code of a value for the column, or kNone when its type is not of the
    // column's family.
    struct Coder {
        explicit Coder(Column& coded) : column(coded) {}

        Column& column;
        Interner strings{&column.own.text, &column.own.offsets};
        std::unordered_map<int64_t, uint32_t> integerCodes;
        std::unordered_map<uint64_t, uint32_t> realCodes;

        uint32_t Code(type_code type, std::string_view bytes) {
            switch (column.kind) {
                case Column::Kind::String:
                    if (FamilyOf(type) == ValueFamily::String) {
                        return strings.Intern(TextOf(bytes));
                    }
                    // An index of raw bytes takes values of its very type alone.
                    if (FamilyOf(column.type) != ValueFamily::String && type == column.type) {
                        return strings.Intern(bytes);
                    }
                    return kNone;
                case Column::Kind::Integer: {
                    int64_t number = 0;
                    if (FamilyOf(type) != ValueFamily::Integer ||
                        !DecodeInteger(type, bytes, &number)) {
                        return kNone;
                    }
                    auto [found, added] =
                        integerCodes.try_emplace(number, uint32_t(column.own.integers.size()));
                    if (added) {
                        column.own.integers.push_back(number);
                    }
                    return found->second;
                }
                case Column::Kind::Real: {
                    double number = 0;
                    if (FamilyOf(type) != ValueFamily::Real || !DecodeReal(type, bytes, &number)) {
                        return kNone;
                    }
                    auto [found, added] = realCodes.try_emplace(std::bit_cast<uint64_t>(number),
                                                                uint32_t(column.own.reals.size()));
                    if (added) {
                        column.own.reals.push_back(number);
                    }
                    return found->second;
                }
                default:
                    return kNone;
            }
        }
    };

    void BuildColumn(size_t index) {
        Column& column = *s_.columns_[index];
        const ColumnInput& input = inputs_[index];
        column.own.codes.assign(s_.count_, kNone);
        Coder coder(column);
        for (size_t i = 0; i < input.rows.size(); ++i) {
            const std::string_view bytes(input.bytes.data() + input.ends[i],
                                         input.ends[i + 1] - input.ends[i]);
            column.own.codes[input.rows[i]] = coder.Code(input.types[i], bytes);  // the last wins
        }
        column.Bind();
        const uint32_t none = uint32_t(column.DictionarySize());
        for (uint32_t& code : column.own.codes) {
            if (code == kNone) {
                code = none;
            }
        }
        column.own.text.shrink_to_fit();
        column.Bind();
    }

    IndexStore::Database& database_;
    QuerySnapshot& s_;
    // The column of each attribute name's id, or -1.
    std::vector<int32_t> columnOfId_;
    // Every row's relative path, in one buffer, and where each ends.
    std::string paths_;
    std::vector<uint32_t> pathEnds_;
    std::vector<ColumnInput> inputs_;
};

status_t QuerySnapshot::Load(IndexStore::Database& database,
                             std::shared_ptr<QuerySnapshot>* result) {
    std::shared_ptr<QuerySnapshot> snapshot(new QuerySnapshot());
    const status_t status = database.BeginRead();
    if (status != B_OK) {
        return status;
    }
    const status_t loaded = Loader(database, *snapshot).Run();
    if (loaded != B_OK) {
        return loaded;
    }
    *result = std::move(snapshot);
    return B_OK;
}
