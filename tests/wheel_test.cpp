// The mouse wheel: a notch is one click on the scroll arrow on its side in
// the panel, the viewer and the help, and Up or Down in the tree; elsewhere
// it does nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/Harness.h"
#include "ui_support.h"

namespace {

// The screen the wheel leaves is the one the equivalent keys leave.
void ExpectSameScreen(const TempDir& dir, const std::string& wheel, const std::string& keys) {
    std::string screen, attrs;
    {
        Pc pc(In(dir));  // one program at a time: they share the machine
        pc.Run(keys);
        screen = pc.Screen();
        attrs = pc.Attrs();
    }
    Pc pc(In(dir));
    pc.Run(wheel);
    EXPECT_EQ(pc.Screen(), screen) << wheel << " against " << keys;
    EXPECT_EQ(pc.Attrs(), attrs) << wheel << " against " << keys;
    EXPECT_EQ(pc.Tones(), 0) << wheel;
}

TEST(Wheel, ScrollsThePanelAsItsArrowsDo) {
    auto dir = NumberedFiles(200);
    {
        Pc pc(In(dir));
        pc.Run("<WheelDown 30 10>");
        EXPECT_EQ(pc.Text(3, 3, 4), "F002");
        EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3)) << "the cursor keeps its cell";
        pc.Run("<WheelDown 30 10><WheelDown 70 20><WheelUp 1 1>");
        EXPECT_EQ(pc.Text(3, 3, 4), "F003");
        pc.Run("<WheelUp 30 10><WheelUp 30 10><WheelUp 30 10>");
        EXPECT_EQ(pc.Text(3, 3, 4), "F200") << "round the listing, as the up arrow goes";
    }
    {
        Pc pc(In(dir));
        pc.Run("<Tab><WheelDown 30 10><WheelDown 30 10>");
        EXPECT_EQ(pc.Text(3, 3, 4), "F003");
        EXPECT_EQ(CursorLine(pc), 3);
    }
    // A listing that fits the panel has no arrows to click.
    auto shorter = NumberedFiles(30);
    ExpectSameScreen(shorter, "<WheelDown 30 10><WheelUp 30 10><WheelDown 30 10>", "");
}

TEST(Wheel, PagesTheViewerStepsTheHelpAndMovesInTheTree) {
    auto dir = Fixture({"a/", "b/", "c/", "a/x/"});
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += "line " + std::to_string(i) + "\n";
    MakeFile(dir / "long.txt", lines);
    // The cursor on LONG.TXT below the three directories.
    ExpectSameScreen(dir, "<Down><Down><Down><Ctrl-V><WheelDown 40 10>", "<Down><Down><Down><Ctrl-V><PgDn>");
    ExpectSameScreen(dir, "<Down><Down><Down><Ctrl-V><WheelDown 40 10><WheelDown 40 10><WheelUp 40 10>",
                     "<Down><Down><Down><Ctrl-V><PgDn>");
    ExpectSameScreen(dir, "<F1><WheelDown 40 10><WheelDown 40 10>", "<F1><Down><Down>");
    ExpectSameScreen(dir, "<F1><WheelDown 40 10><WheelUp 40 10>", "<F1>");
    ExpectSameScreen(dir, "<Ctrl-S><WheelDown 40 10><WheelDown 40 10>", "<Ctrl-S><Down><Down>");
    ExpectSameScreen(dir, "<Ctrl-S><Down><Down><WheelUp 40 10>", "<Ctrl-S><Down>");
    // Menus and boxes take no notch.
    ExpectSameScreen(dir, "<Alt-F><WheelDown 5 5>", "<Alt-F>");
    ExpectSameScreen(dir, "M<WheelDown 40 10>ab", "Mab");
    // The viewer and the tree are left as before: the panel has not moved.
    ExpectSameScreen(dir, "<Down><Down><Down><Ctrl-V><WheelDown 40 10>x", "<Down><Down><Down><Ctrl-V>x");
}

}  // namespace
