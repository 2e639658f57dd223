/*
 * Turns a described window into Qt widgets, keeps them in step with later changes, and sends what
 * the user does back as messages. The constructor builds one node a view, found by id in nodes_
 * and by widget in ids_; Apply then updates one node or rebuilds the tree. Sizes need an order:
 * Update sets the contents, ApplyDividers the shared label widths, Resolve the bounds, and the
 * layout runs after them. Input comes from Qt's signals and the key filter and leaves through
 * Post; clicks, edits and choices carry the generation of the node's stored state.
 */
#include "platform/display/NativeWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include <xcb/xcb.h>

#include "platform/display/MinimaxLayout.h"
#include "platform/support/SupportDefs.h"

namespace display {

namespace {

constexpr int kSpacing = 4;
constexpr int kWindowMargin = 6;
constexpr int kUnbounded = QWIDGETSIZE_MAX;

// The answer is kept from the first call, so that call has to come after the application object
// exists.
bool OnX() {
    static const bool x = QGuiApplication::platformName() == "xcb";
    return x;
}

// Rounds up, so that a fraction does not cut a widget short: 10.2 becomes 11. Negative sizes and
// NaN give 0; an infinite or huge one gives kUnbounded, Qt's own largest widget size.
int Pixels(float value) {
    if (!std::isfinite(value)) {
        return value > 0 ? kUnbounded : 0;
    }
    return int(std::clamp(std::ceil(value), 0.0f, float(kUnbounded)));
}

// A screen coordinate that Qt and X11 can hold.
int Coordinate(float value) {
    // NaN and the infinities are caught first, as lround has no defined result for them. Finite
    // values are held to 16 signed bits, so 40000 becomes 32767.
    if (!std::isfinite(value)) {
        return 0;
    }
    return int(std::clamp(std::lround(value), -32768L, 32767L));
}

// A window stored at a place no screen shows any more (a monitor unplugged since) opens on
// the primary screen instead, where the user can see it.
QRect OnSomeScreen(const QRect& frame) {
    // Enough of the window to take hold of it.
    const QRect grip(frame.topLeft(), QSize(std::min(frame.width(), 64), 24));
    // With a screen that begins at x = 0, a wide window at x = -30 still shows 34 columns of its
    // grip and stays; at x = -64 it shows none.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(grip)) {
            return frame;
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return frame;
    }
    return QRect(primary->availableGeometry().topLeft() + QPoint(100, 100), frame.size());
}

// The length is passed along, so a NUL byte inside the text does not end it.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Qt::Alignment AlignmentOf(alignment align) {
    switch (align) {
        case B_ALIGN_RIGHT:
            return Qt::AlignRight | Qt::AlignVCenter;
        case B_ALIGN_CENTER:
            return Qt::AlignCenter;
        case B_ALIGN_LEFT:
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The first marked item counts. With none marked the result is -1, which makes a combo box show no
// choice.
int MarkedIndex(const std::vector<MenuItemState>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].marked) {
            return int(i);
        }
    }
    return -1;
}

}  // namespace

