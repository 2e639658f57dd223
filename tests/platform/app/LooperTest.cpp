// Loopers and the application: ordering across threads, the lock, and the ways a looper
// ends. Runs under ThreadSanitizer too.
#include "platform/app/Looper.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/Alert.h"
#include "platform/app/Application.h"
#include "platform/app/Display.h"
#include "platform/app/Messenger.h"
#include "platform/support/Errors.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace {

// Runs real loopers in their own threads and checks message order, locking and the ways they end.
// The message codes make the recording looper block, open an alert or quit itself; other messages
// are logged, and the tests wait on that log or on a flag to reach a known point. Loopers are
// created with new and deleted by quitting, so a pointer is dead after Quit; a test that quits a
// running one from outside takes its lock first. The application tests differ in that the object
// lives on the stack and Run works in the calling thread.
constexpr uint32 kWork = FourCC("work");
constexpr uint32 kBlock = FourCC("blck");
constexpr uint32 kQuitSelf = FourCC("quit");
constexpr uint32 kAlert = FourCC("alrt");

// Records what it handles; deletes report through a flag that outlives it.
class Recorder : public BLooper {
public:
    // The flag is borrowed and must outlive the looper, which writes to it in its destructor; null
    // means nobody asks.
    explicit Recorder(std::atomic<bool>* deleted = nullptr)
        : BLooper("recorder"), deleted_(deleted) {}
    ~Recorder() override {
        if (deleted_ != nullptr) {
            *deleted_ = true;
        }
    }

    void MessageReceived(BMessage* message) override {
        EXPECT_TRUE(IsLocked());
        if (message->what == kBlock) {
            // This mutex is separate from the looper's own lock, which stays held while the
            // handler runs. Test threads can therefore call Seen or Release without waiting for
            // the handler to finish.
            std::unique_lock<std::mutex> lock(mutex_);
            blocked_ = true;
            changed_.notify_all();
            // Waiting gives up mutex_ but not the looper's lock. Since released_ is never cleared,
            // a Release that comes early is not lost, and a second kBlock would not block.
            changed_.wait(lock, [this] { return released_; });
            return;
        }
        if (message->what == kQuitSelf) {
            // No member is touched after this call, because quitting leads to the looper's
            // deletion.
            Quit();
            return;
        }
        if (message->what == kAlert) {
            (new BAlert("alert", "Waiting.", "Ok"))->Go();
            return;
        }
        // A message without these fields is logged as (-1, -1).
        int32 sender = -1;
        int32 seq = -1;
        message->FindInt32("sender", &sender);
        message->FindInt32("seq", &seq);
        std::lock_guard<std::mutex> guard(mutex_);
        // Compares the looper's thread id with the kernel id of the running thread. The result is
        // stored, for the test to examine after the run.
        handledIn_.push_back(Thread() == static_cast<thread_id>(gettid()));
        seen_.emplace_back(sender, seq);
        changed_.notify_all();
    }

    // Returns once the handler is inside kBlock. Without it a test could go on before the loop had
    // picked the message up.
    void WaitBlocked() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return blocked_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Has no timeout, so a lost message shows up as a hang. Using >= means a count that has
    // already been passed still ends the wait.
    void WaitSeen(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return seen_.size() >= count; });
    }
    // Hands out a copy made under the mutex, so the caller can walk it while the loop goes on
    // appending.
    std::vector<std::pair<int32, int32>> Seen() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }
    std::vector<bool> HandledIn() {
        std::lock_guard<std::mutex> guard(mutex_);
        return handledIn_;
    }

private:
    std::atomic<bool>* deleted_;
    // Guards all the members below it, which the loop's thread and the test threads share.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool released_ = false;
    std::vector<std::pair<int32, int32>> seen_;
    std::vector<bool> handledIn_;
};

BMessage Work(int32 sender, int32 seq) {
    BMessage message(kWork);
    message.AddInt32("sender", sender);
    message.AddInt32("seq", seq);
    return message;
}

}  // namespace

