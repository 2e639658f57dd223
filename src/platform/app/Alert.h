// BAlert: a modal alert shown by the current display; beep: the display's bell.
//
// An alert shown from a window's thread belongs to that window: the display keeps it above
// the window (transient for it) and lets no input reach the window while it is open, and
// the window drops whatever input was already on its way (Window.h). An alert shown from
// any other thread (the application's) belongs to no window and blocks none: the thread
// that shows it waits, and the windows, whose threads do not, go on taking input.
#pragma once

#include <string>
#include <vector>

#include "platform/app/Messenger.h"
#include "platform/support/SupportDefs.h"

enum button_width { B_WIDTH_AS_USUAL = 0, B_WIDTH_FROM_WIDEST = 1, B_WIDTH_FROM_LABEL = 2 };
enum alert_type {
    B_EMPTY_ALERT = 0,
    B_INFO_ALERT = 1,
    B_IDEA_ALERT = 2,
    B_WARNING_ALERT = 3,
    B_STOP_ALERT = 4
};

// The key that stands for Escape in SetShortcut.
inline constexpr char B_ESCAPE = 0x1b;

// Posted by the display to the window an alert belongs to when that alert has closed, after
// every input the window received while it was open.
inline constexpr uint32 B_ALERT_CLOSED = FourCC("_ACL");

// The window an alert belongs to, as the display knows it.
class AlertParent {
public:
    virtual ~AlertParent() = default;
    // The display's own name for the window (0 when it draws none).
    virtual int64 DisplayKey() const = 0;
    // Where B_ALERT_CLOSED goes.
    virtual BMessenger AlertMessenger() const = 0;
    // Called in the window's thread right before the alert is shown.
    virtual void AlertOpened() = 0;
};

// The window whose thread the calling thread is, or null. Set by a window for its own thread.
AlertParent* AlertParentOfThisThread();
void SetAlertParentOfThisThread(AlertParent* parent);

class BAlert {
public:
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);

    // Shows the alert and blocks the calling thread until a button is pressed; returns its
    // index, counting from 0. The alert releases itself: the object must come from new and
    // is deleted by Go. Meanwhile the looper whose thread called it counts as waiting for
    // it (BLooper::WaitsForAlert).
    int32 Go();

    // Gives the button a key that presses it; only B_ESCAPE is known. A one-button alert
    // closes with Escape by itself.
    void SetShortcut(int32 index, char key);
    // The button that Escape and the close box press, or -1 when they do nothing.
    int32 EscapeButton() const;

    const std::string& Title() const { return title_; }
    const std::string& Text() const { return text_; }
    const std::vector<std::string>& Buttons() const { return buttons_; }
    button_width Width() const { return width_; }
    alert_type Type() const { return type_; }

private:
    std::string title_;
    std::string text_;
    std::vector<std::string> buttons_;
    button_width width_;
    alert_type type_;
    int32 escapeButton_ = -1;
};

// The program is ending (a logout, SIGTERM): every alert open now is closed as its escape
// button closes it (answering -1 where it has none), and every alert shown from now on is
// answered so at once, without being shown. So no alert holds up the end of the program.
// From any thread.
void CloseAlertsToEnd();

// Rings the display's bell.
status_t beep();
