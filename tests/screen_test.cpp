// Screen primitives, buttons, the status line and the mouse and keyboard
// calls, on the headless machine driven from the test thread.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ProgramState.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "support/Harness.h"

namespace {

// A headless host that notes what the screen showed at every poll and pause.
class WatchingHost : public HeadlessHost {
public:
    // One record per poll or pause. It is taken before the base class handles the call, so the
    // clock and text are those the program left when it asked. Polls carry ms 0.
    struct Seen {
        uint64_t clock;
        bool pause;
        unsigned ms;
        std::string text;
    };
    // A length of 0 turns recording off, so a test draws its starting picture first and sets these
    // three just before the call it watches. Length counts screen cells, not bytes.
    int column = 1, row = 1, length = 0;  // the cells to watch
    std::vector<Seen> seen;

    void PollInput(int waitMs) override {
        Note(false, 0);
        HeadlessHost::PollInput(waitMs);
    }
    void PollMouse(int waitMs) override {
        Note(false, 0);
        HeadlessHost::PollMouse(waitMs);
    }
    void Sleep(unsigned ms) override {
        Note(true, ms);
        HeadlessHost::Sleep(ms);
    }
    // What the watched cells showed at virtual time t.
    std::string At(uint64_t t) const {
        // Records are appended as the virtual clock runs, so the last one not later than t wins.
        // With records at 100 and 250, t = 200 gives the text of 100; a t before the first record
        // gives an empty string.
        std::string last;
        for (const auto& s : seen)
            if (s.clock <= t) last = s.text;
        return last;
    }

private:
    void Note(bool pause, unsigned ms) {
        if (length) seen.push_back({Milliseconds(), pause, ms, TextAt(column, row, length)});
    }
};

class ScreenTest : public ::testing::Test {
protected:
    WatchingHost host;
    void SetUp() override {
        StartHeadless(host);
        FillPattern();
    }
    // The host is a member of the fixture and dies with it, so the global pointer is cleared while
    // the object still exists.
    void TearDown() override { SetHost(nullptr); }

    // Every cell a different character and attribute, so that anything moved
    // or lost shows.
    static void FillPattern() {
        uint8_t* v = VideoMemory();
        for (int r = 1; r <= ScreenRows; ++r)
            for (int c = 1; c <= ScreenColumns; ++c) {
                // Text memory runs row by row with two bytes a cell, the character first and then
                // its attribute. Column 2 of row 1 is at offset 2, column 1 of row 2 at offset
                // 160.
                int at = ((r - 1) * ScreenColumns + (c - 1)) * 2;
                // The remainder is 0 to 89, which gives '!' to 'z': printable characters and no
                // blanks. Along a row the character repeats after 30 columns.
                v[at] = static_cast<uint8_t>('!' + (c * 3 + r * 7) % 90);
                // Gives 1 to 127, so no attribute is zero and the top bit stays clear. As 5 and
                // 127 share no factor, the 80 attributes of one row all differ, which tells apart
                // cells whose characters repeat.
                v[at + 1] = static_cast<uint8_t>((c * 5 + r * 11) % 127 + 1);
            }
    }
    static std::pair<uint8_t, uint8_t> Cell(int c, int r) {
        const uint8_t* v = VideoMemory();
        int at = ((r - 1) * ScreenColumns + (c - 1)) * 2;
        return {v[at], v[at + 1]};
    }
    static void Scribble(int c1, int r1, int c2, int r2) {
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c) {
                int at = ((r - 1) * ScreenColumns + (c - 1)) * 2;
                VideoMemory()[at] = '#';
                VideoMemory()[at + 1] = 0x4E;
            }
    }
};

// The first column argument is exclusive while the other three limits are inclusive: 23 to 55
// covers the 32 columns 24 to 55.
TEST_F(ScreenTest, SaveAndRestoreCoverColumnsRightOfTheFirstArgument) {
    std::vector<std::pair<uint8_t, uint8_t>> original;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) original.push_back(Cell(c, r));
    const std::string text = ScreenText(), attrs = AttrDump();
    SaveRegion(23, 10, 55, 17);
    EXPECT_EQ(ScreenText(), text) << "saving changes nothing on screen";
    EXPECT_EQ(AttrDump(), attrs);
    // The whole screen is overwritten, not just the rectangle, so a restore that writes one column
    // too many shows up as well as one that writes too few.
    Scribble(1, 1, 80, 25);
    RestoreRegion(23, 10, 55, 17);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            bool inside = c >= 24 && c <= 55 && r >= 10 && r <= 17;
            auto want = inside ? original[static_cast<std::size_t>((r - 1) * 80 + c - 1)]
                               : std::pair<uint8_t, uint8_t>{'#', 0x4E};
            EXPECT_EQ(Cell(c, r), want) << "column " << c << ", row " << r;
        }
    EXPECT_EQ(MouseHideCount(), 0) << "the pointer is shown again";
}

