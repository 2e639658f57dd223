// The display of the desktop program: Qt 6 Widgets in a thread of its own.
//
// The display thread owns Qt: the QApplication is created there and every widget lives
// there; no other thread touches Qt. Windows (WindowDisplay) and alerts and the bell
// (Display) are handed over as posted work, so a caller never waits for the display except
// for the answer to an alert. Nothing of Qt shows in this header.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app/Display.h"
#include "platform/display/DisplayIdentity.h"
#include "platform/interface/WindowDisplay.h"

namespace display {
class DisplayThread;
}

class QtDisplay final : public Display, public WindowDisplay {
public:
    // Starts the display thread and connects to the desktop. Null, with the reason in
    // `error`, when there is no desktop to connect to (neither DISPLAY nor WAYLAND_DISPLAY
    // set, nor QT_QPA_PLATFORM). The first form knows the program by its name alone.
    static std::unique_ptr<QtDisplay> Start(const char* name, std::string* error);
    static std::unique_ptr<QtDisplay> Start(const DisplayIdentity& identity, std::string* error);
    // Closes every window and alert still open and ends the display thread.
    ~QtDisplay() override;

    // Shows the alert as a modal dialog and waits for the user's button (Display.h); -1 when
    // the display closes first.
    int32 ShowAlert(const BAlert& alert, AlertParent* parent) override;
    void Beep() override;
    void CloseAlerts() override;
    std::unique_ptr<WindowHost> Open(WindowState state, const BMessenger& window) override;

    // Runs the work in the display thread: Post without waiting, Sync waiting for it to
    // finish (from the display thread itself it runs at once). For tests and tools that
    // look at the widgets.
    void Post(std::function<void()> work);
    void Sync(const std::function<void()>& work);

    // The windowing system Qt runs on: "xcb", "wayland", "offscreen", ...
    std::string PlatformName() const;

private:
    explicit QtDisplay(std::shared_ptr<display::DisplayThread> thread);
    std::shared_ptr<display::DisplayThread> thread_;
};
