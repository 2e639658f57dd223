// BView: an element of a window's view tree.
//
// A view owns its children; the window owns its top views; the whole tree goes with the
// window. Every change to a view's state is made in the window's thread or under the
// window's lock, and once the window is shown it is posted to the display as a copy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/WindowDisplay.h"
#include "platform/support/SupportDefs.h"

class BMessage;
class BWindow;

class BView {
public:
    explicit BView(const char* name = nullptr);
    BView(const BView&) = delete;
    BView& operator=(const BView&) = delete;
    virtual ~BView();

    // Adds the view as the last child, or before `sibling`; the view takes it over.
    void AddChild(BView* child, BView* sibling = nullptr);
    // Takes the child out of the tree and hands it back to the caller.
    bool RemoveChild(BView* child);
    int32 CountChildren() const { return int32(children_.size()); }
    BView* ChildAt(int32 index) const;
    BView* Parent() const { return parent_; }
    BWindow* Window() const { return window_; }
    const char* Name() const { return name_.c_str(); }

    // Gives the view the keyboard focus of its window (or takes it away).
    virtual void MakeFocus(bool focus = true);
    bool IsFocus() const;

    // What assistive technology announces for the view (its row's label, for a field whose
    // label stands beside it).
    void SetAccessibleName(const std::string& name);
    const std::string& AccessibleName() const { return accessibleName_; }

    // Views that share one label width (DivideSame); 0 for none.
    void SetDivideGroup(int32 group);
    int32 DivideGroup() const { return divideGroup_; }

    // Unique in the process; the display names the view by it.
    int32 Id() const { return id_; }
    uint32 Generation() const { return generation_; }

    // The view's state for the display, without its children.
    ViewState State() const;
    // The view's state with its whole subtree.
    ViewState Snapshot() const;

protected:
    // Fills in what the kind of view adds to its state.
    virtual void Describe(ViewState* state) const;
    // Applies user input that the display reported for this view (B_VIEW_* codes), in the
    // window's thread, without telling the display, which shows it already. The default
    // ignores it.
    virtual void InputReceived(const BMessage& input);
    // Acts on the input once it is applied: a control sends its message here. Changes made
    // now go to the display as usual.
    virtual void InputApplied(const BMessage& input);
    // Marks the state changed and tells the display. Does nothing while the window applies
    // input that the display already shows.
    void StateChanged();

private:
    friend class BWindow;
    void SetWindow(BWindow* window);

    std::string name_;
    int32 id_;
    uint32 generation_ = 0;
    std::string accessibleName_;
    int32 divideGroup_ = 0;
    BView* parent_ = nullptr;
    BWindow* window_ = nullptr;
    std::vector<std::unique_ptr<BView>> children_;
};
