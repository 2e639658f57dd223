// The Qt display with the real widgets on Qt's offscreen platform: the window drawn from the
// model, the model's changes shown, the user's typing, keys and choices posted back in
// order, the keyboard walk, and alerts as modal dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "DisplayTestSupport.h"
#include "platform/app/Alert.h"
#include "platform/display/MinimaxLayout.h"
#include "platform/interface/DivideSame.h"
#include "platform/interface/MButton.h"
#include "platform/interface/MCheckBox.h"
#include "platform/interface/MGroup.h"
#include "platform/interface/MPopup.h"
#include "platform/interface/MStringView.h"
#include "platform/interface/MTextControl.h"
#include "platform/interface/MWindow.h"

namespace {

using testing_display::Named;
using testing_display::OnDisplay;
using testing_display::TopLevel;
using testing_display::WaitOnDisplay;

// Checks a window from both sides: the FormWindow model, whose messages are handled in its own
// thread, and the Qt widgets drawn from it, which are touched in the display thread through
// OnDisplay or WaitOnDisplay. The tests change or read the model's controls between Lock and
// Unlock, act on the widgets, and collect the messages that came back with WaitFor. Messages are
// handled in the order posted, so once a kOther posted last is recorded, what came before it has
// been handled. The alert and MinimaxLayout tests need no FormWindow.
constexpr uint32 kGo = FourCC("go!!");
constexpr uint32 kOther = FourCC("othr");
constexpr uint32 kPick = FourCC("pick");
constexpr std::array<const char*, 3> kItems = {"is", "contains", "does not contain"};
constexpr std::array<const char*, 2> kShortItems = {"is", "after"};

// A two-row form built as columns, as the search window is: labels, fields, popups.
class FormWindow : public MWindow {
public:
    // The rectangle, 1 wide and 1 high, matters for its position; the layout sets the size. A
    // trailing nullptr ends each variable argument list. The popups differ in label and items, so
    // DivideSame has unequal widths to even out. Go may grow up to 1000000 with a weight of 1,
    // while Other is given no bounds, a difference the layout test relies on.
    explicit FormWindow(const char* title)
        : MWindow(BRect(100, 100, 101, 101), title, B_TITLED_WINDOW, B_NOT_ZOOMABLE) {
        first = new MTextControl("", "");
        first->SetAccessibleName("First");
        second = new MTextControl("", "");
        second->SetAccessibleName("Second");
        firstPopup = new MPopup("  ", new BMessage(kPick), this, kItems);
        firstPopup->SetAccessibleName("First operator");
        secondPopup = new MPopup("a wide label", new BMessage(kPick), this, kShortItems);
        secondPopup->SetAccessibleName("Second operator");
        go = new MButton("Go", kGo, minimax(-1, -1, 1000000, 1000000, 1.0f));
        other = new MButton("Other", kOther);
        box = new MCheckBox("remember", 0);
        auto* form = new HGroup(
            new VGroup(new MStringView("First", B_ALIGN_LEFT, minimax(10, 10, 65536, 65536)),
                       new MStringView("Second", B_ALIGN_LEFT, minimax(10, 10, 65536, 65536)),
                       nullptr),
            new VGroup(minimax(170, -1, -1, -1, 1.0f), first, second, nullptr),
            new VGroup(firstPopup, secondPopup, nullptr), nullptr);
        root = new VGroup(form, new HGroup(box, other, go, nullptr), nullptr);
        AddChild(dynamic_cast<BView*>(root));
        DivideSame(root, firstPopup, secondPopup, nullptr);
        firstPopup->SetActive(1, true);
        secondPopup->SetActive(1, true);
        first->MakeFocus(true);
        go->MakeDefault(true);
    }

