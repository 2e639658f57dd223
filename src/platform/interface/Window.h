// BWindow: a window on the display, a looper with a view tree.
//
// The window is built in the thread that creates it and shown with Show, which starts its
// looper thread; from then on its views are changed only in that thread or under its lock.
// Each change goes to the display as a copy, without waiting. Input from the display (typed
// text, a pressed button, a chosen item, the window moved, the close box) arrives as
// messages in the window's queue: the window applies it to the model and then lets the
// control send its message, which a control whose target is the window itself hands to
// MessageReceived at once. So a button's command sees every text typed before the click.
//
// An alert shown in the window's thread is modal to the window (Alert.h): input the display
// had already posted when it opened, or posts until it has closed, is dropped (a click on a
// button, a toggled box, a chosen item, a typed text), and the view is shown again as the
// model has it. So nothing the user did while the alert blocked the window is replayed
// after it.
//
// The window's lifetime is the looper's (Looper.h): Quit closes the native window and
// ends the looper, which then deletes the window and its views.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/app/Alert.h"
#include "platform/app/Looper.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Rect.h"
#include "platform/interface/WindowDisplay.h"

class BButton;
class BView;

class BWindow : public BLooper, private AlertParent {
public:
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspaces = B_CURRENT_WORKSPACE);
    ~BWindow() override;

    // Adds a top view; the window takes it over.
    void AddChild(BView* view, BView* sibling = nullptr);
    bool RemoveChild(BView* view);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    // The view of that name anywhere in the tree, or null.
    BView* FindView(const char* name) const;
    // The view of that id, or null.
    BView* ViewWithId(int32 id) const;

    // Shows the window on the current display and starts its thread. Once only.
    virtual void Show();
    bool IsHidden() const { return hidden_; }
    // Closes the native window and ends the looper (Looper.h). Subclasses that override it
    // call BWindow::Quit last.
    void Quit() override;

    // The frame in screen coordinates: the content's top left corner and size. Before the
    // display has laid the window out, the size is the one it was created with.
    BRect Frame() const { return frame_; }
    // Moves the frame's top left corner to the point. A display that cannot place windows
    // (Wayland) leaves the window where the desktop puts it; the frame keeps the point.
    void MoveTo(BPoint point);
    void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }

    // Brings the window to the front and gives it the keyboard (un-minimizing it), as far
    // as the desktop lets a program.
    void Activate();

    const char* Title() const { return title_.c_str(); }
    void SetTitle(const char* title);
    window_type Type() const { return type_; }
    uint32 Flags() const { return flags_; }
    uint32 Workspaces() const { return workspaces_; }

    void SetDefaultButton(BButton* button);
    BButton* DefaultButton() const { return defaultButton_; }
    BView* CurrentFocus() const { return focus_; }

    // Handles a control's message in the window's thread or under its lock (as the
    // looper's loop would), or posts it from any other thread. B_OK or the post's status.
    status_t Deliver(BMessage* message);

protected:
    // Whether the layout decides the window's size when it is shown (the layout kit's
    // window); a plain window keeps the size of its frame.
    virtual bool SizesFromLayout() const { return false; }
    // Applies input from the display (the B_VIEW_* and B_WINDOW_* codes) and hands
    // everything else to the looper's dispatch.
    void DispatchMessage(BMessage* message) override;
    void LoopStarted() override;

private:
    friend class BView;
    void ViewAttached(BView* view);
    void ViewDetached(BView* view);
    void ViewChanged(BView* view);
    void SetFocus(BView* view, bool focus);
    bool ApplyingInput() const { return applyingInput_; }
    void Send(WindowChange change);
    void ApplyInput(BMessage* message);
    int64 DisplayKey() const override;
    BMessenger AlertMessenger() const override;
    void AlertOpened() override;

    std::unique_ptr<BView> top_;  // a vertical group holding the top views
    std::string title_;
    window_type type_;
    uint32 flags_;
    uint32 workspaces_;
    BRect frame_;
    bool hidden_ = true;
    bool applyingInput_ = false;
    int32 alertsOpen_ = 0;  // alerts shown in this window's thread not closed yet
    BView* focus_ = nullptr;
    BButton* defaultButton_ = nullptr;
    std::unordered_map<int32, BView*> views_;
    std::unique_ptr<WindowHost> host_;
};
