// BButton: a push button; the window's default button is the one the Enter key presses.
#pragma once

#include "platform/interface/Control.h"

class BButton : public BControl {
public:
    BButton(const char* name, const char* label, BMessage* message);

    // Makes the button its window's default button (or stops it being that).
    void MakeDefault(bool isDefault = true);
    bool IsDefault() const;

protected:
    void Describe(ViewState* state) const override;
    void InputApplied(const BMessage& input) override;
};
