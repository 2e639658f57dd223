// The modal dialog of an alert: its icon, its text and its buttons in the given order, the
// last one the default (Enter presses it). Escape and the close box press the alert's
// escape button (the only one of a one-button alert); without one they do nothing and the
// dialog waits for a choice. With a parent window the dialog is transient for it and
// blocks that window alone; without one it blocks no window: only the thread that shows it
// waits.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "platform/app/Alert.h"
#include "platform/display/DisplayThread.h"

namespace display {

class AlertDialog final : public QDialog {
public:
    AlertDialog(const AlertRequest& request, QWidget* parent);

    // The button that Escape and the close box press, or -1 when they do nothing.
    int EscapeButton() const { return escapeButton_; }

protected:
    void reject() override;

private:
    int escapeButton_;
};

}  // namespace display
