// The interface model without a display: input posted as the display would post it reaches
// the controls first and their commands after, stale input is dropped, and the layout kit's
// popups, menus and DivideSame keep the state the window relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/Alert.h"
#include "platform/app/Display.h"
#include "platform/interface/DivideSame.h"
#include "platform/interface/MButton.h"
#include "platform/interface/MCheckBox.h"
#include "platform/interface/MGroup.h"
#include "platform/interface/MPopup.h"
#include "platform/interface/MTextControl.h"
#include "platform/interface/MWindow.h"
#include "platform/interface/Space.h"

namespace {

constexpr uint32 kGo = FourCC("go!!");
constexpr uint32 kBox = FourCC("box!");
constexpr uint32 kPick = FourCC("pick");
constexpr uint32 kPing = FourCC("ping");
constexpr uint32 kAlert = FourCC("alrt");
constexpr std::array<const char*, 3> kItems = {"one", "two", "three"};

struct Seen {
    uint32 what;
    std::string text;  // the field's text when the message was handled
    int32 index;       // "index" of a menu item's message
};

// A window of one text field, one button, one check box and one popup, recording every
// command it handles.
class TestWindow : public MWindow {
public:
    TestWindow() : MWindow(BRect(10, 20, 11, 21), "test", B_TITLED_WINDOW, B_NOT_ZOOMABLE) {
        text = new MTextControl("", "");
        button = new MButton("Go", kGo);
        box = new MCheckBox("box", kBox);
        popup = new MPopup("  ", new BMessage(kPick), this, kItems);
        AddChild(new VGroup(text, button, box, popup, nullptr));
    }

    void MessageReceived(BMessage* message) override {
        if (message->what == kAlert) {
            (new BAlert("test", "an alert", "OK"))->Go();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        int32 index = -1;
        message->FindInt32("index", &index);
        seen_.push_back({message->what, text->Text(), index});
        changed_.notify_all();
    }

    // Waits (a generous deadline, never a timing check) until `count` commands were seen.
    std::vector<Seen> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
        return seen_;
    }

    MTextControl* text;
    MButton* button;
    MCheckBox* box;
    MPopup* popup;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

BMessage Input(uint32 what, const BView* view) {
    BMessage input(what);
    input.AddInt32("view", view->Id());
    input.AddInt32("generation", int32(view->Generation()));
    return input;
}

class WindowModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = new TestWindow;
        window->Show();
    }
    void TearDown() override {
        ASSERT_TRUE(window->Lock());
        window->Quit();
    }
    TestWindow* window = nullptr;
};

TEST_F(WindowModelTest, TypedTextReachesTheFieldBeforeTheClickThatFollows) {
    BMessage typed = Input(B_VIEW_TEXT_EDITED, window->text);
    typed.AddString("text", "beat");
    window->PostMessage(typed);
    window->PostMessage(Input(B_VIEW_INVOKED, window->button));
    BMessage retyped = Input(B_VIEW_TEXT_EDITED, window->text);
    retyped.AddString("text", "later");
    window->PostMessage(retyped);
    window->PostMessage(kPing);

    std::vector<Seen> seen = window->WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, kGo);
    EXPECT_EQ(seen[0].text, "beat");
    EXPECT_EQ(seen[1].what, kPing);
    EXPECT_EQ(seen[1].text, "later");
}

TEST_F(WindowModelTest, InputAboutAStateTheWindowChangedSinceIsDropped) {
    BMessage stale = Input(B_VIEW_TEXT_EDITED, window->text);
    stale.AddString("text", "typed before the clear");
    BMessage staleClick = Input(B_VIEW_INVOKED, window->button);
    ASSERT_TRUE(window->Lock());
    window->text->SetText("");
    window->button->SetLabel("Again");
    window->Unlock();
    window->PostMessage(stale);
    window->PostMessage(staleClick);
    window->PostMessage(kPing);

    std::vector<Seen> seen = window->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, kPing);
    EXPECT_EQ(seen[0].text, "");
}

// An alert shown in the window's thread belongs to the window: input that reaches the window
// while it is open is dropped (the view's state is sent again, as a new generation), not
// replayed once it has closed; what comes after it is handled as usual.
TEST_F(WindowModelTest, InputGivenWhileItsAlertIsOpenIsDropped) {
    auto* display = static_cast<HeadlessDisplay*>(CurrentDisplay());
    uint32 generation = 0;
    bool belongs = false;
    display->SetAnswer([&](const HeadlessDisplay::ShownAlert& alert) {
        belongs = alert.hasParent;
        // The window's thread waits in Go: the window is locked by no one else.
        generation = window->text->Generation();
        BMessage typed = Input(B_VIEW_TEXT_EDITED, window->text);
        typed.AddString("text", "typed under the alert");
        window->PostMessage(typed);
        window->PostMessage(Input(B_VIEW_INVOKED, window->button));
        return 0;
    });
    window->PostMessage(kAlert);
    ASSERT_EQ(window->WaitFor(1).size(), 1u);
    display->SetAnswer(nullptr);
    EXPECT_TRUE(belongs);

    window->PostMessage(kPing);
    ASSERT_EQ(window->WaitFor(2).size(), 2u);
    ASSERT_TRUE(window->Lock());
    EXPECT_GT(window->text->Generation(), generation);
    BMessage typed = Input(B_VIEW_TEXT_EDITED, window->text);
    window->Unlock();
    typed.AddString("text", "after");
    window->PostMessage(typed);
    window->PostMessage(Input(B_VIEW_INVOKED, window->button));
    std::vector<Seen> seen = window->WaitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].what, kAlert);
    EXPECT_EQ(seen[1].what, kPing);
    EXPECT_EQ(seen[1].text, "");
    EXPECT_EQ(seen[2].what, kGo);
    EXPECT_EQ(seen[2].text, "after");
}

