#include "platform/app/Looper.h"

#include <unistd.h>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/app/LooperState.h"
#include "platform/support/Errors.h"

namespace {

// Every live looper, so that the application can end the others before it returns.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<const BLooper*, std::shared_ptr<BLooper::State>> loopers;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every looper, even static ones
    return *registry;
}

void Unregister(const BLooper* looper) {
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.loopers.erase(looper);
    }
    registry.changed.notify_all();
}

thread_local BLooper::State* stateOfThisThread = nullptr;

}  // namespace

BLooper::State* LooperStateOfThisThread() {
    return stateOfThisThread;
}

BLooper::BLooper(const char* name) : state_(std::make_shared<State>()) {
    state_->name = name != nullptr ? name : "";
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.loopers[this] = state_;
}

BLooper::~BLooper() {
    Unregister(this);
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.gone = true;
    state.stopping = true;
    state.queueChanged.notify_all();
    state.lockFreed.notify_all();
    if (state.thread.joinable()) {
        if (state.thread.get_id() == std::this_thread::get_id()) {
            state.thread.detach();
        } else {
            // Deleted directly while running, not through Quit: stop the loop first.
            lock.unlock();
            state.thread.join();
            lock.lock();
        }
    }
    state.queue.clear();
}

thread_id BLooper::Run() {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.started) {
        return B_ALREADY_RUNNING;
    }
    state.started = true;
    state.thread = std::thread([this] { ThreadMain(); });
    state.threadKnown.wait(lock, [&state] { return state.threadId != -1; });
    return state.threadId;
}

void BLooper::ThreadMain() {
    RunLoop();
    // The state may outlive this object; keep it for the last look below.
    const std::shared_ptr<State> keep = state_;
    bool deleteSelf;
    {
        std::lock_guard<std::mutex> guard(keep->mutex);
        deleteSelf = keep->selfDelete;
    }
    if (deleteSelf) {
        delete this;
    }
}

void BLooper::RunLoop() {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.loopThread = std::this_thread::get_id();
    state.threadId = static_cast<thread_id>(gettid());
    stateOfThisThread = &state;
    state.started = true;
    state.threadKnown.notify_all();

    const std::thread::id self = std::this_thread::get_id();
    bool first = true;
    for (;;) {
        if (!first) {
            state.queueChanged.wait(lock,
                                    [&state] { return state.stopping || !state.queue.empty(); });
        }
        // Take the lock as any other thread would, but give up waiting when the loop is
        // stopped: the thread that stops it may hold the lock itself.
        state.lockFreed.wait(lock, [&state] { return state.stopping || state.lockCount == 0; });
        if (state.stopping) {
            break;
        }
        state.owner = self;
        state.lockCount = 1;
        BMessage message;
        if (!first) {
            message = std::move(state.queue.front());
            state.queue.pop_front();
        }
        lock.unlock();
        if (first) {
            LoopStarted();
        } else {
            DispatchMessage(&message);
            message.MakeEmpty();  // freed here, not under the mutex
        }
        first = false;
        lock.lock();
        if (state.stopping && state.selfDelete) {
            // Keep the lock to the end: a thread waiting for it must learn that the looper
            // is gone, not get a lock on a looper about to be deleted.
            state.gone = true;
            state.lockFreed.notify_all();
            break;
        }
        state.owner = std::thread::id();
        state.lockCount = 0;
        state.lockFreed.notify_all();
        if (state.stopping) {
            break;
        }
    }
    state.ended = true;
    state.queue.clear();
    stateOfThisThread = nullptr;
}

void BLooper::StopLoop() {
    State& state = *state_;
    std::lock_guard<std::mutex> guard(state.mutex);
    state.stopping = true;
    state.queueChanged.notify_all();
    state.lockFreed.notify_all();
}

