#include "app/VK_app.h"

#include <cstdio>
#include <utility>

#include "app/Commands.h"
#include "delivery/ListRelease.h"
#include "delivery/Playback.h"
#include "delivery/PlaylistWriter.h"
#include "delivery/SavedQuery.h"
#include "delivery/StatusLine.h"
#include "delivery/VolumeSearch.h"
#include "diag/StatusReport.h"

VK_app::VK_app(std::unique_ptr<WindowFactory> windows)
    : BApplication(kAppSignature), windows_(std::move(windows)) {}

VK_app::~VK_app() = default;

void VK_app::ReadyToRun() {
    if (windows_ == nullptr) {
        std::fputs(
            "mp3veskal: this build has no search window (it was built without the Qt parts), "
            "so there is nothing to show; quitting.\n",
            stderr);
        Quit();
        return;
    }
    window = windows_->Create();
    if (window == nullptr) {
        std::fputs("mp3veskal: the search window could not be opened; quitting.\n", stderr);
        Quit();
        return;
    }
    windowMessenger_ = BMessenger(window);
    // Other programs may now address the window too ('canc' closes it as its close box does).
    SetWindowTarget(window);
    windows_->Show(window);
    refList = std::make_unique<delivery::RefList>();
}

void VK_app::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kMsgPlay: {
            PostToWindow(kMsgStart);
            const delivery::SearchReport search = Search(message);
            const delivery::PlayResult play =
                refList != nullptr ? delivery::Play(*message, *refList) : delivery::PlayResult();
            FinishCommand(delivery::PlayStatus(search, play));
            break;
        }
        case kMsgList: {
            PostToWindow(kMsgStart);
            const delivery::SearchReport search = Search(message);
            const delivery::ListResult list =
                refList != nullptr ? delivery::List(*message, *refList) : delivery::ListResult();
            FinishCommand(delivery::ListStatus(search, list));
            break;
        }
        case kMsgQuery:
            PostToWindow(kMsgStart);
            FinishCommand(delivery::QueryStatus(delivery::Query(*message)));
            break;
        case kMsgQuit:
            QuitWindow();
            Quit();
            break;
        case B_SILENT_RELAUNCH:
            // Started again by the user: the window they have comes to the front.
            windowMessenger_.SendMessage(B_SILENT_RELAUNCH);
            break;
        default:
            // Unknown codes are dropped, not handed to the platform's default handling.
            break;
    }
}

delivery::SearchReport VK_app::Search(BMessage* command) {
    if (refList == nullptr) {
        return {};
    }
    // A search hands over what it finds and nothing an earlier command left behind.
    refList->Clear();
    return delivery::GetFilesReporting(*command, *refList);
}

void VK_app::FinishCommand(const std::string& status) {
    // Whatever a failed delivery left is not carried into the next command; the list, and
    // whatever else the command built, is freed off this thread, so the next command is
    // answered at once, and given back to the system.
    delivery::ReleaseLater(refList != nullptr ? refList->TakeAll() : std::deque<entry_ref>());
    BMessage stop(kMsgStop);
    stop.AddString(kStatusField, status);
    windowMessenger_.SendMessage(stop);
}

void VK_app::GetFiles(BMessage* command) {
    if (refList != nullptr) {
        delivery::GetFiles(*command, *refList);
    }
}

void VK_app::Play(BMessage* command) {
    if (refList != nullptr) {
        delivery::Play(*command, *refList);
    }
}

void VK_app::List(BMessage* command) {
    if (refList != nullptr) {
        delivery::List(*command, *refList);
    }
}

void VK_app::Query(BMessage* command) {
    delivery::Query(*command);
}

void VK_app::error_check(const char* label, status_t status) {
    diag::ErrorCheck(label, status);
}

void VK_app::PostToWindow(uint32 command) {
    // A window the user has just closed no longer takes messages; nothing is lost by that.
    windowMessenger_.SendMessage(command);
}

void VK_app::QuitWindow() {
    // Holding the lock, the window cannot end under us; its Quit then saves the settings,
    // closes it and deletes it, lock and all.
    if (windowMessenger_.LockTarget()) {
        windowMessenger_.Target()->Quit();
    }
    windowMessenger_ = BMessenger();
}
