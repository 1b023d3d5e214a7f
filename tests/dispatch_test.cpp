// dispatch_test.cpp: the arrows with their steps, wraps and scrolling, the
// key table as the user meets it, and the click regions of the main screen.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "ui_support.h"

namespace {

struct ArrowCase {
    int column, row;    // where the cursor is put first
    const char* key;
    int toColumn, toRow;
};

void RunArrowCases(int entries, const ArrowCase* cases, std::size_t count) {
    auto dir = NumberedFiles(entries);
    for (std::size_t i = 0; i < count; ++i) {
        const ArrowCase& c = cases[i];
        Pc pc(In(dir));
        pc.Run(ClickCell(c.column, c.row));
        ASSERT_EQ(CursorCell(pc), std::make_pair(c.column, c.row)) << "start of case " << i;
        pc.Run(c.key);
        EXPECT_EQ(CursorCell(pc), std::make_pair(c.toColumn, c.toRow))
            << entries << " entries, " << c.key << " at (" << c.column << ", " << c.row << ")";
    }
}

}  // namespace

// Column 1 full, column 2 holding rows 3..15.
TEST(Arrows, ThirtyEntriesStepAndWrapWithinTheGrid) {
    const ArrowCase cases[] = {
        {2, 10, "<Right>", 1, 10}, {2, 15, "<Down>", 2, 3},  {1, 3, "<Up>", 1, 19},
        {1, 16, "<Left>", 1, 16},  {1, 10, "<Left>", 2, 10}, {1, 16, "<Right>", 1, 16},
        {1, 5, "<Right>", 2, 5},   {2, 5, "<Left>", 1, 5},   {1, 19, "<Down>", 1, 3},
        {2, 3, "<Up>", 2, 15},     {1, 7, "<Down>", 1, 8},   {2, 7, "<Up>", 2, 6},
    };
    RunArrowCases(30, cases, std::size(cases));
}

TEST(Arrows, HundredEntriesScrollAtTheEdgesAndWrapElsewhere) {
    auto dir = NumberedFiles(100);
    {
        Pc pc(In(dir));
        pc.Run(ClickCell(4, 19));
        EXPECT_EQ(pc.Text(CellColumn(4), 19, 12), "F068    .TXT");
        pc.Run("<Down>");
        // The listing moved up by one entry; the cursor kept its cell.
        EXPECT_EQ(CursorCell(pc), std::make_pair(4, 19));
        EXPECT_EQ(pc.Text(CellColumn(4), 19, 12), "F069    .TXT");
        EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "F002    .TXT");
    }
    {
        Pc pc(In(dir));
        pc.Run(ClickCell(3, 19) + "<Down>");
        EXPECT_EQ(CursorCell(pc), std::make_pair(3, 3));
        EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "F001    .TXT");
    }
    {
        Pc pc(In(dir));
        pc.Run("<Up>");
        EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
        EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "F100    .TXT");
        EXPECT_EQ(pc.Text(CellColumn(1), 4, 12), "F001    .TXT");
        pc.Run("<Down><Up>");  // back down a row and up again: a plain step
        EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
        EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "F100    .TXT");
    }
}

TEST(Arrows, FileInformationModeWrapsShortListingsAndScrollsLongOnes) {
    {
        auto dir = NumberedFiles(10);
        Pc pc(In(dir));
        pc.Run("<Tab>");
        for (int i = 0; i < 9; ++i) pc.Run("<Down>");
        EXPECT_EQ(CursorLine(pc), 12);
        pc.Run("<Down>");
        EXPECT_EQ(CursorLine(pc), 3);
        pc.Run("<Right><Left>");  // one column only: nothing moves
        EXPECT_EQ(CursorLine(pc), 3);
    }
    {
        auto dir = NumberedFiles(40);
        Pc pc(In(dir));
        pc.Run("<Tab>");
        for (int i = 0; i < 16; ++i) pc.Run("<Down>");
        EXPECT_EQ(CursorLine(pc), 19);
        EXPECT_EQ(pc.Text(3, 19, 12), "F017    .TXT");
        pc.Run("<Down>");
        EXPECT_EQ(CursorLine(pc), 19);
        EXPECT_EQ(pc.Text(3, 19, 12), "F018    .TXT");
        EXPECT_EQ(pc.Text(3, 3, 12), "F002    .TXT");
    }
}