// Saves share one buffer that is filled from its start. The first save puts 8 cells there, four
// for row 5 and four for row 6; the second replaces the first two. The restore then reads rows
// four cells wide: b1, b2, a1, a2, and row 6 intact.
TEST_F(ScreenTest, RestoreLaysTheLastSaveOutByItsOwnGeometry) {
    // First rectangle: columns 11-14 of rows 5-6; the second: columns 31-32 of row 12.
    const auto a1 = Cell(13, 5), a2 = Cell(14, 5), row6c11 = Cell(11, 6), row6c14 = Cell(14, 6);
    const auto b1 = Cell(31, 12), b2 = Cell(32, 12);
    SaveRegion(10, 5, 14, 6);
    SaveRegion(30, 12, 32, 12);
    Scribble(11, 5, 14, 6);
    RestoreRegion(10, 5, 14, 6);
    EXPECT_EQ(Cell(11, 5), b1) << "the second save's bytes come first";
    EXPECT_EQ(Cell(12, 5), b2);
    EXPECT_EQ(Cell(13, 5), a1) << "the rest of the buffer still holds the first save";
    EXPECT_EQ(Cell(14, 5), a2);
    EXPECT_EQ(Cell(11, 6), row6c11);
    EXPECT_EQ(Cell(14, 6), row6c14);
}

TEST_F(ScreenTest, DrawBoxShadesTheRowBelowAndTwoColumnsRight) {
    std::vector<std::pair<uint8_t, uint8_t>> before;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) before.push_back(Cell(c, r));
    auto was = [&](int c, int r) { return before[static_cast<std::size_t>((r - 1) * 80 + c - 1)]; };

    // The last three arguments are the shadow flag, the foreground and the background. Foreground
    // 1 on background 3 makes the attribute 0x31.
    DrawBox(24, 10, 53, 16, 1, 1, 3);

    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            bool frame = c >= 24 && c <= 53 && r >= 10 && r <= 16;
            // The shadow is the box moved two columns right and one row down, less what the box
            // itself covers. Columns 24 to 53 become 26 to 55 and rows 10 to 16 become 11 to 17,
            // so row 17 and columns 54 and 55 are left showing.
            bool shadow = (r == 17 && c >= 26 && c <= 55) || ((c == 54 || c == 55) && r >= 11 && r <= 17);
            if (frame) {
                EXPECT_EQ(Cell(c, r).second, 0x31) << "frame cell " << c << "," << r;
            } else if (shadow) {
                EXPECT_EQ(Cell(c, r).first, was(c, r).first) << "shadow keeps the character at " << c << "," << r;
                EXPECT_EQ(Cell(c, r).second, 0x07) << "shadow cell " << c << "," << r;
            } else {
                EXPECT_EQ(Cell(c, r), was(c, r)) << "untouched cell " << c << "," << r;
            }
        }
    std::string top = "┌";
    for (int i = 0; i < 28; ++i) top += "─";
    EXPECT_EQ(TextAt(24, 10, 30), top + "┐");
    EXPECT_EQ(TextAt(24, 13, 30), "│                            │");
    EXPECT_EQ(TextAt(24, 16, 1), "└");
    EXPECT_EQ(TextAt(53, 16, 1), "┘");
    EXPECT_EQ(MouseHideCount(), 0);
}

TEST_F(ScreenTest, DrawBoxWithoutShadowFlagOneShadesNothing) {
    std::vector<uint8_t> attrs;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) attrs.push_back(AttrAt(c, r));
    // Flag 2 draws the frame without a shadow. A shadow here would fall on row 25 and columns 79
    // and 80, which the loop below compares with the saved attributes. White 15 on blue 1 gives
    // 0x1F.
    DrawBox(1, 21, 78, 24, 2, 15, 1);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            bool box = r >= 21 && r <= 24 && c <= 78;
            uint8_t want = box ? 0x1F : attrs[static_cast<std::size_t>((r - 1) * 80 + c - 1)];
            EXPECT_EQ(AttrAt(c, r), want) << c << "," << r;
        }
    EXPECT_EQ(TextAt(1, 21, 1), "┌");
    EXPECT_EQ(TextAt(78, 24, 1), "┘");
}

