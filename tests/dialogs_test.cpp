// The message box, the confirmation box and the About box on the headless
// machine, driven from the test thread. A box that is still waiting when
// the script is used up makes the host throw ScriptExhausted, which is how
// these tests see that an input did not answer a box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ProgramState.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "support/Harness.h"
#include "ui/Dialogs.h"
#include "ui/MessageBox.h"

namespace {

// Shows each box on a simulated PC and checks what it draws, which input closes it, and that it
// puts the screen back. SetUp starts the host and fills video memory with a pattern, so a cell
// that is not restored shows up in the text and attribute dumps. A box call does not return until
// it is answered, so the input has to be arranged first: Script queues keys up front, while
// WhenWaiting registers an idle handler that inspects the open box and then types the answer.
// Tests that expect an input to be ignored queue it and expect ScriptExhausted.
class DialogTest : public ::testing::Test {
protected:
    HeadlessHost host;
    void SetUp() override { Start(host); }
    void TearDown() override { SetHost(nullptr); }

    void Start(HeadlessHost& h) {
        StartHeadless(h);
        // A screen of different characters and attributes in every cell.
        uint8_t* v = VideoMemory();
        // Characters run from '0' to 'z' and repeat every 75 cells, attributes run from 1 to 113
        // and repeat every 113. The pair therefore repeats only after 75 * 113 = 8475 cells, so
        // text put back one cell or one row off is noticed.
        for (int i = 0; i < VideoBytes; i += 2) {
            v[i] = static_cast<uint8_t>('0' + (i / 2) % 75);
            v[i + 1] = static_cast<uint8_t>((i / 2) % 113 + 1);
        }
    }
    // A failed ASSERT leaves only this helper, so after a script that does not parse the test goes
    // on, already marked as failed.
    void Script(const char* keys) { ASSERT_TRUE(host.Queue(keys)) << keys; }