    // Runs in the window's thread. The text of the first field is stored with each message as it
    // stood at that moment, which lets a test tell whether typed text reached the model before the
    // command that followed it.
    void MessageReceived(BMessage* message) override {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back({message->what, first->Text()});
        changed_.notify_all();
    }
    bool QuitRequested() override {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back({B_QUIT_REQUESTED, first->Text()});
        changed_.notify_all();
        return false;  // the test ends the window itself
    }

    // Returns a copy of all that has been recorded since construction, whether count was reached
    // or the twenty seconds ran out, so the caller has to check the size. Messages recorded before
    // the call count too. The size may exceed count, so comparing it exactly also catches extra
    // messages that have come by then.
    std::vector<std::pair<uint32, std::string>> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
        return seen_;
    }

    // Set once by the constructor. The window's thread uses the controls as well, so a test
    // touches them only while it holds the window's lock.
    MView* root;
    MTextControl* first;
    MTextControl* second;
    MPopup* firstPopup;
    MPopup* secondPopup;
    MButton* go;
    MButton* other;
    MCheckBox* box;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<uint32, std::string>> seen_;
};

class QtDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_display::StartDisplay();
        title = QString::fromStdString(
            std::string("form ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        window = new FormWindow(title.toUtf8().constData());
        window->Show();
        // A failed ASSERT in SetUp keeps the test body from running, so the bodies may use
        // TopLevel(title) without a null check.
        ASSERT_TRUE(WaitOnDisplay([&] { return TopLevel(title) != nullptr; }));
    }
    void TearDown() override {
        // Quit is called with the lock held and no Unlock follows it, because the looper is gone
        // afterwards. Waiting for the widget to vanish keeps it out of the next test.
        ASSERT_TRUE(window->Lock());
        window->Quit();
        EXPECT_TRUE(WaitOnDisplay([&] { return TopLevel(title) == nullptr; }));
    }

    QString title;
    FormWindow* window = nullptr;
};

TEST_F(QtDisplayTest, TypingThenEnterPressesTheDefaultButtonWithTheTextInPlace) {
    OnDisplay([&] {
        QWidget* shown = TopLevel(title);
        auto* edit = Named<QLineEdit>(shown, "First");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(shown->focusWidget(), edit);
        QTest::keyClicks(edit, "beat");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    auto seen = window->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, kGo);
    // The text is the model's at the time it handled kGo. A shorter string would mean that the
    // button's message had overtaken some of the typing.
    EXPECT_EQ(seen[0].second, "beat");
}

TEST_F(QtDisplayTest, TheModelsChangesAreShown) {
    ASSERT_TRUE(window->Lock());
    window->go->SetEnabled(false);
    window->second->SetText("set by the window");
    window->box->SetValue(B_CONTROL_ON);
    window->firstPopup->SetActive(2, true);
    window->Unlock();
    OnDisplay([&] {
        QWidget* shown = TopLevel(title);
        auto* go = shown->findChild<QPushButton*>("Go");
        ASSERT_NE(go, nullptr);
        EXPECT_FALSE(go->isEnabled());
        EXPECT_EQ(Named<QLineEdit>(shown, "Second")->text(), "set by the window");
        EXPECT_TRUE(shown->findChild<QCheckBox*>()->isChecked());
        EXPECT_EQ(Named<QComboBox>(shown, "First operator")->currentText(), "does not contain");
        // Enter on a disabled default button sends nothing.
        QTest::keyClick(Named<QLineEdit>(shown, "First"), Qt::Key_Return);
    });
    ASSERT_TRUE(window->Lock());
    // A marker behind all that went before: had Enter sent kGo, or the model's own change of the
    // popup sent kPick, that message would stand first in the list.
    window->PostMessage(kOther);
    window->Unlock();
    auto seen = window->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, kOther);
}

