// help_test.cpp: the online help over the Directories panel: its look on
// topic 0, browsing with keys and clicks, closing, and the panel given back.
#include <gtest/gtest.h>

#include <string>

#include "support/Harness.h"
#include "ui/Help.h"
#include "ui_support.h"

namespace {

// Drives the online help with scripted keys and clicks, then compares screen cells and colours
// with what a user should see. Each test starts a program over a temporary directory of files and
// opens the help on a topic. Columns and rows count from 1. The index of an entry in the Topics
// table is also the number of <Down> presses that reach it from topic 0, so the order of the table
// is part of what is tested. Expected lines are padded to the panel's full 78 cells, so text left
// over from a longer topic fails the comparison.
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Pads by screen cells, not bytes: "Execute File -  ◄─┘" is 25 bytes but 19 cells, so a width of
// 78 adds 59 blanks. The text must not be wider than `width`: a negative count turns into a huge
// size in Blanks and the string constructor throws.
std::string Padded(std::string s, int width) {
    // Byte length counts a glyph of three UTF-8 bytes as one cell.
    int cells = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts each character once,
    // at its lead byte.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++cells;
    return s + Blanks(width - cells);
}

// Rows count from 1, so row 1 skips no newline. The row must exist: past the last newline, find
// gives npos, and adding 1 wraps to 0, back to the top of the screen.
std::string LineOf(const std::string& screen, int row) {
    std::size_t start = 0;
    for (int r = 1; r < row; ++r) start = screen.find('\n', start) + 1;
    // On a last line with no newline the length becomes very large, and substr cuts it at the end
    // of the text.
    return screen.substr(start, screen.find('\n', start) - start);
}

// What the user reads on rows 22 and 23 for each topic.
const std::pair<const char*, const char*> Topics[33] = {
    {"To Get Direct Help", "Click on an option from a pull-down menu with the righthand mouse button."},
    {"Attribute File -  A", "This allows you to set the attributes of the file beneath the cursor."},
    {"Attribute Tagged Files -  Ctrl-A", "This allows you to set the attributes of all of the tagged files."},
    {"Delete File -  D", "Deletes the file beneath the cursor."},
    {"Delete Tagged Files -  Ctrl-D", "This allows you to delete all of the tagged files."},
    {"Rename File -  Ctrl-R", "Renames the file/directory beneath the cursor."},
    {"View File -  Ctrl-V", "Displays the contents of the file beneath the cursor on screen (in ASCII)."},
    {"Print File -  P", "Prints out the file beneath the cursor."},
    {"Execute File -  ◄─┘", "This command allows you to execute the file beneath the cursor."},
    {"Make a Directory -  M", "This allows you to make a directory."},
    {"Remove Directory -  R", "Removes the directory beneath the cursor (if it is empty)."},
    {"Change Target  - ^C", "This allows you to enter a new 'Target Directory' using the keyboard."},
    {"Target=Current -  E", "The 'Current Directory' will be selected as the 'Target Directory'."},
    {"Goto Target Directory -  G", "Takes you directly into the 'Target Directory'."},
    {"Show Treeview -  Ctrl-S", "This allows you to display the whole directory structure in a tree-like form."},
    {"Change Directory -  ◄─┘", "Takes you into the directory that is beneath the cursor."},
    {"Parent Directory -  .", "Takes you up to the parent directory."},
    {"Root Directory -  \\", "Takes you to the root directory of the current disk."},
    {"Tag File -  T", "Tags/Untags the file beneath the cursor."},
    {"Tag All -  Ctrl-T", "Tags every file in the current directory."},
    {"Untag All -  U", "Untags every file in the current_directory."},
    {"Invert Tagged -  I", "Inverts the tagged settings (ie. The tagged become untagged and vice-versa)."},
    {"Copy Tagged Files -  C", "Copies the tagged files to the 'Target Directory'."},
    {"Move Tagged Files -  V", "Moves the tagged files to the 'Target Directory'."},
    {"Sort by Name", "Displays the filenames in alphabetic order."},
    {"Sort by Extension", "Displays the files' extensions in alphabetic order."},
    {"Sort by Time", "Displays the files in chronological order."},
    {"Sort by Size", "Displays the files so that the smaller ones appear at the start."},
    {"Log in Disk -  L", "Allows you to select another disk/disk-drive to use."},
    {"Change Wildcard -  W", "Allows you to change the wildcard to list only the matching files."},
    {"File Information on│off-  Ctrl-I", "Displays extra information about each file - Size, Time, Date, Attributes"},
    {"DOS Shell -  S", "Takes you temporarily into DOS to enter DOS commands."},
    {"QUIT -  Q", "Exits Korvanel and returns you back to DOS."},
};

}  // namespace