TEST_F(ScreenTest, CursorShapes) {
    CursorOff();
    // The high byte is the cursor's first scan line and the low byte its last; bit 5 of the high
    // byte hides it.
    EXPECT_EQ(BiosCursorShape(), 0x2000);
    CursorOn();
    EXPECT_EQ(BiosCursorShape(), 0x0607) << "colour adapter";
    MachineSetVideoMode(7);
    CursorOn();
    EXPECT_EQ(BiosCursorShape(), 0x0B0C) << "monochrome adapter";
    CursorOff();
    EXPECT_EQ(BiosCursorShape(), 0x2000);
}

TEST_F(ScreenTest, ButtonGeometry) {
    DrawBox(20, 10, 60, 16, 1, 1, 3);
    DrawButton(35, 14, "   Ok   ", "", 3);
    // The eight caption cells fill columns 35 to 42. The shadow adds a half-block at column 43 and
    // a row beneath, shifted one column right to 36 to 43. The last argument is the background the
    // shadow is drawn on, here the box's cyan.
    EXPECT_EQ(TextAt(35, 14, 9), "   Ok   ▄");
    for (int c = 35; c <= 42; ++c) EXPECT_EQ(AttrAt(c, 14), 0x1F) << c;
    EXPECT_EQ(AttrAt(43, 14), 0x30) << "the right half-block, black on cyan";
    EXPECT_EQ(TextAt(35, 15, 10), " ▀▀▀▀▀▀▀▀ ");
    for (int c = 36; c <= 43; ++c) EXPECT_EQ(AttrAt(c, 15), 0x30) << c;
    EXPECT_EQ(AttrAt(35, 15), 0x31) << "the box's own blank left of the shadow";
    EXPECT_EQ(AttrAt(44, 15), 0x31);

    // The two caption parts are drawn end to end: " Y" takes columns 33 and 34, "es " takes 35 to
    // 37, and the half-block follows at 38.
    DrawButton(33, 13, " Y", "es ", 3);
    EXPECT_EQ(TextAt(33, 13, 6), " Yes ▄");
    EXPECT_EQ(AttrAt(34, 13), 0x1F) << "hot part white on blue";
    EXPECT_EQ(AttrAt(35, 13), 0x10) << "rest black on blue";
    EXPECT_EQ(AttrAt(38, 13), 0x30);
    EXPECT_EQ(MouseHideCount(), 0);
}

TEST_F(ScreenTest, PressButtonFromTheKeyboard) {
    DrawBox(20, 10, 60, 16, 1, 1, 3);
    DrawButton(35, 14, "   Ok   ", "", 3);
    const std::string normal = TextAt(35, 14, 10) + TextAt(35, 15, 10);
    const std::string normalAttrs = AttrDump();
    host.SetIdleHandler([] {});
    // Ten cells take in the caption, its half-block and one cell beyond, enough to see the caption
    // move right by one.
    host.column = 35; host.row = 14; host.length = 10;
    const uint64_t start = host.Milliseconds();
    PressButton(35, 14, "   Ok   ", "", 3);

    std::vector<WatchingHost::Seen> pauses;
    for (const auto& s : host.seen)
        if (s.pause) pauses.push_back(s);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].ms, 150u);
    EXPECT_EQ(pauses[0].text, "    Ok    ") << "pressed: one column right, no half-block";
    EXPECT_EQ(pauses[1].ms, 150u);
    EXPECT_EQ(pauses[1].text, "   Ok   ▄ ") << "then the normal look for the second pause";
    // Two pauses of 150 ms make 300; the 2 ms over leave room for the clock to move during polls.
    EXPECT_LE(host.Milliseconds() - start, 302u);
    EXPECT_EQ(TextAt(35, 14, 10) + TextAt(35, 15, 10), normal);
    // The blank left of the shadow row was written with the background
    // alone set: it shows the same, whatever its foreground.
    EXPECT_EQ(AttrAt(35, 15) >> 4, 3);
    // Offset (14 * 80 + 34) * 2 + 1 is the attribute of column 35, row 15. Putting its foreground
    // back lets the whole attribute dump be compared exactly.
    VideoMemory()[(14 * 80 + 34) * 2 + 1] = 0x31;
    EXPECT_EQ(AttrDump(), normalAttrs);
}