// Builds the window hidden. showEvent finishes what needs the final layout, such as the tab order
// and the first focus.
NativeWindow::NativeWindow(const WindowState& state, BMessenger window, bool placesWindows)
    : QWidget(nullptr),
      window_(std::move(window)),
      placesWindows_(placesWindows),
      sizeFromLayout_(state.sizeFromLayout),
      focus_(state.focus),
      defaultButton_(state.defaultButton) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(Text(state.title));
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
    if ((state.flags & B_NOT_CLOSABLE) == 0) {
        flags |= Qt::WindowCloseButtonHint;
    }
    if ((state.flags & B_NOT_ZOOMABLE) == 0) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    setWindowFlags(flags);

    auto* layout = new MinimaxLayout(B_VERTICAL, minimax(), 0);
    layout->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin, kWindowMargin);
    // Both constraints make the layout set the window's own limits from its contents. A window
    // that is not resizable is held at the layout's size hint, here its minimum size, and so
    // follows its contents when they change.
    layout->setSizeConstraint((state.flags & B_NOT_RESIZABLE) != 0 ? QLayout::SetFixedSize
                                                                   : QLayout::SetMinAndMaxSize);
    setLayout(layout);
    content_ = Build(state.root, this);
    layout->addChild(content_, 1.0f);
    // The label columns come before the bounds, since Resolve counts a label's minimum width into
    // the least width of its control.
    ApplyDividers();
    for (auto& [id, node] : nodes_) {
        Resolve(node);
    }
    // Activating the layout puts its limits on the window; without this the minimumSize() read
    // below would not yet cover the contents.
    layout->activate();

    // A frame's right and bottom edges are the last pixels inside it, hence the 1: left 100 and
    // right 399 make 300 pixels. ReportFrame sends edges of the same sort, so a reported frame
    // gives the same size again. A stored size too small for the contents is raised to their
    // minimum.
    QSize size = sizeFromLayout_
                     ? minimumSize()
                     : QSize(Pixels(state.frame.Width() + 1), Pixels(state.frame.Height() + 1))
                           .expandedTo(minimumSize());
    QRect frame(Coordinate(state.frame.left), Coordinate(state.frame.top), size.width(),
                size.height());
    if (placesWindows_) {
        frame = OnSomeScreen(frame);
    }
    setGeometry(frame);

    // Both shortcuts send the same request as the close box and leave the window itself open.
    for (const char* keys : {"Ctrl+Q", "Ctrl+W"}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        QObject::connect(shortcut, &QShortcut::activated, this,
                         [this] { Post(BMessage(B_QUIT_REQUESTED)); });
    }
    // The filter sits on the application because keys go to the child widget with the focus, not
    // to the window. eventFilter then picks out the events of this window.
    qApp->installEventFilter(this);
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The new widget is null when the focus leaves the program, and has another window when it
        // moves there; neither case is reported.
        if (now != nullptr && now->window() == this) {
            BMessage focused(B_VIEW_FOCUSED);
            focused.AddInt32("view", ViewOf(now));
            Post(std::move(focused));
        }
    });
    if (defaultButton_ != 0) {
        if (auto* button = qobject_cast<QPushButton*>(WidgetOf(defaultButton_))) {
            button->setDefault(true);
        }
    }
}

NativeWindow::~NativeWindow() = default;

// Gives the inner control, not the row around it, since focus, clicks and the default mark belong
// to the control. Null for an id that has no node, which callers have to expect.
QWidget* NativeWindow::WidgetOf(int32 id) const {
    auto found = nodes_.find(id);
    return found != nodes_.end() ? found->second.box : nullptr;
}

// Climbs to the nearest parent that stands for a view, so that an inner part of a control counts
// as the control. Gives 0 when it reaches the window without a match.
int32 NativeWindow::ViewOf(const QWidget* widget) const {
    for (const QWidget* at = widget; at != nullptr && at != this; at = at->parentWidget()) {
        auto found = ids_.find(at);
        if (found != ids_.end()) {
            return found->second;
        }
    }
    return 0;
}

