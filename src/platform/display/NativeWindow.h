// The Qt window that draws one BWindow's model. Lives in the display thread only.
//
// It is built from the window's snapshot and follows the changes the window posts. What
// the user does becomes a message posted to the window's queue (WindowDisplay.h); the
// widgets themselves show the user's input at once, and the window's model catches up when
// it handles the message.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/app/Messenger.h"
#include "platform/interface/WindowDisplay.h"

class QComboBox;
class QLabel;

namespace display {

class NativeWindow final : public QWidget {
public:
    // `placesWindows`: whether the windowing system lets a program place its windows (not
    // so on Wayland); the window then reports its frame without a position.
    NativeWindow(const WindowState& state, BMessenger window, bool placesWindows);
    ~NativeWindow() override;

    void Apply(const WindowChange& change);

    // The widget that stands for the view (for a text control or a menu field, its box), or
    // null.
    QWidget* WidgetOf(int32 id) const;
    // The view a widget stands for; 0 when none.
    int32 ViewOf(const QWidget* widget) const;

protected:
    // Sees every key before the widget with the focus does (KeyFilter).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A press on this window while its alert blocks it gives the alert the focus.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Node {
        ViewState state;  // as last shown, children left out
        QWidget* outer;   // the widget placed in the parent's layout
        QWidget* box;     // the widget the user acts on (the same for most kinds)
        QLabel* label;    // the label part of a text control or a menu field
    };

    QWidget* Build(const ViewState& state, QWidget* parent);
    void Update(Node& node, const ViewState& state);
    void Resolve(Node& node);
    void ApplyDividers();
    void OrderTabs();
    void Relayout();
    void ReflowWrapping();
    void ReportFrame();
    void Post(BMessage message);
    void PostInput(uint32 what, const Node& node, const char* field = nullptr, int32 value = 0);
    void Clear();
    bool KeyFilter(QWidget* target, QKeyEvent* event);

    BMessenger window_;
    bool placesWindows_;
    bool sizeFromLayout_;
    bool shownOnce_ = false;
    int32 focus_ = 0;
    int32 defaultButton_ = 0;
    QWidget* content_ = nullptr;
    std::unordered_map<int32, Node> nodes_;
    std::unordered_map<const QWidget*, int32> ids_;
    // A control that had the focus when the window disabled it (Play while a search runs),
    // and where Qt moved the focus then: enabled again, it gets the focus back unless the
    // user has moved it since.
    QPointer<QWidget> parkedFocus_;
    QPointer<QWidget> focusMovedTo_;
    // The keys seen by this window, by Qt's key code. A key held down elsewhere (the Enter
    // that answered an alert) repeats into the window when it gets the focus: those repeats
    // are not the user's input here.
    struct KeyState {
        bool here;      // its press came to this window
        bool released;  // and its last event was a release, at `releasedAt`
        quint64 releasedAt;
        quint64 pressedAt;  // the time of its last press
        bool repeat;        // whether that press was taken for a repeat
    };
    std::map<int, KeyState> keys_;
};

}  // namespace display