    // Runs `look` the first time the box waits with the script used up, then
    // types `keys`. Polls after that find nothing more to do; a box that is
    // still waiting long after is ended with ScriptExhausted.
    void WhenWaiting(std::function<void()> look, std::string keys) {
        // The handler runs after this function has returned, and copies of it must share one
        // count, so the counter lives on the heap.
        auto idles = std::make_shared<int>(0);
        host.SetIdleHandler([this, idles, look, keys] {
            if (++*idles > 1000) throw ScriptExhausted{};
            if (*idles > 1) return;
            look();
            host.Queue(keys);
        });
    }
    // Replaces the immediate ScriptExhausted with a handler that types nothing, so a box may poll
    // on for a while after its last input.
    void QuietAfterScript() { WhenWaiting([] {}, ""); }
};

// ---- Message box ----------------------------------------------------------------

TEST_F(DialogTest, MessagesAreCentredIn39Characters) {
    // Padding is split evenly and an odd blank goes to the right: 26 letters leave 13 blanks, 6
    // before and 7 after.
    EXPECT_EQ(ErrorMessage(1), "      UNABLE TO CHANGE DIRECTORY       ");
    EXPECT_EQ(ErrorMessage(19), "          THERE ARE NO FILES           ");
    EXPECT_EQ(ErrorMessage(26), "          CANNOT RENAME FILE           ");
    EXPECT_EQ(ErrorMessage(0), "");
    EXPECT_EQ(ErrorMessage(27), "");
}

TEST_F(DialogTest, MessageBoxShowsItsTextAndPutsBackWhatItCovered) {
    const struct {
        uint8_t code;
        const char* closeWith;
    } cases[] = {{14, "x"}, {1, "<Esc>"}, {26, "<Enter>"}, {19, "<F1>"}, {0, "<Click 36 14>"}, {5, "<Click 43 14>"}};
    // Code 0 has no text, so its box shows 39 blanks. The two clicks hit the first and last column
    // of the Ok button, 36 and 43.
    for (const auto& c : cases) {
        const std::string text = ScreenText(), attrs = AttrDump();
        const int tones = host.Tones();
        std::string during;
        WhenWaiting([&] { during = TextAt(21, 12, 39); }, c.closeWith);
        // A value the box has to overwrite, so the 0 checked below must come from ShowError.
        State.LastKey = 'Q';
        ShowError(c.code);
        std::string message = c.code ? std::string(ErrorMessage(c.code)) : std::string(39, ' ');
        EXPECT_EQ(during, message) << "code " << int(c.code);
        EXPECT_EQ(ScreenText(), text) << "characters back, code " << int(c.code);
        EXPECT_EQ(AttrDump(), attrs) << "attributes back, code " << int(c.code);
        EXPECT_EQ(State.LastKey, 0) << c.closeWith;
        EXPECT_TRUE(MachineKeyBufferEmpty()) << "the closing key is discarded: " << c.closeWith;
        EXPECT_EQ(host.Tones(), tones + 1) << "one beep";
        // Each hiding of the mouse pointer was matched by a showing.
        EXPECT_EQ(MouseHideCount(), 0);
    }
}

TEST_F(DialogTest, MessageBoxLayout) {
    std::string box, shadow;
    WhenWaiting([&] {
        for (int r = 10; r <= 17; ++r) box += TextAt(20, r, 43) + "\n";
        // The box covers columns 20 to 60 and rows 10 to 16. Its shadow is two columns wide on the
        // right and starts at column 22 on row 17, so column 21 there must keep its old attribute.
        shadow = std::to_string(AttrAt(61, 11)) + "," + std::to_string(AttrAt(62, 17)) + "," +
                 std::to_string(AttrAt(22, 17)) + "," + std::to_string(AttrAt(21, 17));
    }, "x");
    const uint8_t keptAt21 = AttrAt(21, 17);
    ShowError(9);
    // The shadow starts one row down, so columns 61 and 62 of row 10 still show the screen
    // beneath. They are read after the box has closed.
    EXPECT_EQ(box.substr(0, box.find('\n')), "┌───────────────────────────────────────┐" + TextAt(61, 10, 2));
    EXPECT_NE(box.find("│       DIRECTORY ALREADY EXISTS        │"), std::string::npos) << box;
    EXPECT_NE(box.find("│                  Ok   ▄"), std::string::npos) << box;
    EXPECT_NE(box.find("│                ▀▀▀▀▀▀▀▀"), std::string::npos) << box;
    EXPECT_EQ(shadow, "7,7,7," + std::to_string(keptAt21));
}

TEST_F(DialogTest, KeysTypedAheadDoNotCloseTheMessageBox) {
    // One key with a character and one with only a scan code, both buffered before the box opens.
    // Since 'x' would close an open box, the throw shows that the buffer is emptied first.
    MachinePushKey('x', 0);
    MachinePushKey(0, 0x50);
    EXPECT_THROW(ShowError(14), ScriptExhausted);
}

TEST_F(DialogTest, OnlyALeftClickOnOkClosesTheMessageBox) {
    // One cell beyond each side of the button, then the right button on it.
    Script("<Click 35 14> <Click 44 14> <Click 40 13> <Click 40 15> <RClick 40 14>");
    EXPECT_THROW(ShowError(14), ScriptExhausted);
    // The exception cut the box off midway, so the machine is started afresh.
    Start(host);
    MachineSetMouse(3, 40, 14);  // both buttons down on the button
    EXPECT_THROW(ShowError(14), ScriptExhausted);
}

TEST_F(DialogTest, WithoutAMouseOnlyAKeyClosesTheMessageBox) {
    HeadlessHost noMouse(false);
    Start(noMouse);
    ASSERT_TRUE(noMouse.Queue("<Click 40 14>"));
    EXPECT_THROW(ShowError(14), ScriptExhausted);
    Start(noMouse);
    ASSERT_TRUE(noMouse.Queue("<Click 40 14> k"));
    // WhenWaiting works on the fixture's host, so this one gets its own handler. Without it,
    // polling past the last key could throw.
    noMouse.SetIdleHandler([] {});
    ShowError(14);
    EXPECT_EQ(State.LastKey, 0);
    // noMouse is destroyed when this body ends, before TearDown, so the machine must not be left
    // pointing at it.
    SetHost(&host);
}

// ---- Confirmation box -------------------------------------------------------------

TEST_F(DialogTest, ConfirmAnswersAndPutsBackWhatItCovered) {
    const struct {
        const char* script;
        bool answer;
        uint8_t lastKey;  // 0: not checked (a mouse answer)
    } cases[] = {
        {"y", true, 'Y'},
        {"Y", true, 'Y'},
        {"n", false, 'N'},
        {"N", false, 'N'},
        {"<Esc><Enter>x<F1>q y", true, 'Y'},
        {"<Esc>n", false, 'N'},
        {"<Click 33 14>", true, 0},
        {"<Click 37 14>", true, 0},
        {"<Click 42 14>", false, 0},
        {"<Click 46 14>", false, 0},
        {"<Click 38 14> <Click 41 14> <Click 35 15> <RClick 34 14> <RClick 44 14> n", false, 'N'},
    };
    // Yes answers on columns 33 to 37 and No on 42 to 46 of row 14. The cells between them, the
    // row below and right clicks are ignored, as are keys other than Y and N, so those scripts
    // need a final key to end the box.
    for (const auto& c : cases) {
        const std::string text = ScreenText(), attrs = AttrDump();
        std::string question;
        WhenWaiting([&] { question = TextAt(33, 12, 14) + "|" + TextAt(33, 14, 15); }, c.script);
        // Starts as the opposite of the expected answer, so a box that never sets it fails.
        bool answer = !c.answer;
        ConfirmBox(answer);
        EXPECT_EQ(question, "Please Confirm| Yes ▄    No! ▄") << c.script;
        EXPECT_EQ(answer, c.answer) << c.script;
        if (c.lastKey) {
            EXPECT_EQ(State.LastKey, c.lastKey) << c.script;
        }
        EXPECT_EQ(ScreenText(), text) << c.script;
        EXPECT_EQ(AttrDump(), attrs) << c.script;
        EXPECT_EQ(MouseHideCount(), 0);
    }
}

TEST_F(DialogTest, KeysTypedAheadDoNotAnswerTheConfirmation) {
    MachinePushKey('y', 0);
    bool answer = false;
    EXPECT_THROW(ConfirmBox(answer), ScriptExhausted);
}

TEST_F(DialogTest, ConfirmationIgnoresOtherKeysAndStaysOpen) {
    Script("<Esc><Enter>q<Space><Alt-Y>");
    bool answer = false;
    EXPECT_THROW(ConfirmBox(answer), ScriptExhausted);
}

// ---- About box ----------------------------------------------------------------------

TEST_F(DialogTest, AboutShowsTheTitleAndLeavesTheClosingKeyWaiting) {
    std::vector<std::string> before;
    for (int r = 2; r <= 25; ++r) before.push_back(RowText(r));
    const std::string attrs = AttrDump();
    std::string title;
    std::string inside;
    WhenWaiting([&] {
        title = TextAt(34, 9, 13);
        for (int r = 8; r <= 18; ++r) inside += TextAt(24, r, 33) + "\n";
    }, "z");
    bool done = false;
    AboutBox(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(title, "Korvanel v1.6");
    EXPECT_NE(inside.find("Ok"), std::string::npos);
    EXPECT_FALSE(MachineKeyBufferEmpty()) << "the closing key is left for the caller";
    // Row 1 is left out because the About title stays highlighted there after the box has closed.
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(RowText(r), before[static_cast<std::size_t>(r - 2)]) << "row " << r;
    EXPECT_EQ(AttrDump().substr(161), attrs.substr(161)) << "rows 2 to 25, attributes included";
    EXPECT_EQ(TextAt(72, 1, 7), " About ");
    EXPECT_EQ(AttrAt(73, 1), 0x34) << "the hot A red on cyan";
    for (int c = 74; c <= 78; ++c) EXPECT_EQ(AttrAt(c, 1), 0x30) << c;
}

TEST_F(DialogTest, AboutClosesOnAClickOnOkOnly) {
    // The button is on row 17 here, columns 36 to 43. The first three clicks miss it by one cell,
    // and the box sets done only when it is really closed.
    Script("<Click 35 17> <Click 44 17> <Click 40 18> <RClick 40 17>");
    bool done = false;
    EXPECT_THROW(AboutBox(done), ScriptExhausted);
    EXPECT_FALSE(done);
    Start(host);
    QuietAfterScript();
    Script("<Click 36 17>");
    AboutBox(done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(MachineKeyBufferEmpty());
}

}  // namespace