void BLooper::Quit() {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.started) {
        lock.unlock();
        delete this;
        return;
    }
    if (state.loopThread == std::this_thread::get_id()) {
        state.stopping = true;
        state.selfDelete = true;
        state.queueChanged.notify_all();
        return;
    }
    lock.unlock();
    if (!IsLocked() && !Lock()) {
        return;  // gone already
    }
    lock.lock();
    state.stopping = true;
    state.queueChanged.notify_all();
    state.lockFreed.notify_all();
    lock.unlock();
    if (state.thread.joinable()) {
        state.thread.join();
    }
    delete this;
}

bool BLooper::Lock() {
    return LockState(state_);
}

bool BLooper::LockState(const std::shared_ptr<State>& state) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->gone) {
        return false;
    }
    if (state->lockCount > 0 && state->owner == self) {
        state->lockCount++;
        return true;
    }
    // `state` is held by the caller, so it outlives a looper deleted meanwhile.
    state->lockFreed.wait(lock, [&state] { return state->gone || state->lockCount == 0; });
    if (state->gone) {
        return false;
    }
    state->owner = self;
    state->lockCount = 1;
    return true;
}

void BLooper::Unlock() {
    State& state = *state_;
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.lockCount == 0 || state.owner != std::this_thread::get_id()) {
        return;
    }
    if (--state.lockCount == 0) {
        state.owner = std::thread::id();
        state.lockFreed.notify_all();
    }
}

bool BLooper::IsLocked() const {
    const State& state = *state_;
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.lockCount > 0 && state.owner == std::this_thread::get_id();
}

status_t BLooper::PostMessage(uint32 command) {
    return PostMessage(BMessage(command));
}

status_t BLooper::PostMessage(const BMessage* message) {
    if (message == nullptr) {
        return B_BAD_VALUE;
    }
    return PostMessage(*message);
}

status_t BLooper::PostMessage(const BMessage& message) {
    return PostToState(state_, message);
}

status_t BLooper::PostToState(const std::shared_ptr<State>& state, const BMessage& message,
                              bool* behindAlert) {
    BMessage copy(message);
    std::lock_guard<std::mutex> guard(state->mutex);
    if (state->stopping || state->gone) {
        return B_BAD_HANDLER;
    }
    if (behindAlert != nullptr) {
        *behindAlert = state->alertsWaiting > 0;
    }
    // The loop waits for the queue only when it is empty, so only the first message into an
    // empty queue needs to wake it: under a stream of posts that saves a wake-up each.
    const bool wasEmpty = state->queue.empty();
    state->queue.push_back(std::move(copy));
    if (wasEmpty) {
        state->queueChanged.notify_one();
    }
    return B_OK;
}

void BLooper::MessageReceived(BMessage*) {}

bool BLooper::QuitRequested() {
    return true;
}

void BLooper::DispatchMessage(BMessage* message) {
    if (message->what == B_QUIT_REQUESTED) {
        if (QuitRequested()) {
            Quit();
        }
        return;
    }
    MessageReceived(message);
}

const char* BLooper::Name() const {
    return state_->name.c_str();
}

thread_id BLooper::Thread() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->threadId;
}

int32 BLooper::CountQueued() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return static_cast<int32>(state_->queue.size());
}

bool BLooper::WaitsForAlert() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->alertsWaiting > 0;
}

void BLooper::EndOtherLoopers(const BLooper* self) {
    Registry& registry = TheRegistry();
    auto running = [&registry, self] {
        std::vector<std::pair<const BLooper*, std::shared_ptr<State>>> found;
        for (const auto& [looper, state] : registry.loopers) {
            std::lock_guard<std::mutex> guard(state->mutex);
            if (looper != self && state->started && !state->ended) {
                found.emplace_back(looper, state);
            }
        }
        return found;
    };
    std::unique_lock<std::mutex> lock(registry.mutex);
    for (const auto& [looper, state] : running()) {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (!state->stopping) {
            state->queue.emplace_back(B_QUIT_REQUESTED);
            state->queueChanged.notify_one();
        }
    }
    // A looper that refuses to quit, or hangs, must not keep the program from ending.
    registry.changed.wait_for(lock, std::chrono::seconds(5),
                              [&running] { return running().empty(); });
}