TEST_F(ScreenTest, PressButtonHoldsThePressedLookWhileTheMouseIsDown) {
    DrawBox(20, 10, 60, 16, 1, 1, 3);
    DrawButton(35, 14, "   Ok   ", "", 3);
    host.SetIdleHandler([] {});
    // Column 38 of row 14 lies on the caption, and the button stays down for 400 ms of virtual
    // time.
    ASSERT_TRUE(host.Queue("<Hold 38 14 400>"));
    ASSERT_FALSE(KeyWaiting());    // the scripted press comes when the program waits for input
    ASSERT_FALSE(KeyWaiting());
    ASSERT_EQ(MouseButtons(), 1);  // and is down from here on
    // The clock is read after the polls that bring the press, so the offsets below count from a
    // moment when the button is already down.
    const uint64_t pressedAt = host.Milliseconds();
    host.column = 35; host.row = 14; host.length = 10;
    PressButton(35, 14, "   Ok   ", "", 3);

    EXPECT_EQ(host.At(pressedAt + 200), "    Ok    ") << "still pressed while the button is held";
    EXPECT_EQ(host.At(pressedAt + 390), "    Ok    ");
    std::vector<WatchingHost::Seen> pauses;
    for (const auto& s : host.seen)
        if (s.pause) pauses.push_back(s);
    // While the mouse is held the wait goes through polls rather than Sleep, so the one pause
    // recorded belongs to the normal look after the release.
    ASSERT_EQ(pauses.size(), 1u) << "no fixed pause for the pressed look";
    EXPECT_GE(pauses[0].clock, pressedAt + 399) << "the normal look comes after the release";
    EXPECT_EQ(pauses[0].text, "   Ok   ▄ ");
    EXPECT_EQ(pauses[0].ms, 150u);
}

TEST_F(ScreenTest, StatusLineKinds) {
    const struct {
        uint8_t kind;
        const char* text;
        // Kept apart from the string's length because each arrow is one cell but three bytes in
        // UTF-8; padding by bytes would come out four blanks short for kind 2.
        int cells;  // screen cells the text covers
    } cases[] = {
        {1, " F1 Help  F10 Menus", 19},
        {2, "                       ↑  ↓   [PgUp] [PgDn]  [Home] [End]", 57},
        {3, "                                [PgUp]   [PgDn]", 47},
        {0, "", 0},
    };
    for (const auto& c : cases) {
        // A fresh pattern for each kind keeps the previous line from passing as this one's output,
        // which matters most for kind 0, where the row must come out blank.
        FillPattern();
        ShowStatusLine(c.kind);
        EXPECT_EQ(RowText(25), c.text + std::string(static_cast<std::size_t>(80 - c.cells), ' '))
            << "kind " << int(c.kind);
        for (int col = 1; col <= 80; ++col)
            EXPECT_EQ(AttrAt(col, 25) >> 4, 3) << "cyan at column " << col << ", kind " << int(c.kind);
        EXPECT_EQ(MouseHideCount(), 0);
    }
    ShowStatusLine(1);
    EXPECT_EQ(AttrAt(2, 25), 0x34) << "F1 red on cyan";
    EXPECT_EQ(AttrAt(5, 25), 0x30) << "Help black on cyan";
    EXPECT_EQ(AttrAt(11, 25), 0x34);
    EXPECT_EQ(AttrAt(15, 25), 0x30);
    ShowStatusLine(2);
    EXPECT_EQ(AttrAt(24, 25), 0x30);
}

TEST_F(ScreenTest, PleaseWaitOnlyWithMoreThanOneTaggedEntry) {
    const std::string before = RowText(25);
    State.TaggedCount = 1;
    ShowPleaseWait();
    EXPECT_EQ(RowText(25), before);
    State.TaggedCount = 2;
    ShowPleaseWait();
    // The message is 26 cells long, and 54 blanks fill the row to 80, so nothing of the old row
    // may remain.
    EXPECT_EQ(RowText(25), " Please wait a moment....." + std::string(54, ' '));
    EXPECT_EQ(AttrAt(80, 25), 0x30);
}

