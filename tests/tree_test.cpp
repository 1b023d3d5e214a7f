// tree_test.cpp: the directory tree of a fixture drive as the user sees it,
// cell by cell: the lines of every depth, the last child's branch, lines
// across a page boundary, the info panel, paging by keys and clicks, and
// Change, Target, Make and Remove acting on the disk; the scan's limits
// (13 levels, 510 nodes, links and loops never entered).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "capacity_support.h"
#include "disk_image.h"
#include "support/Harness.h"
#include "ui/MessageBox.h"
#include "ui_support.h"

namespace {

// Text attributes hold the background in the high four bits and the foreground in the low four:
// 0x17 is light grey on blue, 0x1F white on blue, 0x31 blue on cyan. CursorRow finds the cursor by
// its colour alone, so Cursor must stay different from whatever else the tree window paints.
constexpr uint8_t Branch = 0x17, Name = 0x1F, Cursor = 0x31;
// How a DiskImage records a directory; the Make test hands it to Changed as the expected new
// entry.
const std::string Dir = "dir";

// The tree window's rows 3..19, columns 2..54, trailing blanks dropped.
std::vector<std::string> Window(const Pc& pc) {
    // Column 55 is left out because it carries the paging arrows. Blank rows go only from the end,
    // so index 0 stays window row 1 (screen row 3), and a wholly blank window gives an empty
    // vector that must not be indexed.
    std::vector<std::string> rows;
    for (int row = 3; row <= 19; ++row) rows.push_back(Field(pc, 2, row, 53));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The window row (1..17) whose cells show the cursor's colours.
int CursorRow(const Pc& pc) {
    // Gives 0 when no cell has the cursor's colours and -1 when two rows have them, so a lost or a
    // doubled cursor fails a comparison with any real row.
    int found = 0;
    for (int row = 3; row <= 19; ++row)
        for (int column = 2; column <= 54; ++column)
            if (pc.Attr(column, row) == Cursor) {
                // Many cells of one row may match, since the bar is several cells wide; only a
                // match on a second row is an error.
                if (found && found != row - 2) return -1;
                found = row - 2;
            }
    return found;
}

// The expected text comes from the program's own table, so the tests compare message codes and do
// not repeat the wording.
std::string Message(uint8_t code) { return std::string(ErrorMessage(code)); }
std::string Info(const Pc& pc, int row) { return Field(pc, 58, row, 22); }

// Directories in creation order; their names sort the same way bytewise,
// so a tie of birth times cannot reorder them.
TempDir Dirs(std::initializer_list<std::string> names) {
    // Creation order is also the order in which the tree lists siblings, so the order of `names`
    // matters. Callers put a parent before its child, as in A01, A01/IN.
    TempDir dir;
    for (const auto& n : names) MakeDir(dir / n);
    return dir;
}

// Root with D01 .. D<n>: a tree of n + 1 nodes.
TempDir FlatTree(int n) {
    // The root is node 1, so D<i> is node i + 1. With 17 rows to a page, D16 is the last node of
    // page 1 and D17 (node 18) the first of page 2; the paging tests count on this.
    TempDir dir;
    for (int i = 1; i <= n; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%02d", i);
        MakeDir(dir / name);
    }
    return dir;
}

// A01 .. A12, each with SUB; A03 with SUB/X, SUB/Y and Z: 28 nodes.
TempDir PagedTree() {
    // The root, 12 pairs and 3 extras make 1 + 24 + 3 = 28 nodes. Node 17 is A07, so the first
    // page ends between A07 and its SUB, and the second holds the other 11.
    TempDir dir;
    for (int i = 1; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "A%02d", i);
        const std::string a = dir / name;
        MakeDir(a);
        MakeDir(a + "/SUB");
        if (i == 3) {
            MakeDir(a + "/SUB/X");
            MakeDir(a + "/SUB/Y");
            MakeDir(a + "/Z");
        }
    }
    return dir;
}

// n empty files F0 .. F<n-1> in `in`.
void MakeEmptyFiles(const std::string& in, int n) {
    // ASSERT_NE needs a void function and leaves only this helper: after a failed open the calling
    // test is marked failed but runs on.
    for (int i = 0; i < n; ++i) {
        const std::string p = in + "/F" + std::to_string(i);
        std::FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
}

// ---- Drawing ---------------------------------------------------------------------

TEST(TreeView, DrawsEveryDepthTheLastChildAndLinesAcrossPages) {
    auto dir = PagedTree();
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    // Exactly 17 rows. A03's SUB has a later sibling Z, so its children X and Y carry two vertical
    // lines, while Z as last child gets the corner.
    const std::vector<std::string> page1 = {
        "  D:\\",
        "  ├──A01", "  │  └──SUB", "  ├──A02", "  │  └──SUB", "  ├──A03", "  │  ├──SUB",
        "  │  │  ├──X", "  │  │  └──Y", "  │  └──Z", "  ├──A04", "  │  └──SUB", "  ├──A05",
        "  │  └──SUB", "  ├──A06", "  │  └──SUB", "  ├──A07"};
    EXPECT_EQ(Window(pc), page1);
    // Branches light grey, names white, the cursor on the root's 12 cells.
    EXPECT_EQ(pc.Attr(4, 4), Branch);
    // Window's text starts at column 2, so A01's branch takes columns 4 to 6 and its name starts
    // at column 7; these two checks sit on either side of that edge.
    EXPECT_EQ(pc.Attr(6, 4), Branch);
    EXPECT_EQ(pc.Attr(7, 4), Name);
    EXPECT_EQ(pc.Attr(4, 5), Branch) << "the line down to the next sibling";
    for (int c = 4; c < 16; ++c) EXPECT_EQ(pc.Attr(c, 3), Cursor) << c;
    // The arrows stand in the window's right border, and only when the tree has more than one
    // page; the one-node tree below shows plain border there.
    EXPECT_EQ(pc.Text(55, 3, 1), "▲");
    EXPECT_EQ(pc.Text(55, 19, 1), "▼");
    EXPECT_EQ(pc.Text(1, 1, 36), " Change  Target  Make  Remove  Exit ");
    EXPECT_EQ(pc.Attr(2, 1), 0x34);
    EXPECT_EQ(pc.Attr(33, 1), 0x34) << "the x of Exit";
    EXPECT_EQ(pc.Attr(32, 1), 0x30);
    EXPECT_EQ(pc.Text(19, 2, 20), "─┤ Directory Tree ├─");
    EXPECT_EQ(pc.Attr(22, 2), 0x1E);
    EXPECT_EQ(pc.Text(2, 11, 53).find("Reading"), std::string::npos) << "wiped by the first page";
    EXPECT_NE(pc.Row(25).find("[PgUp] [PgDn]  [Home] [End]"), std::string::npos);
    pc.Run("<PgDn>");
    // A07's line comes from the page above and runs on to A08.
    const std::vector<std::string> page2 = {
        "  │  └──SUB", "  ├──A08", "  │  └──SUB", "  ├──A09", "  │  └──SUB", "  ├──A10",
        "  │  └──SUB", "  ├──A11", "  │  └──SUB", "  └──A12", "     └──SUB"};
    EXPECT_EQ(Window(pc), page2);
    EXPECT_EQ(CursorRow(pc), 1);
}

// A vertical line must be drawn although the sibling that ends it is not on the page, so the
// drawing cannot rely on the visible rows alone.
TEST(TreeView, ALineWhoseSiblingIsOnTheNextPageRunsToTheWindowsEdge) {
    // D01 with 20 children: D02 is D01's sibling, 21 nodes further on.
    TempDir dir;
    MakeDir(dir / "D01");
    for (int i = 1; i <= 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "C%02d", i);
        MakeDir(dir / ("D01/" + std::string(name)));
    }
    MakeDir(dir / "D02");
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    std::vector<std::string> page1 = {"  D:\\", "  ├──D01"};
    // The root, D01 and C01 to C15 fill the 17 rows. The prefix carries the leading zero for
    // numbers below 10, as to_string does not pad.
    for (int i = 1; i <= 15; ++i) page1.push_back((i < 10 ? "  │  ├──C0" : "  │  ├──C") + std::to_string(i));
    EXPECT_EQ(Window(pc), page1) << "row 17: D01's line and C15's own";
    pc.Run("<PgDn>");
    const auto rows = Window(pc);
    EXPECT_EQ(rows, (std::vector<std::string>{"  │  ├──C16", "  │  ├──C17", "  │  ├──C18", "  │  ├──C19",
                                              "  │  └──C20", "  └──D02"}));
}

// ---- Info panel and what the scan counts -------------------------------------------

TEST(TreeView, InfoPanelCountsHiddenFilesAndLeavesHiddenDirectoriesOut) {
    auto dir = Fixture({"R.TXT", "SUB/A.TXT", "SUB/.hidden", "SUB/INNER/BIG.DAT", "SECRET/", "SECRET/IN/"});
    MakeFile(dir / "R.TXT", "12345");
    MakeFile(dir / "SUB/A.TXT", "abc");
    MakeFile(dir / "SUB/.hidden", "hidden!");
    // The DOS attributes are kept in an extended attribute as text: 0x12 is directory (0x10) plus
    // hidden (0x02). The length 4 leaves out the terminating zero. A file system without user
    // attributes fails here, before the tree is checked.
    ASSERT_EQ(setxattr((dir / "SECRET").c_str(), "user.DOSATTRIB", "0x12", 4, 0), 0);
    // A sparse file above 4 GiB, so the size needs more than 32 bits.
    {
        // ftruncate only extends the length, so the 5,000,000,000 bytes take hardly any disk
        // space, yet exceed the 4,294,967,296 that 32 bits can count.
        int fd = open((dir / "SUB/INNER/BIG.DAT").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 5'000'000'000LL), 0);
        close(fd);
    }
    PcOptions o = In(dir);
    o.drives[0].Label = "MYDISK";
    Pc pc(o);
    pc.Run("<Ctrl-S>");
    // SECRET is missing and so is SECRET/IN: a hidden directory takes its whole subtree with it,
    // which leaves root, SUB and INNER as the 3 counted below.
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  └──SUB", "     └──INNER"}));
    EXPECT_EQ(Info(pc, 12), "Total Dirs : 3");
    EXPECT_EQ(Info(pc, 14), "D:\\      Contains...");
    EXPECT_EQ(Info(pc, 16), "Bytes  : 5") << "the label is not a file";
    EXPECT_EQ(Info(pc, 18), "Files  : 1");
    pc.Run("<Down>");
    EXPECT_EQ(Info(pc, 14), "SUB      Contains...");
    // "abc" and "hidden!" give 3 + 7 = 10. The figures cover a directory's own files, so BIG.DAT
    // in INNER does not show here.
    EXPECT_EQ(Info(pc, 16), "Bytes  : 10");
    EXPECT_EQ(Info(pc, 18), "Files  : 2") << "the hidden file counts";
    pc.Run("<Down>");
    EXPECT_EQ(Info(pc, 16), "Bytes  : 5000000000");
    EXPECT_EQ(Info(pc, 18), "Files  : 1");
    // "Bytes  : " is 9 cells from column 58, so column 67 is the first digit of the value, in
    // another colour than its label.
    EXPECT_EQ(pc.Attr(67, 16), Name);
    EXPECT_EQ(pc.Attr(58, 16), 0x1E);
}

// In a signed 16-bit counter 33000 would show as -32536.
TEST(TreeView, MoreThan32767FilesInOneDirectoryAreCountedRight) {
    auto dir = Fixture({"MANY/"});
    MakeEmptyFiles(dir / "MANY", 33000);
    Pc pc(In(dir));
    pc.Run("<Ctrl-S><Down>");
    EXPECT_EQ(Info(pc, 18), "Files  : 33000");
}

// The search of a directory is restarted for each subdirectory and skips
// what it has seen: past 32 767 entries that count must not wrap.
TEST(TreeView, SubdirectoriesBehind32767EntriesAreFoundOnce) {
    auto dir = Fixture({"MANY/"});
    MakeEmptyFiles(dir / "MANY", 33000);
    // Made after the files, so that in creation order both directories lie behind all 33000 of
    // them.
    MakeDir(dir / "MANY/S1");
    MakeDir(dir / "MANY/S2");
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  └──MANY", "     ├──S1", "     └──S2"}));
    EXPECT_EQ(Info(pc, 12), "Total Dirs : 4");
}

// The name is padded to 8 cells, but a full 8.3 name takes 12, and "LONGNAME.EXT Contains..."
// would be 24 cells in a panel of 22: the line is cut. Moving on to Z1 then shows that nothing of
// the longer line stays behind.
TEST(TreeView, ALongNameKeepsTheInfoLineClean) {
    auto dir = Dirs({"LONGNAME.EXT", "Z1"});
    Pc pc(In(dir));
    pc.Run("<Ctrl-S><Down>");
    EXPECT_EQ(Info(pc, 14), "LONGNAME.EXT Contains.");
    pc.Run("<Down>");
    EXPECT_EQ(Info(pc, 14), "Z1       Contains...");
}

// ---- Keys and clicks --------------------------------------------------------------

TEST(TreeView, PagesByKeys) {
    auto dir = FlatTree(34);  // 35 nodes: pages of 17, 17 and 1
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    // The steps run one after another on the same program, so each starts where the one before
    // left the cursor; inserting or moving a step changes the expectations after it.
    const struct { const char* keys; const char* firstRow; int cursor; } steps[] = {
        {"<Up>", "  D:\\", 1},
        {"<Down><Down>", "  D:\\", 3},
        {"<End>", "  └──D34", 1},
        {"<Up>", "  ├──D17", 17},   // back a page, on its last row
        {"<Down>", "  └──D34", 1},  // on to the next page
        {"<PgDn>", "  └──D34", 1},
        {"<PgDn>", "  └──D34", 1},  // the last node stays
        {"<Down>", "  └──D34", 1},
        {"<Home>", "  D:\\", 1},
        {"<PgUp>", "  D:\\", 1},
        {"<PgDn><Down><Down><PgUp>", "  D:\\", 17},
        {"<Home><Down><Home>", "  D:\\", 1},
    };
    for (const auto& s : steps) {
        pc.Run(s.keys);
        // Guards the [0] below, which an empty window would make undefined.
        ASSERT_FALSE(Window(pc).empty());
        EXPECT_EQ(Window(pc)[0], s.firstRow) << s.keys;
        EXPECT_EQ(CursorRow(pc), s.cursor) << s.keys;
    }
}

TEST(TreeView, EndOnAMultipleOfAPageAndAOneNodeTree) {
    {
        // 34 nodes are exactly two pages of 17, so End must land on the last row of page 2 and not
        // open an empty third page.
        auto dir = FlatTree(33);  // 34 nodes
        Pc pc(In(dir));
        pc.Run("<Ctrl-S><End>");
        EXPECT_EQ(Window(pc)[0], "  ├──D17");
        EXPECT_EQ(CursorRow(pc), 17);
    }
    {
        TempDir dir;
        Pc pc(In(dir));
        pc.Run("<Ctrl-S>");
        EXPECT_EQ(pc.Text(55, 3, 1), "│");
        EXPECT_EQ(pc.Text(55, 19, 1), "│");
        EXPECT_EQ(Info(pc, 12), "Total Dirs : 1");
        for (const char* k : {"<Up>", "<Down>", "<PgUp>", "<PgDn>", "<Home>", "<End>"}) {
            pc.Run(k);
            EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\"})) << k;
            EXPECT_EQ(CursorRow(pc), 1) << k;
        }
    }
}

TEST(TreeView, Clicks) {
    auto dir = FlatTree(19);  // 20 nodes
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    // Screen row 7 is window row 5, since the window's first row is screen row 3.
    pc.Run("<Click 20 7>");
    EXPECT_EQ(CursorRow(pc), 5);
    pc.Run("<Click 55 19>");
    EXPECT_EQ(Window(pc)[0], "  ├──D17");
    EXPECT_EQ(CursorRow(pc), 1);
    const std::string screen = pc.Screen();
    // On page 2 only rows 3 to 5 hold nodes (D17 to D19). The clicks go below the last node, on
    // the border between the arrows, on the bottom line and right of Exit, whose menu text ends at
    // column 36; the last is a right click on a real node. The whole screen is compared, so no
    // cell may change.
    for (const char* nothing : {"<Click 30 10>", "<Click 55 10>", "<Click 10 25>", "<Click 45 1>", "<RClick 20 4>"}) {
        pc.Run(nothing);
        EXPECT_EQ(pc.Screen(), screen) << nothing;
    }
    pc.Run("<Click 20 5>");  // node 20, the last
    EXPECT_EQ(CursorRow(pc), 3);
    pc.Run("<Click 55 3>");
    EXPECT_EQ(Window(pc)[0], "  D:\\");
    EXPECT_EQ(CursorRow(pc), 17);
}

// ---- Change, Target, Exit -----------------------------------------------------------

TEST(TreeView, ChangeMovesTheProgramExitKeepsItsPlace) {
    auto dir = Fixture({"A01/", "A01/IN/F.TXT", "B02/", "START/", "START/S.TXT"});
    const struct { const char* keys; const char* current; const char* first; } cases[] = {
        {"<Ctrl-S><Down><Down>c", "D:\\A01\\IN", "F       .TXT"},
        {"<Ctrl-S><Down>x", "D:\\START", "S       .TXT"},
        {"<Ctrl-S><Down><Down><Down><Click 3 1>", "D:\\B02", "            "},
        {"<Ctrl-S><Down><Click 33 1>", "D:\\START", "S       .TXT"},
    };
    // Each case starts a new program in START on the same directory, which works because no case
    // alters the disk. The keys cover Change and Exit both by letter and by a click on the menu
    // line.
    for (const auto& c : cases) {
        PcOptions o = In(dir);
        o.cwd = "D:\\START";
        Pc pc(o);
        pc.Run(c.keys);
        EXPECT_EQ(Field(pc, 12, 22, 60), c.current) << c.keys;
        EXPECT_EQ(pc.Text(3, 3, 12), "..          ") << c.keys;
        EXPECT_EQ(pc.Text(3, 4, 12), c.first) << c.keys;
        // The listing starts afresh on its first entry, "..", whichever way the tree was left.
        EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3)) << c.keys;
        EXPECT_EQ(pc.Text(1, 1, 6), " File ") << "the main menu line is back";
        EXPECT_EQ(pc.Text(19, 2, 17), "─┤ KORVANEL v1.6 ") << c.keys;
        EXPECT_EQ(pc.Text(58, 14, 7), "Entries") << c.keys;
    }
}