// Play disabled while a search runs: the focus comes back to it afterwards, unless the user
// has put it somewhere else meanwhile.
TEST_F(QtDisplayTest, AButtonDisabledWhileFocusedGetsTheFocusBack) {
    // Waits until the widget shows the new state, since the focus checks that follow are about
    // what the display does on that change.
    const auto setEnabled = [&](bool enabled) {
        ASSERT_TRUE(window->Lock());
        window->go->SetEnabled(enabled);
        window->Unlock();
        ASSERT_TRUE(WaitOnDisplay([&] {
            return TopLevel(title)->findChild<QPushButton*>("Go")->isEnabled() == enabled;
        }));
    };
    QPushButton* go = nullptr;
    OnDisplay([&] {
        go = TopLevel(title)->findChild<QPushButton*>("Go");
        go->setFocus();
    });
    setEnabled(false);
    OnDisplay([&] { EXPECT_NE(TopLevel(title)->focusWidget(), go); });
    setEnabled(true);
    OnDisplay([&] { EXPECT_EQ(TopLevel(title)->focusWidget(), go); });

    setEnabled(false);
    OnDisplay([&] { Named<QLineEdit>(TopLevel(title), "Second")->setFocus(); });
    setEnabled(true);
    OnDisplay([&] {
        EXPECT_EQ(TopLevel(title)->focusWidget(), Named<QLineEdit>(TopLevel(title), "Second"));
    });
}

TEST_F(QtDisplayTest, ChoosingWithTheKeyboardMarksTheItemInTheModel) {
    OnDisplay([&] {
        auto* combo = Named<QComboBox>(TopLevel(title), "First operator");
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
    });
    // The constructor marked item 1, "contains", so one Down leads to item 2. The recorded message
    // shows that the window's thread has heard of the choice; the lock then keeps the menu still
    // while it is read.
    auto seen = window->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, kPick);
    ASSERT_TRUE(window->Lock());
    EXPECT_STREQ(window->firstPopup->Menu()->FindMarked()->Label(), "does not contain");
    window->Unlock();
}

TEST_F(QtDisplayTest, TabWalksRowByRowThenTheButtons) {
    std::vector<QString> walk;
    OnDisplay([&] {
        QWidget* shown = TopLevel(title);
        QWidget* at = Named<QLineEdit>(shown, "First");
        at->setFocus();
        for (int i = 0; i < 7; ++i) {
            QWidget* focus = shown->focusWidget();
            // The form gives the check box and the buttons no accessible name, so their text
            // property can name them in the walk.
            walk.push_back(focus->accessibleName().isEmpty() ? focus->property("text").toString()
                                                             : focus->accessibleName());
            QTest::keyClick(focus, Qt::Key_Tab);
        }
    });
    // Seven stops for seven controls; the labels take no focus. The form is built column by
    // column, yet the order has to go along the rows.
    std::vector<QString> expected = {"First",    "First operator", "Second", "Second operator",
                                     "remember", "Other",          "Go"};
    EXPECT_EQ(walk, expected);
}

