// BCheckBox: a box the user checks (value B_CONTROL_ON) and unchecks (B_CONTROL_OFF).
#pragma once

#include "platform/interface/Control.h"

class BCheckBox : public BControl {
public:
    BCheckBox(const char* name, const char* label, BMessage* message);

protected:
    void Describe(ViewState* state) const override;
    void InputReceived(const BMessage& input) override;
    void InputApplied(const BMessage& input) override;
};