TEST(TreeView, TargetSetsTheTargetAndKeepsTheTree) {
    auto dir = Dirs({"A01", "A01/IN"});
    Pc pc(In(dir));
    pc.Run("<Ctrl-S><Down><Down>t");
    EXPECT_EQ(Field(pc, 2, 23, 70), "Target  : D:\\A01\\IN");
    EXPECT_EQ(Window(pc)[0], "  D:\\");
    EXPECT_EQ(CursorRow(pc), 3);
    // Target does not close the tree, so the next keys still move its cursor; column 11 of row 1
    // lies within the word Target.
    pc.Run("<Up><Click 11 1>");
    EXPECT_EQ(Field(pc, 2, 23, 70), "Target  : D:\\A01");
}

// ---- Make and Remove ----------------------------------------------------------------

TEST(TreeView, MakeInsertsTheFirstChildAndTheDiskHasIt) {
    auto dir = Dirs({"A01", "A01/OLD", "B02"});
    Pc pc(In(dir));
    // Taken once the program is up, so the comparison below covers only what the keys did.
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("<Ctrl-S><Down>mnew<Enter>");
    // NEW goes in front of OLD, directly below its parent, and the cursor stays on A01. The name
    // typed in lower case is made in upper case.
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  ├──A01", "  │  ├──NEW", "  │  └──OLD", "  └──B02"}));
    EXPECT_EQ(CursorRow(pc), 2);
    EXPECT_EQ(Info(pc, 12), "Total Dirs : 5");
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {}, {{"A01/NEW", Dir}}));
    // The first x leaves the tree, so Ctrl-S scans the disk again; OLD was created first and now
    // comes first.
    pc.Run("x<Ctrl-S>");  // read again: in the order on disk
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  ├──A01", "  │  ├──OLD", "  │  └──NEW", "  └──B02"}));
}

