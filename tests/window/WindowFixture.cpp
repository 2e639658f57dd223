/*
 * Runs a window on the real display and lets a test act on it from its own thread. SetUp installs
 * a display that records alerts and starts the application on a second thread; Open then builds
 * the window and waits until its widget is up. OnWindow reaches the widgets, Locked the window
 * object, and WaitClosed waits for the widget to go and joins the application's thread. The closed
 * flag and whether that thread is joinable tell TearDown what is left to shut down.
 */
#include "WindowFixture.h"

#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../platform/display/DisplayTestSupport.h"
#include "platform/app/Display.h"
#include "support/CapturedOutput.h"

void RecordingApp::MessageReceived(BMessage* message) {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(*message);
    changed_.notify_all();
}

bool RecordingApp::QuitRequested() {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(BMessage(B_QUIT_REQUESTED));
    changed_.notify_all();
    return true;
}

// Gives up after 20 seconds and returns what has arrived by then, so a caller has to check the
// size itself.
std::vector<BMessage> RecordingApp::WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    return received_;
}

void WindowFixture::SetUp() {
    testing_display::StartDisplay();
    // Alerts go to the test; the window itself to the real widgets.
    alerts_ = std::make_shared<HeadlessDisplay>();
    SetCurrentDisplay(alerts_.get());
    user_ = std::make_unique<test_support::IsolatedUser>(std::vector<std::string>{"music"});
    app = new RecordingApp;
    appThread = std::thread([this] { app->Run(); });
}

void WindowFixture::TearDown() {
    if (window != nullptr && !closed) {
        CloseAsUser();
    }
    // A test that waited for the close has joined the thread and may have deleted app, so app is
    // used only while the thread is joinable.
    if (appThread.joinable()) {
        app->PostMessage(B_QUIT_REQUESTED);
        appThread.join();
    }
    delete app;
    SetCurrentDisplay(nullptr);
    user_.reset();
}

void WindowFixture::WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string WindowFixture::ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WindowFixture::Open() {
    test_support::CapturedOutput capturedOut(1);
    window = new VK_window;
    startTrace = capturedOut.Release();
    window->Show();
    ASSERT_TRUE(testing_display::WaitOnDisplay([&] { return Shown() != nullptr; }));
}

void WindowFixture::CloseAsUser() {
    testing_display::OnDisplay([&] {
        if (QWidget* shown = Shown()) {
            shown->close();
        }
    });
    WaitClosed();
}

void WindowFixture::WaitClosed() {
    ASSERT_TRUE(testing_display::WaitOnDisplay([&] { return Shown() == nullptr; }));
    // Not reached if the wait fails, so TearDown tries the close again.
    closed = true;
    // No quit is posted here: the application's loop has to end by itself once its window is gone.
    if (appThread.joinable()) {
        appThread.join();
    }
}

QWidget* WindowFixture::Shown() const {
    return testing_display::TopLevel("MP3 Veskal");
}

void WindowFixture::OnWindow(const std::function<void(QWidget*)>& work) {
    testing_display::OnDisplay([&] { work(Shown()); });
}

void WindowFixture::Locked(const std::function<void(VK_window*)>& work) {
    // The window holds its lock while it handles a message: locked with nothing queued, it
    // has handled all the input posted so far.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        ASSERT_TRUE(window->Lock());
        if (window->CountQueued() == 0 || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        // Released between tries so that the window can take the lock and work through its queue.
        window->Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    work(window);
    window->Unlock();
}

int WindowFixture::Beeps() const {
    return alerts_->Beeps();
}

std::vector<ShownAlert> WindowFixture::Alerts() const {
    std::vector<ShownAlert> shown;
    for (const HeadlessDisplay::ShownAlert& alert : alerts_->Alerts()) {
        shown.push_back({alert.title, alert.text, alert.buttons, alert.type});
    }
    return shown;
}

void WindowFixture::AnswerAlerts(int32 button) {
    // The button is captured by copy because the answer is used after this call has returned.
    alerts_->SetAnswer([button](const HeadlessDisplay::ShownAlert&) { return button; });
}

void WindowFixture::ForgetAlerts() {
    alerts_->Reset();
}
