/*
 * Ties the view tree to the display. Until Show, changes only alter the model; Show hands over a
 * snapshot of the tree, and later changes go out through Send. Input comes back through
 * DispatchMessage, which drops edits, presses and choices while an alert is open and passes the
 * rest to ApplyInput. There the id is looked up in views_, the map that views keep current by
 * calling ViewAttached and ViewDetached, and the generation is compared before the view sees the
 * input.
 */
#include "platform/interface/Window.h"

#include <utility>

#include "platform/app/Messenger.h"
#include "platform/interface/Button.h"
#include "platform/interface/View.h"
#include "platform/support/Errors.h"

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspaces)
    : BLooper(title),
      top_(std::make_unique<BView>("top view")),
      title_(title != nullptr ? title : ""),
      type_(type),
      flags_(flags),
      workspaces_(workspaces),
      frame_(frame) {
    top_->SetWindow(this);
}

BWindow::~BWindow() {
    // Both resets are explicit because of the member order: views_ is declared after top_ and
    // would be destroyed before it, leaving each view's ViewDetached to erase from a map that no
    // longer exists.
    host_.reset();
    // The views go first, while the window they detach from is still whole.
    top_.reset();
}

void BWindow::AddChild(BView* view, BView* sibling) {
    top_->AddChild(view, sibling);
    if (!hidden_) {
        // A view added to a shown window: the display redraws the tree from a new snapshot.
        Send({WindowChange::Kind::View, top_->Snapshot(), 0, {}, {}});
    }
}

bool BWindow::RemoveChild(BView* view) {
    bool removed = top_->RemoveChild(view);
    if (removed && !hidden_) {
        Send({WindowChange::Kind::View, top_->Snapshot(), 0, {}, {}});
    }
    return removed;
}

int32 BWindow::CountChildren() const {
    return top_->CountChildren();
}

BView* BWindow::ChildAt(int32 index) const {
    return top_->ChildAt(index);
}