TEST(TreeView, MakeOnTheRootAndTheRefusals) {
    auto dir = Dirs({"A01"});
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>mA01<Enter>");
    EXPECT_EQ(MessageShown(pc), Message(9));
    // This x goes to the message and not to the menu's Exit: the tree is still open for the m that
    // follows.
    pc.Run("x");
    pc.Run("mZZ<Enter>");
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  ├──ZZ", "  └──A01"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ZZ"));
    // The directory under the cursor has gone meanwhile.
    std::filesystem::remove(dir / "ZZ");
    pc.Run("<Down>m");
    EXPECT_EQ(MessageShown(pc), Message(10));
    pc.Run("x");
    EXPECT_EQ(pc.Row(9).find("Directory Name"), std::string::npos) << "no box was opened";
    EXPECT_FALSE(std::filesystem::exists(dir / "ZZ"));
}

TEST(TreeView, RemoveTakesOutAnEmptyDirectoryOnly) {
    // Nodes in order: root, A01, KEEP, B02, C03. The three refusals come first and B02 last, so
    // the final image also shows that the refused ones left the disk alone.
    auto dir = Dirs({"A01", "A01/KEEP", "B02", "C03"});
    MakeFile(dir / "C03/.hidden");
    Pc pc(In(dir));
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("<Ctrl-S>r");
    EXPECT_EQ(MessageShown(pc), Message(15)) << "the root";
    pc.Run("x<Down>r");
    EXPECT_EQ(MessageShown(pc), Message(8));
    pc.Run("x<End>r");
    EXPECT_EQ(MessageShown(pc), Message(8)) << "a hidden file is something";
    pc.Run("x<Up>r");
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  ├──A01", "  │  └──KEEP", "  └──C03"}));
    EXPECT_EQ(CursorRow(pc), 3) << "on the node before it";
    EXPECT_EQ(Info(pc, 12), "Total Dirs : 4");
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"B02"}));
}