TEST(LooperTest, ManySendersAreEachDeliveredOnceAndInTheirOwnOrder) {
    constexpr int kSenders = 8;
    constexpr int kEach = 2000;
    auto* looper = new Recorder;
    // Some wait before Run, the rest race with the loop.
    ASSERT_EQ(looper->PostMessage(Work(-1, 0)), B_OK);
    ASSERT_GT(looper->Run(), 0);
    // A second Run is refused and leaves the running loop as it was.
    EXPECT_EQ(looper->Run(), B_ALREADY_RUNNING);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; s++) {
        // The sender number is captured by value, since s changes while the threads run.
        senders.emplace_back([looper, s] {
            for (int i = 0; i < kEach; i++) {
                // A failing ASSERT here leaves only this lambda; the other senders carry on.
                ASSERT_EQ(looper->PostMessage(Work(s, i)), B_OK);
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    // 8 senders with 2000 messages each, plus the one posted before Run: 16001.
    looper->WaitSeen(kSenders * kEach + 1);
    const auto seen = looper->Seen();
    ASSERT_EQ(seen.size(), size_t(kSenders * kEach + 1));
    EXPECT_EQ(seen[0], std::make_pair(-1, 0));
    // Holds the sequence number expected next from each sender. Senders may interleave freely:
    // (0,0), (3,0), (0,1) passes, while (0,1) ahead of (0,0) fails. The loop starts at 1 because
    // entry 0 has sender -1, which is no index.
    std::vector<int32> next(kSenders, 0);
    for (size_t i = 1; i < seen.size(); i++) {
        const auto [sender, seq] = seen[i];
        ASSERT_EQ(seq, next[sender]) << "sender " << sender;
        next[sender]++;
    }
    for (bool inLoopThread : looper->HandledIn()) {
        ASSERT_TRUE(inLoopThread);
    }
    ASSERT_TRUE(looper->Lock());
    // There is no Unlock after this, as the looper that owns the lock is gone.
    looper->Quit();
}

TEST(LooperTest, PostingQueuesACopy) {
    auto* looper = new Recorder;
    looper->Run();
    BMessage message = Work(1, 1);
    looper->PostMessage(&message);
    // Changes the original after posting. Had only the pointer been queued, the loop could find
    // sender 9 or no sequence number instead of (1, 1).
    message.MakeEmpty();
    message.AddInt32("sender", 9);
    EXPECT_EQ(looper->PostMessage(nullptr), B_BAD_VALUE);
    looper->WaitSeen(1);
    EXPECT_EQ(looper->Seen()[0], std::make_pair(1, 1));
    looper->Lock();
    looper->Quit();
}

TEST(LooperTest, AnotherThreadsLockHoldsMessagesBack) {
    auto* looper = new Recorder;
    looper->Run();
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());  // recursive
    EXPECT_TRUE(looper->IsLocked());
    looper->PostMessage(Work(0, 0));
    // Gives the loop time to handle the message wrongly. A slow machine cannot cause a false
    // failure here, only a weaker check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(looper->Seen().empty());
    EXPECT_EQ(looper->CountQueued(), 1);
    // Undoes one of two Locks, so the thread still holds the looper and the message must keep
    // waiting.
    looper->Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(looper->Seen().empty());
    looper->Unlock();
    // The loop's thread may have the lock by now, so the expectation holds only if IsLocked
    // answers for the calling thread.
    EXPECT_FALSE(looper->IsLocked());
    looper->WaitSeen(1);
    looper->Lock();
    looper->Quit();
}

// A sender is told that its message waits behind an alert only when the alert was open as
// the message was queued: the message that opens the alert itself (About's) is acted on.
TEST(LooperTest, WhatIsQueuedWhileAnAlertIsOpenIsToldItWaitsBehindIt) {
    HeadlessDisplay display;
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    bool answered = false;
    // Keeps the alert open until answered is set. It captures locals by reference, so the looper
    // has to be finished before they go out of scope.
    display.SetAnswer([&](const HeadlessDisplay::ShownAlert&) {
        std::unique_lock<std::mutex> lock(mutex);
        shown = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answered; });
        return 0;
    });
    SetCurrentDisplay(&display);
    auto* looper = new Recorder;
    looper->Run();
    const BMessenger messenger(looper);
    // Starts out true, so the EXPECT_FALSE below also shows that SendMessage writes the flag.
    bool behind = true;
    EXPECT_EQ(messenger.SendMessage(BMessage(kAlert), &behind), B_OK);
    EXPECT_FALSE(behind);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait the next message could be queued before the alert opens, and would
        // then not be behind it.
        changed.wait(lock, [&] { return shown; });
    }
    EXPECT_EQ(messenger.SendMessage(Work(0, 0), &behind), B_OK);
    EXPECT_TRUE(behind);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        answered = true;
        changed.notify_all();
    }
    // Messages are handled one at a time, so once this one is seen the handler that opened the
    // alert has returned.
    looper->WaitSeen(1);
    EXPECT_EQ(messenger.SendMessage(Work(0, 1), &behind), B_OK);
    EXPECT_FALSE(behind);
    looper->WaitSeen(2);
    looper->Lock();
    looper->Quit();
    // The display is a local object and must not stay current after it is destroyed. It is
    // replaced only after the looper that used it has quit.
    SetCurrentDisplay(nullptr);
}