// Makes the widget of a view, building a group's children on the way, then records it in both maps
// and fills it through Update. outer is what the parent layout places and box is what takes the
// input; they differ only where a label stands beside the control.
QWidget* NativeWindow::Build(const ViewState& state, QWidget* parent) {
    Node node{state, nullptr, nullptr, nullptr};
    // Children get nodes of their own, so a node keeps no second copy of the subtree below it.
    node.state.children.clear();
    const int32 id = state.id;
    switch (state.kind) {
        case ViewKind::Group: {
            auto* group = new QWidget(parent);
            // A group's bounds go straight into its layout, which is why Resolve passes groups by.
            // Other views get theirs set on the widget.
            auto* layout = new MinimaxLayout(state.axis, state.constraint, kSpacing);
            group->setLayout(layout);
            for (const ViewState& child : state.children) {
                layout->addChild(Build(child, group), child.constraint.weight);
            }
            node.outer = node.box = group;
            break;
        }
        case ViewKind::Space:
            node.outer = node.box = new QWidget(parent);
            break;
        case ViewKind::Button: {
            auto* button = new QPushButton(parent);
            button->setAutoDefault(false);
            // The handler looks the node up by id each time, since it needs the generation of the
            // latest state and Update replaces that state. A call of click() fires this signal
            // too, which is how Enter reaches the same path.
            QObject::connect(button, &QPushButton::clicked, this, [this, id] {
                auto found = nodes_.find(id);
                if (found != nodes_.end()) {
                    PostInput(B_VIEW_INVOKED, found->second, "value", 0);
                }
            });
            node.outer = node.box = button;
            break;
        }
        case ViewKind::CheckBox: {
            auto* box = new QCheckBox(parent);
            // Unlike toggled, clicked does not fire on setChecked, so a state written by Update is
            // not sent back. The value sent is the one after the click.
            QObject::connect(box, &QCheckBox::clicked, this, [this, id](bool checked) {
                auto found = nodes_.find(id);
                if (found != nodes_.end()) {
                    PostInput(B_VIEW_INVOKED, found->second, "value", checked ? 1 : 0);
                }
            });
            node.outer = node.box = box;
            break;
        }
        case ViewKind::StringView: {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            node.outer = node.box = label;
            break;
        }
        case ViewKind::TextControl:
        case ViewKind::MenuField: {
            auto* outer = new QWidget(parent);
            auto* row = new QHBoxLayout(outer);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            // The limits of the outer widget come from Resolve, so the row puts none of its own on
            // it.
            row->setSizeConstraint(QLayout::SetNoConstraint);
            node.label = new QLabel(outer);
            node.label->setTextFormat(Qt::PlainText);
            row->addWidget(node.label);
            if (state.kind == ViewKind::TextControl) {
                auto* edit = new QLineEdit(outer);
                // Texts as long as the user's, not the widget's default limit of 32767.
                edit->setMaxLength(std::numeric_limits<int>::max());
                // textEdited fires for the user's changes and not for setText. The stored text
                // follows the typing, while the generation stays that of the last state applied.
                QObject::connect(
                    edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
                        auto found = nodes_.find(id);
                        if (found == nodes_.end()) {
                            return;
                        }
                        BMessage edited(B_VIEW_TEXT_EDITED);
                        edited.AddInt32("view", id);
                        edited.AddInt32("generation", int32(found->second.state.generation));
                        edited.AddString("text", text.toStdString());
                        found->second.state.text = text.toStdString();
                        Post(std::move(edited));
                    });
                node.box = edit;
            } else {
                auto* combo = new QComboBox(outer);
                combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                // activated fires when the user picks an item, even the one already shown, and not
                // on setCurrentIndex.
                QObject::connect(combo, &QComboBox::activated, this, [this, id](int index) {
                    auto found = nodes_.find(id);
                    if (found != nodes_.end()) {
                        PostInput(B_VIEW_ITEM_CHOSEN, found->second, "index", index);
                    }
                });
                node.box = combo;
            }
            node.label->setBuddy(node.box);
            row->addWidget(node.box, 1);
            node.outer = outer;
            break;
        }
    }
    node.outer->setObjectName(Text(state.label));
    // For a labelled control both widgets lead to the same id; for the other kinds this writes one
    // entry twice.
    ids_[node.outer] = id;
    ids_[node.box] = id;
    auto [at, inserted] = nodes_.emplace(id, node);
    if (!inserted) {
        at->second = node;
    }
    Update(at->second, state);
    return node.outer;
}

