// tagging_test.cpp: tags and their totals as the user sees them on the
// panel and the status panel, taking an entry out of the table, and the
// cursor pulled back onto the listing.
#include <gtest/gtest.h>

#include <numeric>

#include "commands/Tagging.h"
#include "disk_image.h"
#include "panel_support.h"
#include "support/Harness.h"
#include "ui_support.h"

namespace {

constexpr uint8_t TaggedPlain = 0x74;  // red on light grey
constexpr uint8_t FilePlain = 0x1F;    // white on blue
constexpr uint8_t DirectoryPlain = 0x17;

uint8_t CellAttr(const Pc& pc, int column, int row) { return pc.Attr(CellColumn(column), row); }

}  // namespace

TEST(Tagging, TagTwiceRestoresTheTotals) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run(ClickCell(1, 5) + "T");
    EXPECT_EQ(TaggedCountShown(pc), "1");
    EXPECT_EQ(TaggedBytesShown(pc), "3");
    EXPECT_EQ(CellAttr(pc, 1, 5), 0x34) << "tagged under the cursor: red on cyan";
    pc.Run("<Down>");
    EXPECT_EQ(CellAttr(pc, 1, 5), TaggedPlain);
    pc.Run("T");
    EXPECT_EQ(TaggedCountShown(pc), "2");
    EXPECT_EQ(TaggedBytesShown(pc), "7");
    pc.Run("T<Up>T");
    EXPECT_EQ(TaggedCountShown(pc), "0");
    EXPECT_EQ(TaggedBytesShown(pc), "0");
    EXPECT_EQ(CellAttr(pc, 1, 6), FilePlain);
}

TEST(Tagging, DirectoriesCannotBeTagged) {
    auto dir = NumberedFiles(3);
    MakeFile(dir / "SUB/A.TXT", "aaaa");
    MakeDir(dir / "SUB/INNER");
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    ASSERT_EQ(pc.Text(3, 3, 12), "..          ");
    pc.Run("T");
    EXPECT_EQ(pc.Text(21, 12, 39), "        CANNOT TAG A DIRECTORY         ");
    pc.Run("x");
    EXPECT_EQ(TaggedCountShown(pc), "0");
    pc.Run("<Down>T");  // INNER
    EXPECT_EQ(pc.Text(21, 12, 39), "        CANNOT TAG A DIRECTORY         ");
    pc.Run("x<Down>T");  // A.TXT
    EXPECT_EQ(TaggedCountShown(pc), "1");
    EXPECT_EQ(TaggedBytesShown(pc), "4");
}

TEST(Tagging, ListingOfDirectoriesOnlyChangesNothing) {
    auto dir = Fixture({"ALPHA/", "BETA/", "GAMMA/"});
    Pc pc(In(dir));
    const std::string before = pc.Screen();
    pc.Run("<Ctrl-T>");
    EXPECT_EQ(pc.Screen(), before) << "no message, no tag";
    pc.Run("I");
    EXPECT_EQ(pc.Screen(), before);
    EXPECT_EQ(CellAttr(pc, 1, 4), DirectoryPlain);
}

TEST(Tagging, EmptyListingRefusesEveryTagCommand) {
    TempDir dir;
    Pc pc(In(dir));
    ASSERT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
    for (const char* key : {"T", "<Ctrl-T>", "U", "I"}) {
        pc.Run(key);
        EXPECT_EQ(pc.Text(21, 12, 39), "          THERE ARE NO FILES           ") << key;
        pc.Run("x");
    }
}

