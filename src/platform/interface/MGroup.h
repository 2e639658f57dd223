// HGroup and VGroup: the layout kit's groups, which lay their children out side by side or
// one above the other, in the order given.
//
// Along its axis a group gives each child at least its minimum and shares the spare space
// among the children by weight, none beyond its maximum; space that no child can take is
// split evenly around the children, each centred in its share. Across the axis every child
// gets the group's size within its own bounds, centred. A group's own bounds follow from
// its children's; a bound in its constraint replaces the computed one.
//
// The constructors take the children as layout kit elements, ended by a null (which may be
// left out); the group takes them over.
#pragma once

#include <cstddef>

#include "platform/interface/Minimax.h"
#include "platform/interface/View.h"

class MGroup : public MView, public BView {
public:
    orientation Axis() const { return axis_; }

protected:
    MGroup(orientation axis, minimax constraint) : MView(constraint), BView(nullptr), axis_(axis) {}

    void Add(MView* child) {
        if (ended_ || child == nullptr) {
            ended_ = true;
            return;
        }
        if (auto* view = dynamic_cast<BView*>(child)) {
            AddChild(view);
        }
    }
    void Add(std::nullptr_t) { ended_ = true; }

    void Describe(ViewState* state) const override {
        state->kind = ViewKind::Group;
        state->axis = axis_;
        state->constraint = ct_mpm;
    }

private:
    orientation axis_;
    bool ended_ = false;
};

class HGroup : public MGroup {
public:
    template <class... Children>
    explicit HGroup(minimax constraint, Children... children) : MGroup(B_HORIZONTAL, constraint) {
        (Add(children), ...);
    }
    template <class... Children>
    explicit HGroup(MView* first, Children... children) : MGroup(B_HORIZONTAL, minimax()) {
        Add(first);
        (Add(children), ...);
    }
};

class VGroup : public MGroup {
public:
    template <class... Children>
    explicit VGroup(minimax constraint, Children... children) : MGroup(B_VERTICAL, constraint) {
        (Add(children), ...);
    }
    template <class... Children>
    explicit VGroup(MView* first, Children... children) : MGroup(B_VERTICAL, minimax()) {
        Add(first);
        (Add(children), ...);
    }
};