// Writes a state into the widgets and then stores it in the node. It sets neither bounds nor label
// columns: ApplyDividers and Resolve have to follow. Until the last lines node.state is still what
// was there before, which the menu comparison relies on.
void NativeWindow::Update(Node& node, const ViewState& state) {
    QWidget* box = node.box;
    const QSignalBlocker blocker(box);
    // Read before setEnabled, because Qt moves the focus off a widget as it disables it.
    const bool losesFocus = !state.enabled && box->isEnabled() && focusWidget() == box;
    box->setEnabled(state.enabled);
    if (losesFocus) {
        // Notes where the focus went, so that it can come back. If A is disabled and Qt moves the
        // focus to B, enabling A returns it only while it is still on B; if the user has gone on
        // to C meanwhile, it stays there.
        parkedFocus_ = box;
        focusMovedTo_ = focusWidget();
    } else if (state.enabled && parkedFocus_ == box) {
        if (focusWidget() == focusMovedTo_) {
            box->setFocus(Qt::OtherFocusReason);
        }
        parkedFocus_ = nullptr;
    }
    if (!state.accessibleName.empty()) {
        box->setAccessibleName(Text(state.accessibleName));
    }
    switch (state.kind) {
        case ViewKind::Group:
        case ViewKind::Space:
            break;
        case ViewKind::Button:
            static_cast<QPushButton*>(box)->setText(Text(state.label));
            break;
        case ViewKind::CheckBox: {
            auto* check = static_cast<QCheckBox*>(box);
            check->setText(Text(state.label));
            check->setChecked(state.value != 0);
            break;
        }
        case ViewKind::StringView: {
            auto* label = static_cast<QLabel*>(box);
            label->setText(Text(state.label));
            if (!state.accessibleName.empty()) {
                // A named label (the status line) is read out by its name; what it says
                // reaches a screen reader as its description.
                label->setAccessibleDescription(Text(state.label));
            }
            label->setAlignment(AlignmentOf(state.align));
            label->setWordWrap(state.wraps);
            break;
        }
        case ViewKind::TextControl: {
            auto* edit = static_cast<QLineEdit*>(box);
            const QString text = Text(state.text);
            // setText moves the cursor to the end and drops the undo history, so an unchanged text
            // is left alone.
            if (edit->text() != text) {
                edit->setText(text);
            }
            break;
        }
        case ViewKind::MenuField: {
            auto* combo = static_cast<QComboBox*>(box);
            // Fills the list anew only if a label or an enabled flag differs; a change of the mark
            // alone needs just setCurrentIndex. The sizes are compared first because std::equal
            // reads as many old items as there are new ones. The box's own count matters on the
            // first fill: Build has already stored the items in the node while the box is still
            // empty.
            if (node.state.items.size() != state.items.size() ||
                combo->count() != int(state.items.size()) ||
                !std::equal(state.items.begin(), state.items.end(), node.state.items.begin(),
                            [](const MenuItemState& a, const MenuItemState& b) {
                                return a.label == b.label && a.enabled == b.enabled;
                            })) {
                combo->clear();
                for (const MenuItemState& item : state.items) {
                    combo->addItem(Text(item.label));
                }
                // QComboBox has no call to disable a single item, so this goes through its default
                // model.
                if (auto* model = qobject_cast<QStandardItemModel*>(combo->model())) {
                    for (size_t i = 0; i < state.items.size(); ++i) {
                        model->item(int(i))->setEnabled(state.items[i].enabled);
                    }
                }
            }
            // Needed after a refill too, since Qt selects the first item added to an empty combo
            // box. With A, B and C in the list and B marked, the index is 1.
            combo->setCurrentIndex(MarkedIndex(state.items));
            break;
        }
    }
    if (node.label != nullptr) {
        node.label->setText(Text(state.label));
        // An empty label gives up its space, unless ApplyDividers shows it again to hold its
        // column.
        node.label->setVisible(!state.label.empty());
    }
    ViewState kept = state;
    kept.children.clear();
    node.state = std::move(kept);
}