TEST(Help, TopicZeroOverTheDirectoriesPanel) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    // Text and colours are both saved before the help opens, as closing it must restore both
    // exactly.
    const std::string before = pc.Screen();
    const std::string attrsBefore = pc.Attrs();
    pc.Run("<F1>");
    // Row 21: ▲ in place of the corner, the help's title in place of the panel's.
    EXPECT_EQ(pc.Text(1, 21, 1), "▲");
    EXPECT_EQ(pc.Attr(1, 21), 0x1F);
    EXPECT_EQ(pc.Text(34, 21, 13), " Online Help ");
    for (int c = 34; c <= 46; ++c) EXPECT_EQ(pc.Attr(c, 21), 0x1E) << c;
    EXPECT_EQ(pc.Text(2, 22, 78), Padded("To Get Direct Help", 78));
    EXPECT_EQ(pc.Text(2, 23, 78),
              Padded("Click on an option from a pull-down menu with the righthand mouse button.", 78));
    for (int c = 2; c <= 79; ++c) {
        // The 18 characters of the title fill columns 2 to 19; the blanks after it already have
        // the colour of the description.
        EXPECT_EQ(pc.Attr(c, 22), c <= 19 ? 0x1E : 0x1F) << c;
        EXPECT_EQ(pc.Attr(c, 23), 0x1F) << c;
    }
    EXPECT_EQ(pc.Text(1, 24, 1), "▼");
    EXPECT_EQ(pc.Attr(1, 24), 0x1F);
    EXPECT_EQ(pc.Row(25), " [Esc] to return." + Blanks(63));
    // Columns 2 to 6 hold "[Esc]", the only part of the row in the key colour.
    for (int c = 1; c <= 80; ++c)
        EXPECT_EQ(pc.Attr(c, 25), c >= 2 && c <= 6 ? 0x34 : 0x30) << c;
    EXPECT_EQ(pc.Text(80, 22, 1), "│") << "the frame's right side stays";

    // Nothing else of the screen is touched.
    for (int row = 1; row <= 20; ++row) EXPECT_EQ(pc.Row(row), LineOf(before, row)) << "row " << row;
    std::string frameRight;
    // The title ends at column 46, so 33 line cells and the corner fill columns 47 to 80. The
    // glyph takes several bytes, so it is appended as a string.
    for (int i = 0; i < 33; ++i) frameRight += "─";
    EXPECT_EQ(pc.Text(47, 21, 34), frameRight + "┐");

    pc.Run("<Esc>");
    EXPECT_EQ(pc.Screen(), before);
    EXPECT_EQ(pc.Attrs(), attrsBefore);
}

TEST(Help, ArrowsBrowseAllTopicsWithinTheirBounds) {
    auto dir = NumberedFiles(3);
    Pc pc(In(dir));
    // <Up> on topic 0 must stay there and not wrap round to the last topic.
    pc.Run("<F1><Up>");
    EXPECT_EQ(pc.Text(2, 22, 18), "To Get Direct Help");
    for (int topic = 1; topic <= 32; ++topic) {
        pc.Run("<Down>");
        EXPECT_EQ(pc.Text(2, 22, 78), Padded(Topics[topic].first, 78)) << topic;
        EXPECT_EQ(pc.Text(2, 23, 78), Padded(Topics[topic].second, 78)) << topic;
    }
    EXPECT_EQ(pc.Text(2, 22, 10), "QUIT -  Q ");
    EXPECT_EQ(pc.Text(2, 23, 43), "Exits Korvanel and returns you back to DOS.");
    pc.Run("<Down>");
    EXPECT_EQ(pc.Text(2, 22, 10), "QUIT -  Q ");
    // One <Up> must show topic 31. Had the extra <Down> been counted past 32, this would still
    // show QUIT.
    pc.Run("<Up>");
    EXPECT_EQ(pc.Text(2, 22, 15), "DOS Shell -  S ");
}

