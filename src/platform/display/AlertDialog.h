// The modal dialog of an alert: its icon, its text and its buttons in the given order, the
// last one the default (Enter presses it). A one-button alert also closes with Escape or
// its close box; one with more buttons waits for a choice.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "platform/app/Alert.h"

namespace display {

class AlertDialog final : public QDialog {
public:
    AlertDialog(const std::string& title, const std::string& text,
                const std::vector<std::string>& buttons, alert_type type);

protected:
    void reject() override;

private:
    int buttons_;
};

}  // namespace display
