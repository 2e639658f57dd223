// MTextControl: the layout kit's text field with its label.
#pragma once

#include "platform/interface/Minimax.h"
#include "platform/interface/TextControl.h"

class MTextControl : public MView, public BTextControl {
public:
    // Takes over the message (null for none).
    MTextControl(const char* label, const char* text, BMessage* message = nullptr,
                 minimax constraint = minimax())
        : MView(constraint), BTextControl(label, label, text, message) {}

protected:
    void Describe(ViewState* state) const override {
        BTextControl::Describe(state);
        state->constraint = ct_mpm;
    }
};
