#include "platform/app/Alert.h"

#include "platform/app/Display.h"
#include "platform/support/Errors.h"

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : title_(title != nullptr ? title : ""),
      text_(text != nullptr ? text : ""),
      width_(width),
      type_(type) {
    for (const char* label : {button0, button1, button2}) {
        if (label == nullptr) {
            break;
        }
        buttons_.emplace_back(label);
    }
    // An alert always has a way to close it.
    if (buttons_.empty()) {
        buttons_.emplace_back("OK");
    }
}

int32 BAlert::Go() {
    const int32 pressed = CurrentDisplay()->ShowAlert(*this);
    delete this;
    return pressed;
}

status_t beep() {
    CurrentDisplay()->Beep();
    return B_OK;
}