TEST(TreeView, RemoveTheDirectoryTheProgramStandsIn) {
    // The program starts in HERE and removes it from within the tree. Exit would normally return
    // there, so it needs another place to go.
    auto dir = Dirs({"A01", "HERE"});
    PcOptions o = In(dir);
    o.cwd = "D:\\HERE";
    Pc pc(o);
    pc.Run("<Ctrl-S><End>r");
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  └──A01"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "HERE"));
    pc.Run("x");
    EXPECT_EQ(Field(pc, 12, 22, 60), "D:\\") << "back in the root: its directory has gone";
}

TEST(TreeView, RemovingTheFirstNodeOfAPageShowsThePreviousPage) {
    // After D17 goes, D18 becomes node 18, but the cursor moves to the node before, D16, which is
    // the last row of page 1. D16 keeps its tee because D18 still follows.
    auto dir = FlatTree(18);  // node 18 is D17, the first of page 2
    Pc pc(In(dir));
    pc.Run("<Ctrl-S><PgDn>r");
    EXPECT_EQ(Window(pc)[0], "  D:\\");
    EXPECT_EQ(Window(pc)[16], "  ├──D16");
    EXPECT_EQ(CursorRow(pc), 17);
    EXPECT_FALSE(std::filesystem::exists(dir / "D17"));
}

