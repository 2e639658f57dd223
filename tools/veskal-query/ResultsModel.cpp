/*
 * Holds the rows of the results table and turns each new answer of the query into the smallest set
 * of row changes the views can follow. Matches live in pool_ under slot numbers that stay put
 * while a file remains in the answer; order_ lists the slots in shown order, place_ gives a slot's
 * row, and byPath_ keeps the slots in path order. ApplyFrom merges a new answer, sorted by path,
 * against byPath_ and sorts the slots into gone, changed and added. It then applies them as a
 * reset, as single steps or as one layout change. A slot goes back to free_ after its row has left
 * order_.
 */
#include "veskal-query/ResultsModel.h"

#include <QMimeData>
#include <algorithm>
#include <string_view>

namespace veskal_query {
namespace {

// Changes of more rows than this are made as one change of the layout: each row inserted or
// removed alone costs the views a pass over their state.
constexpr size_t kStepLimit = 256;

// For display alone: bytes that are not valid UTF-8 come out as replacement characters, so the
// result can't be turned back into a path.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The byte of a path at `at`, made of its folder and name as entry_ref::Path joins them;
// -1 past its end.
int PathByte(const entry_ref& ref, size_t at) {
    // The root folder counts as empty, so that its files read "/name" and not "//name". For folder
    // "/m" and name "b" the bytes are '/', 'm', '/', 'b', then -1.
    const bool root = ref.directory_path == "/";
    const size_t folder = root ? 0 : ref.directory_path.size();
    if (at < folder) {
        return static_cast<unsigned char>(ref.directory_path[at]);
    }
    if (at == folder) {
        return '/';
    }
    at -= folder + 1;
    return at < ref.name.size() ? static_cast<unsigned char>(ref.name[at]) : -1;
}

int CompareBytes(const std::string& a, const std::string& b) {
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Texts sort as a person expects of a list, letters whatever their case; bytes decide ties.
int CompareTexts(const std::string& a, const std::string& b) {
    // Only A to Z are folded; other UTF-8 bytes compare as they are, so "É" comes after "z". "abc"
    // precedes "ABD" because c is below d, a text precedes its longer continuations, and an empty
    // text comes first.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        // Compared unsigned, or bytes from 0x80 up would sort before the ASCII letters where char
        // is signed.
        const auto x = static_cast<unsigned char>(lower(a[i]));
        const auto y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    // Reached when the texts differ at most in case: "Abba" goes before "abba", as 'A' is 65 and
    // 'a' is 97.
    return CompareBytes(a, b);
}

int CompareNumbers(const std::optional<int32>& a, const std::optional<int32>& b) {
    if (a == b) {
        return 0;
    }
    return a < b ? -1 : 1;  // no value before any
}

// Returns a reference into the match, valid while the match stays where it is. Year and track have
// no text here and would fall through to the comment, so callers handle those two columns first.
const std::string& TextOf(const Match& match, int column) {
    switch (column) {
        case ResultsModel::kName:
            return match.ref.name;
        case ResultsModel::kFolder:
            return match.ref.directory_path;
        case ResultsModel::kArtist:
            return match.artist;
        case ResultsModel::kTitle:
            return match.title;
        case ResultsModel::kAlbum:
            return match.album;
        case ResultsModel::kGenre:
            return match.genre;
        default:
            return match.comment;
    }
}

// Meant for two matches of equal path, so name and folder are not compared. Device and directory
// are: a path may come to lead to another volume, and the row must then take the new ref.
bool SameShown(const Match& a, const Match& b) {
    return a.ref.device == b.ref.device && a.ref.directory == b.ref.directory &&
           a.artist == b.artist && a.title == b.title && a.album == b.album && a.year == b.year &&
           a.genre == b.genre && a.track == b.track && a.comment == b.comment;
}

// A file's URI with every byte of its path kept: names need not be UTF-8.
QByteArray UriOf(const std::string& path) {
    return "file://" + QByteArray(path.data(), qsizetype(path.size())).toPercentEncoding("/");
}

}  // namespace

// Gives the order of the full paths' bytes without building the joined strings. The merge in
// ApplyFrom, the removal of duplicates and the ties in Before all rest on this one order.
int ComparePaths(const entry_ref& a, const entry_ref& b) {
    // Files of one folder, the common case, compare by their names; other folders by their
    // first differing byte, unless one folder's path begins the other's.
    const std::string_view x = a.directory_path == "/" ? std::string_view() : a.directory_path;
    const std::string_view y = b.directory_path == "/" ? std::string_view() : b.directory_path;
    if (x == y) {
        const int order = a.name.compare(b.name);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const size_t common = std::min(x.size(), y.size());
    const auto differ = std::mismatch(x.begin(), x.begin() + std::ptrdiff_t(common), y.begin());
    if (differ.first != x.begin() + std::ptrdiff_t(common)) {
        return static_cast<unsigned char>(*differ.first) <
                       static_cast<unsigned char>(*differ.second)
                   ? -1
                   : 1;
    }
    // One folder is the beginning of the other here, so the joining slash and the name decide. For
    // "/a" with "z" against "/a b" with "c", byte 2 is '/' (47) against ' ' (32), and the second
    // file comes first.
    for (size_t at = common;; ++at) {
        const int p = PathByte(a, at);
        const int q = PathByte(b, at);
        if (p != q) {
            return p < q ? -1 : 1;
        }
        if (p < 0) {
            return 0;
        }
    }
}

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

// The names affect what is shown and not the order, since the Folder column sorts by real paths;
// order_ can stay. The reset makes views drop their selection and current row.
void ResultsModel::SetFolderNames(std::vector<std::pair<std::string, std::string>> names) {
    beginResetModel();
    folderNames_ = std::move(names);
    endResetModel();
}

QString ResultsModel::ShownFolder(const std::string& folder) const {
    // The first prefix that fits wins, so a nested folder's entry must stand before its parent's.
    // With prefix "/mnt/x" named "Music", "/mnt/x/a" shows as "Music/a", "/mnt/x" as "Music", and
    // "/mnt/xy" does not fit.
    for (const auto& [prefix, name] : folderNames_) {
        if (folder.compare(0, prefix.size(), prefix) == 0 &&
            (folder.size() == prefix.size() || folder[prefix.size()] == '/' ||
             prefix.back() == '/')) {
            std::string rest = folder.substr(prefix.size());
            // A prefix ending in a slash has swallowed the separator: "/" leaves "a" of "/a",
            // which needs its slash back before the name is put in front.
            if (!rest.empty() && rest[0] != '/') {
                rest.insert(rest.begin(), '/');
            }
            return FromUtf8(name + rest);
        }
    }
    return FromUtf8(folder);
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // Counted from order_, as pool_ also holds free slots. A valid parent is a cell, and cells of
    // a table have no children.
    return parent.isValid() ? 0 : int(order_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= order_.size()) {
        return {};
    }
    const Match& match = At(index.row());
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        if (column == kYear || column == kTrack) {
            const std::optional<int32>& number = column == kYear ? match.year : match.track;
            // A missing number gives an empty cell rather than 0.
            return number ? QVariant(*number) : QVariant();
        }
        if (column == kFolder) {
            return ShownFolder(match.ref.directory_path);
        }
        return FromUtf8(TextOf(match, column));
    }
    if (role == Qt::ToolTipRole && (column == kName || column == kFolder)) {
        // The tooltip shows the real path, also where the cell shows a folder's given name.
        return FromUtf8(column == kName ? match.ref.Path() : match.ref.directory_path);
    }
    if (role == Qt::TextAlignmentRole && (column == kYear || column == kTrack)) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // Indexed by column number, so a title must stand at its column's place.
    static const char* const kTitles[kColumns] = {"Name", "Folder", "Artist", "Title",  "Album",
                                                  "Year", "Genre",  "Track",  "Comment"};
    return section >= 0 && section < kColumns ? tr(kTitles[section]) : QVariant();
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

QStringList ResultsModel::mimeTypes() const {
    return {"text/uri-list", "text/plain"};
}

QMimeData* ResultsModel::mimeData(const QModelIndexList& indexes) const {
    // The view passes an index for each selected cell, so one row comes up several times. Sorting
    // and removing repeats yields each file once, in the table's order.
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QByteArray uris;
    QByteArray paths;
    for (int row : rows) {
        const std::string path = PathAt(row);
        // The uri-list format ends its lines with CR LF.
        uris += UriOf(path) + "\r\n";
        paths += QByteArray(path.data(), qsizetype(path.size())) + "\n";
    }
    // The caller takes ownership.
    auto* data = new QMimeData;
    data->setData("text/uri-list", uris);
    data->setData("text/plain", paths);
    return data;
}

Qt::DropActions ResultsModel::supportedDragActions() const {
    // Move is not offered, so a drop target is not invited to take the files away.
    return Qt::CopyAction | Qt::LinkAction;
}

// A strict order of slots under the current sort. Ties are settled by path, and since paths in the
// model are unique, two different rows never compare equal and each has exactly one place.
bool ResultsModel::Before(Slot a, Slot b) const {
    const Match& x = pool_[a];
    const Match& y = pool_[b];
    int order = 0;
    switch (sortColumn_) {
        case kYear:
            order = CompareNumbers(x.year, y.year);
            break;
        case kTrack:
            order = CompareNumbers(x.track, y.track);
            break;
        case kFolder:
            // The folder's files together, in the order the stores keep them: a new answer
            // comes sorted so already.
            order = ComparePaths(x.ref, y.ref);
            break;
        default:
            order = CompareTexts(TextOf(x, sortColumn_), TextOf(y, sortColumn_));
    }
    if (order == 0) {
        order = ComparePaths(x.ref, y.ref);
    }
    // Descending turns the path ties round as well. It tests for greater rather than negating
    // less, because a slot must not come before itself.
    return sortOrder_ == Qt::AscendingOrder ? order < 0 : order > 0;
}

// A binary search, so order_ must be sorted by Before, with the slot itself not in it.
size_t ResultsModel::PlaceFor(Slot slot) const {
    return size_t(std::lower_bound(order_.begin(), order_.end(), slot,
                                   [this](Slot a, Slot b) { return Before(a, b); }) -
                  order_.begin());
}

// Slots outside order_ keep an old number or zero, so place_ means something only for slots that
// have a row. Call it after order_ changes and before place_ is read.
void ResultsModel::Renumber() {
    place_.resize(pool_.size());
    for (size_t row = 0; row < order_.size(); ++row) {
        place_[order_[row]] = uint32_t(row);
    }
}

// May reallocate pool_, so references into it do not survive the call.
ResultsModel::Slot ResultsModel::Take(Match match) {
    if (!free_.empty()) {
        const Slot slot = free_.back();
        free_.pop_back();
        pool_[slot] = std::move(match);
        return slot;
    }
    pool_.push_back(std::move(match));
    return Slot(pool_.size() - 1);
}

void ResultsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumns) {
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal, since views may create persistent indexes in answer to it. Their
    // slots are noted before sorting: if row 3 holds slot 7 and slot 7 ends at row 0, the index
    // moves to row 0.
    const QModelIndexList before = persistentIndexList();
    std::vector<Slot> kept;
    kept.reserve(size_t(before.size()));
    for (const QModelIndex& index : before) {
        kept.push_back(order_[size_t(index.row())]);
    }
    sortColumn_ = column;
    sortOrder_ = order;
    std::sort(order_.begin(), order_.end(), [this](Slot a, Slot b) { return Before(a, b); });
    Renumber();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        after.push_back(createIndex(int(place_[kept[size_t(i)]]), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

ResultsModel::Changes ResultsModel::Apply(std::vector<Match> matches) {
    return ApplyFrom(&matches);
}

// Sorts the caller's vector and moves matches out of it, so its contents are not usable
// afterwards.
ResultsModel::Changes ResultsModel::ApplyFrom(std::vector<Match>* answer) {
    std::vector<Match>& matches = *answer;
    auto pathLess = [](const Match& a, const Match& b) { return ComparePaths(a.ref, b.ref) < 0; };
    if (!std::is_sorted(matches.begin(), matches.end(), pathLess)) {
        // Stable, so that of several matches with the same path the earliest in the answer is the
        // one kept below.
        std::stable_sort(matches.begin(), matches.end(), pathLess);
    }
    // The same file seen on two volumes (one mounted inside the other) is one row.
    matches.erase(
        std::unique(matches.begin(), matches.end(),
                    [](const Match& a, const Match& b) { return ComparePaths(a.ref, b.ref) == 0; }),
        matches.end());
    Changes changes;
    std::vector<Slot> gone;
    std::vector<Slot> changed;
    std::vector<Match> changedValues;
    std::vector<Slot> added;
    std::vector<Slot> merged;
    merged.reserve(matches.size());
    size_t old = 0;
    // Walks both path-ordered lists at once. With a, b, d held and b, c, d in the answer, a is
    // gone, b and d keep their slots and c is added.
    for (size_t i = 0; i < matches.size(); ++i) {
        Match& match = matches[i];
        int order = -1;
        while (old < byPath_.size() &&
               (order = ComparePaths(pool_[byPath_[old]].ref, match.ref)) < 0) {
            gone.push_back(byPath_[old++]);
        }
        if (old < byPath_.size() && order == 0) {
            const Slot slot = byPath_[old++];
            merged.push_back(slot);
            if (!SameShown(pool_[slot], match)) {
                match.path = std::string();  // the ref holds it: rows keep no copy
                // The new values wait outside pool_: order_ is still sorted by the old ones, and
                // searching it needs them.
                changed.push_back(slot);
                changedValues.push_back(std::move(match));
            }
            continue;
        }
        match.path = std::string();
        // The gone slots are not yet in free_, so a new match can't overwrite one that still has a
        // row.
        const Slot slot = Take(std::move(match));
        merged.push_back(slot);
        added.push_back(slot);
    }
    // Whatever lies past the last match of the answer is gone too; an empty answer removes all
    // rows.
    gone.insert(gone.end(), byPath_.begin() + std::ptrdiff_t(old), byPath_.end());
    byPath_ = std::move(merged);
    changes = {added.size(), gone.size(), changed.size()};

    if (order_.empty() && !added.empty()) {
        beginResetModel();
        // No rows means no selection to preserve, so a reset is the cheapest way. The slots are in
        // path order, which already fits an ascending sort by folder.
        order_ = added;
        auto before = [this](Slot a, Slot b) { return Before(a, b); };
        if (!std::is_sorted(order_.begin(), order_.end(), before)) {
            std::sort(order_.begin(), order_.end(), before);
        }
        Renumber();
        endResetModel();
    } else if (gone.size() + added.size() + changed.size() > kStepLimit) {
        // All values can be written at once here, because ApplyAsLayout takes the changed rows out
        // before it relies on the order of the rest. Exactly 256 changes still go in steps, 257
        // come here.
        for (size_t i = 0; i < changed.size(); ++i) {
            pool_[changed[i]] = std::move(changedValues[i]);
        }
        std::vector<Slot> moved = added;
        moved.insert(moved.end(), changed.begin(), changed.end());
        ApplyAsLayout(gone, moved);
    } else {
        // Removals, then changes, then insertions: MoveIntoPlace reads place_, which is out of
        // date while rows are being inserted.
        ApplyInSteps(gone, {});
        for (size_t i = 0; i < changed.size(); ++i) {
            // One value is written and its row moved before the next is touched, so the other rows
            // are in order for each search. Views hear of the new data at the old row, then of the
            // move.
            pool_[changed[i]] = std::move(changedValues[i]);
            const int row = int(place_[changed[i]]);
            emit dataChanged(index(row, 0), index(row, kColumns - 1));
            MoveIntoPlace(changed[i]);
        }
        ApplyInSteps({}, added);
    }
    // Done last, when the slots are in neither order_ nor byPath_; the empty Match releases the
    // old strings.
    for (Slot slot : gone) {
        pool_[slot] = Match();
        free_.push_back(slot);
    }
    return changes;
}

void ResultsModel::ApplyInSteps(const std::vector<Slot>& gone, const std::vector<Slot>& added) {
    // Removed from the last row up, so that the rows still to go keep their numbers.
    std::vector<uint32_t> rows;
    rows.reserve(gone.size());
    for (Slot slot : gone) {
        rows.push_back(place_[slot]);
    }
    std::sort(rows.begin(), rows.end());
    // Adjacent rows go in one removal: of 2, 3, 4 and 7, row 7 goes first, then 2 to 4 together.
    for (size_t end = rows.size(); end > 0;) {
        size_t first = end - 1;
        while (first > 0 && rows[first - 1] + 1 == rows[first]) {
            --first;
        }
        beginRemoveRows({}, int(rows[first]), int(rows[end - 1]));
        order_.erase(order_.begin() + rows[first], order_.begin() + rows[end - 1] + 1);
        endRemoveRows();
        end = first;
    }
    for (Slot slot : added) {
        // Found before beginInsertRows, and anew for each slot, as earlier insertions shift the
        // rows.
        const size_t row = PlaceFor(slot);
        beginInsertRows({}, int(row), int(row));
        order_.insert(order_.begin() + std::ptrdiff_t(row), slot);
        endInsertRows();
    }
    if (!gone.empty() || !added.empty()) {
        Renumber();
    }
}

// Expects the slot's new value in pool_ and the other rows in order.
void ResultsModel::MoveIntoPlace(Slot slot) {
    const size_t from = place_[slot];
    order_.erase(order_.begin() + std::ptrdiff_t(from));
    const size_t to = PlaceFor(slot);
    // Put back for now, since order_ must be unchanged when beginMoveRows is called. Moving row 2
    // to final row 5 passes 6 to Qt.
    order_.insert(order_.begin() + std::ptrdiff_t(from), slot);
    if (to == from) {
        return;
    }
    // Qt counts the place to move to before the row is taken out.
    beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
    order_.erase(order_.begin() + std::ptrdiff_t(from));
    order_.insert(order_.begin() + std::ptrdiff_t(to), slot);
    endMoveRows();
    // Only the rows between the two places have shifted.
    for (size_t row = std::min(from, to); row <= std::max(from, to); ++row) {
        place_[order_[row]] = uint32_t(row);
    }
}

// Expects the new values in pool_. moved holds changed and added slots together; the added have no
// row yet, so taking them out does nothing.
void ResultsModel::ApplyAsLayout(const std::vector<Slot>& gone, const std::vector<Slot>& moved) {
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<Slot> kept;
    kept.reserve(size_t(before.size()));
    for (const QModelIndex& index : before) {
        kept.push_back(order_[size_t(index.row())]);
    }
    // Every row that leaves or moves is taken out, and the moved ones merged back in.
    std::vector<bool> out(pool_.size(), false);
    for (Slot slot : gone) {
        out[slot] = true;
    }
    for (Slot slot : moved) {
        out[slot] = true;
    }
    std::erase_if(order_, [&out](Slot slot) { return out[slot]; });
    std::vector<Slot> in = moved;
    auto before_ = [this](Slot a, Slot b) { return Before(a, b); };
    std::sort(in.begin(), in.end(), before_);
    std::vector<Slot> merged;
    merged.reserve(order_.size() + in.size());
    // Both lists are in order, so one linear pass joins them instead of a full sort.
    std::merge(order_.begin(), order_.end(), in.begin(), in.end(), std::back_inserter(merged),
               before_);
    order_ = std::move(merged);
    // Tells gone slots from moved ones, which out no longer does. A gone slot's place_ is stale,
    // so its persistent indexes become invalid rather than pointing at another file.
    std::vector<bool> left(pool_.size(), false);
    for (Slot slot : gone) {
        left[slot] = true;
    }
    Renumber();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const Slot slot = kept[size_t(i)];
        after.push_back(left[slot] ? QModelIndex()
                                   : createIndex(int(place_[slot]), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

}  // namespace veskal_query