TEST(Tagging, TagAllReachesTheEntriesBeyondTheScreen) {
    auto dir = NumberedFiles(100);
    MakeDir(dir / "SUB");
    Pc pc(In(dir));
    pc.Run(ClickCell(2, 7) + "<Ctrl-T>");
    EXPECT_EQ(TaggedCountShown(pc), "100");
    EXPECT_EQ(TaggedBytesShown(pc), "5050");
    EXPECT_EQ(CursorCell(pc), std::make_pair(2, 7)) << "the cursor stands where it stood";
    EXPECT_EQ(CellAttr(pc, 1, 3), DirectoryPlain);
    EXPECT_EQ(CellAttr(pc, 4, 19), TaggedPlain);
    // Scrolled into view, the hidden entries show as tagged too.
    pc.Run(ClickCell(4, 19) + "<Down>");
    EXPECT_EQ(pc.Text(CellColumn(4), 19, 12), "F068    .TXT");
    EXPECT_EQ(CellAttr(pc, 4, 19), 0x34);
    pc.Run("<Down>");
    EXPECT_EQ(pc.Text(CellColumn(4), 19, 12), "F069    .TXT");
    EXPECT_EQ(CellAttr(pc, 4, 18), TaggedPlain);

    pc.Run("U");
    EXPECT_EQ(TaggedCountShown(pc), "0");
    EXPECT_EQ(TaggedBytesShown(pc), "0");
    EXPECT_EQ(CursorCell(pc), std::make_pair(4, 19));
    EXPECT_EQ(CellAttr(pc, 4, 18), FilePlain);
}

// Tag all changes every entry but draws only the cells the panel shows:
// nothing of the entries beyond the screen lands on the panel or beside it.
TEST(Tagging, TagAllRedrawsOnlyTheCellsOnTheScreen) {
    const struct { int entries; const char* mode; int cursorRow; int lastPanelColumn; } cases[] = {
        {100, "", 7, 4},       // brief: columns 5 and 6 of the walk are off the screen
        {30, "<Tab>", 5, 1},   // file information: only column 1 is on the screen
    };
    for (const auto& c : cases) {
        auto dir = NumberedFiles(c.entries);
        Pc pc(In(dir));
        pc.Run(std::string(c.mode) + ClickCell(1, c.cursorRow));
        const std::string before = pc.Screen();
        pc.Run("<Ctrl-T>");
        EXPECT_EQ(TaggedCountShown(pc), std::to_string(c.entries)) << c.mode;
        for (int row = 1; row <= 25; ++row) {
            if (row == 18) continue;  // the tagged totals
            std::size_t at = 0;
            for (int r = 1; r < row; ++r) at = before.find('\n', at) + 1;
            EXPECT_EQ(pc.Row(row), before.substr(at, before.find('\n', at) - at)) << c.mode << " row " << row;
        }
        for (int row = 3; row <= 19; ++row) {
            if (row == c.cursorRow) continue;
            for (int column = 1; column <= c.lastPanelColumn; ++column)
                EXPECT_EQ(CellAttr(pc, column, row), TaggedPlain) << c.mode << " cell " << column << ", " << row;
        }
    }
}

TEST(Tagging, InvertLeavesExactlyTheOthersTagged) {
    auto dir = NumberedFiles(6);
    Pc pc(In(dir));
    pc.Run(ClickCell(1, 4) + "T" + ClickCell(1, 7) + "T");
    ASSERT_EQ(TaggedCountShown(pc), "2");
    ASSERT_EQ(TaggedBytesShown(pc), "7");
    pc.Run(ClickCell(1, 6) + "I");
    EXPECT_EQ(TaggedCountShown(pc), "4");
    EXPECT_EQ(TaggedBytesShown(pc), "14");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 6));
    const uint8_t expected[] = {TaggedPlain, FilePlain, TaggedPlain, 0x34, FilePlain, TaggedPlain};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(CellAttr(pc, 1, 3 + i), expected[i]) << "F00" << i + 1;
    pc.Run("I");
    EXPECT_EQ(TaggedCountShown(pc), "2");
    EXPECT_EQ(TaggedBytesShown(pc), "7");
}

TEST(ClampCursor, PutsTheCursorOnTheLastEntry) {
    const struct { int16_t end; uint8_t column, row, toColumn, toRow; } cases[] = {
        {1, 1, 3, 1, 2},     // empty listing: index 0
        {6, 1, 10, 1, 7},    {18, 2, 3, 1, 19},  {19, 3, 3, 2, 3},   {20, 2, 10, 2, 4},
        {34, 3, 5, 2, 18},   {35, 4, 19, 2, 19}, {52, 4, 5, 3, 19},  {40, 3, 10, 3, 7},
        {30, 2, 12, 2, 12},  // index 27 lies inside: unchanged
        {30, 1, 19, 1, 19},
    };
    for (const auto& c : cases) {
        State = ProgramState{};
        State.EndIndex = c.end;
        State.CursorColumn = c.column;
        State.CursorRow = c.row;
        ClampCursor();
        EXPECT_EQ(State.CursorColumn, c.toColumn) << "EndIndex " << c.end;
        EXPECT_EQ(State.CursorRow, c.toRow) << "EndIndex " << c.end;
    }
}

