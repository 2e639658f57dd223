/*
 * Builds an alert's dialog from an AlertRequest and ends it with the index of the button pressed
 * as its result. The constructor lays out icon, text and buttons and connects each button to
 * done(). Escape and the close box arrive at reject(), which substitutes the escape button's index
 * or refuses to close.
 */
#include "platform/display/AlertDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace display {

namespace {

QStyle::StandardPixmap IconOf(alert_type type) {
    switch (type) {
        case B_WARNING_ALERT:
            return QStyle::SP_MessageBoxWarning;
        case B_STOP_ALERT:
            return QStyle::SP_MessageBoxCritical;
        case B_IDEA_ALERT:
            return QStyle::SP_MessageBoxQuestion;
        case B_INFO_ALERT:
        case B_EMPTY_ALERT:
        default:
            return QStyle::SP_MessageBoxInformation;
    }
}

QString Text(const std::string& text) {
    // The length is passed along, so the text is not cut at a NUL byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

AlertDialog::AlertDialog(const AlertRequest& request, QWidget* parent)
    : QDialog(parent), escapeButton_(request.escapeButton) {
    const std::string& title = request.title;
    const std::string& text = request.text;
    const std::vector<std::string>& buttons = request.buttons;
    const alert_type type = request.type;
    setWindowTitle(title.empty() ? QGuiApplication::applicationDisplayName() : Text(title));
    // A parent makes the dialog transient for its window (the window manager keeps it
    // above); window modality then blocks that window and nothing else. An alert of no
    // window waits in a thread that is none of the windows' (the application's): the
    // windows go on taking input meanwhile, so it blocks none of them.
    setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::NonModal);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // The close box is offered only where reject() has a button to press for it.
    if (escapeButton_ >= 0) {
        flags |= Qt::WindowCloseButtonHint;
    }
    setWindowFlags(flags);

    auto* body = new QHBoxLayout;
    if (type != B_EMPTY_ALERT) {
        auto* icon = new QLabel(this);
        const int extent = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()->standardIcon(IconOf(type), nullptr, this).pixmap(extent, extent));
        icon->setAlignment(Qt::AlignTop);
        body->addWidget(icon);
    }
    auto* label = new QLabel(Text(text), this);
    // Keeps Qt from taking text that looks like markup for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(320);
    label->setMaximumWidth(480);
    body->addWidget(label, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(Text(buttons[i]), this);
        // An auto-default button would take over Enter when it gets the focus; with this off, the
        // last button stays the default.
        button->setAutoDefault(false);
        button->setDefault(i + 1 == buttons.size());
        // The index is captured by value, since the loop variable is gone by the time of the
        // click. With three buttons the results are 0, 1 and 2.
        connect(button, &QPushButton::clicked, this, [this, i] { done(int(i)); });
        row->addWidget(button);
        if (i + 1 == buttons.size()) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addLayout(row);
    // Ties the dialog to the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setAccessibleName(windowTitle());
    setAccessibleDescription(Text(text));
}

// The base class is not called: its result of 0 would read as a press of the first button. Without
// an escape button nothing happens and the dialog stays open.
void AlertDialog::reject() {
    if (escapeButton_ >= 0) {
        done(escapeButton_);
    }
}

}  // namespace display