TEST_F(QtDisplayTest, LayoutHonoursBoundsAndDivideSameLinesUpThePopups) {
    OnDisplay([&] {
        QWidget* shown = TopLevel(title);
        auto* firstCombo = Named<QComboBox>(shown, "First operator");
        auto* secondCombo = Named<QComboBox>(shown, "Second operator");
        EXPECT_EQ(firstCombo->mapTo(shown, QPoint()).x(), secondCombo->mapTo(shown, QPoint()).x());
        auto* edit = Named<QLineEdit>(shown, "First");
        EXPECT_GE(edit->width(), 170);
        // A row's field and popup share one line.
        EXPECT_EQ(edit->mapTo(shown, edit->rect().center()).y(),
                  firstCombo->mapTo(shown, firstCombo->rect().center()).y());
        EXPECT_EQ(shown->windowTitle(), title);
        EXPECT_FALSE(shown->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(shown->windowFlags() & Qt::WindowCloseButtonHint);
        // Sized by the layout, and resizable with the buttons taking the room they may.
        EXPECT_EQ(shown->size(), shown->minimumSize());
        auto* go = shown->findChild<QPushButton*>("Go");
        auto* other = shown->findChild<QPushButton*>("Other");
        const int goWidth = go->width();
        const int otherWidth = other->width();
        // Go has to take up added width, as its maximum is 1000000 and its weight 1, while Other
        // keeps its own. The call to activate() below applies the layout at once instead of at a
        // later event.
        shown->resize(shown->width() + 200, shown->height() + 100);
        shown->layout()->activate();
        EXPECT_GT(go->width(), goWidth);
        EXPECT_EQ(other->width(), otherWidth);
        EXPECT_GE(edit->width(), 170);
    });
    // The window hears of its new size.
    window->PostMessage(kOther);
    window->WaitFor(1);
    ASSERT_TRUE(window->Lock());
    EXPECT_EQ(window->Frame().LeftTop(), BPoint(100, 100));
    // The constructor's rectangle was 1 wide. The field's minimum of 170 plus the added 200
    // already makes 370, so a width above 200 shows that the new size reached the model.
    EXPECT_GT(window->Frame().Width(), 200);
    window->Unlock();
}

TEST_F(QtDisplayTest, CtrlWCtrlQAndTheCloseBoxAskTheWindowToQuit) {
    OnDisplay([&] {
        QWidget* shown = TopLevel(title);
        QTest::keyClick(Named<QLineEdit>(shown, "First"), Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(Named<QLineEdit>(shown, "First"), Qt::Key_Q, Qt::ControlModifier);
        shown->close();
        EXPECT_TRUE(shown->isVisible());  // the window closes when its model quits
    });
    auto seen = window->WaitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& [what, text] : seen) {
        EXPECT_EQ(what, B_QUIT_REQUESTED);
    }
}

TEST(QtWindowPlacementTest, AWindowStoredWhereNoScreenIsOpensOnTheScreen) {
    testing_display::StartDisplay();
    auto* window = new FormWindow("placed off every screen");
    window->MoveTo(20000, 20000);
    window->Show();
    ASSERT_TRUE(WaitOnDisplay([&] { return TopLevel("placed off every screen") != nullptr; }));
    OnDisplay([&] {
        QWidget* shown = TopLevel("placed off every screen");
        EXPECT_TRUE(shown->screen()->availableGeometry().contains(shown->geometry().topLeft()));
    });
    window->PostMessage(kOther);
    window->WaitFor(1);
    ASSERT_TRUE(window->Lock());
    // The display's correction has to come back to the model too, or the position off every screen
    // would remain in its frame.
    EXPECT_LT(window->Frame().left, 20000);
    window->Quit();
}

TEST(QtAlertTest, ShowsTheTextAndButtonsInOrderAndAnswersTheButtonPressed) {
    testing_display::StartDisplay();
    // Go() blocks until the alert is answered, so it runs in a thread of its own. A future from
    // std::async waits in its destructor, so even a test that leaves early waits for that answer.
    std::future<int32> answer = std::async(std::launch::async, [] {
        return (new BAlert("About it", "MP3 Veskal!\n\nMore.", "Homepage", "Godspeed"))->Go();
    });
    QDialog* dialog = nullptr;
    ASSERT_TRUE(WaitOnDisplay([&] {
        dialog = qobject_cast<QDialog*>(TopLevel("About it"));
        return dialog != nullptr;
    }));
    OnDisplay([&] {
        // Shown from a thread that is no window's: that thread waits, no window is blocked.
        EXPECT_FALSE(dialog->isModal());
        QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 2);
        std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
            return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
        });
        EXPECT_EQ(buttons[0]->text(), "Homepage");
        EXPECT_EQ(buttons[1]->text(), "Godspeed");
        EXPECT_TRUE(buttons[1]->isDefault());
        bool shown = false;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            shown = shown || label->text() == "MP3 Veskal!\n\nMore.";
        }
        EXPECT_TRUE(shown);
        // Escape does not dismiss an alert that asks for a choice.
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    // Return presses the default button, "Godspeed"; Go() answers with its index, counted from 0
    // on the left.
    EXPECT_EQ(answer.get(), 1);
}