// ---- Limits of the scan -------------------------------------------------------------

TEST(TreeView, FourteenLevelsShowThirteen) {
    TempDir dir;
    std::string path = dir.Path();
    for (int i = 1; i <= 14; ++i) {
        path += "/L" + std::to_string(i);
        MakeDir(path);
        if (i == 13) MakeFile(path + "/AT13.TXT", "thirteen");
    }
    Pc pc(In(dir));
    pc.Run("<Ctrl-S><End>");
    auto rows = Window(pc);
    ASSERT_EQ(rows.size(), 14u) << "the root and 13 levels";
    // Each level indents by 3 cells after the first 2: 2 + 12 * 3 = 38 for depth 13.
    EXPECT_EQ(rows[13], std::string(38, ' ') + "└──L13");
    EXPECT_EQ(CursorRow(pc), 14);
    EXPECT_EQ(Info(pc, 16), "Bytes  : 8") << "depth 13 still counted";
    EXPECT_EQ(Info(pc, 18), "Files  : 1");
    // Checks columns 43 to 54 of screen row 16: the 12 cells of a full name just fit, as 54 is the
    // window's last column.
    for (int c = 42; c <= 53; ++c) EXPECT_EQ(pc.Attr(c + 1, 16), Cursor) << "the name ends at the window's edge";
    // Make at depth 13: the directory is made, no node of depth 14.
    pc.Run("mNEW<Enter>");
    // `path` ends in L14, so cutting it at the last slash gives L13, the node under the cursor.
    EXPECT_TRUE(std::filesystem::is_directory(path.substr(0, path.rfind('/')) + "/NEW"));
    EXPECT_EQ(Window(pc), rows);
}