TEST_F(WindowModelTest, DisabledControlsSendNothing) {
    ASSERT_TRUE(window->Lock());
    window->button->SetEnabled(false);
    window->Unlock();
    window->PostMessage(Input(B_VIEW_INVOKED, window->button));
    window->PostMessage(kPing);
    std::vector<Seen> seen = window->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, kPing);
}

TEST_F(WindowModelTest, CheckBoxAndPopupTakeTheUsersChoiceThenSend) {
    const uint32 generation = window->popup->Generation();
    BMessage toggled = Input(B_VIEW_INVOKED, window->box);
    toggled.AddInt32("value", 1);
    window->PostMessage(toggled);
    BMessage chosen = Input(B_VIEW_ITEM_CHOSEN, window->popup);
    chosen.AddInt32("index", 2);
    window->PostMessage(chosen);

    std::vector<Seen> seen = window->WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, kBox);
    EXPECT_EQ(seen[1].what, kPick);
    EXPECT_EQ(seen[1].index, 2);
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->box->Value(), B_CONTROL_ON);
    EXPECT_STREQ(window->popup->Menu()->FindMarked()->Label(), "three");
    // The user's own input is no change the display has to be told about.
    EXPECT_EQ(window->popup->Generation(), generation);
    window->Unlock();
}

TEST_F(WindowModelTest, FrameReportsKeepThePositionWhenTheDisplayCannotPlace) {
    BMessage sized(B_WINDOW_FRAME_CHANGED);
    sized.AddFloat("left", 0);
    sized.AddFloat("top", 0);
    sized.AddFloat("right", 299);
    sized.AddFloat("bottom", 199);
    sized.AddBool("placed", false);
    window->PostMessage(sized);
    window->PostMessage(kPing);
    window->WaitFor(1);
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->Frame(), BRect(10, 20, 309, 219));
    window->MoveTo(250, 40);
    EXPECT_EQ(window->Frame(), BRect(250, 40, 549, 239));
    window->Unlock();
}

TEST(PopupTest, MarksOneChoiceAtATime) {
    MPopup popup("  ", nullptr, nullptr, kItems);
    popup.SetActive(1, true);
    popup.SetActive(2, true);
    EXPECT_EQ(popup.Menu()->FindMarkedIndex(), 2);
    EXPECT_TRUE(popup.Menu()->IsLabelFromMarked());
    // A position outside the menu leaves no choice marked.
    popup.SetActive(99, true);
    EXPECT_EQ(popup.Menu()->FindMarked(), nullptr);
    popup.SetActive(-1, true);
    EXPECT_EQ(popup.Menu()->FindMarked(), nullptr);
    popup.SetActive(0, true);
    popup.SetActive(0, false);
    EXPECT_EQ(popup.Menu()->FindMarked(), nullptr);
}

TEST(DivideSameTest, GroupsTheLabelledBoxesAndPassesOverTheRest) {
    auto* first = new MPopup("  ");
    auto* second = new MPopup("a longer label");
    auto* field = new MTextControl("", "");
    auto* space = new Space();
    auto* outside = new MPopup("  ");
    VGroup root(first, second, field, space, outside, nullptr);
    DivideSame(&root, first, second, field, space, nullptr, outside);

    EXPECT_NE(first->DivideGroup(), 0);
    EXPECT_EQ(first->DivideGroup(), second->DivideGroup());
    EXPECT_EQ(first->DivideGroup(), field->DivideGroup());
    EXPECT_EQ(root.DivideGroup(), 0);
    EXPECT_EQ(space->DivideGroup(), 0);
    EXPECT_EQ(outside->DivideGroup(), 0);  // after the terminating null
}

TEST(GroupTest, KeepsChildrenInOrderAndStopsAtTheNull) {
    auto* a = new MButton("a", kGo);
    auto* b = new MButton("b", kGo);
    auto* c = new MButton("c", kGo);
    HGroup group(minimax(1, 2, 3, 4, 0.5f), a, b, nullptr, c);
    ASSERT_EQ(group.CountChildren(), 2);
    EXPECT_EQ(group.ChildAt(0), a);
    EXPECT_EQ(group.ChildAt(1), b);
    delete c;
    ViewState state = group.Snapshot();
    EXPECT_EQ(state.axis, B_HORIZONTAL);
    EXPECT_EQ(state.constraint, minimax(1, 2, 3, 4, 0.5f));
    ASSERT_EQ(state.children.size(), 2u);
    EXPECT_EQ(state.children[1].label, "b");
}

}  // namespace
