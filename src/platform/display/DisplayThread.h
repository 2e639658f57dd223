// The display thread: it creates the QApplication, runs Qt's event loop and owns every
// native window and alert dialog. Other threads hand it work without waiting.
//
// This header stays free of Qt, and DisplayThread.cpp of the application kit's Display:
// Qt's X11 support declares a type of that name too.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Alert.h"
#include "platform/app/Messenger.h"
#include "platform/display/DisplayIdentity.h"
#include "platform/interface/WindowDisplay.h"

class QObject;
class QWidget;

namespace display {

class NativeWindow;

// An alert to show: its parent is the display's key of the window it belongs to (0 for none)
// and that window's messenger.
struct AlertRequest {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    alert_type type = B_INFO_ALERT;
    int32 escapeButton = -1;
    int64 parentKey = 0;
    BMessenger parent;
};

class DisplayThread {
public:
    // Starts the thread and waits until Qt runs.
    static std::shared_ptr<DisplayThread> Start(const DisplayIdentity& identity);
    ~DisplayThread();

    // Ends Qt's loop, closing every window and answering open alerts with -1, and waits
    // for the thread. Work posted later is dropped.
    void Stop();

    // Queues the work in the display thread; false once the display has ended.
    bool Post(std::function<void()> work);
    // Runs the work there and waits for it (at once in the display thread itself).
    void Sync(const std::function<void()>& work);
    bool InThread() const { return std::this_thread::get_id() == threadId_; }
    std::string Platform() const;

    // Windows, by a key handed out at once in the caller's thread.
    int64 OpenWindow(WindowState state, const BMessenger& window);
    void ApplyToWindow(int64 key, WindowChange change);
    void CloseWindow(int64 key);

    // Shows an alert dialog and waits for the button pressed; -1 when the display ends
    // first. With a parent window the dialog stays above it and blocks it alone; when it
    // closes, B_ALERT_CLOSED goes to the parent before the answer. Without one it blocks no
    // window.
    int32 ShowAlert(const AlertRequest& request);
    // Closes every open alert dialog as its escape button would (-1 without one), and from
    // now on answers alerts so at once, without showing them.
    void CloseAlerts();
    void Beep();

private:
    DisplayThread() = default;
    void Main();
    void Answer(int64 key, int32 button);
    QWidget* WindowOf(int64 key) const;

    mutable std::mutex mutex_;
    DisplayIdentity identity_;
    std::string platform_;
    bool running_ = false;
    QObject* hub_ = nullptr;  // in the display thread; posted work is queued on it
    std::thread thread_;
    std::thread::id threadId_;
    int64 nextWindow_ = 1;
    int64 nextAlert_ = 1;
    std::map<int64, std::function<void(int32)>> alerts_;  // under the mutex
    bool closingAlerts_ = false;                          // under the mutex

    std::map<int64, QWidget*> dialogs_;  // the open alert dialogs; display thread only

    std::map<int64, NativeWindow*> windows_;  // display thread only
};

}  // namespace display