TEST(QtAlertTest, AOneButtonAlertClosesWithEscape) {
    testing_display::StartDisplay();
    std::future<int32> answer = std::async(std::launch::async, [] {
        return (new BAlert("Warned", "Careful.", "Ok", nullptr, nullptr, B_WIDTH_AS_USUAL,
                           B_WARNING_ALERT))
            ->Go();
    });
    QWidget* dialog = nullptr;
    ASSERT_TRUE(WaitOnDisplay([&] { return (dialog = TopLevel("Warned")) != nullptr; }));
    OnDisplay([&] { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(answer.get(), 0);
}

// The vectors are parallel: entry i of each belongs to child i, and an expected span is that
// child's offset and length.
struct DistributeCase {
    const char* name;
    int total;
    std::vector<int> minimums;
    std::vector<int> maximums;
    std::vector<float> weights;
    std::vector<display::MinimaxLayout::Span> expected;
};

TEST(MinimaxLayoutTest, SharesSpaceByWeightWithinBoundsAndCentresWhatIsLeft) {
    const int big = 1000000;
    // Space above the minimums is shared by weight. For 40 with minimums of 0 and weights 1 and 3,
    // that is 10 and 30. For 60 with minimums of 10, each would get 20 of the spare 40, but the
    // first stops at its maximum of 15, so the second ends with 45. When both are fixed at 10,
    // each gets half of 60 and sits in the middle of its 30: offsets 10 and 30 + 10 = 40.
    const std::vector<DistributeCase> cases = {
        {"at the minimum", 30, {10, 20}, {big, big}, {1, 1}, {{0, 10}, {10, 20}}},
        {"equal weights share equally", 50, {10, 20}, {big, big}, {1, 1}, {{0, 20}, {20, 30}}},
        {"weights share unequally", 40, {0, 0}, {big, big}, {1, 3}, {{0, 10}, {10, 30}}},
        {"a child at its maximum passes the rest on",
         60,
         {10, 10},
         {15, big},
         {1, 1},
         {{0, 15}, {15, 45}}},
        {"a weight of zero takes nothing", 50, {10, 10}, {big, big}, {0, 1}, {{0, 10}, {10, 40}}},
        {"no child can grow: each centred in an equal share",
         60,
         {10, 10},
         {10, 10},
         {1, 1},
         {{10, 10}, {40, 10}}},
    };
    for (const DistributeCase& c : cases) {
        std::vector<display::MinimaxLayout::Span> spans =
            display::MinimaxLayout::Distribute(c.total, 0, c.minimums, c.maximums, c.weights);
        ASSERT_EQ(spans.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(spans[i].offset, c.expected[i].offset) << c.name << " child " << i;
            EXPECT_EQ(spans[i].length, c.expected[i].length) << c.name << " child " << i;
        }
    }
}

TEST(MinimaxLayoutTest, ColumnsOfEqualCountLineUpWhateverTheirChildrensHeights) {
    // Eight fields of 24 and eight popups of 30 in columns of one height.
    const std::vector<int> fields(8, 24);
    const std::vector<int> popups(8, 30);
    const std::vector<float> weights(8, 1.0f);
    // Minimum equals maximum, so no child can grow and each is centred in an equal share. In a
    // share of height h the middle of a field is at (h - 24) / 2 + 12 = h / 2, and that of a popup
    // at (h - 30) / 2 + 15, the same. The tolerance of 1.0 below leaves room for rounding to whole
    // pixels.
    auto a = display::MinimaxLayout::Distribute(300, 4, fields, fields, weights);
    auto b = display::MinimaxLayout::Distribute(300, 4, popups, popups, weights);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(a[i].offset + a[i].length / 2.0, b[i].offset + b[i].length / 2.0, 1.0) << i;
    }
}

}  // namespace
