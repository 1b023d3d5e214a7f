// Console output into video memory, the keyboard buffer, the mouse driver
// and the headless machine's script and clock.
#include <gtest/gtest.h>

#include <functional>

#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "support/Harness.h"

namespace {

struct MachineTest : ::testing::Test {
    HeadlessHost host;
    void SetUp() override {
        ResetMachine();
        SetHost(&host);
    }
    void TearDown() override { SetHost(nullptr); }
};

TEST_F(MachineTest, ConsoleWritesWrapsAndScrollsInsideItsWindow) {
    ConsoleSetWindow(10, 5, 14, 6);  // 5 columns, 2 rows
    ConsoleSetForeground(14);
    ConsoleSetBackground(1);
    ConsoleClearWindow();
    ConsoleWrite("ABCDEFGHIJ");
    EXPECT_EQ(TextAt(10, 5, 5), "ABCDE");
    EXPECT_EQ(TextAt(10, 6, 5), "FGHIJ");
    EXPECT_EQ(TextAt(9, 5, 1), " ");  // outside the window: untouched
    EXPECT_EQ(AttrAt(9, 5), 0x07);
    EXPECT_EQ(AttrAt(12, 6), 0x1E);
    // Filling the last cell does not scroll; the next character does.
    ConsoleWrite("K");
    EXPECT_EQ(TextAt(10, 5, 5), "FGHIJ");
    EXPECT_EQ(TextAt(10, 6, 5), "K    ");
    EXPECT_EQ(ConsoleWhereX(), 2);
    EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST_F(MachineTest, ControlBytesActAndEveryOtherByteIsItsGlyph) {
    ConsoleGotoXY(1, 1);
    ConsoleWrite("ab\x08" "c\rZ\nY");
    EXPECT_EQ(TextAt(1, 1, 3), "Zc ");
    EXPECT_EQ(TextAt(1, 2, 2), " Y");
    int tones = host.Tones();
    ConsoleGotoXY(1, 3);
    ConsoleWrite(std::string_view("\x07\x01\x1b\x7f\xc4\x00", 6));
    EXPECT_EQ(host.Tones(), tones + 1);
    EXPECT_EQ(TextAt(1, 3, 5), "☺←⌂─ ");
    EXPECT_EQ(VideoMemory()[(2 * 80 + 4) * 2], 0);  // NUL is stored as it is
}

TEST_F(MachineTest, ClearToEndOfLineAndNumbers) {
    ConsoleGotoXY(1, 1);
    ConsoleWrite("XXXXXXXX");
    ConsoleGotoXY(3, 1);
    ConsoleSetBackground(3);
    ConsoleClearToEol();
    EXPECT_EQ(TextAt(1, 1, 4), "XX  ");
    EXPECT_EQ(AttrAt(80, 1), 0x37);
    EXPECT_EQ(ConsoleWhereX(), 3);  // the cursor stays
    ConsoleWriteNumber(42, 6);
    ConsoleWriteNumber(-7);
    ConsoleWriteNumber(5000000000LL);
    EXPECT_EQ(TextAt(3, 1, 18), "    42-75000000000");
}

TEST_F(MachineTest, ExtendedKeysReadAsZeroThenScanCode) {
    ASSERT_TRUE(host.Queue("<F10>a"));
    EXPECT_FALSE(BiosKeyWaiting());  // a look in passing: the user does not type yet
    EXPECT_TRUE(BiosKeyWaiting());   // looking again is waiting: the key comes
    EXPECT_EQ(BiosReadKey(), 0);
    EXPECT_TRUE(BiosKeyWaiting());  // the scan code is still pending
    EXPECT_EQ(BiosReadKey(), 0x44);
    EXPECT_EQ(BiosReadKey(), 'a');
    MachinePushKey('x', 0);
    BiosFlushKeyboard();
    EXPECT_FALSE(BiosKeyWaiting());
    EXPECT_THROW(BiosKeyWaiting(), ScriptExhausted);  // waiting with the script used up
}

TEST_F(MachineTest, MouseHideCounterAndHeldButtonUnderTheVirtualClock) {
    EXPECT_EQ(MouseDriverReset(), 0xFFFF);
    EXPECT_EQ(MouseHideCount(), 1);
    MouseDriverShow();
    MouseDriverHide();
    MouseDriverHide();
    MouseDriverShow();
    EXPECT_EQ(MouseHideCount(), 1);
    MouseDriverShow();
    MouseDriverShow();  // an extra show does not go below visible
    EXPECT_EQ(MouseHideCount(), 0);

    ASSERT_TRUE(host.Queue("<Hold 80 25 300>"));
    uint16_t b, x, y;
    MouseDriverState(b, x, y);
    EXPECT_EQ(b, 0);  // the scripted user acts when the program waits for a key
    EXPECT_FALSE(BiosKeyWaiting());
    EXPECT_FALSE(BiosKeyWaiting());
    uint64_t pressed = host.Milliseconds();
    MouseDriverState(b, x, y);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(x, 632);
    EXPECT_EQ(y, 192);
    while (MouseDriverState(b, x, y), b != 0) {}
    EXPECT_GE(host.Milliseconds() - pressed, 300u);
    EXPECT_LE(host.Milliseconds() - pressed, 302u);
    EXPECT_EQ(x, 632);  // released where it was pressed
}

TEST_F(MachineTest, PausesAdvanceTheClockWithoutTyping) {
    ASSERT_TRUE(host.Queue("q"));
    uint64_t before = host.Milliseconds();
    Pause(150);
    EXPECT_EQ(host.Milliseconds() - before, 150u);
    EXPECT_TRUE(MachineKeyBufferEmpty());  // typed only when the program waits for it
    EXPECT_FALSE(BiosKeyWaiting());
    EXPECT_TRUE(BiosKeyWaiting());
}

// A paste and the wheel's notches wait among the keys in their order; a
// paste is text only for a taker, a notch a key only where asked for.
TEST(MachineKeyboard, PastesAndWheelNotchesWaitAmongTheKeys) {
    HeadlessHost host;
    host.SetIdleHandler([] {});  // the user types nothing more
    ResetMachine();
    SetHost(&host);
    auto read = [] {
        std::string got;
        while (BiosKeyWaiting()) {
            const uint8_t ch = BiosReadKey();
            got += ch ? std::string(1, static_cast<char>(ch)) : "^" + std::to_string(BiosReadKey());
        }
        return got;
    };
    // Nobody takes it: dropped with one beep, the keys around it stay.
    MachinePushKey('a', 0);
    MachinePushPaste("dd");
    MachinePushPaste("ee");  // the rest of the same paste, in a later read
    MachinePushKey('b', 0);
    EXPECT_EQ(read(), "ab");
    EXPECT_EQ(host.Tones(), 1);
    // Taken: its characters come one by one, in their place.
    BiosTakePaste(true);
    MachinePushKey('a', 0);
    MachinePushPaste("xy");
    MachinePushKey('b', 0);
    EXPECT_EQ(read(), "axyb");
    // Emptying the buffer keeps a paste that is taken, drops the keys.
    MachinePushKey('a', 0);
    MachinePushPaste("xy");
    MachinePushKey('b', 0);
    BiosFlushKeyboard();
    EXPECT_EQ(read(), "xy");
    BiosTakePaste(false);
    MachinePushPaste("xy");
    BiosFlushKeyboard();
    EXPECT_TRUE(MachineKeyBufferEmpty());
    EXPECT_EQ(host.Tones(), 2);
    // Wheel notches: keys where asked for, else dropped without a sound.
    MachinePushWheel(false);
    MachinePushKey('a', 0);
    MachinePushWheel(true);
    EXPECT_EQ(read(), "a");
    MachinePushWheel(false);
    MachinePushWheel(true);
    EXPECT_TRUE(BiosKeyOrWheelWaiting(0x49, 0x51));
    EXPECT_EQ(BiosReadKey(), 0);
    EXPECT_EQ(BiosReadKey(), 0x49);
    EXPECT_TRUE(BiosKeyOrWheelWaiting(0x49, 0x51));
    EXPECT_EQ(BiosReadKey(), 0);
    EXPECT_EQ(BiosReadKey(), 0x51);
    EXPECT_EQ(host.Tones(), 2);
    SetHost(nullptr);
}

TEST(ScriptSyntax, TokensBecomeKeysAndMouseActions) {
    std::vector<ScriptEvent> e;
    std::string error;
    ASSERT_TRUE(ParseScript("a<<<Enter> <Alt-F><Ctrl-t>\n<Click 15 5><RClick 2 3><Hold 4 5 250><Wait 40><Space><Screen>", e, &error)) << error;
    ASSERT_EQ(e.size(), 11u);
    EXPECT_EQ(e[0].ch, 'a');
    EXPECT_EQ(e[1].ch, '<');
    EXPECT_EQ(e[2].ch, 0x0D);
    EXPECT_EQ(e[3].ch, 0);
    EXPECT_EQ(e[3].scan, 0x21);
    EXPECT_EQ(e[4].ch, 0x14);
    EXPECT_EQ(e[5].kind, ScriptEvent::Press);
    EXPECT_EQ(e[5].buttons, 1);
    EXPECT_EQ(e[5].ms, 50u);
    EXPECT_EQ(e[6].buttons, 2);
    EXPECT_EQ(e[7].ms, 250u);
    EXPECT_EQ(e[8].kind, ScriptEvent::Wait);
    EXPECT_EQ(e[9].ch, ' ');
    EXPECT_EQ(e[10].kind, ScriptEvent::Screen);

    e.clear();
    ASSERT_TRUE(ParseScript("<Paste a <b>> c\xc3\xa9>x<WheelUp 55 3><WheelDown 80 25><Paste >", e, &error)) << error;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].kind, ScriptEvent::Paste);
    EXPECT_EQ(e[0].text, "a <b> c\x82");  // ">>" is ">", UTF-8 its CP437 letter
    EXPECT_EQ(e[1].ch, 'x');
    EXPECT_EQ(e[2].kind, ScriptEvent::Wheel);
    EXPECT_FALSE(e[2].down);
    EXPECT_EQ(e[2].column, 55);
    EXPECT_TRUE(e[3].down);
    EXPECT_EQ(e[3].row, 25);
    EXPECT_EQ(e[4].text, "");

