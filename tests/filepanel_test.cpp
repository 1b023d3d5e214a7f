// The file panel: the file-information line and the colours of entries,
// the scroll arrows and scrolling by rotating the table, switching modes,
// and selecting an entry with the mouse.
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dirmodel/FileTable.h"
#include "panel_support.h"

namespace {

FileEntry& Slot(int i) { return State.FileTable[static_cast<std::size_t>(i)]; }

void Tag(int slot) {
    Slot(slot).Tagged = 1;
    ++State.TaggedCount;
    State.TaggedBytes += Slot(slot).Size;
}

// The cells of columns c1..c2 of a row that do not have the attribute.
std::string AttrMismatches(int row, int c1, int c2, uint8_t attr) {
    std::string out;
    for (int c = c1; c <= c2; ++c)
        if (AttrAt(c, row) != attr) out += " " + std::to_string(c);
    return out;
}

// Files F001.TXT .. Fn.TXT, so that by name entry i is F<i>.
TempDir NumberedFiles(int n) {
    TempDir dir;
    for (int i = 1; i <= n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        MakeFile(dir / name);
    }
    return dir;
}

std::string NumberedDisplay(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "F%03d    .TXT", i);
    return text;
}

}  // namespace

TEST(DrawInfoLine, SizeTimeDateAndAttributes) {
    auto dir = Fixture({"GAMES/", "README.TXT", "LOCKED.SYS"});
    MakeFile(dir / "README.TXT", std::string(1234, 'r'));
    MakeFile(dir / "LOCKED.SYS", std::string(7, 's'));
    const char hs[] = "0x26";
    ASSERT_EQ(setxattr((dir / "LOCKED.SYS").c_str(), "user.DOSATTRIB", hs, 4, 0), 0);
    std::filesystem::permissions(dir / "LOCKED.SYS", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    SetFileTime(dir / "README.TXT", 2024, 3, 5, 9, 5, 2);
    SetFileTime(dir / "LOCKED.SYS", 1999, 10, 31, 0, 0, 0);
    SetFileTime(dir / "GAMES", 2024, 12, 25, 23, 59, 58);
    DeskOptions o;
    o.displayMode = 1;
    Desk desk(dir, o);
    ASSERT_EQ(Desk::Names(), (std::vector<std::string>{"GAMES", "LOCKED.SYS", "README.TXT"}));
    const int games = 1, locked = 2, readme = 3;

    const std::string gamesLine = " GAMES          <DIR>     23:59:58  25-12-2024  ∙∙∙∙ ";
    const std::string lockedLine = " LOCKED  .SYS          7   0:00:00  31-10-1999  ARHS ";
    const std::string readmeLine = " README  .TXT       1234   9:05:02   5-03-2024  A∙∙∙ ";
    Tag(locked);

    // Every entry in its plain colours and under the cursor, whole line 2..54.
    const struct { int slot; const std::string& line; uint8_t plain, cursor; } cases[] = {
        {games, gamesLine, 0x17, 0x31},     // a directory: light grey on blue
        {locked, lockedLine, 0x74, 0x34},   // tagged: red on light grey, red on cyan
        {readme, readmeLine, 0x1F, 0x31},   // white on blue, blue on cyan
    };
    for (const auto& c : cases) {
        const uint8_t row = static_cast<uint8_t>(c.slot + 2);
        DrawInfoEntry(row, static_cast<int16_t>(c.slot));
        EXPECT_EQ(TextAt(2, row, 53), c.line);
        EXPECT_EQ(AttrMismatches(row, 2, 54, c.plain), "") << c.line;
        State.CursorRow = row;
        HighlightCursor();
        EXPECT_EQ(TextAt(2, row, 53), c.line);
        EXPECT_EQ(AttrMismatches(row, 2, 54, c.cursor), "") << c.line;
        DrawCell(1, row);
        EXPECT_EQ(AttrMismatches(row, 2, 54, c.plain), "") << c.line;
    }
    // The frame around the line is not touched.
    EXPECT_EQ(TextAt(1, 4, 1), "│");
    EXPECT_EQ(TextAt(55, 4, 1), "│");
    State.CursorRow = 3;
    Desk::ExpectInvariants();
}

TEST(DrawBriefCell, ColoursByKind) {
    auto dir = Fixture({"GAMES/", "A.TXT", "B.TXT"});
    Desk desk(dir);
    Tag(3);
    const struct { int slot; const char* text; uint8_t plain, cursor; } cases[] = {
        {1, "GAMES       ", 0x17, 0x31}, {2, "A       .TXT", 0x1F, 0x31}, {3, "B       .TXT", 0x74, 0x34}};
    for (const auto& c : cases) {
        const uint8_t row = static_cast<uint8_t>(c.slot + 2);
        DrawCell(1, row);
        EXPECT_EQ(TextAt(3, row, 12), c.text);
        EXPECT_EQ(AttrMismatches(row, 3, 14, c.plain), "") << c.text;
        EXPECT_EQ(AttrMismatches(row, 2, 2, 0x1F), "");   // the blank before the name stays
        EXPECT_EQ(AttrMismatches(row, 15, 15, 0x1F), "");
        State.CursorRow = row;
        HighlightCursor();
        EXPECT_EQ(AttrMismatches(row, 3, 14, c.cursor), "") << c.text;
    }
}

// 68 names fill the grid exactly; with 69 the arrows show, and scrolling at
// the last cell brings entry 69 into it. Likewise 17 and 18 lines.
TEST(ScrollListDown, BringsTheNextEntryIntoTheLastCell) {
    const struct { uint8_t mode; int fits; uint8_t column; int lastColumnOnScreen; } cases[] = {
        {2, 68, 4, 42}, {1, 17, 1, 3}};
    for (const auto& c : cases) {
        for (int n : {c.fits, c.fits + 1}) {
            auto dir = NumberedFiles(n);
            DeskOptions o;
            o.displayMode = c.mode;
            Desk desk(dir, o);
            ASSERT_EQ(State.EntryCount, n);
            const bool longer = n > c.fits;
            EXPECT_EQ(ListingLongerThanPanel(), longer) << n << " in mode " << int(c.mode);
            EXPECT_EQ(TextAt(55, 3, 1), longer ? "▲" : "│") << n;
            EXPECT_EQ(TextAt(55, 19, 1), longer ? "▼" : "│") << n;
            EXPECT_EQ(AttrAt(55, 3), 0x1F);
            // The last cell of the panel holds entry `fits`.
            EXPECT_EQ(TextAt(c.lastColumnOnScreen, 19, 12), NumberedDisplay(c.fits));
            EXPECT_EQ(State.RowLastColumn[19], c.column);
            EXPECT_EQ(State.ColumnLastRow[c.column], 19);
            if (!longer) continue;
            State.CursorColumn = c.column;
            State.CursorRow = 19;
            ScrollListDown();
            EXPECT_EQ(TextAt(c.lastColumnOnScreen, 19, 12), NumberedDisplay(n));
            EXPECT_EQ(TextAt(3, 3, 12), NumberedDisplay(2));
            EXPECT_EQ(Slot(n).Name.View(), "F001.TXT");          // first entry follows the last
            EXPECT_EQ(Slot(n + 1).Name.View(), "F001.TXT");      // and the spare slot keeps a copy
            EXPECT_EQ(State.CursorColumn, c.column);             // the cursor stays on its cell
            EXPECT_EQ(State.CursorRow, 19);
            Desk::ExpectInvariants();
        }
    }
}

TEST(ScrollListUp, UndoesScrollListDown) {
    for (uint8_t mode : {uint8_t{2}, uint8_t{1}}) {
        auto dir = NumberedFiles(75);
        MakeDir(dir / "SUBDIR");
        DeskOptions o;
        o.displayMode = mode;
        Desk desk(dir, o);
        const auto names = Desk::Names();
        const std::string screen = ScreenText();
        ScrollListUp();  // the last entry comes to the top
        EXPECT_EQ(Slot(1).Name.View(), "F075.TXT");
        EXPECT_EQ(Slot(2).Name.View(), "SUBDIR");
        EXPECT_EQ(TextAt(3, 3, 12), NumberedDisplay(75));
        ScrollListDown();
        EXPECT_EQ(Desk::Names(), names);
        for (int i = 0; i < 5; ++i) ScrollListDown();
        for (int i = 0; i < 5; ++i) ScrollListUp();
        EXPECT_EQ(Desk::Names(), names);
        HighlightCursor();
        EXPECT_EQ(ScreenText(), screen) << "mode " << int(mode);
        Desk::ExpectInvariants();
    }
}

TEST(ToggleFileInformation, SwitchesModeOntoColumnOne) {
    auto dir = NumberedFiles(40);
    Desk desk(dir);
    State.CursorColumn = 3;
    State.CursorRow = 5;
    uint8_t column = State.CursorColumn;
    ToggleFileInformation(column);
    State.CursorColumn = column;
    EXPECT_EQ(State.DisplayMode, 1);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(State.CursorRow, 5);
    EXPECT_EQ(TextAt(2, 5, 14), " " + NumberedDisplay(3) + " ");
    // Grid column 2 (slots 18..34) gave way to the size column.
    EXPECT_EQ(TextAt(16, 19, 12), "         0  ");
    EXPECT_EQ(TextAt(2, 19, 14), " " + NumberedDisplay(17) + " ");
    Desk::ExpectInvariants();
    ToggleFileInformation(column);
    EXPECT_EQ(State.DisplayMode, 2);
    EXPECT_EQ(TextAt(16, 3, 12), NumberedDisplay(18));
}

TEST(ToggleFileInformation, RefusesAnEmptyListing) {
    TempDir dir;
    Desk desk(dir);
    ASSERT_EQ(State.EntryCount, 0);
    std::string message;
    desk.host.SetIdleHandler([&] {
        message = TextAt(21, 12, 39);
        desk.host.Queue("x");
    });
    uint8_t column = 3;
    ToggleFileInformation(column);
    EXPECT_EQ(message, "          THERE ARE NO FILES           ");
    EXPECT_EQ(State.DisplayMode, 2);
    EXPECT_EQ(column, 3);
}

TEST(SelectEntryAtMouse, MapsScreenColumnsToGridColumns) {
    auto dir = NumberedFiles(60);
    Desk desk(dir);
    const struct { int x, y; uint8_t column; } cases[] = {
        {15, 5, 2}, {54, 3, 4}, {2, 4, 1}, {14, 6, 1}, {27, 7, 2}, {28, 8, 3}, {40, 9, 3}, {41, 10, 4},
    };
    for (const auto& c : cases) {
        MachineSetMouse(1, c.x, c.y);
        const uint64_t before = desk.host.Milliseconds();
        const int16_t oldSlot = EntryAtCursor();
        const uint8_t oldColumn = State.CursorColumn, oldRow = State.CursorRow;
        uint8_t selected = 0;
        SelectEntryAtMouse(selected);
        EXPECT_EQ(selected, 1) << c.x;
        EXPECT_EQ(State.CursorColumn, c.column) << c.x;
        EXPECT_EQ(State.CursorRow, c.y) << c.x;
        // 200 ms of pause; each read of the mouse driver is a poll of 1 ms.
        EXPECT_GE(desk.host.Milliseconds() - before, 200u) << c.x;
        EXPECT_LT(desk.host.Milliseconds() - before, 210u) << c.x;
        // The old cell back in its plain colours, the new one highlighted.
        const int oldScreenColumn = (oldColumn - 1) * 13 + 3, newScreenColumn = (c.column - 1) * 13 + 3;
        EXPECT_EQ(AttrMismatches(oldRow, oldScreenColumn, oldScreenColumn + 11, 0x1F), "") << oldSlot;
        EXPECT_EQ(AttrMismatches(c.y, newScreenColumn, newScreenColumn + 11, 0x31), "") << c.x;
    }
    // Beyond the last entry (slot 68 of 60): nothing changes and no pause.
    State.CursorColumn = 2;
    State.CursorRow = 5;
    const std::string screen = ScreenText();
    MachineSetMouse(1, 50, 19);
    const uint64_t before = desk.host.Milliseconds();
    uint8_t selected = 7;
    SelectEntryAtMouse(selected);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(State.CursorColumn, 2);
    EXPECT_EQ(State.CursorRow, 5);
    EXPECT_LT(desk.host.Milliseconds() - before, 10u);
    EXPECT_EQ(ScreenText(), screen);
    Desk::ExpectInvariants();
}

TEST(SelectEntryAtMouse, FileInformationModeHasOneColumn) {
    auto dir = NumberedFiles(10);
    DeskOptions o;
    o.displayMode = 1;
    Desk desk(dir, o);
    MachineSetMouse(1, 45, 7);
    uint8_t selected = 0;
    SelectEntryAtMouse(selected);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(State.CursorColumn, 1);
    EXPECT_EQ(State.CursorRow, 7);
    EXPECT_EQ(EntryAtCursor(), 5);
    EXPECT_EQ(AttrMismatches(7, 2, 54, 0x31), "");
    EXPECT_EQ(AttrMismatches(3, 2, 54, 0x1F), "");
    MachineSetMouse(1, 45, 13);  // row 13 is slot 11 of 10
    SelectEntryAtMouse(selected);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(State.CursorRow, 7);
}

// The same through the keyboard of the running program: Down on the last
// cell of a listing of 69 scrolls it, Up on the first cell scrolls back.
TEST(ScrollListDown, ThroughTheArrowKeys) {
    auto dir = NumberedFiles(69);
    Pc pc(In(dir));
    std::string keys = "<Right><Right><Right>";
    for (int i = 0; i < 16; ++i) keys += "<Down>";
    pc.Run(keys);
    EXPECT_EQ(pc.Text(42, 19, 12), NumberedDisplay(68));
    EXPECT_EQ(pc.Attr(42, 19), 0x31);
    EXPECT_EQ(pc.Text(55, 3, 1), "▲");
    pc.Run("<Down>");
    EXPECT_EQ(pc.Text(42, 19, 12), NumberedDisplay(69));
    EXPECT_EQ(pc.Text(3, 3, 12), NumberedDisplay(2));
    EXPECT_EQ(pc.Attr(42, 19), 0x31);
    pc.Run("<Left><Left><Left>");
    for (int i = 0; i < 16; ++i) pc.Run("<Up>");
    pc.Run("<Up>");
    EXPECT_EQ(pc.Text(3, 3, 12), NumberedDisplay(1));
    EXPECT_EQ(pc.Text(42, 19, 12), NumberedDisplay(68));
}

TEST(SelectEntryAtMouse, ThroughAClickInTheRunningProgram) {
    auto dir = NumberedFiles(60);
    Pc pc(In(dir));
    pc.Run("<Click 15 5>");
    EXPECT_EQ(pc.Attr(16, 5), 0x31);   // cell (2, 5): slot 20
    EXPECT_EQ(pc.Text(16, 5, 12), NumberedDisplay(20));
    EXPECT_EQ(pc.Attr(3, 3), 0x1F);    // the first cell back in its plain colours
    const std::string screen = pc.Screen(), attrs = pc.Attrs();
    pc.Run("<Click 50 19>");           // slot 68 of 60: nothing there
    EXPECT_EQ(pc.Screen(), screen);
    EXPECT_EQ(pc.Attrs(), attrs);
}