TEST_F(ScreenTest, BeepIsOneToneOf300Ms) {
    const uint64_t start = host.Milliseconds();
    const int tones = host.Tones();
    Beep();
    EXPECT_EQ(host.Tones(), tones + 1);
    EXPECT_EQ(host.Milliseconds() - start, 300u);
}

TEST_F(ScreenTest, MousePositionsInTextCells) {
    const struct {
        uint16_t x, y;
        int column, row;
    } cases[] = {{0, 0, 1, 1}, {7, 7, 1, 1}, {8, 8, 2, 2}, {632, 192, 80, 25}, {639, 199, 80, 25}};
    host.SetIdleHandler([] {});
    for (const auto& c : cases) {
        MachineSetMousePixels(0, c.x, c.y);
        EXPECT_EQ(MouseColumn(), c.column) << c.x;
        EXPECT_EQ(MouseRow(), c.row) << c.y;
    }
}

// The button state is a bit mask, 1 for left and 2 for right. A click needs the value to be
// exactly 1, so 3 fails although its left bit is set.
TEST_F(ScreenTest, ClicksAreTheLeftButtonAlone) {
    host.SetIdleHandler([] {});
    MachineSetMouse(1, 40, 14);
    EXPECT_TRUE(LeftClickOn(36, 43, 14));
    EXPECT_FALSE(LeftClickOn(41, 43, 14)) << "left of the area";
    EXPECT_FALSE(LeftClickOn(36, 39, 14)) << "right of the area";
    EXPECT_FALSE(LeftClickOn(36, 43, 15)) << "another row";
    MachineSetMouse(3, 40, 14);
    EXPECT_EQ(MouseButtons(), 3);
    EXPECT_FALSE(LeftClickOn(36, 43, 14)) << "both buttons are no click";
    MachineSetMouse(2, 40, 14);
    EXPECT_FALSE(LeftClickOn(36, 43, 14)) << "right button";
    EXPECT_FALSE(LeftButtonHeld());
    MachineSetMouse(1, 40, 14);
    EXPECT_TRUE(LeftButtonHeld());
}

TEST_F(ScreenTest, WithoutAMouseNoButtonIsEverDown) {
    HeadlessHost noMouse(false);
    noMouse.SetIdleHandler([] {});
    SetHost(&noMouse);
    // The reset must follow the change of host, since it is what refreshes State.MousePresent; the
    // later mouse calls then report no button even with one set on the machine.
    MouseReset();
    EXPECT_EQ(State.MousePresent, 0);
    MachineSetMouse(1, 40, 14);
    EXPECT_EQ(MouseButtons(), 0);
    EXPECT_FALSE(LeftClickOn(1, 80, 14));
    const uint64_t start = noMouse.Milliseconds();
    WaitMouseRelease();  // returns at once
    EXPECT_EQ(noMouse.Milliseconds(), start);
    // The local host is about to go out of scope, so the fixture's own is put back first.
    SetHost(&host);
}

TEST_F(ScreenTest, MouseResetKeepsTheLowByteOfItsAnswer) {
    // A mouse driver answers a reset with 0xFFFF when a mouse is there; kept in one byte that is
    // 0xFF, not 1.
    EXPECT_EQ(State.MousePresent, 0xFF);
}

TEST_F(ScreenTest, FlushKeyboardEmptiesTheBufferAndLastKey) {
    host.SetIdleHandler([] {});
    MachinePushKey('a', 0);
    // An extended key reads as two values, a zero and then its scan code. The test reads just the
    // zero, so the flush below has half a key to discard; left behind, it would be read in place
    // of the 'z'.
    MachinePushKey(0, 0x3B);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKeyUpper(), 'A');
    EXPECT_EQ(State.LastKey, 'A');
    EXPECT_EQ(ReadKeyRaw(), 0) << "an extended key";
    EXPECT_TRUE(KeyWaiting()) << "its scan code is still pending";
    FlushKeyboard();
    EXPECT_EQ(State.LastKey, 0);
    EXPECT_FALSE(KeyWaiting());
    MachinePushKey('z', 0);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKeyUpper(), 'Z');
    MachinePushKey('[', 0);
    EXPECT_EQ(ReadKeyUpper(), '[') << "only a to z are upper-cased";
}

}  // namespace