TEST(TreeView, MakeRefusesAPathLongerThanSixtySevenCharacters) {
    TempDir dir;
    std::string host = dir.Path();
    for (int i = 0; i < 7; ++i) {
        host += "/DIRNAME" + std::to_string(i);
        MakeDir(host);
    }
    Pc pc(In(dir));
    // The 7 names of 8 characters with 6 separators make 62, so the cursor's path is 65 long.
    // "\ABC" would bring it to 69, while "\A" below gives 67, the longest allowed.
    pc.Run("<Ctrl-S><End>mABC<Enter>");  // D:\ + 7 * 9 - 1 + 4 = 69
    EXPECT_EQ(MessageShown(pc), Message(14));
    pc.Run("x");
    EXPECT_FALSE(std::filesystem::exists(host + "/ABC"));
    pc.Run("mA<Enter>");  // 67 fit
    EXPECT_TRUE(std::filesystem::is_directory(host + "/A"));
    EXPECT_EQ(Window(pc).back(), std::string(23, ' ') + "└──A");
}

TEST(TreeView, LinksAreNodesThatAreNeverEntered) {
    auto dir = Dirs({"A01", "A01/IN"});
    // LOOP points at its own directory and TOROOT at the machine's root: a scan that followed them
    // would not end or would leave the fixture. TOA shows without A01's IN for the same reason.
    ASSERT_EQ(symlink(".", (dir / "LOOP").c_str()), 0);
    ASSERT_EQ(symlink("A01", (dir / "TOA").c_str()), 0);
    ASSERT_EQ(symlink("/", (dir / "TOROOT").c_str()), 0);
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    EXPECT_EQ(Window(pc), (std::vector<std::string>{"  D:\\", "  ├──A01", "  │  └──IN", "  ├──LOOP",
                                                    "  ├──TOA", "  └──TOROOT"}));
    pc.Run("<End>");
    EXPECT_EQ(Info(pc, 18), "Files  : 0");
    pc.Run("c");
    EXPECT_EQ(Field(pc, 12, 22, 60), "D:\\TOROOT") << "Change still goes there";
}

