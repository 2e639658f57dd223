// MStringView: the layout kit's line of text.
#pragma once

#include "platform/interface/Minimax.h"
#include "platform/interface/StringView.h"

class MStringView : public MView, public BStringView {
public:
    // The text is passed twice, as the view's name and as the line shown.
    MStringView(const char* text, alignment align = B_ALIGN_LEFT, minimax constraint = minimax())
        : MView(constraint), BStringView(text, text, align) {}

protected:
    void Describe(ViewState* state) const override {
        BStringView::Describe(state);
        // Set after the base class has filled the state, so the base cannot overwrite the
        // constraint.
        state->constraint = ct_mpm;
    }
};
