// BApplication: the application's looper, run in the calling (main) thread.
#pragma once

#include <string>

#include "platform/app/Looper.h"

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    ~BApplication() override;

    // Runs the loop in the calling thread: calls ReadyToRun once the loop runs, then handles
    // messages until Quit or B_QUIT_REQUESTED (with QuitRequested true). Returns then.
    thread_id Run() override;
    // Ends the loop after the current message; Run returns. Never deletes the application.
    void Quit() override;

    virtual void ReadyToRun();

    const std::string& Signature() const { return signature_; }

private:
    std::string signature_;
};

// The running application, or null.
extern BApplication* be_app;