// A directory the scan does not enter is still a node only when its DOS
// path fits 67 characters: the path of LIZZ would be cut to that of LI, so
// that Change, Target and Remove on LIZZ acted on LI.
TEST(TreeView, ANodeNeverEnteredMustFitSixtySevenCharacters) {
    const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGG";  // D:\... is 64
    TempDir dir;
    std::filesystem::create_directories(dir / deep);
    MakeDir(dir / (deep + "/LI"));
    ASSERT_EQ(symlink(".", (dir / (deep + "/LIZZ")).c_str()), 0);
    Pc pc(In(dir));
    pc.Run("<Ctrl-S>");
    const auto rows = Window(pc);
    // Root, the 7 levels of `deep` and LI; LI has the corner, as nothing is listed after it.
    EXPECT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows.back(), std::string(23, ' ') + "└──LI");
    EXPECT_EQ(Info(pc, 12), "Total Dirs : 9");
}

// 2 000 directories show whole; more than the table's 32 766 nodes are said
// once, the first 32 766 in pre-order shown.
TEST(TreeView, AFullTableSaysSoOnce) {
    // The root takes one place in the table, so 32766 nodes end with D32765. It is drawn as the
    // last child although the disk has more siblings.
    const struct { int dirs; bool message; int nodes; const char* last; } cases[] = {
        {2000, false, 2001, "  └──D02000"}, {32800, true, 32766, "  └──D32765"}};
    for (const auto& c : cases) {
        TmpfsDir dir;
        // The skip returns from the whole test, not only from this case.
        if (!dir.Why().empty()) GTEST_SKIP() << dir.Why();
        MakeEntries(dir.Dir().Path(), "D", c.dirs, true);
        Pc pc(In(dir.Dir()));
        // The listing's own message is still up and would take the Ctrl-S, so it is dismissed
        // first.
        if (c.message) pc.Run("x");  // the listing could not hold them all either
        pc.Run("<Ctrl-S>");
        if (c.message) {
            EXPECT_EQ(MessageShown(pc), Message(24));
            pc.Run("x");
        }
        EXPECT_EQ(Window(pc)[0], "  D:\\") << c.dirs;
        EXPECT_EQ(Info(pc, 12), "Total Dirs : " + std::to_string(c.nodes)) << c.dirs;
        // Moves across the whole table and back to its last node; a message coming up again would
        // cover the rows compared next.
        pc.Run("<End><Home><End>");
        EXPECT_EQ(Window(pc).back(), c.last) << c.dirs;
        if (c.message) {
            pc.Run("m");
            EXPECT_EQ(MessageShown(pc), Message(24)) << "no room for a new node";
            pc.Run("x");
        }
    }
}

}  // namespace