TEST(Keys, LowerAndUpperCaseRunTheSameCommand) {
    auto dir = NumberedFiles(3);
    Pc pc(In(dir));
    pc.Run("t");
    EXPECT_EQ(TaggedCountShown(pc), "1");
    pc.Run("T");
    EXPECT_EQ(TaggedCountShown(pc), "0");
}

TEST(Keys, TargetEqualsCurrentAndQuit) {
    auto dir = NumberedFiles(2);
    Pc pc(In(dir));
    pc.Run("E");
    EXPECT_EQ(pc.Text(2, 23, 14), "Target  : D:\\ ");
    pc.Run("q");
    EXPECT_EQ(pc.Text(33, 12, 14), "Please Confirm");
    pc.Run("N");
    EXPECT_NE(pc.Text(33, 12, 14), "Please Confirm");
    pc.Run("Q");
    pc.Run("Y");
    EXPECT_TRUE(pc.Exited());
    EXPECT_EQ(pc.ExitCode(), 0);
}

TEST(Keys, EscAndUnboundKeysRunNothing) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run(ClickCell(1, 6));
    const std::string before = pc.Screen();
    pc.Run("<Esc>xZ1<F5><F6>");
    EXPECT_EQ(pc.Screen(), before);
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 6));
}

TEST(Clicks, ScrollArrowsActOnlyOnALongListing) {
    {
        auto dir = NumberedFiles(20);
        Pc pc(In(dir));
        const std::string before = pc.Screen();
        pc.Run("<Click 55 3><Click 55 19>");
        EXPECT_EQ(pc.Screen(), before);
    }
    {
        // The loop hands a held button to the dispatch on every pass, so one
        // click scrolls by as many entries as passes go by while it is down.
        auto dir = NumberedFiles(80);
        Pc pc(In(dir));
        auto first = [&] { return std::stoi(pc.Text(CellColumn(1) + 1, 3, 3)); };
        pc.Run("<Click 55 19>");
        EXPECT_GT(first(), 1);
        pc.Run("<Click 55 19><Click 55 19><Click 55 19>");
        const int down = first();
        EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
        pc.Run("<Click 55 3>");
        EXPECT_LT(first(), down);
        pc.Run("<Click 55 3><Click 55 3><Click 55 3><Click 55 3><Click 55 3>");
        EXPECT_GT(first(), 60) << "scrolled back past the first entry to the end of the ring";
    }
}

TEST(Clicks, PanelClicksSelectOnlyDrawnEntries) {
    auto dir = NumberedFiles(30);
    Pc pc(In(dir));
    pc.Run("<Click 20 9>");  // screen column 20 lies in grid column 2
    EXPECT_EQ(CursorCell(pc), std::make_pair(2, 9));
    const uint64_t before = pc.Clock();
    pc.Run("<Click 45 9>");  // column 4 is empty
    EXPECT_EQ(CursorCell(pc), std::make_pair(2, 9));
    EXPECT_LT(pc.Clock() - before, 200u) << "no pause after a click on an empty cell";
    pc.Run("<Click 60 20><Click 79 1><Click 50 1>");  // nowhere, and between the titles
    EXPECT_EQ(CursorCell(pc), std::make_pair(2, 9));
}

TEST(Clicks, MenuTitlesOpenTheirMenus) {
    auto dir = NumberedFiles(3);
    const struct { int column, boxColumn, length; const char* firstEntry; } cases[] = {
        {1, 2, 15, " Attrib File   "}, {17, 8, 16, " Make           "}, {18, 19, 15, " Tag Current   "},
        {28, 24, 13, " Copy Tagged "},  {29, 30, 15, "► by Name      "},  {41, 36, 23, " Log in Disk           "},
        {42, 43, 11, " DOS Shell "},
    };
    for (const auto& c : cases) {
        Pc pc(In(dir));
        pc.Run("<Click " + std::to_string(c.column) + " 1>" + Look);
        EXPECT_EQ(pc.Text(c.boxColumn, 3, c.length), c.firstEntry) << "title at column " << c.column;
        EXPECT_EQ(pc.Attr(c.boxColumn + 1, 3), 0x1F) << "title at column " << c.column;
    }
    Pc pc(In(dir));
    pc.Run("<Click 75 1>");
    EXPECT_EQ(pc.Text(34, 9, 13), "Korvanel v1.6");
}