TEST(RemoveEntryAtCursor, TakesTheEntryOutWithItsTotals) {
    auto dir = NumberedFiles(5);
    Desk desk(dir);
    // Tag F004 and F005, then take out F004 from the middle.
    State.FileTable[4].Tagged = 1;
    State.FileTable[5].Tagged = 1;
    State.TaggedCount = 2;
    State.TaggedBytes = 9;
    State.CursorColumn = 1;
    State.CursorRow = 6;
    RemoveEntryAtCursor();
    EXPECT_EQ(Desk::Names(), (std::vector<std::string>{"F001.TXT", "F002.TXT", "F003.TXT", "F005.TXT"}));
    EXPECT_EQ(State.TotalBytes, 1 + 2 + 3 + 5);
    EXPECT_EQ(State.TaggedCount, 1);
    EXPECT_EQ(State.TaggedBytes, 5);
    EXPECT_EQ(State.FileTable[5].Name, " ");
    Desk::ExpectInvariants();
    EXPECT_EQ(TextAt(3, 6, 12), "F005    .TXT");
    EXPECT_EQ(TextAt(3, 7, 12), "            ");
    EXPECT_EQ(TextAt(59, 15, 2), "4 ");
    EXPECT_EQ(TextAt(59, 18, 2), "1 ");

    // The last entry: the cursor goes to the one before it, the tags to 0.
    State.CursorRow = 6;
    RemoveEntryAtCursor();
    EXPECT_EQ(State.CursorColumn, 1);
    EXPECT_EQ(State.CursorRow, 5);
    EXPECT_EQ(State.TaggedCount, 0);
    EXPECT_EQ(State.TaggedBytes, 0);
    EXPECT_EQ(State.EntryCount, 3);
    Desk::ExpectInvariants();
}

// Beyond the old table's 509 slots: 700 files are listed, reached by the
// cursor, tagged, copied and moved, every one of them.
TEST(Tagging, SevenHundredFilesAreAllListedTaggedCopiedAndMoved) {
    auto d = NumberedFiles(700);
    TempDir e, f;
    const DiskImage source = ImageOf(d.Path());
    PcOptions o = In(d);
    for (const auto& [letter, dir] : {std::pair<char, const TempDir*>{'E', &e}, {'F', &f}})
        o.drives.push_back(DriveMapping{letter, dir->Path(), false, "", int64_t{8} << 30, int64_t{4} << 30});
    Pc pc(o);
    EXPECT_EQ(EntryCountShown(pc), "700");
    // To the last cell of the grid, then Down scrolls the rest into it.
    std::string keys = "<Right><Right><Right>";
    for (int i = 0; i < 16 + (700 - 68); ++i) keys += "<Down>";
    pc.Run(keys);
    const auto [column, row] = CursorCell(pc);
    EXPECT_EQ(pc.Text(CellColumn(column), row, 12), "F700    .TXT") << "the last entry under the cursor";

    pc.Run("<Ctrl-T>");
    EXPECT_EQ(TaggedCountShown(pc), "700");
    EXPECT_EQ(TaggedBytesShown(pc), std::to_string(700 * 701 / 2));
    State.TargetDir = "E:\\";
    pc.Run("C");
    EXPECT_EQ(ImageOf(d.Path()), source) << "the sources stay";
    EXPECT_EQ(ImageOf(e.Path()), source) << "every file copied, byte for byte";
    EXPECT_EQ(TaggedCountShown(pc), "700") << "a copy keeps the tags";

    State.TargetDir = "F:\\";
    pc.Run("V");
    EXPECT_EQ(ImageOf(f.Path()), source) << "every file moved";
    EXPECT_EQ(ImageOf(d.Path()), DiskImage{}) << "none left behind";
}
