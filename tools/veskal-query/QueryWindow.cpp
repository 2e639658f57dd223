/*
 * A window that shows the matches of one saved query and keeps them current. The constructor reads
 * the query, starts the watch, runs the query once and fills the model. Later a sign from the
 * watch starts the settle timer, the timer starts a worker thread, and the worker queues Finished
 * back to the window's thread, where the model and the widgets are changed. The flags running_ and
 * pending_ allow one run at a time and remember that another is wanted. Closing the window stores
 * its geometry and columns in the query file.
 */
#include "veskal-query/QueryWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/app/Roster.h"
#include "platform/display/DesktopConnection.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "query/PredicateWords.h"
#include "settings/InstalledFiles.h"
#include "settings/MatchingSetting.h"
#include "veskal-query/ColumnFit.h"
#include "veskal-query/FileActions.h"
#include "veskal-query/QueryFile.h"

namespace veskal_query {
namespace {

// How long after the first sign of a change the query runs again: the rest of a batch of
// commits comes meanwhile, and is shown with it.
constexpr int kSettleMs = 40;

// For showing text only: bytes that are not valid UTF-8 become replacement characters, so a path
// that went through here may no longer name its file.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Bytes and FromBytes carry Qt's saved states, which are binary. The length goes along because a
// NUL inside them must not end the copy.
QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string FromBytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Long folders lose their middle, where the start (the volume or home) and the end (the
// album) both stay readable.
class FolderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Folders named after the home ("~"), which a user knows best, else after the volume that
// holds them (by its name; the innermost first), the root's excepted.
std::vector<std::pair<std::string, std::string>> FolderNames() {
    std::vector<std::pair<std::string, std::string>> names;
    // A HOME of "/" is passed over, since every folder lies below it and "~" would tell nothing. A
    // relative one cannot be the start of a full path.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/' && home[1]) {
        std::string path = home;
        // "/home/me/" becomes "/home/me". The size test keeps a path of slashes only from
        // shrinking to nothing.
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        names.emplace_back(path, "~");
    }
    BVolumeRoster roster;
    BVolume volume;
    std::vector<std::pair<std::string, std::string>> volumes;
    while (roster.GetNextVolume(&volume) == B_OK) {
        if (volume.RootPath() != "/" && !volume.RootPath().empty()) {
            volumes.emplace_back(volume.RootPath(), volume.Name());
        }
    }
    // The longest root comes first, so a volume mounted inside another precedes it:
    // "/media/disk/inner" (17 characters) before "/media/disk" (11). The home is already in names
    // and stays ahead of them all.
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    names.insert(names.end(), volumes.begin(), volumes.end());
    return names;
}

}  // namespace

QueryWindow::QueryWindow(std::string file, QWidget* parent)
    : QMainWindow(parent),
      file_(std::move(file)),
      table_(new QTableView),
      model_(new ResultsModel(this)),
      message_(new QLabel),
      detail_(new QLabel),
      settle_(new QTimer(this)) {
    model_->SetFolderNames(FolderNames());
    table_->setModel(model_);
    // The view does not take ownership of a delegate, so the table is made its parent and deletes
    // it.
    table_->setItemDelegateForColumn(kFolder, new FolderDelegate(table_));
    table_->setSortingEnabled(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setDragEnabled(true);
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Rows of one height: the view then never measures a million of them.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, &QueryWindow::ShowHeaderMenu);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &QueryWindow::ShowContextMenu);
    // This order and the two hidden columns are only defaults: a header state kept in the query
    // file replaces them in RestoreState.
    table_->sortByColumn(kFolder, Qt::AscendingOrder);
    header->hideSection(kTrack);
    header->hideSection(kComment);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setStyleSheet("color: palette(mid);");
    detail_->setWordWrap(true);
    layout->addWidget(message_);
    layout->addWidget(detail_);
    layout->addWidget(table_);
    setCentralWidget(central);
    resize(900, 500);
    BuildActions();
    table_->setFocus();  // the keys act on the rows from the start

    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenRow(index.row()); });
    table_->installEventFilter(this);

    std::string reason;
    // Without a query the window still opens, to show the reason. Returning here means no watch,
    // no run and no readable_, and without that flag SaveState does not write to the file.
    if (ReadQueryFile(file_, &predicate_, &reason) != B_OK) {
        setWindowTitle(FromUtf8(file_));
        message_->setText(FromUtf8(file_ + ": " + reason));
        detail_->hide();
        std::fprintf(stderr, "veskal-query: %s: %s\n", file_.c_str(), reason.c_str());
        return;
    }
    readable_ = true;
    const query::PredicateWords words = query::WordsFor(predicate_);
    setWindowTitle(predicate_.empty() ? tr("(empty query)") : FromUtf8(words.text));
    detail_->setText(FromUtf8(predicate_));
    detail_->setToolTip(tr("The query as it is stored"));
    // The stored predicate gets its own line only where fromForm is set; the tooltip of the count
    // holds it in either case.
    detail_->setVisible(words.fromForm);
    message_->setToolTip(FromUtf8(predicate_));
    matching_ = settings::MatchingSetting(&setting_);

    // Watching starts before the first run, so a change during it is not missed.
    if (watch_.Init() == B_OK) {
        notifier_ = new QSocketNotifier(watch_.Descriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &QueryWindow::StoresChanged);
    } else {
        std::fprintf(stderr, "veskal-query: the window cannot follow changes of the index\n");
    }
    // Fires once for each start, so one batch of changes gives one run; StoresChanged starts it
    // anew for the next.
    settle_->setSingleShot(true);
    connect(settle_, &QTimer::timeout, this, &QueryWindow::StartRun);

    auto matches = std::make_shared<std::vector<Match>>();
    auto problems = std::make_shared<std::vector<std::string>>();
    // The first run is made right here and not on the worker, so the window appears with its rows
    // already in it.
    RunQuery(predicate_, true, matching_, matches.get(), problems.get());
    model_->Apply(std::move(*matches));
    SetCount(*problems);
    // Comes after the rows are applied, because a first open fits the columns to their contents.
    RestoreState();
}

