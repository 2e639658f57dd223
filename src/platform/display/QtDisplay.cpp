#include "platform/display/QtDisplay.h"

#include "platform/app/Alert.h"
#include "platform/display/DesktopConnection.h"
#include "platform/display/DisplayThread.h"

namespace {

// Shared ownership keeps the DisplayThread object in existence until the last host is gone, so the
// destructor can still call CloseWindow after the QtDisplay itself has been destroyed.
class Host final : public WindowHost {
public:
    Host(std::shared_ptr<display::DisplayThread> thread, int64 key)
        : thread_(std::move(thread)), key_(key) {}
    ~Host() override { thread_->CloseWindow(key_); }

    void Apply(WindowChange change) override { thread_->ApplyToWindow(key_, std::move(change)); }
    int64 Key() const override { return key_; }

private:
    std::shared_ptr<display::DisplayThread> thread_;
    int64 key_;
};

}  // namespace

QtDisplay::QtDisplay(std::shared_ptr<display::DisplayThread> thread) : thread_(std::move(thread)) {}

std::unique_ptr<QtDisplay> QtDisplay::Start(const char* name, std::string* error) {
    DisplayIdentity identity;
    identity.name = name != nullptr ? name : "";
    return Start(identity, error);
}

std::unique_ptr<QtDisplay> QtDisplay::Start(const DisplayIdentity& identity, std::string* error) {
    if (!display::DesktopNamed(error)) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<QtDisplay>(new QtDisplay(display::DisplayThread::Start(identity)));
}

QtDisplay::~QtDisplay() {
    thread_->Stop();
}

int32 QtDisplay::ShowAlert(const BAlert& alert, AlertParent* parent) {
    // Key 0 and an empty messenger stand for an alert without a parent; a parent replaces both
    // together.
    display::AlertRequest request{alert.Title(), alert.Text(),         alert.Buttons(),
                                  alert.Type(),  alert.EscapeButton(), 0,
                                  BMessenger()};
    if (parent != nullptr) {
        request.parentKey = parent->DisplayKey();
        request.parent = parent->AlertMessenger();
    }
    return thread_->ShowAlert(request);
}

void QtDisplay::Beep() {
    thread_->Beep();
}

void QtDisplay::CloseAlerts() {
    thread_->CloseAlerts();
}

std::unique_ptr<WindowHost> QtDisplay::Open(WindowState state, const BMessenger& window) {
    return std::make_unique<Host>(thread_, thread_->OpenWindow(std::move(state), window));
}

void QtDisplay::Post(std::function<void()> work) {
    thread_->Post(std::move(work));
}

void QtDisplay::Sync(const std::function<void()>& work) {
    thread_->Sync(work);
}

std::string QtDisplay::PlatformName() const {
    return thread_->Platform();
}
