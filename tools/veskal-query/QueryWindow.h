// The results window of a saved query: one row a matching file (name, folder, artist,
// title, album, year, genre; track and comment from the header's menu), sortable by any
// column, and kept live: whenever an index store or the mounts change, the query runs again
// on another thread and the rows follow, the user's selection, sort and scroll staying on
// their rows.
//
// The title is the search in words (PredicateWords.h), the predicate itself below it. Play
// (Enter, the toolbar, the context menu) hands the selected files to the player chosen in
// the search window, as its Play does (with nothing selected Enter plays the current row,
// the others every row); Add to Playlist writes them into that player's playlist on the
// Desktop, as its Playlist does. Rows drag out as file URIs.
// Ctrl+C copies their paths; the context menu (also the Menu key) opens the containing
// folder in the file manager. Ctrl+W, Ctrl+Q and Escape close the window; nothing in it
// changes or removes a file. The window's geometry and its columns are kept in the query
// file when it closes, and restored when it opens.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/query/StoreWatch.h"
#include "veskal-query/QueryRunner.h"
#include "veskal-query/ResultsModel.h"

class QLabel;
class QSocketNotifier;
class QTableView;
class QTimer;

namespace veskal_query {

class QueryWindow : public QMainWindow {
    Q_OBJECT

public:
    using Column = ResultsModel::Column;
    static constexpr Column kName = ResultsModel::kName;
    static constexpr Column kFolder = ResultsModel::kFolder;
    static constexpr Column kArtist = ResultsModel::kArtist;
    static constexpr Column kTitle = ResultsModel::kTitle;
    static constexpr Column kAlbum = ResultsModel::kAlbum;
    static constexpr Column kYear = ResultsModel::kYear;
    static constexpr Column kGenre = ResultsModel::kGenre;
    static constexpr Column kTrack = ResultsModel::kTrack;
    static constexpr Column kComment = ResultsModel::kComment;

    // Reads the query file's predicate, runs it and shows the matches. A file that cannot
    // be read or a malformed query shows its reason in the window.
    explicit QueryWindow(std::string file, QWidget* parent = nullptr);
    ~QueryWindow() override;

    QTableView* Table() const { return table_; }
    ResultsModel* Model() const { return model_; }
    // The text the window shows above the table: the reason of a failure, or the count.
    QString Message() const;
    // The predicate, as the line below the title shows it.
    QString Detail() const;
    // The path of the file shown in a row (in the table's current order).
    std::string PathAt(int row) const;
    // Opens the file of the row with its default application; the launch's status.
    status_t OpenRow(int row);
    // Hands the selected files (all when none is selected) to the chosen player, or writes
    // them into its playlist; the launch's or the write's status.
    status_t PlaySelection();
    status_t AddSelectionToPlaylist();
    // Shows the current row's file in the file manager.
    void OpenContainingFolder();
    // The selected files' paths, one a line, to the clipboard.
    void CopyPaths();

signals:
    // The rows were brought up to a new answer of the query (also when nothing changed).
    void Refreshed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    void ShowContextMenu(const QPoint& at);
    void ShowHeaderMenu(const QPoint& at);
    void FitColumns();
    void SetCount(const std::vector<std::string>& problems);
    void StoresChanged();
    void StartRun();
    void Finished(std::shared_ptr<std::vector<Match>> matches,
                  std::shared_ptr<std::vector<std::string>> problems);
    std::vector<entry_ref> SelectedRefs() const;
    void RestoreState();
    void SaveState();

    std::string file_;
    std::string predicate_;
    predicate::Matching matching_ = predicate::Matching::Accents;
    std::string setting_;  // a problem of the matching setting
    bool readable_ = false;
    QTableView* table_;
    ResultsModel* model_;
    QLabel* message_;
    QLabel* detail_;
    StoreWatch watch_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* settle_;
    std::thread worker_;
    std::thread reaper_;
    bool running_ = false;
    bool pending_ = false;
};

// The whole window program: returns the exit status.
int RunWindow(const std::string& file, int argc, char** argv);

}  // namespace veskal_query