QueryWindow::~QueryWindow() {
    // Destroying a std::thread that is still joinable ends the program, and the worker uses the
    // window to queue its result, so a run in progress is waited for. A call of Finished queued by
    // then is dropped, as Qt removes the events posted to an object that is destroyed.
    for (std::thread* thread : {&worker_, &reaper_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

void QueryWindow::BuildActions() {
    auto* toolbar = addToolBar(tr("Files"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* play = toolbar->addAction(tr("Play"), this, [this] { PlaySelection(); });
    play->setToolTip(tr("Play the selected files, or all of them (Enter)"));
    QAction* list =
        toolbar->addAction(tr("Add to Playlist"), this, [this] { AddSelectionToPlaylist(); });
    list->setToolTip(
        tr("Write the selected files, or all of them, into a playlist on the Desktop"));
    // Closed from the keyboard as other viewers are.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q),
          QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    auto* copy = new QShortcut(QKeySequence::Copy, table_);
    // Limited to the table itself: for the whole window the shortcut would also catch the copy key
    // while text is selected in the detail line.
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &QueryWindow::CopyPaths);
}

// Builds the message anew after each run, so a problem that has gone disappears, while the remark
// on the setting stays. It also replaces what OpenRow wrote there about a file that did not open.
void QueryWindow::SetCount(const std::vector<std::string>& problems) {
    const int rows = model_->rowCount();
    std::string text = rows == 1 ? "1 file" : std::to_string(rows) + " files";
    for (const std::string& problem : problems) {
        text += "\n" + problem;
    }
    if (!setting_.empty()) {
        text += "\n" + setting_;
    }
    message_->setText(FromUtf8(text));
}

void QueryWindow::StoresChanged() {
    // TakeChanges stands first so that it is called at each activation, also while the timer runs;
    // a descriptor left readable would activate the notifier over and over. A running timer is not
    // started again, so steady changes cannot put the run off: signs at 0, 10 and 30 ms give one
    // run at about 40 ms.
    if (watch_.TakeChanges() && !settle_->isActive()) {
        settle_->start(kSettleMs);
    }
}

void QueryWindow::StartRun() {
    // A request during a run is only noted. However many come, Finished starts one more run for
    // all of them, which sees every change made before it began.
    if (running_) {
        pending_ = true;
        return;
    }
    // Assigning to a std::thread that is still joinable would end the program. Finished has
    // normally joined it by now.
    if (worker_.joinable()) {
        worker_.join();
    }
    running_ = true;
    // The predicate and the matching are copied into the thread, so the search itself reads no
    // member that the window's thread might use.
    worker_ = std::thread([this, predicate = predicate_, matching = matching_] {
        auto matches = std::make_shared<std::vector<Match>>();
        auto problems = std::make_shared<std::vector<std::string>>();
        RunQuery(predicate, true, matching, matches.get(), problems.get());
        // Queued, so that Finished runs on the window's thread, where widgets may be touched. The
        // shared pointers keep the results alive until then.
        QMetaObject::invokeMethod(
            this, [this, matches, problems] { Finished(matches, problems); }, Qt::QueuedConnection);
    });
}

void QueryWindow::Finished(std::shared_ptr<std::vector<Match>> matches,
                           std::shared_ptr<std::vector<std::string>> problems) {
    // Queueing this call was the worker's last step, so the wait is short. The flag is cleared
    // only after the join, and StartRun may then use worker_ again.
    worker_.join();
    running_ = false;
    // The row at the top stays there, unless the view was at its start: then new rows
    // before it come into sight.
    QScrollBar* scroll = table_->verticalScrollBar();
    // Both the position and the top row must be noted before the rows change. A persistent index
    // moves along with its row when others are inserted before it and turns invalid when the row
    // is removed; the view is then not scrolled.
    const bool atStart = scroll->value() == 0;
    const QPersistentModelIndex top = table_->indexAt(QPoint(0, 0));
    model_->ApplyFrom(matches.get());
    // What the rows did not take is freed on a thread of its own.
    if (reaper_.joinable()) {
        // The clean-up after the previous run must have ended before its thread object is used
        // again.
        reaper_.join();
    }
    reaper_ = std::thread([leftovers = std::move(matches)]() mutable { leftovers.reset(); });
    if (!atStart && top.isValid()) {
        table_->scrollTo(top, QAbstractItemView::PositionAtTop);
    }
    SetCount(*problems);
    emit Refreshed();
    // Comes last, when running_ is already false, so that StartRun really starts a run and does
    // not just set pending_ again.
    if (pending_) {
        pending_ = false;
        StartRun();
    }
}

// Sees the table's key presses before the table does; returning true keeps them from it, and the
// rest go on as usual.
bool QueryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter acts on what the keys reached: the selection, else the current row.
            const QModelIndex current = table_->currentIndex();
            // With nothing selected, Enter plays the current row alone. With no current row
            // either, PlaySelection takes all rows.
            if (!table_->selectionModel()->hasSelection() && current.isValid()) {
                std::string said;
                PlayFiles({model_->At(current.row()).ref}, &said);
                statusBar()->showMessage(FromUtf8(said), 10000);
            } else {
                PlaySelection();
            }
            return true;
        }
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            return true;  // the window never removes a file
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString QueryWindow::Message() const {
    return message_->text();
}

QString QueryWindow::Detail() const {
    return detail_->text();
}

std::string QueryWindow::PathAt(int row) const {
    return row >= 0 && row < model_->rowCount() ? model_->PathAt(row) : std::string();
}

status_t QueryWindow::OpenRow(int row) {
    // The row may come from outside the window, so it is checked before the model is asked. A bad
    // one gives a status but no message.
    if (row < 0 || row >= model_->rowCount()) {
        return B_BAD_INDEX;
    }
    const entry_ref ref = model_->At(row).ref;
    const status_t status = be_roster->Launch(&ref);
    if (status != B_OK) {
        message_->setText(FromUtf8("Cannot open " + ref.Path() + ": " + StatusText(status)));
    }
    return status;
}

// No selection stands for all rows, which is why the context menu then says "Play All". The order
// is that of the table as it is sorted now.
std::vector<entry_ref> QueryWindow::SelectedRefs() const {
    std::vector<entry_ref> refs;
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        for (int row = 0; row < model_->rowCount(); ++row) {
            refs.push_back(model_->At(row).ref);
        }
        return refs;
    }
    // Qt promises no order for the selected rows, and they may come in the order they were
    // clicked. Sorting by row makes rows clicked as 7, 2, 5 play as 2, 5, 7.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        refs.push_back(model_->At(index.row()).ref);
    }
    return refs;
}

status_t QueryWindow::PlaySelection() {
    std::string said;
    const status_t status = PlayFiles(SelectedRefs(), &said);
    statusBar()->showMessage(FromUtf8(said), 10000);
    return status;
}

status_t QueryWindow::AddSelectionToPlaylist() {
    std::string said;
    const status_t status = AddToPlaylist(SelectedRefs(), &said);
    statusBar()->showMessage(FromUtf8(said), 10000);
    return status;
}

void QueryWindow::OpenContainingFolder() {
    // The current row goes before the selection; of several selected rows without a current one,
    // one is taken. With neither there is nothing to open.
    QModelIndex current = table_->currentIndex();
    if (!current.isValid()) {
        const QModelIndexList rows = table_->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            return;
        }
        current = rows.first();
    }
    // The guarded pointer turns null when the window is destroyed, so an answer that comes after
    // that is dropped instead of reaching a dead window.
    ShowInFolder(model_->PathAt(current.row()), [window = QPointer(this)](const std::string& said) {
        if (window && !said.empty()) {
            window->statusBar()->showMessage(FromUtf8(said), 10000);
        }
    });
}

