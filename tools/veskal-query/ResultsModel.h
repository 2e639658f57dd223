// The rows of the results window: one a matching file, kept in the order the user sorted
// them, and brought up to date from each new answer of the query without being built again.
//
// A new answer is compared with the rows by path: rows no longer in it are removed, new
// matches inserted at their place in the sort, and rows whose values changed are updated in
// place (and moved, when the sort places them elsewhere). Views keep their selection and
// current row through it, as they do for any row inserted, removed or moved. A change of
// many rows at once is made as one change of the layout instead, which views also follow.
//
// The rows live in a pool that is never reordered; the sort and the lookup by path are
// vectors of indexes into it, so a change touches the rows it concerns and moves only
// indexes. Rows start sorted by folder, which is the order answers come in: the first answer
// needs no sorting, however many rows it has.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <utility>
#include <vector>

#include "veskal-query/QueryRunner.h"

namespace veskal_query {

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        kName,
        kFolder,
        kArtist,
        kTitle,
        kAlbum,
        kYear,
        kGenre,
        kTrack,
        kComment,
        kColumns
    };

    explicit ResultsModel(QObject* parent = nullptr);

    // What a new answer changed.
    struct Changes {
        size_t added = 0;
        size_t removed = 0;
        size_t changed = 0;
        bool Any() const { return added + removed + changed != 0; }
    };
    // Brings the rows up to the query's new answer (in any order; a path twice counts once).
    Changes Apply(std::vector<Match> matches);
    // The same, taking from the answer only the rows it keeps: the caller frees the rest (a
    // million rows' worth of strings) where it does not hold up the window.
    Changes ApplyFrom(std::vector<Match>* answer);

    // Folders shown shorter: a folder below one of these paths is shown as its name and the
    // rest ("~" for the home: "~/Music/Björk"). The first that fits is taken.
    void SetFolderNames(std::vector<std::pair<std::string, std::string>> names);
    // The folder of the row as it is shown.
    QString ShownFolder(const std::string& folder) const;

    const Match& At(int row) const { return pool_[order_[size_t(row)]]; }
    std::string PathAt(int row) const { return At(row).ref.Path(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    using Slot = uint32_t;

    bool Before(Slot a, Slot b) const;  // in the sort
    size_t PlaceFor(Slot slot) const;   // where the sort puts it among the rows
    void Renumber();
    Slot Take(Match match);
    void ApplyInSteps(const std::vector<Slot>& gone, const std::vector<Slot>& added);
    void ApplyAsLayout(const std::vector<Slot>& gone, const std::vector<Slot>& added);
    void MoveIntoPlace(Slot slot);

    std::vector<Match> pool_;
    std::vector<Slot> free_;
    std::vector<Slot> order_;      // the rows as shown
    std::vector<Slot> byPath_;     // the same rows in path order
    std::vector<uint32_t> place_;  // by slot: its row in order_
    int sortColumn_ = kFolder;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<std::pair<std::string, std::string>> folderNames_;
};

// Orders two files by their paths' bytes, as the stores do.
int ComparePaths(const entry_ref& a, const entry_ref& b);

}  // namespace veskal_query