TEST(Help, TopicsWithGlyphsShowThem) {
    auto dir = NumberedFiles(3);
    const struct { int downs; const char* title; } cases[] = {
        {8, "Execute File -  ◄─┘"},
        {15, "Change Directory -  ◄─┘"},
        {17, "Root Directory -  \\"},
        {30, "File Information on│off-  Ctrl-I"},
        {11, "Change Target  - ^C"},
    };
    for (const auto& c : cases) {
        // A fresh program for each case, so the <Down> presses count from topic 0 every time.
        Pc pc(In(dir));
        std::string keys = "<F1>";
        for (int i = 0; i < c.downs; ++i) keys += "<Down>";
        pc.Run(keys);
        EXPECT_EQ(pc.Text(2, 22, 78), Padded(c.title, 78)) << c.downs;
    }
}

TEST(Help, OrdinaryKeysDoNothingAndOnlyEscOrTheLabelCloses) {
    auto dir = NumberedFiles(3);
    Pc pc(In(dir));
    // Only <Down> may act, giving topic 1. The label ends at column 17, so the click at column 19
    // misses it, and the right click at column 5 hits it with the wrong button.
    pc.Run("<F1><Down><Enter>qT<Tab><RClick 5 25><Click 40 10><Click 19 25>");
    EXPECT_EQ(pc.Text(34, 21, 13), " Online Help ");
    EXPECT_EQ(pc.Text(2, 22, 19), "Attribute File -  A");
    // The T must not have reached the panel behind the help and tagged a file.
    EXPECT_EQ(TaggedCountShown(pc), "0");
    pc.Run("<Click 12 25>");
    EXPECT_EQ(pc.Text(34, 21, 13), " Directories ");
    EXPECT_EQ(pc.Text(1, 21, 1), "┌");
    EXPECT_EQ(pc.Text(1, 24, 1), "└");
    EXPECT_EQ(pc.Text(2, 22, 14), "Current : D:\\ ");
    EXPECT_EQ(pc.Text(2, 25, 8), "F1 Help ");
    EXPECT_EQ(pc.Attr(2, 25), 0x34);
}

TEST(Help, ClicksOnTheArrowsStepAndTheCursorStays) {
    auto dir = NumberedFiles(30);
    Pc pc(In(dir));
    // The panel cursor is placed before the help opens, so the last check can tell whether any
    // step moved it.
    pc.Run(ClickCell(2, 8) + "<F1>");
    pc.Run("<Click 1 24><Click 1 24>");
    EXPECT_EQ(pc.Text(2, 22, 32), "Attribute Tagged Files -  Ctrl-A");
    pc.Run("<Click 1 21>");
    EXPECT_EQ(pc.Text(2, 22, 20), "Attribute File -  A ");
    // One click more than needed to get from topic 1 to 0, so ▲ must stop at the first topic too.
    pc.Run("<Click 1 21><Click 1 21>");
    EXPECT_EQ(pc.Text(2, 22, 18), "To Get Direct Help");
    // Held on ▼ for 450 ms, the topics step once every 100 ms: to topic 4 or 5.
    pc.Run("<Hold 1 24 450>");
    const std::string title = pc.Text(2, 22, 30);
    // rfind with position 0 tests how the title starts. Two topics are accepted because the step
    // count depends on timing.
    EXPECT_TRUE(title.rfind("Delete Tagged Files", 0) == 0 || title.rfind("Rename File", 0) == 0) << title;
    // These <Down> keys belong to the help; passed on to the panel, they would move its cursor off
    // cell (2, 8).
    pc.Run("<Down><Down><Click 8 25>");
    EXPECT_EQ(pc.Text(34, 21, 13), " Directories ");
    EXPECT_EQ(CursorCell(pc), std::make_pair(2, 8));
}

TEST(Help, RightClickOnRootShowsTopicSeventeen) {
    auto dir = NumberedFiles(3);
    Pc pc(In(dir));
    // No <F1> or <Down> here: the right click itself must open the help, directly at the topic of
    // the option clicked.
    pc.Run(std::string("<Alt-D>") + Look + "<RClick 12 14>");
    EXPECT_EQ(pc.Text(2, 22, 19), "Root Directory -  \\");
    EXPECT_EQ(pc.Text(2, 23, 52), "Takes you to the root directory of the current disk.");
}
