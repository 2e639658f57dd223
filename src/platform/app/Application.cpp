#include "platform/app/Application.h"

#include <unistd.h>

#include "platform/support/Errors.h"

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature)
    : BLooper(signature), signature_(signature != nullptr ? signature : "") {
    be_app = this;
}

BApplication::~BApplication() {
    if (be_app == this) {
        be_app = nullptr;
    }
}

thread_id BApplication::Run() {
    if (ran_) {
        return B_ALREADY_RUNNING;
    }
    ran_ = true;
    RunLoop();
    EndOtherLoopers(this);
    return static_cast<thread_id>(gettid());
}

void BApplication::Quit() {
    StopLoop();
}

void BApplication::ReadyToRun() {}

void BApplication::LoopStarted() {
    ReadyToRun();
}