// Works out the least and greatest size of one view and sets them on its outer widget, where the
// parent layout reads them. The widget's own size comes first, then the view's constraint changes
// it.
void NativeWindow::Resolve(Node& node) {
    const ViewState& state = node.state;
    if (state.kind == ViewKind::Group) {
        return;
    }
    QSize ownMin(0, 0);
    QSize ownMax(kUnbounded, kUnbounded);
    switch (state.kind) {
        case ViewKind::Group:
        case ViewKind::Space:
            break;
        case ViewKind::StringView:
            if (state.wraps) {
                // As narrow as the layout likes, as tall as its lines are at its width.
                const int width = std::max(node.outer->width(), 10);
                // The width is that of the last layout pass, so the height has to be worked out
                // again once a new width is given; ReflowWrapping does that. The font's height
                // keeps an empty text one line tall.
                const int height =
                    std::max(node.box->heightForWidth(width), node.box->fontMetrics().height());
                ownMin = QSize(10, height);
                ownMax = QSize(kUnbounded, height);
                break;
            }
            ownMin = ownMax = node.box->sizeHint();
            break;
        case ViewKind::Button:
        case ViewKind::CheckBox:
            ownMin = ownMax = node.box->sizeHint();
            break;
        case ViewKind::TextControl:
        case ViewKind::MenuField: {
            // isVisibleTo tells whether the label would show once its parent does; isVisible is
            // false until the window opens. The minimum width is the column of the divide group: a
            // label 40 wide in a column of 75 counts as 75.
            const int labelWidth =
                node.label->isVisibleTo(node.outer)
                    ? std::max(node.label->minimumWidth(), node.label->sizeHint().width())
                    : 0;
            // A text field may shrink to its smallest hint, while a menu keeps the width its items
            // ask for.
            const QSize box = state.kind == ViewKind::TextControl ? node.box->minimumSizeHint()
                                                                  : node.box->sizeHint();
            const int height = std::max(node.box->sizeHint().height(),
                                        labelWidth > 0 ? node.label->sizeHint().height() : 0);
            ownMin = QSize(labelWidth + box.width(), height);
            ownMax = QSize(kUnbounded, height);
            break;
        }
    }
    const minimax& c = state.constraint;
    // A negative bound means none is set. A minimum can only raise the widget's own, but a maximum
    // replaces it, so a button can be allowed to stretch. Where the two cross, the minimum wins: a
    // button 90 wide with a minimum of 120 and no maximum set gets 120 for both.
    QSize min(c.mini.x >= 0 ? std::max(Pixels(c.mini.x), ownMin.width()) : ownMin.width(),
              c.mini.y >= 0 ? std::max(Pixels(c.mini.y), ownMin.height()) : ownMin.height());
    QSize max(c.maxi.x >= 0 ? Pixels(c.maxi.x) : ownMax.width(),
              c.maxi.y >= 0 ? Pixels(c.maxi.y) : ownMax.height());
    node.outer->setMinimumSize(min);
    node.outer->setMaximumSize(max.expandedTo(min));
}

// Gives the labels of one divide group a common width, so that their controls line up. The first
// pass finds the widest label of each group and the second applies it: labels of 40 and 75 both
// become 75. Group 0 means no group.
void NativeWindow::ApplyDividers() {
    std::map<int32, int> widths;
    for (auto& [id, node] : nodes_) {
        if (node.state.divideGroup != 0 && node.label != nullptr) {
            // Lifts the width fixed by an earlier pass, which would otherwise hold the size hint
            // up and keep the column from shrinking.
            node.label->setMinimumWidth(0);
            int width = node.label->isVisibleTo(node.outer) ? node.label->sizeHint().width() : 0;
            int& common = widths[node.state.divideGroup];
            common = std::max(common, width);
        }
    }
    for (auto& [id, node] : nodes_) {
        if (node.state.divideGroup != 0 && node.label != nullptr) {
            const int width = widths[node.state.divideGroup];
            node.label->setFixedWidth(width);
            // This also shows an empty label again when others in its group have text, so its
            // control stays in the column. If the whole group is empty, the labels stay hidden.
            node.label->setVisible(width > 0);
        }
    }
}