    for (const char* bad : {"<Nope>", "<Click 81 1>", "<Click 5>", "<Enter", "<Alt-1>", "<Paste ab", "<Paste a>>",
                            "<WheelUp 0 3>", "<WheelDown 5>"}) {
        e.clear();
        EXPECT_FALSE(ParseScript(bad, e, &error)) << bad;
    }
}

}  // namespace

namespace {

// Counts the frames the program asks for.
struct CountingHost : HeadlessHost {
    int frames = 0;
    void Present() override { ++frames; }
};

// What a key drew goes out before the program's input loop waits: the loop
// looks for a key in passing (nothing), then reads the mouse, which waits a
// moment; the mouse read is where the screen is complete, so the host is
// told to show it then, not after the wait (a Down once took 1.4 ms more).
struct OrderHost : HeadlessHost {
    std::string calls;
    void PresentSettled() override { calls += "S"; }
    void PollMouse(int waitMs) override {
        calls += "M";
        HeadlessHost::PollMouse(waitMs);
    }
};

TEST(MachineScreen, AKeysAnswerGoesOutBeforeTheMouseReadWaits) {
    OrderHost host;
    host.SetIdleHandler([] {});
    ResetMachine();
    SetHost(&host);
    MachinePushKey(0, 0x50);
    ASSERT_TRUE(BiosKeyWaiting());
    BiosReadKey();
    BiosReadKey();
    VideoMemory()[0] = 'D';  // the answer drawn
    EXPECT_FALSE(BiosKeyWaiting());
    uint16_t b, x, y;
    MouseDriverState(b, x, y);
    EXPECT_EQ(host.calls, "SM") << "shown settled, then the read";
    // Drawing between the key test and the mouse read is work going on: no
    // settled frame then (the frame rate holds it back).
    host.calls.clear();
    EXPECT_FALSE(BiosKeyWaiting());
    VideoMemory()[2] = 'E';
    MouseDriverState(b, x, y);
    EXPECT_EQ(host.calls, "M");
    SetHost(nullptr);
}

// Long disk work does not wait for input, so a notice drawn before it (the
// wait notice, a copy's progress line) reaches the screen only because every
// DOS service shows the screen as it stands.
TEST(DosCalls, ShowTheScreenAsItStands) {
    TempDir dir = Fixture({"a.txt"});
    CountingHost host;
    SetHost(&host);
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir.Path(), "D:\\"), 0);
    SearchRec rec;
    int handle = -1;
    const struct {
        const char* what;
        std::function<uint16_t()> call;
    } calls[] = {
        {"find first", [&] { return DosFindFirst("*.*", 0x3F, rec); }},
        {"create", [&] { return DosCreate("B.TXT", 0, handle); }},
        {"write", [&] { uint32_t n; return DosWriteFile(handle, "xy", 2, n); }},
        {"close", [&] { return DosClose(handle); }},
        {"delete", [&] { return DosDelete("B.TXT"); }},
    };
    for (const auto& c : calls) {
        const int before = host.frames;
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_GT(host.frames, before) << c.what;
    }
    SetHost(nullptr);
}

}  // namespace
