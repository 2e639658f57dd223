// BApplication: the application's looper, run in the calling (main) thread.
//
// One application exists at a time; be_app names it from its construction to its
// destruction. The application is not deleted by Quit: it usually lives on main's stack.
//
// While its loop runs, the application listens for messages from other programs of the same
// user, sent to its signature (AppPort, veskal-send): they are queued like any other
// message, or, when the sender names the window, to the looper set by SetWindowTarget. The
// sender is answered B_OK once the message is queued, or B_WOULD_BLOCK when it is queued
// but the loop it went to waits for the answer to an alert (the first-run alert, About) and
// acts on it only once that is closed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/Looper.h"
#include "platform/app/Messenger.h"

class AppPort;

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    ~BApplication() override;

    // Runs the loop in the calling thread: first opens the application's port (an instance
    // already running under the signature keeps it; this one runs on without, saying so on
    // standard error), and closes it once the loop has ended. Calls ReadyToRun once the
    // loop runs (with the application locked, before any message), then handles messages
    // until Quit or B_QUIT_REQUESTED (with QuitRequested true). Then asks every other
    // running looper to quit and waits, a few seconds at most, for them to end, so that no
    // window's thread outlives main. Returns the calling thread's id; B_ALREADY_RUNNING
    // when the loop runs already.
    thread_id Run() override;
    // Ends the loop after the current message; Run returns. From any thread. Never deletes
    // the application.
    void Quit() override;

    virtual void ReadyToRun();

    const std::string& Signature() const { return signature_; }

    // For a program that runs once a user: when an application with the signature runs
    // already and listens on its port, hands it B_SILENT_RELAUNCH and answers true; the
    // caller then ends instead of starting a second one. False when none answers.
    static bool RelaunchRunning(const char* signature);

    // The looper that messages other programs send to the application's window go to
    // (veskal-send canc), or null for none. Those that come before ReadyToRun has returned
    // wait for it to set the window (and are dropped if it sets none); later they are
    // refused while there is none or once it has quit. May be called from any thread.
    void SetWindowTarget(const BLooper* window);

protected:
    void LoopStarted() override;

private:
    // Queues a message that arrived at the port; called in the port's thread.
    status_t DeliverFromPort(const std::string& body, bool toWindow);

    std::string signature_;
    bool ran_ = false;
    std::unique_ptr<AppPort> port_;
    std::mutex windowMutex_;
    BMessenger window_;
    bool readyToRunDone_ = false;
    // Messages for the window that came before ReadyToRun had set it.
    std::vector<BMessage> windowPending_;
};

// The running application, or null.
extern BApplication* be_app;