// Tab walks the controls in reading order: row by row from the top, left to right in a
// row, whatever the order of the view tree (a form built as columns reads across).
void NativeWindow::OrderTabs() {
    struct Stop {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Stop> stops;
    for (auto& [id, node] : nodes_) {
        QWidget* box = node.box;
        // Positions decide the order, so the layout must have run before. Disabled controls are
        // taken in too, so enabling one later needs no new order.
        if ((box->focusPolicy() & Qt::TabFocus) != 0 && box->isVisibleTo(this)) {
            stops.push_back({box, QRect(box->mapTo(this, QPoint(0, 0)), box->size())});
        }
    }
    std::sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        return a.rect.center().y() < b.rect.center().y();
    });
    // A stop whose centre lies within the first stop of a row belongs to that row.
    std::vector<std::vector<Stop>> rows;
    for (const Stop& stop : stops) {
        // If a row's first stop covers y = 10 to 33, a stop with its centre at 30 joins the row
        // and one at 40 begins the next.
        if (rows.empty() || stop.rect.center().y() > rows.back().front().rect.bottom()) {
            rows.emplace_back();
        }
        rows.back().push_back(stop);
    }
    QWidget* previous = nullptr;
    for (std::vector<Stop>& row : rows) {
        std::sort(row.begin(), row.end(),
                  [](const Stop& a, const Stop& b) { return a.rect.left() < b.rect.left(); });
        for (const Stop& stop : row) {
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, stop.widget);
            }
            previous = stop.widget;
        }
    }
}

// activate() does nothing on a layout that counts as up to date, so it is invalidated first.
void NativeWindow::Relayout() {
    layout()->invalidate();
    layout()->activate();
}

void NativeWindow::Apply(const WindowChange& change) {
    switch (change.kind) {
        case WindowChange::Kind::View: {
            // Only a change of the root that brings children rebuilds the tree. For any other view
            // the children are not read, and just its own state is updated.
            if (!change.view.children.empty() || change.view.kind == ViewKind::Group) {
                auto found = nodes_.find(change.view.id);
                if (found != nodes_.end() && found->second.outer == content_ &&
                    !change.view.children.empty()) {
                    // The tree itself changed: draw it anew.
                    Clear();
                    content_ = Build(change.view, this);
                    static_cast<MinimaxLayout*>(layout())->addChild(content_, 1.0f);
                    // A widget added to a window already on screen stays hidden until it is shown.
                    content_->show();
                    ApplyDividers();
                    for (auto& [id, node] : nodes_) {
                        Resolve(node);
                    }
                    Relayout();
                    OrderTabs();
                    return;
                }
            }
            auto found = nodes_.find(change.view.id);
            if (found == nodes_.end()) {
                // A change for a view that is not in the tree is dropped.
                return;
            }
            Update(found->second, change.view);
            if (found->second.state.divideGroup != 0) {
                ApplyDividers();
            }
            Resolve(found->second);
            Relayout();
            ReflowWrapping();
            break;
        }
        case WindowChange::Kind::Focus:
            // Kept even if the view has no widget, and used by showEvent when the window first
            // opens.
            focus_ = change.id;
            if (QWidget* widget = WidgetOf(change.id)) {
                widget->setFocus(Qt::OtherFocusReason);
            }
            break;
        case WindowChange::Kind::DefaultButton:
            // The old button loses its mark before the id is replaced, as the id is the only way
            // back to it.
            if (auto* old = qobject_cast<QPushButton*>(WidgetOf(defaultButton_))) {
                old->setDefault(false);
            }
            defaultButton_ = change.id;
            if (auto* button = qobject_cast<QPushButton*>(WidgetOf(defaultButton_))) {
                button->setDefault(true);
            }
            break;
        case WindowChange::Kind::MoveTo:
            if (placesWindows_) {
                // setGeometry and geometry() both leave out the window manager's border, so a
                // position sent here compares directly with one from ReportFrame.
                setGeometry(Coordinate(change.point.x), Coordinate(change.point.y), width(),
                            height());
            }
            break;
        case WindowChange::Kind::Title:
            setWindowTitle(Text(change.title));
            break;
        case WindowChange::Kind::Activate:
            // raise() does not bring back a minimized window, so it is restored first.
            if (isMinimized()) {
                showNormal();
            }
            raise();
            activateWindow();
            break;
    }
}

