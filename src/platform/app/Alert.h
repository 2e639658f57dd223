// BAlert: a modal alert shown by the current display; beep: the display's bell.
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

enum button_width { B_WIDTH_AS_USUAL = 0, B_WIDTH_FROM_WIDEST = 1, B_WIDTH_FROM_LABEL = 2 };
enum alert_type {
    B_EMPTY_ALERT = 0,
    B_INFO_ALERT = 1,
    B_IDEA_ALERT = 2,
    B_WARNING_ALERT = 3,
    B_STOP_ALERT = 4
};

class BAlert {
public:
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);

    // Shows the alert and blocks the calling thread until a button is pressed; returns its
    // index, counting from 0. The alert releases itself: the object must come from new and
    // is deleted by Go.
    int32 Go();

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
};

// Rings the display's bell.
status_t beep();
