// BTextControl: a one-line text field with a label before it.
#pragma once

#include <string>

#include "platform/interface/Control.h"

class BTextControl : public BControl {
public:
    BTextControl(const char* name, const char* label, const char* text, BMessage* message);

    void SetText(const char* text);
    const char* Text() const { return text_.c_str(); }

protected:
    void Describe(ViewState* state) const override;
    void InputReceived(const BMessage& input) override;

private:
    std::string text_;
};
