// An application for the process tests of the port: an application with one window looper,
// shaped like the program's own (the window saves its settings and asks the application
// to quit when it closes; 'quit' closes the window from the application's thread).
// Every message it handles is printed as one line.
//
//   port_app SIGNATURE [SEARCH_MILLIS [window|nowindow [READY_DELAY_MILLIS]]]
//
// SEARCH_MILLIS is how long a search command takes; READY_DELAY_MILLIS how long ReadyToRun
// takes before it makes the window.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/app/Application.h"
#include "platform/support/Errors.h"

namespace {

std::string Code(uint32 what) {
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        code += static_cast<char>((what >> shift) & 0xff);
    }
    return code;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Window : public BLooper {
public:
    Window() : BLooper("window") {}
    void MessageReceived(BMessage* message) override {
        Say("window " + Code(message->what));
        if (message->what == FourCC("canc")) {
            Quit();
        }
    }
    void Quit() override {
        Say("settings saved");
        be_app->PostMessage(B_QUIT_REQUESTED);
        BLooper::Quit();
    }
};

class App : public BApplication {
public:
    App(const char* signature, int searchMillis, bool window, int readyDelayMillis)
        : BApplication(signature),
          searchMillis_(searchMillis),
          withWindow_(window),
          readyDelayMillis_(readyDelayMillis) {}

    void ReadyToRun() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(readyDelayMillis_));
        // As the program does: the window is named before it runs.
        if (withWindow_) {
            window_ = new Window;
            SetWindowTarget(window_);
        }
        Say("ready");
        if (window_ != nullptr) {
            window_->Run();
        }
    }

    void MessageReceived(BMessage* message) override {
        const uint32 what = message->what;
        if (what == FourCC("play") || what == FourCC("list") || what == FourCC("quer")) {
            std::string predicate = "none";
            std::string player = "none";
            message->FindString("predicate", &predicate);
            message->FindString("playerAppSig", &player);
            Say("search " + Code(what) + " predicate=" + predicate + " player=" + player);
            std::this_thread::sleep_for(std::chrono::milliseconds(searchMillis_));
            Say("search done");
        } else if (what == FourCC("tick")) {
            int32 n = -1;
            message->FindInt32("n", &n);
            Say("tick " + std::to_string(n));
        } else if (what == FourCC("quit")) {
            Say("quit");
            if (window_ != nullptr && window_->Lock()) {
                window_->Quit();
            }
            Quit();
        } else {
            Say("app " + Code(what));
        }
    }

private:
    int searchMillis_;
    bool withWindow_;
    int readyDelayMillis_;
    Window* window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: port_app SIGNATURE [SEARCH_MILLIS [window|nowindow "
                     "[READY_DELAY_MILLIS]]]\n");
        return 64;
    }
    App app(argv[1], argc > 2 ? std::atoi(argv[2]) : 0,
            !(argc > 3 && std::strcmp(argv[3], "nowindow") == 0),
            argc > 4 ? std::atoi(argv[4]) : 0);
    app.Run();
    Say("ended");
    return 0;
}
