// The results window of a saved query: one row a matching file (name, folder, artist,
// title, album, year, genre), sortable by any column; Enter or a double-click opens the
// file with its default application; Ctrl+W, Ctrl+Q and Escape close it. The title shows
// the predicate. The window's geometry
// and its columns are kept in the query file when it closes, and restored when it opens.
#pragma once

#include <QMainWindow>
#include <string>
#include <vector>

#include "veskal-query/QueryRunner.h"

class QLabel;
class QStandardItemModel;
class QTableView;

namespace veskal_query {

class QueryWindow : public QMainWindow {
    Q_OBJECT

public:
    enum Column { kName, kFolder, kArtist, kTitle, kAlbum, kYear, kGenre, kColumns };

    // Reads the query file's predicate, runs it and shows the matches. A file that cannot
    // be read or a malformed query shows its reason in the window.
    explicit QueryWindow(std::string file, QWidget* parent = nullptr);

    QTableView* Table() const { return table_; }
    QStandardItemModel* Model() const { return model_; }
    // The text the window shows above the table: the reason of a failure, or the count.
    QString Message() const;
    // The path of the file shown in a row (in the table's current order).
    std::string PathAt(int row) const;
    // Opens the file of the row with its default application; the launch's status.
    status_t OpenRow(int row);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter or Return on the table opens the current row's file.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill(const std::vector<Match>& matches);
    void RestoreState();
    void SaveState();

    std::string file_;
    std::string predicate_;
    bool readable_ = false;
    std::vector<entry_ref> refs_;  // by the model's original row, kept in Qt::UserRole
    QTableView* table_;
    QStandardItemModel* model_;
    QLabel* message_;
};

// The whole window program: returns the exit status.
int RunWindow(const std::string& file, int argc, char** argv);

}  // namespace veskal_query
