// What queries of one volume are answered from: the entries of its index store loaded into
// memory once, as columns made for the search. Each file is a row, the rows in path order.
// An index's values are dictionary-coded: each distinct value is tested once against a term,
// then the rows' codes pick up the results, and the tree combines the terms' bitmaps. Leaf
// names are tested row by row, as nearly all of them differ.
//
// Its parts: the columns (Columns.h), the loader that builds them from the store
// (SnapshotLoader.cpp), the image of them saved beside the store (SnapshotImage.cpp) and the
// matcher that answers a predicate's tree with a bitmap of rows (Matcher.cpp).
//
// A snapshot does not change once loaded (only the marks of dropped rows do, atomically), so
// several queries and threads read one at a time; the store cache replaces it when the store
// changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/predicate/FoldedTexts.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/snapshot/Bitmap.h"
#include "platform/storage/store/StoreDatabase.h"

class SnapshotImage;
class SnapshotImageWriter;

class QuerySnapshot {
public:
    ~QuerySnapshot();
    QuerySnapshot(const QuerySnapshot&) = delete;
    QuerySnapshot& operator=(const QuerySnapshot&) = delete;

    // How a load reads the store: a store of `parallelFrom` rows or more (guessed from its
    // file's size) in ranges of `rangeRows` rows (0: as suits its size), on `readers`
    // connections of their own (0: one a core, up to 8) beside the caller's; fewer rows on
    // the caller's alone. `beforeReaders`, when set, is called as the readers are about to
    // begin (a test's way to change the store at that moment); `ranges`, when set, is told
    // how many ranges were read (1: all on the caller's connection).
    struct LoadOptions {
        size_t parallelFrom = 20000;
        size_t rangeRows = 0;
        size_t readers = 0;
        std::function<void()> beforeReaders;
        size_t* ranges = nullptr;
    };
    // Loads every entry of the store, the same snapshot however it is read: in the state
    // of the caller's read transaction (or of one it begins). B_BAD_INDEX_STORE when an
    // entry cannot be decoded.
    static status_t Load(IndexStore::Database& database, std::shared_ptr<QuerySnapshot>* snapshot);
    static status_t Load(IndexStore::Database& database, std::shared_ptr<QuerySnapshot>* snapshot,
                         const LoadOptions& options);
    // The snapshot as a file beside the store, so that a new process need not build it from
    // the rows again: written after a load (replaced whole, by a new file of a unique name
    // renamed over it), read back only when it was made from the store's present generation
    // (IndexStore::Database::Generation). Its file is mapped, not read: each part (the
    // paths, the sizes, the times, each column) carries a checksum and is checked when a
    // search first uses it, so a search reads only the parts its predicate names. A file
    // that is damaged or foreign is refused (B_BAD_DATA) rather than trusted: by ReadImage
    // when its header or table of parts is wrong, by Match when a part it needs is.
    status_t WriteImage(const std::string& path, int64_t generation) const;
    static status_t ReadImage(const std::string& path, int64_t generation,
                              std::shared_ptr<QuerySnapshot>* snapshot);
    // The image of the store's snapshot written straight from the store, byte for byte the
    // one that Load and WriteImage give, without holding the whole snapshot: its paths, sizes
    // and times are read, written and let go of before its columns are read (the store is
    // read twice, in one state). For a program that leaves the image for the next search and
    // does not search itself.
    static status_t WriteImageOf(IndexStore::Database& database, const std::string& path,
                                 int64_t generation);
    // Whether the image at the path is of that generation and whole, every checksum read
    // through: B_OK, B_ENTRY_NOT_FOUND, or B_BAD_DATA.
    static status_t CheckImage(const std::string& path, int64_t generation);
    // The snapshot of a volume that has no store yet: the built-in indexes, no files.
    static std::shared_ptr<QuerySnapshot> Empty();

    size_t Count() const { return count_; }
    // The index of that name, when the volume has one.
    bool Indexed(std::string_view attribute, type_code* type = nullptr) const;

    // The rows that match the tree, its string terms meeting the values as `matching` says:
    // the folded forms of leaf names and of string values are made with the snapshot, so a
    // search that ignores case and accents folds only its patterns. B_BAD_INDEX when no
    // attribute that the tree tests is indexed on the volume; B_BAD_DATA when a part of the
    // image that the answer needs is damaged (the snapshot is then to be built from the
    // store again). Holds no more than one bitmap a level of the tree's nesting beside the
    // answer, however many terms.
    status_t Match(const predicate::Node& tree, predicate::Matching matching, Bitmap* hits) const;