void QueryWindow::CopyPaths() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    // The same data that dragging these rows carries, except that the text loses its last
    // character.
    auto* data = model_->mimeData(rows);
    data->setText(QString::fromUtf8(data->data("text/plain")).chopped(1));
    // The clipboard takes ownership of the data, so it must not be deleted here.
    QApplication::clipboard()->setMimeData(data);
}

void QueryWindow::ShowContextMenu(const QPoint& at) {
    QMenu menu(this);
    const bool any = table_->selectionModel()->hasSelection();
    menu.addAction(any ? tr("Play Selected") : tr("Play All"), this, [this] { PlaySelection(); });
    menu.addAction(tr("Add to Playlist"), this, [this] { AddSelectionToPlaylist(); });
    menu.addSeparator();
    menu.addAction(tr("Open Containing Folder"), this, &QueryWindow::OpenContainingFolder)
        ->setEnabled(any || table_->currentIndex().isValid());
    menu.addAction(tr("Copy Paths"), this, &QueryWindow::CopyPaths)->setEnabled(any);
    // The Menu key asks for it where the view has no pointer: at the current row then.
    QPoint place = at;
    if (const QModelIndex current = table_->currentIndex();
        current.isValid() && !table_->viewport()->rect().contains(at)) {
        place = table_->visualRect(current).bottomLeft();
    }
    // The place is in the coordinates of the viewport, without the header, so the viewport has to
    // map it. The call returns only when the menu has closed, which lets the menu live on the
    // stack.
    menu.exec(table_->viewport()->mapToGlobal(place));
}