namespace {

const char* ClickCellKeys(int column, int row, const char* keys) {
    static std::deque<std::string> kept;  // the cases keep pointers into these
    kept.push_back(ClickCell(column, row) + keys);
    return kept.back().c_str();
}

// The number of the F<nnn>.TXT shown at screen column `column`, row `row`.
int NumberAt(const Pc& pc, int column, int row) {
    const std::string name = pc.Text(column, row, 4);
    return name[0] == 'F' ? std::stoi(name.substr(1, 3)) : 0;
}

struct PageCase {
    const char* keys;
    int first;           // the entry shown first (slot 1)
    int cursor;          // the entry under the cursor
    int column, row;     // the cursor's cell (brief mode) or line (column 1)
};

void RunPageCases(int entries, bool information, const std::vector<PageCase>& cases) {
    auto dir = NumberedFiles(entries);
    for (const PageCase& c : cases) {
        Pc pc(In(dir));
        pc.Run(std::string(information ? "<Tab>" : "") + c.keys);
        const std::pair<int, int> cell = information ? std::make_pair(CursorLine(pc) ? 1 : 0, CursorLine(pc))
                                                     : CursorCell(pc);
        const std::string what = std::to_string(entries) + (information ? " entries with information, " : " entries, ") + c.keys;
        EXPECT_EQ(NumberAt(pc, 3, 3), c.first) << what;
        EXPECT_EQ(cell, std::make_pair(c.column, c.row)) << what;
        EXPECT_EQ(NumberAt(pc, information ? 3 : CellColumn(cell.first), cell.second), c.cursor) << what;
    }
}

}  // namespace

// PgDn and PgUp move the cursor a panel (68 entries) on and back, the table
// turning with it; Home and End go to the first and last entry.
TEST(PageKeys, BriefModeFirstMiddleAndLastPage) {
    RunPageCases(200, false, {
        {"<PgDn>", 69, 69, 1, 3},
        {"<PgDn><PgDn>", 133, 137, 1, 7},
        {"<PgDn><PgDn><PgDn><PgDn>", 133, 200, 4, 19},
        {"<PgUp>", 1, 1, 1, 3},
        {ClickCellKeys(2, 5, "<PgDn>"), 69, 88, 2, 5},
        {ClickCellKeys(2, 5, "<PgDn><PgUp>"), 1, 20, 2, 5},
        {"<End>", 133, 200, 4, 19},
        {"<End><PgUp>", 65, 132, 4, 19},
        {"<End><Home>", 1, 1, 1, 3},
        {"<End><Down><Home>", 1, 1, 1, 3},       // Down went round to the first entry
        {"<End><Down><PgDn>", 2, 69, 4, 19},     // ... and a page on from there
        {"<PgDn><Down>", 69, 70, 1, 4},          // the arrows go on from the new cell
    });
}

// Home still finds the first entry after an entry was deleted from the
// turned table, before slot 1 in the listing or after it.
TEST(PageKeys, HomeAfterADeleteInATurnedTable) {
    RunPageCases(200, false, {{"<End><Down>d<Home>", 2, 2, 1, 3}});
    RunPageCases(200, false, {{"<PgDn>d<Home>", 1, 1, 1, 3}});
    RunPageCases(200, false, {{"<End>d<End>", 132, 199, 4, 19}});
}

TEST(PageKeys, InformationModeFirstMiddleAndLastPage) {
    RunPageCases(200, true, {
        {"<PgDn>", 18, 18, 1, 3},
        {"<Down><Down><PgDn>", 18, 20, 1, 5},
        {"<End>", 184, 200, 1, 19},
        {"<End><PgUp>", 167, 183, 1, 19},
        {"<End><Home>", 1, 1, 1, 3},
        {"<PgDn><PgDn><PgUp>", 18, 18, 1, 3},
    });
}

TEST(PageKeys, AListingShorterThanAPageIsNeverTurned) {
    RunPageCases(30, false, {
        {"<PgDn>", 1, 30, 2, 15},
        {"<End>", 1, 30, 2, 15},
        {"<End><PgUp>", 1, 1, 1, 3},
        {ClickCellKeys(2, 3, "<PgUp>"), 1, 1, 1, 3},
        {"<End><Home>", 1, 1, 1, 3},
    });
    RunPageCases(10, true, {
        {"<PgDn>", 1, 10, 1, 12},
        {"<End><Home>", 1, 1, 1, 3},
        {"<Down><PgUp>", 1, 1, 1, 3},
    });
}