void NativeWindow::Clear() {
    static_cast<MinimaxLayout*>(layout())->takeAt(0);
    // This deletes the whole widget tree below it, so the maps, which hold plain pointers into
    // that tree, are emptied along with it.
    delete content_;
    content_ = nullptr;
    nodes_.clear();
    ids_.clear();
}

void NativeWindow::closeEvent(QCloseEvent* event) {
    // The window closes when its model quits; the close box only asks it to.
    event->ignore();
    Post(BMessage(B_QUIT_REQUESTED));
}

bool NativeWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Qt also passes a key to the QWindow behind the widgets. The cast leaves that one
            // out, so the filter decides on widget events only.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget->window() == this) {
                return KeyFilter(widget, static_cast<QKeyEvent*>(event));
            }
            break;
        }
        case QEvent::WindowDeactivate:
            if (watched == this) {
                // From here on releases may go to other windows, so what is known of held keys no
                // longer holds.
                keys_.clear();
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// True drops the event. A key is the user's input here only from a press this window saw;
// and Enter acts once a press, not again for each repeat of a held key.
//
// The X server repeats a held key as a release and a press with one timestamp, both to the
// window that has the focus: on X a press is a repeat exactly when this window's last event
// of the key was a release at the same time. Qt's own mark is not taken there: it is the
// program's, not the window's, and it stays on after a release that reached no window of the
// program (the key came up over another program's window, or after the alert it closed was
// gone), so that the next real press of the key would pass for a repeat. Elsewhere
// (Wayland) the toolkit repeats keys itself, and its mark stands.
bool NativeWindow::KeyFilter(QWidget* target, QKeyEvent* event) {
    // Example on X: a key is already held when this window gets the focus. Its release at 5000
    // finds no entry and is dropped, with here false; the press at 5000 is then a repeat, takes
    // over that false and is dropped too. After the real release, a press at 6000 matches no
    // release time and counts.
    const int key = event->key();
    const quint64 time = event->timestamp();
    auto found = keys_.find(key);
    const bool known = found != keys_.end();
    if (event->type() == QEvent::KeyRelease) {
        const bool here = known && found->second.here;
        // Keeps here as it was, because a repeat's press comes next and takes it over. A release
        // whose press was not seen here is dropped.
        keys_[key] = {here, true, time, known ? found->second.pressedAt : 0, false};
        return !here;
    }
    bool here = false;
    bool repeat = false;
    if (known && !found->second.released && found->second.pressedAt == time) {
        // Qt hands an ignored key on to the parent widgets, through this filter again each
        // time: the same press, as decided the first time.
        here = found->second.here;
        repeat = found->second.repeat;
    } else {
        repeat = (known && found->second.released && found->second.releasedAt == time) ||
                 (!OnX() && event->isAutoRepeat());
        // A fresh press always counts. A repeat counts only if the press it repeats did.
        here = !repeat || (known && found->second.here);
        keys_[key] = {here, false, 0, time, repeat};
    }
    if (!here) {
        return true;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier and has to count as plain Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Other keys go on even when they repeat, so a held letter or arrow works as usual, and so
    // does Enter with Ctrl or Shift.
    if (!enter || modifiers != Qt::NoModifier) {
        return false;
    }
    if (repeat) {
        return true;
    }
    // Enter on a button with the focus presses that button, as Space does; anywhere else
    // it goes on to the window, which presses the default button.
    if (auto* button = qobject_cast<QPushButton*>(target)) {
        if (button->isEnabled()) {
            button->click();
        }
        // The event ends here even for a disabled button, so it does not go on to press the
        // default one.
        return true;
    }
    return false;
}

namespace {

// A press of a mouse button, a key or a finger on an X window. Qt reads the pointer through
// XInput 2, whose events come as generic events.
bool IsXPress(const void* message) {
    constexpr uint16_t kXIKeyPress = 2, kXIButtonPress = 4, kXITouchBegin = 18;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client and is masked off: 0x84 becomes 4, a
    // button press.
    switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS:
        case XCB_BUTTON_PRESS:
            return true;
        case XCB_GE_GENERIC: {
            const uint16_t type = static_cast<const xcb_ge_generic_event_t*>(message)->event_type;
            return type == kXIKeyPress || type == kXIButtonPress || type == kXITouchBegin;
        }
        default:
            return false;
    }
}

}  // namespace

bool NativeWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // Qt drops input to a window its modal alert blocks, but the window manager has already
    // made the window active for a click, and the next Escape would go there. Input to a
    // blocked window brings its alert back with the focus, as desktops do. Done once Qt has
    // handled the press: the activation then carries the press's time, which the window
    // manager takes as the user's own act.
    if (eventType == "xcb_generic_event_t" && IsXPress(message)) {
        QWidget* alert = QApplication::activeModalWidget();
        // An alert that is this window itself needs no help. Otherwise it must belong to this
        // window or block the whole application.
        if (alert != nullptr && alert->window() != this &&
            (alert->parentWidget() == this || alert->windowModality() == Qt::ApplicationModal)) {
            // With the alert as context, the call is dropped if the alert is destroyed before the
            // timer runs.
            QTimer::singleShot(0, alert, [alert] {
                alert->raise();
                alert->activateWindow();
            });
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}

// Qt presses a default button on Enter only in a QDialog. This window is a plain widget, so it
// does so itself, once the focused control has left the key unhandled.
void NativeWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(WidgetOf(defaultButton_))) {
            if (button->isEnabled()) {
                button->click();
            }
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void NativeWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    ReportFrame();
}

void NativeWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ReflowWrapping();
    ReportFrame();
}

