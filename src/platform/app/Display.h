// The display that alerts and the bell go to: the Qt display in the program, a headless one
// in tests. One display is current for the process; it is chosen once at start.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

class AlertParent;
class BAlert;

class Display {
public:
    virtual ~Display() = default;
    // Shows the alert modally and returns the index of the button pressed. May be called from
    // any thread; blocks that thread only. With a parent, the alert is modal to that window
    // alone, and once it has closed, after any input the window got meanwhile, the display
    // posts B_ALERT_CLOSED to the parent's messenger (Alert.h).
    virtual int32 ShowAlert(const BAlert& alert, AlertParent* parent) = 0;
    virtual void Beep() = 0;
    // Closes every alert open now as its escape button would (-1 for one without), and
    // answers every alert shown later so at once (CloseAlertsToEnd). A display that answers
    // alerts without waiting has none to close.
    virtual void CloseAlerts() {}
};

// The current display; a HeadlessDisplay until one is set. Not owned.
Display* CurrentDisplay();
void SetCurrentDisplay(Display* display);

// Draws nothing: counts beeps, and answers alerts through a function the test sets (button
// 0 when none is set), recording each alert shown.
class HeadlessDisplay : public Display {
public:
    struct ShownAlert {
        std::string title;
        std::string text;
        std::vector<std::string> buttons;
        int32 width;
        int32 type;
        int32 escapeButton;
        bool hasParent;
    };

    int32 ShowAlert(const BAlert& alert, AlertParent* parent) override;
    void Beep() override;

    void SetAnswer(std::function<int32(const ShownAlert&)> answer);
    int32 Beeps() const;
    std::vector<ShownAlert> Alerts() const;
    void Reset();

private:
    mutable std::mutex mutex_;
    std::function<int32(const ShownAlert&)> answer_;
    std::vector<ShownAlert> alerts_;
    int32 beeps_ = 0;
};