namespace {

BView* FindByName(BView* view, const std::string& name) {
    // Compares the contents, since the right side is a std::string. A view is tested before its
    // children, so of several views with one name the first in depth-first order is found.
    if (view->Name() == name) {
        return view;
    }
    for (int32 i = 0; i < view->CountChildren(); ++i) {
        if (BView* found = FindByName(view->ChildAt(i), name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

BView* BWindow::FindView(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    // Starts below top_, so the window's own group cannot be found by its name.
    for (int32 i = 0; i < top_->CountChildren(); ++i) {
        if (BView* found = FindByName(top_->ChildAt(i), name)) {
            return found;
        }
    }
    return nullptr;
}

BView* BWindow::ViewWithId(int32 id) const {
    auto found = views_.find(id);
    return found != views_.end() ? found->second : nullptr;
}

void BWindow::Show() {
    if (!hidden_) {
        return;
    }
    // Cleared even when there is no display; later changes then reach Send, which discards them
    // because host_ is null.
    hidden_ = false;
    if (WindowDisplay* display = CurrentWindowDisplay()) {
        WindowState state;
        state.title = title_;
        state.type = type_;
        state.flags = flags_;
        state.frame = frame_;
        state.sizeFromLayout = SizesFromLayout();
        state.focus = focus_ != nullptr ? focus_->Id() : 0;
        state.defaultButton = defaultButton_ != nullptr ? defaultButton_->Id() : 0;
        state.root = top_->Snapshot();
        // The snapshot is taken before the looper's thread exists: nothing else can touch
        // the views meanwhile.
        host_ = display->Open(std::move(state), BMessenger(this));
    }
    // Comes last, so that the loop starts with host_ already set.
    Run();
}

void BWindow::Quit() {
    host_.reset();
    BLooper::Quit();
}

void BWindow::MoveTo(BPoint point) {
    frame_.OffsetTo(point);
    if (!hidden_) {
        Send({WindowChange::Kind::MoveTo, {}, 0, point, {}});
    }
}

void BWindow::Activate() {
    if (!hidden_) {
        Send({WindowChange::Kind::Activate, {}, 0, {}, {}});
    }
}

void BWindow::SetTitle(const char* title) {
    title_ = title != nullptr ? title : "";
    if (!hidden_) {
        Send({WindowChange::Kind::Title, {}, 0, {}, title_});
    }
}

void BWindow::SetDefaultButton(BButton* button) {
    defaultButton_ = button;
    if (!hidden_) {
        Send({WindowChange::Kind::DefaultButton, {}, button != nullptr ? button->Id() : 0, {}, {}});
    }
}

status_t BWindow::Deliver(BMessage* message) {
    // With the lock held, the message has been handled by the time this returns; otherwise it
    // waits its turn in the queue.
    if (IsLocked()) {
        DispatchMessage(message);
        return B_OK;
    }
    return PostMessage(message);
}

void BWindow::LoopStarted() {
    SetAlertParentOfThisThread(this);
}

int64 BWindow::DisplayKey() const {
    return host_ ? host_->Key() : 0;
}

BMessenger BWindow::AlertMessenger() const {
    return BMessenger(this);
}

void BWindow::AlertOpened() {
    // A count rather than a flag: with two alerts open, closing one leaves 1 and input is still
    // dropped.
    ++alertsOpen_;
}

void BWindow::DispatchMessage(BMessage* message) {
    switch (message->what) {
        case B_ALERT_CLOSED:
            if (alertsOpen_ > 0) {
                --alertsOpen_;
            }
            return;
        case B_VIEW_TEXT_EDITED:
        case B_VIEW_INVOKED:
        case B_VIEW_ITEM_CHOSEN:
            if (alertsOpen_ > 0) {
                // Given while an alert blocked the window: dropped, and the display shows
                // the view as the model has it again (a new generation, so that input based
                // on what the display showed meanwhile is stale too).
                int32 id = 0;
                message->FindInt32("view", &id);
                if (BView* view = ViewWithId(id)) {
                    // Takes a view from generation 7 to 8, for instance, so a press carrying 7
                    // that is still queued when the alert closes fails the comparison in
                    // ApplyInput.
                    view->StateChanged();
                }
                return;
            }
            ApplyInput(message);
            return;
        // Focus and frame reports are applied even while an alert is open, as they record what the
        // display has already done.
        case B_VIEW_FOCUSED:
        case B_WINDOW_FRAME_CHANGED:
            ApplyInput(message);
            return;
        default:
            BLooper::DispatchMessage(message);
    }
}

void BWindow::ApplyInput(BMessage* message) {
    if (message->what == B_WINDOW_FRAME_CHANGED) {
        BRect frame;
        bool placed = false;
        // A missing edge or an inverted rectangle leaves frame_ as it was.
        if (message->FindFloat("left", &frame.left) != B_OK ||
            message->FindFloat("top", &frame.top) != B_OK ||
            message->FindFloat("right", &frame.right) != B_OK ||
            message->FindFloat("bottom", &frame.bottom) != B_OK || !frame.IsValid()) {
            return;
        }
        message->FindBool("placed", &placed);
        if (!placed) {
            // Keeps the known position and takes the new size: with frame_ at (100, 50), a report
            // of (0, 0, 399, 299) becomes (100, 50, 499, 349). A report without "placed" is
            // treated the same way.
            frame.OffsetTo(frame_.LeftTop());
        }
        frame_ = frame;
        return;
    }
    int32 id = 0;
    message->FindInt32("view", &id);
    BView* view = ViewWithId(id);
    if (message->what == B_VIEW_FOCUSED) {
        // Id 0 or an id no longer in the map gives null and clears the focus. Nothing is sent
        // back, and no generation is needed.
        focus_ = view;
        return;
    }
    int32 generation = 0;
    if (view == nullptr || message->FindInt32("generation", &generation) != B_OK ||
        uint32(generation) != view->Generation()) {
        return;  // a view that is gone, or input about a state the window has changed since
    }
    // The flag must cover InputReceived alone: it silences StateChanged, and a change made in
    // InputApplied has to reach the display.
    applyingInput_ = true;
    view->InputReceived(*message);
    applyingInput_ = false;
    view->InputApplied(*message);
}

void BWindow::ViewAttached(BView* view) {
    // The map does not own the views; an entry is good only until the view detaches.
    views_[view->Id()] = view;
}

void BWindow::ViewDetached(BView* view) {
    // Also called from the destructor of BView, when the derived part of the view is already gone,
    // so only its id and its address may be used here.
    views_.erase(view->Id());
    if (focus_ == view) {
        focus_ = nullptr;
    }
    if (defaultButton_ == view) {
        defaultButton_ = nullptr;
    }
}

void BWindow::ViewChanged(BView* view) {
    // State carries no children, so sending it for top_ would describe an empty window. The top
    // view goes out only as a full snapshot.
    if (!hidden_ && view != top_.get()) {
        Send({WindowChange::Kind::View, view->State(), 0, {}, {}});
    }
}

void BWindow::SetFocus(BView* view, bool focus) {
    if (focus) {
        focus_ = view;
    } else if (focus_ == view) {
        // Taking the focus from a view that does not have it changes nothing and sends nothing.
        focus_ = nullptr;
    } else {
        return;
    }
    if (!hidden_) {
        Send({WindowChange::Kind::Focus, {}, focus_ != nullptr ? focus_->Id() : 0, {}, {}});
    }
}

void BWindow::Send(WindowChange change) {
    // Without a display, or once Quit has closed the host, the change stays in the model alone.
    if (host_) {
        host_->Apply(std::move(change));
    }
}
