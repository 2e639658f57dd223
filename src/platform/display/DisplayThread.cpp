/*
 * Runs Qt in a thread of its own and lets other threads open windows, change them and ask alerts
 * through it. Requests are queued on `hub_`, an object living in that thread, so `windows_` and
 * `dialogs_` are touched there alone and need no lock. `mutex_` guards what callers share with it:
 * `running_`, the key counters and the alerts awaiting an answer. An alert from another thread
 * leaves a callback in `alerts_`, which either the closing dialog or the end of the loop takes out
 * and calls. Start must have returned before anything can be queued.
 */
#include "platform/display/DisplayThread.h"

#include <QApplication>
#include <QIcon>
#include <condition_variable>
#include <future>

#include "platform/app/ProgramName.h"
#include "platform/display/AlertDialog.h"
#include "platform/display/DesktopConnection.h"
#include "platform/display/NativeWindow.h"

namespace display {

namespace {

// The theme's icon of that name; where the theme has none (a program run from its build tree,
// or installed in a prefix the theme does not search), the icon made of the files.
QIcon ProgramIcon(const DisplayIdentity& identity) {
    QIcon files;
    for (const std::string& file : identity.iconFiles) {
        files.addFile(QString::fromStdString(file));
    }
    if (identity.iconName.empty()) {
        return files;
    }
    return QIcon::fromTheme(QString::fromStdString(identity.iconName), files);
}

}  // namespace

std::shared_ptr<DisplayThread> DisplayThread::Start(const DisplayIdentity& identity) {
    std::shared_ptr<DisplayThread> display(new DisplayThread);
    display->identity_ = identity;
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    // The promise is captured by reference, which holds because Start waits below until it is
    // fulfilled. By then the hub, the platform name and `running_` are set.
    display->thread_ = std::thread([raw = display.get(), &started] {
        raw->threadId_ = std::this_thread::get_id();
        // Qt keeps argv for as long as the application lives; this thread starts once. It
        // names the windows' class (both parts of WM_CLASS) after argv[0] and the
        // application name: the desktop entry's name where the program gives one.
        static int argc = 1;
        static std::string programName =
            raw->identity_.desktopId.empty() ? ProgramName() : raw->identity_.desktopId;
        static char* argv[] = {programName.data(), nullptr};
        ReportQtErrorsAsTheProgram();
        QApplication application(argc, argv);
        QApplication::setApplicationDisplayName(QString::fromStdString(raw->identity_.name));
        if (!raw->identity_.desktopId.empty()) {
            QApplication::setApplicationName(QString::fromStdString(raw->identity_.desktopId));
            QGuiApplication::setDesktopFileName(QString::fromStdString(raw->identity_.desktopId));
        }
        QApplication::setWindowIcon(ProgramIcon(raw->identity_));
        // Otherwise closing the last window would end the loop, and later windows and alerts would
        // find no display.
        QApplication::setQuitOnLastWindowClosed(false);
        // Lives on this thread's stack, so work queued on it runs here. It goes after Main
        // returns, when `running_` is already false and no one queues on it any more.
        QObject hub;
        {
            std::lock_guard<std::mutex> guard(raw->mutex_);
            raw->hub_ = &hub;
            raw->platform_ = QGuiApplication::platformName().toStdString();
            raw->running_ = true;
        }
        started.set_value();
        raw->Main();
    });
    ready.wait();
    return display;
}

DisplayThread::~DisplayThread() {
    Stop();
}

// The order of the ending matters: `running_` falls first, under the mutex, so that no new work or
// alert can slip in. Then the windows are deleted while the QApplication still exists, and the
// waiting callers are released.
void DisplayThread::Main() {
    QApplication::exec();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = false;
    }
    for (auto& [key, window] : windows_) {
        delete window;
    }
    windows_.clear();
    std::map<int64, std::function<void(int32)>> open;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Taken out under the mutex but called outside it. An alert whose dialog was still waiting
        // to be made is in here too, so its caller does not wait for ever.
        open.swap(alerts_);
    }
    for (auto& [key, answer] : open) {
        answer(-1);
    }
    // Work still queued is dropped with the hub.
}

// May be called again: the thread is joinable only until the first join. In the display thread
// itself it asks the loop to quit without waiting, since a thread cannot join itself.
void DisplayThread::Stop() {
    Post([] { QApplication::quit(); });
    if (thread_.joinable() && !InThread()) {
        thread_.join();
    }
}

// Checking and queueing under one lock keeps the hub alive between the two, as Main must take the
// same lock to clear `running_`. The connection is always queued, so the work never runs inside
// this call with the mutex held.
bool DisplayThread::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_) {
        return false;
    }
    QMetaObject::invokeMethod(hub_, std::move(work), Qt::QueuedConnection);
    return true;
}

// The posted function holds a Notify whose destructor reports the end, so the wait finishes when
// the work has run and also when the hub drops it unrun. `work` can be captured by reference
// because the caller stays here until then. If the display has already ended, it returns without
// running the work.
void DisplayThread::Sync(const std::function<void()>& work) {
    if (InThread()) {
        work();
        return;
    }
    // Finished once the posted work is gone: run, or dropped because the display ended.
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    struct Notify {
        explicit Notify(std::shared_ptr<Finished> f) : finished(std::move(f)) {}
        Notify(const Notify&) = delete;
        Notify& operator=(const Notify&) = delete;
        std::shared_ptr<Finished> finished;
        ~Notify() {
            std::lock_guard<std::mutex> guard(finished->mutex);
            finished->done = true;
            finished->changed.notify_all();
        }
    };
    auto finished = std::make_shared<Finished>();
    {
        // The inner block releases this reference before the wait; kept any longer, it would hold
        // the Notify alive and the wait would never end.
        auto notify = std::make_shared<Notify>(finished);
        if (!Post([&work, notify] { work(); })) {
            return;
        }
    }
    std::unique_lock<std::mutex> lock(finished->mutex);
    finished->changed.wait(lock, [&] { return finished->done; });
}

