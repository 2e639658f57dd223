/*
 * Shows a saved query's matches in a sortable table and opens the chosen one. The constructor does
 * the work in order: it builds the widgets, reads the predicate, runs the query, fills the table,
 * then restores the saved layout. Each row's Name item carries an index into refs_, and PathAt and
 * OpenRow go through it, so sorting cannot lead them to the wrong file. Closing the window writes
 * its layout back to the query file, unless that file could not be read as a query. RunWindow
 * checks for a desktop before it creates any Qt application.
 */
#include "veskal-query/QueryWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/app/Roster.h"
#include "platform/display/DesktopConnection.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "settings/InstalledFiles.h"
#include "settings/MatchingSetting.h"
#include "veskal-query/QueryFile.h"

namespace veskal_query {
namespace {

// Bytes that are not valid UTF-8 turn into replacement characters, so the shown text may differ
// from the real name. Files are therefore opened through refs_, not through a cell's text.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The length is passed along, so NUL bytes inside the saved binary state survive; FromBytes does
// the same the other way.
QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string FromBytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QStandardItem* Item(const std::string& text) {
    auto* item = new QStandardItem(FromUtf8(text));
    item->setEditable(false);
    return item;
}

}  // namespace

QueryWindow::QueryWindow(std::string file, QWidget* parent)
    : QMainWindow(parent),
      file_(std::move(file)),
      table_(new QTableView),
      model_(new QStandardItemModel(0, kColumns, this)),
      message_(new QLabel) {
    // The order of these labels must match the order in which Fill builds a row, and kName must
    // stay the column that holds the Name item.
    model_->setHorizontalHeaderLabels({tr("Name"), tr("Folder"), tr("Artist"), tr("Title"),
                                       tr("Album"), tr("Year"), tr("Genre")});
    table_->setModel(model_);
    table_->setSortingEnabled(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionsMovable(true);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The order used when no saved header replaces it in RestoreState.
    table_->sortByColumn(kName, Qt::AscendingOrder);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    // The layout makes both widgets children of central, which the window then owns; they were
    // created without a parent.
    layout->addWidget(message_);
    layout->addWidget(table_);
    setCentralWidget(central);
    resize(900, 500);

    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenRow(index.row()); });
    // Lets eventFilter see the table's key presses before the table handles them.
    table_->installEventFilter(this);
    // Closed from the keyboard as other viewers are.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q),
          QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }

    std::string reason;
    // On failure the window still opens, with the reason as its message and an empty table.
    // readable_ is set only beyond this point, which keeps SaveState from writing to such a file.
    if (ReadQueryFile(file_, &predicate_, &reason) != B_OK) {
        setWindowTitle(FromUtf8(file_));
        message_->setText(FromUtf8(file_ + ": " + reason));
        std::fprintf(stderr, "veskal-query: %s: %s\n", file_.c_str(), reason.c_str());
        return;
    }
    readable_ = true;
    setWindowTitle(predicate_.empty() ? tr("(empty query)") : FromUtf8(predicate_));
    std::vector<Match> matches;
    std::vector<std::string> problems;
    std::string setting;
    const predicate::Matching matching = settings::MatchingSetting(&setting);
    // Runs to its end inside the constructor, so the window is shown only after all volumes have
    // answered. The status can be ignored because a refused predicate also adds its reason to
    // problems.
    RunQuery(predicate_, true, matching, &matches, &problems);
    if (!setting.empty()) {
        problems.push_back(setting);
    }
    Fill(matches);
    std::string text = matches.size() == 1 ? "1 file" : std::to_string(matches.size()) + " files";
    for (const std::string& problem : problems) {
        text += "\n" + problem;
    }
    message_->setText(FromUtf8(text));
    // Must come after Fill, which fits the columns to their contents and would overwrite the
    // restored widths.
    RestoreState();
}

