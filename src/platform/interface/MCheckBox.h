// MCheckBox: the layout kit's check box.
#pragma once

#include "platform/interface/CheckBox.h"
#include "platform/interface/Minimax.h"

class MCheckBox : public MView, public BCheckBox {
public:
    // A box sending a bare message with that command code to its window; `checked` is its
    // first state.
    MCheckBox(const char* label, uint32 command = 0, bool checked = false,
              minimax constraint = minimax())
        : MView(constraint),
          BCheckBox(label, label, command != 0 ? new BMessage(command) : nullptr) {
        SetValue(checked ? B_CONTROL_ON : B_CONTROL_OFF);
    }

protected:
    void Describe(ViewState* state) const override {
        BCheckBox::Describe(state);
        state->constraint = ct_mpm;
    }
};