void QueryWindow::ShowHeaderMenu(const QPoint& at) {
    QHeaderView* header = table_->horizontalHeader();
    QMenu menu(this);
    for (int column = 0; column < ResultsModel::kColumns; ++column) {
        QAction* action =
            menu.addAction(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        // Set before the signal is connected, or this first state would already count as a toggle
        // and run the handler.
        action->setChecked(!header->isSectionHidden(column));
        // The name stays: a row without it says nothing.
        action->setEnabled(column != kName);
        connect(action, &QAction::toggled, this, [header, column](bool shown) {
            header->setSectionHidden(column, !shown);
            // A column can come back with next to no width and would look as if it were still
            // hidden. Below 40 pixels it therefore gets 100; a wider one keeps its width.
            if (shown && header->sectionSize(column) < 40) {
                header->resizeSection(column, 100);
            }
        });
    }
    menu.exec(header->mapToGlobal(at));
}

// Measures what each visible column wants and lets FitWidths share out the room. The entries of
// wanted and columns belong together by position, so the widths must come back in the same order,
// one for each.
void QueryWindow::FitColumns() {
    QHeaderView* header = table_->horizontalHeader();
    std::vector<int> wanted;
    std::vector<int> columns;
    for (int column = 0; column < ResultsModel::kColumns; ++column) {
        if (!header->isSectionHidden(column)) {
            columns.push_back(column);
            // Resizes only to measure: the width read back is the wish, and the loop at the end
            // sets the final one.
            table_->resizeColumnToContents(column);
            wanted.push_back(header->sectionSize(column));
        }
    }
    // A viewport of 100 pixels or less is taken as one not laid out yet. The window's own width
    // less 24 stands in for it, so 900 gives 876.
    const int available =
        table_->viewport()->width() > 100 ? table_->viewport()->width() : width() - 24;
    const std::vector<int> widths = FitWidths(wanted, available);
    for (size_t i = 0; i < columns.size(); ++i) {
        header->resizeSection(columns[i], widths[i]);
    }
}

void QueryWindow::RestoreState() {
    ViewState state;
    const bool stored = ReadViewState(file_, &state) == B_OK;
    if (stored && !state.geometry.empty()) {
        restoreGeometry(Bytes(state.geometry));
    }
    // The geometry and the header are restored independently: when Qt refuses the header state,
    // the geometry stays and the columns are fitted as on a first open.
    if (stored && !state.header.empty() &&
        table_->horizontalHeader()->restoreState(Bytes(state.header))) {
        return;
    }
    // First open: the columns share the window, as wide as their contents where they fit.
    ensurePolished();
    // Lays the widgets out now, before the window is shown, so that FitColumns finds the real
    // width of the viewport.
    layout()->activate();
    FitColumns();
}

void QueryWindow::SaveState() {
    if (!readable_) {
        return;  // not a query file: leave it alone
    }
    ViewState state;
    state.geometry = FromBytes(saveGeometry());
    state.header = FromBytes(table_->horizontalHeader()->saveState());
    // A failure, such as a file that may not be written, is only reported; the window closes all
    // the same.
    const status_t status = WriteViewState(file_, state);
    if (status != B_OK) {
        std::fprintf(stderr, "veskal-query: %s: cannot keep the window's state: %s\n",
                     file_.c_str(), StatusText(status).c_str());
    }
}

// The one place where the state is saved, so changes of columns or size reach the file only when
// the window is closed.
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
    QApplication application(argc, argv);
    // veskal-query.desktop names the window class; the icon is the program's.
    QApplication::setApplicationName("veskal-query");
    QGuiApplication::setDesktopFileName("veskal-query");
    QIcon icon;
    for (const std::string& path : settings::IconFiles()) {
        icon.addFile(QString::fromStdString(path));
    }
    // The desktop theme's icon is preferred, and the one put together from the program's files
    // serves where the theme has none.
    QApplication::setWindowIcon(QIcon::fromTheme("mp3veskal", icon));
    // Widgets need a living QApplication. The window is declared after it and is therefore
    // destroyed first, which also waits for its threads.
    QueryWindow window(file);
    window.show();
    return QApplication::exec();
}

}  // namespace veskal_query
