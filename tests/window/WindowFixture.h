// The search window on the real widgets of Qt's offscreen platform, in a sandbox of its own
// (home, configuration, data, desktop, volumes and runtime directories in a temporary
// folder), with a stand-in application that records the commands the window posts and
// alerts answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Application.h"
#include "support/IsolatedUser.h"
#include "window/VK_window.h"

class HeadlessDisplay;
class QWidget;

// An alert the window showed (the application kit's display stays out of this header:
// Qt's X11 support declares a type of its name).
struct ShownAlert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    int32 type;
};

class RecordingApp : public BApplication {
public:
    RecordingApp() : BApplication("application/x-Orvane.MP3veskal") {}

    void MessageReceived(BMessage* message) override;
    bool QuitRequested() override;

    // Waits, twenty seconds at most, until `count` messages were received; all of them.
    std::vector<BMessage> WaitFor(size_t count);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BMessage> received_;
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& relative) const { return user_->Path(relative); }
    std::string Config() const { return user_->Config(); }
    std::string SettingsFile() const { return Config() + "/Orvane.MP3veskal"; }
    void WriteFile(const std::string& path, const std::string& bytes);
    std::string ReadFile(const std::string& path) const;

    // Builds the window as the application does (the trace lines it prints kept in
    // `startTrace`), shows it and waits until the display has drawn it.
    void Open();
    // Asks the window to quit as its close box does, and waits until it has.
    void CloseAsUser();
    // Waits until the window is gone from the display and the application has ended.
    void WaitClosed();

    // The drawn window (display thread only).
    QWidget* Shown() const;
    // Runs the work on the display thread with the drawn window.
    void OnWindow(const std::function<void(QWidget*)>& work);
    // Runs the work with the window locked, once it has handled the input posted so far.
    void Locked(const std::function<void(VK_window*)>& work);

    // The alerts shown so far; they are answered with `button` from now on.
    std::vector<ShownAlert> Alerts() const;
    void AnswerAlerts(int32 button);
    void ForgetAlerts();
    // How often the bell has rung.
    int Beeps() const;

    // A user of its own with the volume "music", put back at TearDown.
    std::unique_ptr<test_support::IsolatedUser> user_;
    std::shared_ptr<HeadlessDisplay> alerts_;
    RecordingApp* app = nullptr;
    std::thread appThread;
    VK_window* window = nullptr;
    bool closed = false;
    std::string startTrace;
};