TEST(LooperTest, QuitFromAnotherThreadDropsWaitingMessagesAndDeletes) {
    std::atomic<bool> deleted{false};
    auto* looper = new Recorder(&deleted);
    looper->Run();
    looper->PostMessage(kBlock);
    // With the handler known to be stuck, the 100 messages that follow are certain to be waiting
    // when Quit comes.
    looper->WaitBlocked();
    for (int i = 0; i < 100; i++) {
        looper->PostMessage(Work(0, i));
    }
    // A messenger can still be asked about the looper after its deletion, which the raw pointer
    // cannot.
    BMessenger messenger(looper);
    EXPECT_TRUE(messenger.IsValid());
    // The lock waits for the message being handled; Quit then ends the looper for good.
    std::thread quitter([looper] {
        ASSERT_TRUE(looper->Lock());
        looper->Quit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Holds whether or not the other thread has reached Lock yet, since the handler is still
    // blocked.
    EXPECT_FALSE(deleted);
    looper->Release();
    quitter.join();
    // Read straight after the join with no further wait: Quit from another thread returns only
    // once the looper is deleted.
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(messenger.IsValid());
    EXPECT_FALSE(messenger.LockTarget());
    EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_HANDLER);
}

TEST(LooperTest, QuitInTheLoopsOwnThreadDeletesTheLooperAfterTheHandler) {
    std::atomic<bool> deleted{false};
    auto* looper = new Recorder(&deleted);
    looper->Run();
    BMessenger messenger(looper);
    looper->PostMessage(kQuitSelf);
    messenger.SendMessage(Work(0, 0));  // dropped, or refused once the looper is gone
    while (messenger.IsValid()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(messenger.LockTarget());
    EXPECT_EQ(messenger.SendMessage(kWork), B_BAD_HANDLER);
    // A second wait is needed because the messenger may turn invalid before the destructor has set
    // the flag.
    while (!deleted) {
        std::this_thread::yield();
    }
}

TEST(LooperTest, QuitRequestedDecidesOnAQuitRequest) {
    struct Stubborn : BLooper {
        std::atomic<int> asked{0};
        // Refuses the first request (1 > 1 is false) and agrees to the second (2 > 1).
        bool QuitRequested() override { return ++asked > 1; }
    };
    auto* looper = new Stubborn;
    looper->Run();
    BMessenger messenger(looper);
    ASSERT_EQ(messenger.SendMessage(B_QUIT_REQUESTED), B_OK);
    ASSERT_EQ(messenger.SendMessage(B_QUIT_REQUESTED), B_OK);
    while (messenger.IsValid()) {
        std::this_thread::yield();
    }
}

TEST(LooperTest, QuitOnALooperThatNeverRanDeletesIt) {
    std::atomic<bool> deleted{false};
    auto* looper = new Recorder(&deleted);
    looper->PostMessage(kWork);
    // No Lock is taken first, as no loop is running. The message still queued goes with the
    // looper.
    looper->Quit();
    EXPECT_TRUE(deleted);
}

namespace {

// The application listens on a socket in the runtime directory: a private one per test.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { environment_.Set("XDG_RUNTIME_DIR", runtime_.Path()); }

private:
    // Declared before environment_ and so destroyed after it: the directory outlasts the object
    // that set the variable naming it.
    test_support::TempDir runtime_{"veskal-runtime"};
    test_support::ScopedEnvironment environment_;
};

class App : public BApplication {
public:
    App() : BApplication("application/x-vnd.test") {}
    void ReadyToRun() override {
        EXPECT_TRUE(IsLocked());
        order.push_back(FourCC("_RTR"));
        // A window of sorts, posting back to the application from its own thread.
        auto* window = new Recorder;
        window->Run();
        // The raw pointer is not kept. The messenger lets the test find out later whether this
        // looper has ended.
        windowMessenger = BMessenger(window);
        PostMessage(kWork);
    }
    void MessageReceived(BMessage* message) override {
        order.push_back(message->what);
        if (message->what == kWork) {
            // The quit request is queued ahead of "late", so the application ends before "late" is
            // handled, and the expected order lacks it.
            be_app->PostMessage(B_QUIT_REQUESTED);
            PostMessage(FourCC("late"));
        }
    }
    // Filled in the thread that called Run, which is the test's own, so it can be read without a
    // lock once Run returns.
    std::vector<uint32> order;
    BMessenger windowMessenger;
};

}  // namespace

TEST_F(ApplicationTest, RunCallsReadyToRunFirstAndEndsOnAQuitRequest) {
    App app;
    EXPECT_EQ(be_app, &app);
    app.PostMessage(FourCC("erly"));
    EXPECT_EQ(app.Run(), static_cast<thread_id>(gettid()));
    // "erly" was queued before Run yet comes after ReadyToRun. The kWork posted from ReadyToRun
    // queues up behind it.
    EXPECT_EQ(app.order, (std::vector<uint32>{FourCC("_RTR"), FourCC("erly"), kWork}));
    // The other looper was asked to quit before Run returned.
    EXPECT_FALSE(app.windowMessenger.IsValid());
    EXPECT_EQ(app.PostMessage(kWork), B_BAD_HANDLER);
}

TEST_F(ApplicationTest, QuitFromAnotherThreadEndsRun) {
    BApplication app("application/x-vnd.test");
    std::thread other([&app] {
        // Thread() is -1 until Run has started, so Quit is sure to meet a running application.
        while (app.Thread() == -1) {
            std::this_thread::yield();
        }
        app.Quit();
    });
    app.Run();
    other.join();
    // Quit ended the loop but did not delete the object, which is on the stack; be_app still
    // points to it.
    EXPECT_EQ(be_app, &app);
}