    // The row's value of the index of that name, as a term meets it: B_BAD_INDEX when the
    // volume has no such index, B_ENTRY_NOT_FOUND when the row has no value of its family,
    // B_BAD_DATA when the part of the image that holds the index is damaged. A
    // string's text lives as long as the snapshot.
    status_t Value(size_t row, std::string_view attribute, predicate::Value* value) const;

    std::string_view Name(size_t row) const;
    uint32_t DirectoryOf(size_t row) const { return directoryCodes_[row]; }
    // A directory relative to the volume's root ("" for the root).
    std::string_view Directory(uint32_t code) const;
    size_t DirectoryCount() const { return directoryOffsets_.size() - 1; }
    // The row's path relative to the root.
    std::string RelativePath(size_t row) const;

    // The stamp of a directory's folder as the store holds it (IndexStore's FolderStamp):
    // false when the folder has none, or the part of the image that holds the stamps is
    // damaged (checked at the first call); the folder is then read to check its hits.
    struct Stamp {
        int64_t device;
        int64_t inode;
        int64_t changed;
    };
    bool StampOf(uint32_t directory, Stamp* stamp) const;

    bool Dropped(size_t row) const;
    void MarkDropped(size_t row) const;

    // The bytes the snapshot holds (an image's as mapped).
    size_t MemoryUsed() const;
    // Whether its data is mapped from an image file.
    bool FromImage() const { return image_ != nullptr; }

    struct Column;

private:
    class Loader;
    class ImageReader;

    QuerySnapshot();
    const Column* ColumnOf(std::string_view attribute) const;
    Bitmap MatchTerm(const Column& column, const predicate::Term& term,
                     predicate::Matching matching) const;
    // Terms of = on one string column or the leaf names, all joined by the same && (any
    // false) or || (any true), answered in one pass over the values (TermGroup.h).
    Bitmap MatchTerms(const Column& column, const std::vector<const predicate::Term*>& terms,
                      bool any, predicate::Matching matching) const;
    // The children of an && or || node that are terms of = on one string column or the leaf
    // names, column by column, where a column has two or more.
    std::vector<std::pair<const Column*, std::vector<size_t>>> TermGroups(
        const predicate::Node& node) const;
    // The bitmap of the rows from the answer of each distinct value of the column.
    Bitmap FromAnswers(const Column& column, const std::vector<uint8_t>& answers) const;
    // Points the views at what the snapshot holds itself (after a load).
    void Bind();
    // Whether the image's part that the column reads is intact (always, without an image),
    // its folded forms too when the matching folds.
    bool Usable(const Column& column, predicate::Matching matching) const;
    bool PathsUsable() const;
    // The image's sections: how many, and those of the paths, sizes and times (with the
    // folded leaf names) and those of the columns, in the order the file holds them.
    size_t ImageSections() const;
    void AddPathSections(SnapshotImageWriter& writer) const;
    void AddColumnSections(SnapshotImageWriter& writer) const;
    // The stamps of the folders (paths relative to the root) as the store's table held them
    // in the state the rows were read in: each directory's kept as three numbers (device,
    // inode, change time; an inode of 0 for none).
    void SetStamps(const std::vector<std::pair<std::string, FolderStamp>>& stamps);

    // The checks of an image's parts, by number.
    enum Check { kPathsCheck, kSizesCheck, kModifiedCheck, kFirstColumnCheck };

    size_t count_ = 0;
    // What a snapshot built from the store holds itself.
    struct Owned {
        std::string names;
        std::vector<uint32_t> nameOffsets{0};
        std::string directories;
        std::vector<uint32_t> directoryOffsets{0};
        std::vector<uint32_t> directoryCodes;
        std::vector<int64_t> sizes;
        std::vector<int64_t> modified;
        std::vector<int64_t> stamps;
    } own_;
    std::span<const char> names_;
    std::span<const uint32_t> nameOffsets_;
    std::span<const char> directories_;
    std::span<const uint32_t> directoryOffsets_;
    std::span<const uint32_t> directoryCodes_;
    std::span<const int64_t> sizes_;
    std::span<const int64_t> modified_;
    std::span<const int64_t> stamps_;  // empty when no folder has a stamp
    int stampsCheck_ = -1;
    // The folded forms of the leaf names, by row, and the check of their part of an image.
    predicate::FoldedTexts nameFolds_;
    int nameFoldsCheck_ = -1;
    std::vector<std::unique_ptr<Column>> columns_;
    mutable std::unique_ptr<std::atomic<uint64_t>[]> dropped_;
    // The mapped image the views point into, and the checks of its parts.
    std::unique_ptr<SnapshotImage> image_;
};
