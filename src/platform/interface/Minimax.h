// minimax and MView: the size constraint of the layout kit and the part of every laid-out
// element that carries it.
//
// A constraint is a minimum and a maximum size in pixels and a weight, the element's share
// of spare space among its siblings. A bound of -1 is left to the element: its own computed
// size (from its text, its font and its children) stands for it. The default constraint
// leaves all four bounds to the element and weighs 1.0.
#pragma once

#include "platform/support/Point.h"

struct minimax {
    BPoint mini{-1, -1};
    BPoint maxi{-1, -1};
    float weight = 1.0f;

    constexpr minimax() = default;
    constexpr minimax(float minWidth, float minHeight, float maxWidth = -1, float maxHeight = -1,
                      float weight_ = 1.0f)
        : mini(minWidth, minHeight), maxi(maxWidth, maxHeight), weight(weight_) {}

    constexpr bool operator==(const minimax&) const = default;
};

// The layout side of an element. Groups, controls and spacers of the layout kit are both an
// MView and a BView.
class MView {
public:
    explicit MView(minimax constraint = minimax()) : ct_mpm(constraint) {}
    virtual ~MView() = default;

    // The constraint the window was given for the element.
    const minimax& Constraint() const { return ct_mpm; }

protected:
    minimax ct_mpm;
};
