// The application object: the program's message loop in the main thread, the one search
// window, the list of found files, and the command protocol.
//
// Each search command is bracketed: 'strt' to the window, the work, 'stop' to the window,
// so that every 'strt' has its 'stop' whatever the work reports. Commands are carried out
// one at a time in the order they arrive; codes the application does not know are
// dropped. 'quit' closes the window through its own Quit (which saves the settings) and
// ends the loop.
#pragma once

#include <memory>
#include <string>

#include "app/WindowFactory.h"
#include "delivery/RefList.h"
#include "delivery/VolumeSearch.h"
#include "platform/app/Application.h"
#include "platform/app/Messenger.h"

inline constexpr const char* kAppSignature = "application/x-Orvane.MP3veskal";

class VK_app : public BApplication {
public:
    explicit VK_app(std::unique_ptr<WindowFactory> windows);
    ~VK_app() override;

    // Creates and shows the window, then the list of found files. Without a window to show
    // (none built in, or it cannot be opened) it says so on standard error and quits.
    void ReadyToRun() override;
    void MessageReceived(BMessage* message) override;

    void GetFiles(BMessage* command);
    void Play(BMessage* command);
    void List(BMessage* command);
    void Query(BMessage* command);
    void error_check(const char* label, status_t status);

    // Whether ReadyToRun found a window to show.
    bool HasWindow() const { return window != nullptr; }
    // The found files not delivered yet; null before ReadyToRun.
    const delivery::RefList* FoundFiles() const { return refList.get(); }

private:
    void PostToWindow(uint32 command);
    // Runs the command's search into an emptied refList.
    delivery::SearchReport Search(BMessage* command);
    // Ends a command: refList emptied, and 'stop' to the window with what the command did.
    void FinishCommand(const std::string& status);
    void QuitWindow();

    std::unique_ptr<WindowFactory> windows_;
    // The window owns itself once shown and may be gone at any moment (the user closed it):
    // the application reaches it only through the messenger.
    BLooper* window = nullptr;
    BMessenger windowMessenger_;
    std::unique_ptr<delivery::RefList> refList;
};
