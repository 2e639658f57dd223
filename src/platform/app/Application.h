// BApplication: the application's looper, run in the calling (main) thread.
//
// One application exists at a time; be_app names it from its construction to its
// destruction. The application is not deleted by Quit: it usually lives on main's stack.
#pragma once

#include <string>

#include "platform/app/Looper.h"

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    ~BApplication() override;

    // Runs the loop in the calling thread: calls ReadyToRun once the loop runs (with the
    // application locked, before any message), then handles messages until Quit or
    // B_QUIT_REQUESTED (with QuitRequested true). Then asks every other running looper to
    // quit and waits, a few seconds at most, for them to end, so that no window's thread
    // outlives main. Returns the calling thread's id; B_ALREADY_RUNNING when the loop runs
    // already.
    thread_id Run() override;
    // Ends the loop after the current message; Run returns. From any thread. Never deletes
    // the application.
    void Quit() override;

    virtual void ReadyToRun();

    const std::string& Signature() const { return signature_; }

protected:
    void LoopStarted() override;

private:
    std::string signature_;
    bool ran_ = false;
};

// The running application, or null.
extern BApplication* be_app;
