// The search window on the headless display: the model alone, driven by the messages a
// user's input would post, across the window's, the application's and the test's threads
// (this test also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/Application.h"
#include "platform/interface/WindowDisplay.h"
#include "platform/support/Errors.h"
#include "support/IsolatedUser.h"
#include "window/VK_window.h"

namespace {

// Runs the search window as a model without widgets, posting the messages that input would post
// and checking what the application receives and what the settings file holds at the end. The
// application's loop has its own thread; the test thread posts, waits, and takes the window's lock
// to read state that messages change. Messages to the application collect in the recorder under
// its mutex, and the test gets copies. The settings file has to be there before the window is
// made, and quitting the window lets the application's loop end.
class Recorder : public BApplication {
public:
    Recorder() : BApplication("application/x-Orvane.MP3veskal") {}
    void MessageReceived(BMessage* message) override {
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back(*message);
        changed_.notify_all();
    }
    // Returns after 20 seconds even with fewer than count messages, so the caller checks the size
    // itself.
    std::vector<BMessage> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return received_.size() >= count; });
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BMessage> received_;
};

BMessage Input(uint32 what, const BView* view) {
    BMessage input(what);
    input.AddInt32("view", view->Id());
    input.AddInt32("generation", int32(view->Generation()));
    return input;
}

TEST(HeadlessWindow, InputCommandsBusySignalsAndQuitAcrossThreads) {
    ASSERT_EQ(CurrentWindowDisplay(), nullptr);
    const test_support::IsolatedUser user({"music"});
    {
        // A settings file that opens: no first-run check.
        BMessage empty(0);
        std::string bytes;
        ASSERT_EQ(empty.Flatten(&bytes), B_OK);
        std::FILE* file = std::fopen((user.Config() + "/Orvane.MP3veskal").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    Recorder app;
    std::thread appThread([&] { app.Run(); });
    auto* window = new VK_window;
    window->Show();

    BMessage typed = Input(B_VIEW_TEXT_EDITED, window->RowText(query::Row::Genre));
    typed.AddString("text", "rock");
    window->PostMessage(typed);
    // Both messages pass through the window's queue in order, so Play already finds the text:
    // "rock" becomes [rR][oO][cC][kK], a pair of cases for each letter, between two stars.
    window->PostMessage(Input(B_VIEW_INVOKED, window->PlayButton()));
    std::vector<BMessage> received = app.WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    std::string predicate;
    ASSERT_EQ(received[0].FindString("predicate", &predicate), B_OK);
    EXPECT_EQ(predicate, "(Audio:Genre='*[rR][oO][cC][kK]*')");

    // The application's 'strt' from its own thread, while the test looks under the lock.
    std::thread busy([&] { window->PostMessage(FourCC("strt")); });
    busy.join();
    BMessage chosen = Input(B_VIEW_ITEM_CHOSEN, window->PlayerPopup());
    chosen.AddInt32("index", 1);  // MediaPlayer
    window->PostMessage(chosen);
    window->PostMessage(FourCC("stop"));
    for (int tries = 0; tries < 2000; ++tries) {
        // The values are read under one lock, so the empty queue and the button's state belong to
        // the same moment.
        ASSERT_TRUE(window->Lock());
        const bool handled = window->CountQueued() == 0;
        const bool enabled = window->PlayButton()->IsEnabled();
        const int8 player = window->Player();
        window->Unlock();
        if (handled) {
            EXPECT_TRUE(enabled);
            EXPECT_EQ(player, 1);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The application's 'quit': the window locked and quit from another thread.
    std::thread quitter([&] {
        ASSERT_TRUE(window->Lock());
        // Quit runs with the lock held and no Unlock follows; the window pointer is not used after
        // this.
        window->Quit();
    });
    quitter.join();
    appThread.join();
    int8 player = -1;
    BMessage stored;
    {
        std::FILE* file = std::fopen((user.Config() + "/Orvane.MP3veskal").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::string bytes(4096, '\0');
        // Cut to the bytes really read, so that Unflatten gets the message's own length and not
        // the buffer's 4096.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        ASSERT_EQ(stored.Unflatten(bytes.data(), bytes.size()), B_OK);
    }
    EXPECT_EQ(stored.FindInt8("player", &player), B_OK);
    EXPECT_EQ(player, 1);
    std::string genre;
    EXPECT_EQ(stored.FindString("genre_text", &genre), B_OK);
    EXPECT_EQ(genre, "rock");
}

}  // namespace