// A wrapping text's height follows its width, which the layout has only just given it.
void NativeWindow::ReflowWrapping() {
    bool changed = false;
    for (auto& [id, node] : nodes_) {
        if (node.state.kind == ViewKind::StringView && node.state.wraps) {
            const QSize before = node.outer->minimumSize();
            Resolve(node);
            changed = changed || node.outer->minimumSize() != before;
        }
    }
    if (changed) {
        Relayout();
    }
}

void NativeWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window is also shown again after being hidden, and must not then lose the user's focus to
    // the first view.
    if (shownOnce_) {
        return;
    }
    shownOnce_ = true;
    layout()->activate();
    ReflowWrapping();
    // Comes after the reflow, since taller texts move the controls below them.
    OrderTabs();
    if (QWidget* widget = WidgetOf(focus_)) {
        widget->setFocus(Qt::OtherFocusReason);
    }
    ReportFrame();
}

void NativeWindow::ReportFrame() {
    // Moves and resizes before the window is visible go unreported; showEvent sends the frame once
    // it is.
    if (!isVisible()) {
        return;
    }
    const QRect frame = geometry();
    BMessage message(B_WINDOW_FRAME_CHANGED);
    message.AddFloat("left", float(frame.left()));
    message.AddFloat("top", float(frame.top()));
    message.AddFloat("right", float(frame.right()));
    message.AddFloat("bottom", float(frame.bottom()));
    // Tells the receiver whether this window sets its own position.
    message.AddBool("placed", placesWindows_);
    Post(std::move(message));
}

void NativeWindow::Post(BMessage message) {
    window_.SendMessage(message);
}

// Sends one act of the user with the view's id and the generation of the state last applied to it,
// so that input made against an older state can be told apart. Ticking a check box sends value 1.
void NativeWindow::PostInput(uint32 what, const Node& node, const char* field, int32 value) {
    BMessage input(what);
    input.AddInt32("view", node.state.id);
    input.AddInt32("generation", int32(node.state.generation));
    if (field != nullptr) {
        input.AddInt32(field, value);
    }
    Post(std::move(input));
}

}  // namespace display
