/*
 * Maintains the tree of views and passes each change of state on to the window. SetWindow carries
 * the window pointer down a subtree and registers or unregisters the views it passes, so AddChild
 * and RemoveChild call it on the child alone. Setters end in StateChanged, which raises the
 * generation before the window copies the view through State.
 */
#include "platform/interface/View.h"

#include <algorithm>
#include <atomic>

#include "platform/interface/Window.h"

namespace {
// Starts at 1 because 0 stands for no view in focus and default button changes.
std::atomic<int32> nextId{1};
}  // namespace

BView::BView(const char* name)
    : name_(name != nullptr ? name : ""), id_(nextId.fetch_add(1, std::memory_order_relaxed)) {}

BView::~BView() {
    if (window_ != nullptr) {
        // The children are destroyed after this body and detach themselves in turn, so the window
        // must outlive the tree.
        window_->ViewDetached(this);
    }
}

void BView::AddChild(BView* child, BView* sibling) {
    if (child == nullptr || child->parent_ != nullptr) {
        return;
    }
    // A null or unknown sibling is not found, which leaves the end position and so appends the
    // child.
    auto at =
        std::find_if(children_.begin(), children_.end(),
                     [&](const std::unique_ptr<BView>& view) { return view.get() == sibling; });
    child->parent_ = this;
    children_.insert(at, std::unique_ptr<BView>(child));
    child->SetWindow(window_);
}

bool BView::RemoveChild(BView* child) {
    auto at = std::find_if(children_.begin(), children_.end(),
                           [&](const std::unique_ptr<BView>& view) { return view.get() == child; });
    if (at == children_.end()) {
        return false;
    }
    // Gives up ownership before the erase, which would otherwise delete the child the caller gets
    // back.
    at->release();
    children_.erase(at);
    child->parent_ = nullptr;
    child->SetWindow(nullptr);
    return true;
}

BView* BView::ChildAt(int32 index) const {
    if (index < 0 || index >= CountChildren()) {
        return nullptr;
    }
    return children_[size_t(index)].get();
}

void BView::MakeFocus(bool focus) {
    if (window_ != nullptr) {
        window_->SetFocus(this, focus);
    }
}

bool BView::IsFocus() const {
    return window_ != nullptr && window_->CurrentFocus() == this;
}

void BView::SetAccessibleName(const std::string& name) {
    accessibleName_ = name;
    StateChanged();
}

void BView::SetDivideGroup(int32 group) {
    divideGroup_ = group;
    StateChanged();
}

ViewState BView::State() const {
    ViewState state;
    state.id = id_;
    state.generation = generation_;
    state.accessibleName = accessibleName_;
    state.divideGroup = divideGroup_;
    Describe(&state);
    return state;
}

ViewState BView::Snapshot() const {
    ViewState state = State();
    for (const std::unique_ptr<BView>& child : children_) {
        state.children.push_back(child->Snapshot());
    }
    return state;
}

void BView::Describe(ViewState* state) const {
    state->kind = ViewKind::Group;
    state->axis = B_VERTICAL;
}

void BView::InputReceived(const BMessage&) {}

void BView::InputApplied(const BMessage&) {}

void BView::StateChanged() {
    // Leaving the generation alone keeps queued input valid: two edits that both carry generation
    // 4 are both accepted.
    if (window_ != nullptr && window_->ApplyingInput()) {
        return;
    }
    ++generation_;
    if (window_ != nullptr) {
        window_->ViewChanged(this);
    }
}

void BView::SetWindow(BWindow* window) {
    if (window_ == window) {
        return;
    }
    if (window_ != nullptr) {
        window_->ViewDetached(this);
    }
    window_ = window;
    if (window_ != nullptr) {
        window_->ViewAttached(this);
    }
    for (const std::unique_ptr<BView>& child : children_) {
        child->SetWindow(window);
    }
}
