// What a window tells the display that draws it, and what the display tells the window.
//
// The window's model (its view tree and the controls' state) belongs to the window's thread.
// The display never reads it: when the window is shown it gets a snapshot of the whole tree,
// and afterwards each change as a copy, posted without waiting. The display never changes
// the model either: user input comes back as messages posted to the window's queue (the
// codes below), which the window applies in its own thread, in the order the user made
// them, before whatever command the input precedes.
//
// Each view counts the changes the window made to it (its generation). Input carries the
// generation the display had shown; input about an older state than the model's is stale
// (the user acted on something the window had changed meanwhile) and the window drops it,
// so model and display never disagree for longer than one change takes to arrive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Minimax.h"
#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"

class BMessenger;

enum class ViewKind : uint8 { Group, Space, Button, CheckBox, TextControl, StringView, MenuField };

struct MenuItemState {
    std::string label;
    bool marked = false;
    bool enabled = true;

    bool operator==(const MenuItemState&) const = default;
};

// One view as the display draws it. Which fields count depends on the kind.
struct ViewState {
    int32 id = 0;
    uint32 generation = 0;
    ViewKind kind = ViewKind::Group;
    orientation axis = B_VERTICAL;  // groups
    minimax constraint;
    std::string label;  // controls, string views, menu fields
    std::string text;   // text controls
    int32 value = 0;    // check boxes
    bool enabled = true;
    alignment align = B_ALIGN_LEFT;    // string views
    bool wraps = false;                // string views: long texts break into lines
    std::vector<MenuItemState> items;  // menu fields
    bool labelFromMarked = false;      // menu fields: show the marked item's label
    int32 divideGroup = 0;             // views that share one label width; 0 for none
    std::string accessibleName;        // what assistive technology announces
    std::vector<ViewState> children;   // only in the snapshot of a whole tree
};

struct WindowState {
    std::string title;
    window_type type = B_TITLED_WINDOW;
    uint32 flags = 0;
    BRect frame;
    // The layout decides the size (the frame's size is only a placeholder).
    bool sizeFromLayout = false;
    int32 focus = 0;          // the view with the keyboard focus; 0 for none
    int32 defaultButton = 0;  // the button that Enter presses; 0 for none
    ViewState root;           // a vertical group holding the window's top views
};

struct WindowChange {
    enum class Kind : uint8 { View, Focus, DefaultButton, MoveTo, Title, Activate };
    Kind kind = Kind::View;
    ViewState view;  // View: the view's new state, without children
    int32 id = 0;    // Focus, DefaultButton: the view, 0 for none
    BPoint point;    // MoveTo: the frame's new top left corner
    std::string title;
};

// A shown window on the display. Apply may be called from any thread and never waits.
// Destroying the host closes the native window.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void Apply(WindowChange change) = 0;
    // The display's own name for the window, for the alerts that belong to it; 0 for none.
    virtual int64 Key() const { return 0; }
};

// A display that can draw windows. Open shows the window described by the snapshot and
// posts its input to `window`; it never waits for the display.
class WindowDisplay {
public:
    virtual ~WindowDisplay() = default;
    virtual std::unique_ptr<WindowHost> Open(WindowState state, const BMessenger& window) = 0;
};

// The display that windows are shown on, or null: then a window is its model alone, drawn
// nowhere (the headless display of the tests). Chosen once at start; not owned.
WindowDisplay* CurrentWindowDisplay();
void SetCurrentWindowDisplay(WindowDisplay* display);

// Input the display posts to a window. Every one names its view in "view" (int32) and the
// generation shown in "generation" (int32) unless told otherwise.
// The user edited a text control: "text" (string), its whole new text.
inline constexpr uint32 B_VIEW_TEXT_EDITED = FourCC("_VTE");
// The user pressed a button or toggled a check box: "value" (int32), the new value.
inline constexpr uint32 B_VIEW_INVOKED = FourCC("_VIV");
// The user chose an item of a menu field: "index" (int32).
inline constexpr uint32 B_VIEW_ITEM_CHOSEN = FourCC("_VIC");
// The keyboard focus moved to a view ("view" alone; 0 for none).
inline constexpr uint32 B_VIEW_FOCUSED = FourCC("_VFO");
// The window's frame in screen coordinates: "frame" (four floats, left, top, right,
// bottom, as "left", "top", "right", "bottom"), and "placed" (bool), whether the display
// knows where the window is; a display that cannot place windows (Wayland) reports the
// size alone, and the window keeps the position it was given.
inline constexpr uint32 B_WINDOW_FRAME_CHANGED = FourCC("_WFR");
// The close box, Ctrl+Q and Ctrl+W post B_QUIT_REQUESTED.
