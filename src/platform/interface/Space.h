// Space: an empty element of a layout, taking up room as its constraint says. Without a
// constraint it has no minimum and takes any spare space.
#pragma once

#include "platform/interface/Minimax.h"
#include "platform/interface/View.h"

class Space : public MView, public BView {
public:
    Space() : MView(minimax(0, 0, 100000, 100000, 1.0f)), BView(nullptr) {}
    explicit Space(minimax constraint) : MView(constraint), BView(nullptr) {}

protected:
    void Describe(ViewState* state) const override {
        state->kind = ViewKind::Space;
        state->constraint = ct_mpm;
    }
};