void QueryWindow::Fill(const std::vector<Match>& matches) {
    // Sorting is off while rows are added; switching it on again below sorts the finished table
    // once by the header's current column.
    table_->setSortingEnabled(false);
    refs_.clear();
    for (const Match& match : matches) {
        const int original = int(refs_.size());
        refs_.push_back(match.ref);
        QList<QStandardItem*> row;
        row << Item(match.ref.name) << Item(match.ref.directory_path) << Item(match.artist)
            << Item(match.title) << Item(match.album);
        auto* year = new QStandardItem;
        year->setEditable(false);
        if (match.year) {
            // Stored as a number so that years sort by value: 987 comes before 2001, while as text
            // "2001" would come first. A match without a year keeps an empty cell.
            year->setData(*match.year, Qt::DisplayRole);
        }
        row << year << Item(match.genre);
        // The match's position in refs_ moves with its item when the table is sorted. After a
        // sort, row 0 may hold 2 and so stand for refs_[2].
        row[0]->setData(original, Qt::UserRole);
        model_->appendRow(row);
    }
    table_->setSortingEnabled(true);
    table_->resizeColumnsToContents();
}

bool QueryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and the keypad's Enter have separate key codes. Without a current row the key
        // goes on to the usual handling.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && table_->currentIndex().isValid()) {
            OpenRow(table_->currentIndex().row());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString QueryWindow::Message() const {
    return message_->text();
}

std::string QueryWindow::PathAt(int row) const {
    const QVariant original = model_->index(row, kName).data(Qt::UserRole);
    // A row outside the model yields an invalid value, which ends here as an empty path.
    if (!original.isValid() || original.toInt() < 0 || size_t(original.toInt()) >= refs_.size()) {
        return {};
    }
    return refs_[size_t(original.toInt())].Path();
}

status_t QueryWindow::OpenRow(int row) {
    const QVariant original = model_->index(row, kName).data(Qt::UserRole);
    // A negative index needs no test of its own: converted to size_t it becomes huge and fails the
    // comparison.
    if (!original.isValid() || size_t(original.toInt()) >= refs_.size()) {
        return B_BAD_INDEX;
    }
    const entry_ref& ref = refs_[size_t(original.toInt())];
    const status_t status = be_roster->Launch(&ref);
    if (status != B_OK) {
        // Replaces the whole message, including the file count and any problems listed there.
        message_->setText(FromUtf8("Cannot open " + ref.Path() + ": " + StatusText(status)));
    }
    return status;
}

void QueryWindow::RestoreState() {
    ViewState state;
    // No saved state, or one that does not read, leaves the default size, column order and
    // sorting.
    if (ReadViewState(file_, &state) != B_OK) {
        return;
    }
    if (!state.geometry.empty()) {
        restoreGeometry(Bytes(state.geometry));
    }
    if (!state.header.empty()) {
        table_->horizontalHeader()->restoreState(Bytes(state.header));
    }
}

void QueryWindow::SaveState() {
    if (!readable_) {
        return;  // not a query file: leave it alone
    }
    ViewState state;
    state.geometry = FromBytes(saveGeometry());
    state.header = FromBytes(table_->horizontalHeader()->saveState());
    const status_t status = WriteViewState(file_, state);
    // A failed write is only reported; closeEvent goes on and the window closes.
    if (status != B_OK) {
        std::fprintf(stderr, "veskal-query: %s: cannot keep the window's state: %s\n",
                     file_.c_str(), StatusText(status).c_str());
    }
}

void QueryWindow::closeEvent(QCloseEvent* event) {
    SaveState();
    QMainWindow::closeEvent(event);
}

int RunWindow(const std::string& file, int argc, char** argv) {
    // Without a desktop Qt would abort the process: say why, and what works without one.
    std::string reason;
    if (!display::DesktopNamed(&reason)) {
        std::fprintf(stderr,
                     "veskal-query: %s; veskal-query --print %s prints the matching paths\n",
                     reason.c_str(), file.c_str());
        return 1;
    }
    display::ReportQtErrorsAsTheProgram();
    // Created before the icon and the window, and destroyed after them. It keeps a reference to
    // argc, which as a parameter lives until this function returns.
    QApplication application(argc, argv);
    // veskal-query.desktop names the window class; the icon is the program's.
    QApplication::setApplicationName("veskal-query");
    QGuiApplication::setDesktopFileName("veskal-query");
    QIcon icon;
    for (const std::string& path : settings::IconFiles()) {
        icon.addFile(QString::fromStdString(path));
    }
    // The desktop theme's icon is preferred; the one built from the installed files is the
    // fallback.
    QApplication::setWindowIcon(QIcon::fromTheme("mp3veskal", icon));
    QueryWindow window(file);
    window.show();
    return QApplication::exec();
}

}  // namespace veskal_query
