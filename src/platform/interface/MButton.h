// MButton: the layout kit's push button.
#pragma once

#include "platform/interface/Button.h"
#include "platform/interface/Minimax.h"

class MButton : public MView, public BButton {
public:
    // A button sending a bare message with that command code to its window.
    MButton(const char* label, uint32 command, minimax constraint = minimax())
        : MView(constraint), BButton(label, label, new BMessage(command)) {}
    // Takes over the message; a null target sends it to the button's window.
    MButton(const char* label, BMessage* message, BLooper* target = nullptr,
            minimax constraint = minimax())
        : MView(constraint), BButton(label, label, message) {
        SetTarget(target);
    }

protected:
    void Describe(ViewState* state) const override {
        BButton::Describe(state);
        state->constraint = ct_mpm;
    }
};