std::string DisplayThread::Platform() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return platform_;
}

// The key comes back before the window exists. Changes the same thread posts afterwards are queued
// behind the making and find it. If the display has ended, the key is still returned but leads to
// no window.
int64 DisplayThread::OpenWindow(WindowState state, const BMessenger& window) {
    int64 key = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        key = nextWindow_++;
    }
    Post([this, key, state = std::move(state), window] {
        auto* native = new NativeWindow(state, window, platform_ != "wayland");
        windows_[key] = native;
        native->show();
        if (platform_ != "offscreen") {
            native->raise();
        }
        native->activateWindow();
    });
    return key;
}

void DisplayThread::ApplyToWindow(int64 key, WindowChange change) {
    Post([this, key, change = std::move(change)] {
        // The window may have been closed since this was posted; the change is then dropped.
        auto found = windows_.find(key);
        if (found != windows_.end()) {
            found->second->Apply(change);
        }
    });
}

void DisplayThread::CloseWindow(int64 key) {
    Post([this, key] {
        auto found = windows_.find(key);
        if (found != windows_.end()) {
            delete found->second;
            windows_.erase(found);
        }
    });
}

// Removing the entry under the mutex lets each alert be answered once, which the promise behind it
// requires: setting it twice throws. The callback runs after the lock is released.
void DisplayThread::Answer(int64 key, int32 button) {
    std::function<void(int32)> answer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = alerts_.find(key);
        if (found == alerts_.end()) {
            return;
        }
        answer = std::move(found->second);
        alerts_.erase(found);
    }
    answer(button);
}

// Null for key 0 and for a window closed meanwhile; the alert then opens without a parent.
QWidget* DisplayThread::WindowOf(int64 key) const {
    auto found = windows_.find(key);
    return found != windows_.end() ? found->second : nullptr;
}

// In the display thread the dialog runs a nested event loop, since blocking there would stop Qt.
// Any other thread queues the making of the dialog and sleeps on a future until Answer or Main
// supplies the button.
int32 DisplayThread::ShowAlert(const AlertRequest& request) {
    const int32 escape = request.escapeButton >= 0 ? request.escapeButton : -1;
    if (InThread()) {
        int64 key = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (closingAlerts_) {
                return escape;
            }
            key = nextAlert_++;
        }
        AlertDialog dialog(request, WindowOf(request.parentKey));
        // Lets CloseAlerts, whose work runs inside the nested loop, reach this dialog as well.
        dialogs_[key] = &dialog;
        const int32 button = dialog.exec();
        dialogs_.erase(key);
        request.parent.SendMessage(B_ALERT_CLOSED);
        return button;
    }
    auto answer = std::make_shared<std::promise<int32>>();
    std::future<int32> result = answer->get_future();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Tested under the lock that also covers the entry in `alerts_`: either Main finds the
        // alert there when it ends, or the caller gets -1 here.
        if (!running_) {
            return -1;
        }
        if (closingAlerts_) {
            return escape;
        }
        const int64 key = nextAlert_++;
        alerts_[key] = [answer](int32 button) { answer->set_value(button); };
        // Queued under the mutex: a CloseAlerts that comes later finds the dialog made.
        QMetaObject::invokeMethod(
            hub_,
            [this, key, request] {
                auto* dialog = new AlertDialog(request, WindowOf(request.parentKey));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialogs_[key] = dialog;
                QObject::connect(dialog, &QDialog::finished, dialog,
                                 [this, key, parent = request.parent](int button) {
                                     dialogs_.erase(key);
                                     // Input the window got while the dialog was open is
                                     // already queued there; the marker comes after it.
                                     parent.SendMessage(B_ALERT_CLOSED);
                                     Answer(key, button);
                                 });
                dialog->show();
                if (platform_ != "offscreen") {
                    dialog->raise();
                }
                dialog->activateWindow();
            },
            Qt::QueuedConnection);
    }
    return result.get();
}

// The flag is set even when the display has ended. Alerts asked for later see it under the same
// mutex and return at once, while those queued earlier have their dialogs made before the closing
// work runs.
void DisplayThread::CloseAlerts() {
    std::lock_guard<std::mutex> guard(mutex_);
    closingAlerts_ = true;
    if (!running_) {
        return;
    }
    // After every dialog whose making was queued before this.
    QMetaObject::invokeMethod(
        hub_,
        [this] {
            // A copy, because done() emits finished, whose handler erases the entry from
            // `dialogs_` during the loop.
            const std::map<int64, QWidget*> open = dialogs_;
            for (const auto& [key, widget] : open) {
                auto* dialog = static_cast<AlertDialog*>(widget);
                // done() rather than reject(), which would leave a dialog without an escape button
                // open; here that one ends with -1.
                dialog->done(dialog->EscapeButton());
            }
        },
        Qt::QueuedConnection);
}

void DisplayThread::Beep() {
    Post([] { QApplication::beep(); });
}

}  // namespace display
