// menus_test.cpp: the menu bar and its seven pull-downs as the user meets
// them: how each menu looks when it opens, moving along the bar and inside
// a menu, choosing with Enter, keys and both mouse buttons, and the cursor
// copy that the bar puts back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Harness.h"
#include "ui_support.h"

namespace {

// Attribute letters of the goldens: f frame and blank inside (blue on cyan),
// k black on cyan, r red on cyan, h white on blue, s shadow (light grey on
// black), y yellow on blue.
uint8_t AttrOf(char c) {
    // Each value holds the background in its high digit and the foreground in its low one, so 0x34
    // is red (4) on cyan (3) and 0x1F is bright white on blue. A letter outside the table gives
    // 0xFF, which equals none of the six colours, so a mistyped golden fails its comparison
    // instead of passing unnoticed.
    switch (c) {
    case 'f': return 0x31;
    case 'k': return 0x30;
    case 'r': return 0x34;
    case 'h': return 0x1F;
    case 's': return 0x07;
    case 'y': return 0x1E;
    default: return 0xFF;
    }
}

// One open menu over the 30-file listing. The position in rows is the screen row less one, so a
// line added to a menu has to be inserted at its own place, and everything below it moves down by
// one.
struct Golden {
    const char* keys;
    // Texts span right - left + 1 columns and attributes two more for the shadow: File, with
    // columns 1..17, has 17 characters of text but 19 attribute letters. Attributes are plain
    // ASCII, one byte to a column, while the frame characters of the texts take several bytes
    // each, so only the attribute string's size() can be checked against a column count.
    int left, right, bottom;  // box columns left..right, rows 2..bottom; shadow beyond
    // Rows 1 .. bottom + 1: the text of columns left..right (the shadow row
    // has none), and the attributes of columns left..right + 2.
    std::vector<std::pair<const char*, const char*>> rows;
};

// 30 files F001..F030 behind the menus.
const Golden Goldens[] = {
    {"<Alt-F>", 1, 17, 14, {
        {" File  Directory ", "hhhhhhkrkkkkkkkkkkr"},
        {"┌───────────────┐", "fffffffffffffffffhh"},
        {"│ Attrib File   │", "fhhhhhhhhhhhhhhhfss"},
        {"│^Attrib Tagged │", "frrkkkkkkkkkkkkffss"},
        {"├───────────────┤", "fffffffffffffffffss"},
        {"│ Delete File   │", "frrkkkkkkkkkkffffss"},
        {"│^Delete Tagged │", "frrkkkkkkkkkkkkffss"},
        {"├───────────────┤", "fffffffffffffffffss"},
        {"│^Rename        │", "frrkkkkkfffffffffss"},
        {"│^View          │", "frrkkkfffffffffffss"},
        {"│ Print         │", "frrkkkkffffffffffss"},
        {"├───────────────┤", "fffffffffffffffffss"},
        {"│ Execute   ◄─┘ │", "ffkkkkkkkfffrrrffss"},
        {"└───────────────┘", "fffffffffffffffffss"},
        {"", "hhsssssssssssssssss"},
    }},
    {"<Alt-D>", 7, 24, 15, {
        {" Directory  Tag  C", "hhhhhhhhhhhkrkkkkrkk"},
        {"┌────────────────┐", "ffffffffffffffffffyy"},
        {"│ Make           │", "fhhhhhhhhhhhhhhhhfss"},
        {"│ Remove         │", "frrkkkkkffffffffffss"},
        {"├────────────────┤", "ffffffffffffffffffss"},
        {"│^Change Target  │", "frrkkkkkkkkkkkkfffss"},
        {"│ Target=Current │", "ffkkkkrkkkkkkkkkffss"},
        {"│ Goto Target    │", "frrkkkkkkkkkkfffffss"},
        {"├────────────────┤", "ffffffffffffffffffss"},
        {"│^Show Treeview  │", "frrkkkkkkkkkkkkfffss"},
        {"├────────────────┤", "ffffffffffffffffffss"},
        {"│ Change     ◄─┘ │", "ffkkkkkkfffffrrrffss"},
        {"│ Parent       . │", "ffkkkkkkfffffffrffss"},
        {"│ Root         \\ │", "ffkkkkfffffffffrffss"},
        {"└────────────────┘", "ffffffffffffffffffss"},
        {"", "hhssssssssssssssssss"},
    }},
    {"<Alt-T>", 18, 34, 7, {
        {" Tag  Copy  Sort ", "hhhhhkrkkkkkrkkkkkr"},
        {"┌───────────────┐", "fffffffffffffffffhh"},
        {"│ Tag Current   │", "fhhhhhhhhhhhhhhhfss"},
        {"│^Tag All       │", "frrkkkkkkffffffffss"},
        {"│ Untag All     │", "frrkkkkkkkkffffffss"},
        {"│ Invert Tagged │", "frrkkkkkkkkkkkkffss"},
        {"└───────────────┘", "fffffffffffffffffss"},
        {"", "hhsssssssssssssssss"},
    }},
    {"<Alt-C>", 23, 37, 6, {
        {" Copy  Sort  Ex", "hhhhhhkrkkkkkrkkk"},
        {"┌─────────────┐", "fffffffffffffffhh"},
        {"│ Copy Tagged │", "fhhhhhhhhhhhhhfss"},
        {"├─────────────┤", "fffffffffffffffss"},
        {"│ Move Tagged │", "ffkkrkkkkkkkkffss"},
        {"└─────────────┘", "fffffffffffffffss"},
        {"", "hhsssssssssssssss"},
    }},
    {"<Alt-S>", 29, 45, 7, {
        {" Sort  Extra  Dos", "hhhhhhkrkkkkkkkrkkk"},
        {"┌───────────────┐", "fffffffffffffffffhh"},
        {"│► by Name      │", "fhhhhhhhhhhhhhhhfss"},
        {"│  by Extension │", "fffkkkkkkkkkkkkffss"},
        {"│  by Date/Time │", "fffkkkkkkkkkkkkffss"},
        {"│  by Size      │", "fffkkkkkkkfffffffss"},
        {"└───────────────┘", "fffffffffffffffffss"},
        {"", "hhsssssssssssssssss"},
    }},
    {"<Alt-E>", 35, 59, 8, {
        {" Extra  Dos              ", "hhhhhhhkkrkkkkkkkkkkkkkkkkk"},
        {"┌───────────────────────┐", "fffffffffffffffffffffffffhh"},
        {"│ Log in Disk           │", "fhhhhhhhhhhhhhhhhhhhhhhhfss"},
        {"├───────────────────────┤", "fffffffffffffffffffffffffss"},
        {"│ Change Wildcard       │", "ffkkkkkkrrkkkkkkkffffffffss"},
        {"├───────────────────────┤", "fffffffffffffffffffffffffss"},
        {"│ File ^Information On  │", "ffkkkkkrrkkkkkkkkkkfkkkffss"},
        {"└───────────────────────┘", "fffffffffffffffffffffffffss"},
        {"", "hhsssssssssssssssssssssssss"},
    }},
    {"<Alt-O>", 42, 54, 6, {
        {" Dos         ", "hhhhhkkkkkkkkkk"},
        {"┌───────────┐", "fffffffffffffhh"},
        {"│ DOS Shell │", "fhhhhhhhhhhhfss"},
        {"├───────────┤", "fffffffffffffss"},
        {"│ Quit      │", "ffrkkkfffffffss"},
        {"└───────────┘", "fffffffffffffss"},
        {"", "hhsssssssssssss"},
    }},
};

// The highlighted entry of an open menu: its row, by the colour of the
// highlight column's second cell; 0 when no row or more than one is lit.
int HighlightedRow(const Pc& pc, int highlightColumn, int firstRow, int lastRow) {
    // Callers pass the first column inside the frame, and the cell to its right is the one tested.
    // The first cell would mislead below a short menu: the row under the box keeps its first two
    // cells unshadowed, so for Dos (left edge 42) column 43 of row 7 can still be 0x1F from the
    // panel, while column 44 is already shadow.
    int found = 0, count = 0;
    for (int row = firstRow; row <= lastRow; ++row)
        if (pc.Attr(highlightColumn + 1, row) == 0x1F) {
            found = row;
            ++count;
        }
    // Two lit rows give 0 just as none does, so a highlight that was not taken off the entry it
    // left fails any test that expects a row number.
    return count == 1 ? found : 0;
}

// The highlighted title of the bar by its first column; 0 when none or several.
int HighlightedTitle(const Pc& pc) {
    // First columns of the seven pull-down titles, then 72 for About. One cell is enough for each
    // title because the highlight covers its leading blank: with File lit, columns 1..6 are white
    // on blue and column 7 is already plain. The numbers must follow the bar's layout if a title
    // is moved or renamed.
    const int starts[] = {1, 7, 18, 23, 29, 35, 42, 72};
    int found = 0, count = 0;
    for (int c : starts)
        if (pc.Attr(c, 1) == 0x1F) {
            found = c;
            ++count;
        }
    return count == 1 ? found : 0;
}

}  // namespace

// Every menu gets a fresh Pc on the same directory, so each golden starts from the same screen and
// a menu that fails to close cannot disturb the next one. The snapshot is taken before the menu
// opens and covers the whole screen, so the last comparison also catches damage outside the box
// and its shadow.
TEST(Menus, EachPullDownOpensAsTheTablesDrawIt) {
    auto dir = NumberedFiles(30);
    for (const Golden& g : Goldens) {
        Pc pc(In(dir));
        const std::string before = pc.Screen();
        pc.Run(std::string(g.keys) + Look);
        for (std::size_t i = 0; i < g.rows.size(); ++i) {
            // Index 0 is the bar on row 1, index 1 the top of the frame, and index 2 the first
            // entry on row 3.
            const int row = static_cast<int>(i) + 1;
            const std::string text = g.rows[i].first;
            const std::string attrs = g.rows[i].second;
            if (!text.empty()) {
                EXPECT_EQ(pc.Text(g.left, row, g.right - g.left + 1), text) << g.keys << " row " << row;
            }
            // ASSERT, not EXPECT, because the loop below indexes attrs up to right + 2 - left and
            // a golden that is too short would be read past its end. A wrong length therefore
            // stops the whole test, including the menus that follow.
            ASSERT_EQ(attrs.size(), static_cast<std::size_t>(g.right + 2 - g.left + 1)) << g.keys << " row " << row;
            for (int column = g.left; column <= g.right + 2; ++column)
                EXPECT_EQ(pc.Attr(column, row), AttrOf(attrs[static_cast<std::size_t>(column - g.left)]))
                    << g.keys << " at column " << column << ", row " << row;
        }
        pc.Run("<Esc>");
        EXPECT_EQ(pc.Screen(), before) << g.keys << ": Esc puts back what the menu covered";
    }
}

TEST(Menus, F10HighlightsFileAndTheArrowsCycleTheWholeBar) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run("<F10>");
    EXPECT_EQ(HighlightedTitle(pc), 1);
    // Cell 2,2 is part of the panel's white on blue frame. An open File menu would have its own
    // border there, in blue on cyan (0x31).
    EXPECT_EQ(pc.Attr(2, 2), 0x1F) << "only the title: nothing is pulled down";
    // Seven steps right reach About at 72 and the eighth wraps to File at 1. About takes part in
    // the cycle here because no menu is pulled down.
    const int order[] = {7, 18, 23, 29, 35, 42, 72, 1};
    for (int expected : order) {
        pc.Run("<Right>");
        EXPECT_EQ(HighlightedTitle(pc), expected);
    }
    pc.Run("<Left>");
    EXPECT_EQ(HighlightedTitle(pc), 72);
    EXPECT_EQ(pc.Text(72, 1, 7), " About ");
    pc.Run("<Left>");
    EXPECT_EQ(HighlightedTitle(pc), 42);
    pc.Run("x<Alt-T>");  // other keys only highlight the title again
    EXPECT_EQ(HighlightedTitle(pc), 42);
    // Down opens the title that is lit, here Dos, with its first entry on row 3.
    pc.Run(std::string("<Down>") + Look);
    EXPECT_EQ(pc.Text(43, 3, 11), " DOS Shell ");
    pc.Run("<Esc>");
    EXPECT_EQ(HighlightedTitle(pc), 0);
    EXPECT_EQ(pc.Text(1, 1, 6), " File ");
    // Column 2 holds the F of File, which is red while the title is plain and white while it is
    // lit, so this shows that the title was redrawn and not merely left.
    EXPECT_EQ(pc.Attr(2, 1), 0x34);
}

TEST(Menus, EnterPullsDownTheHighlightedTitle) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run(std::string("<F10><Right><Right><Enter>") + Look);
    EXPECT_EQ(pc.Text(19, 3, 15), " Tag Current   ");
    EXPECT_EQ(pc.Attr(20, 3), 0x1F);
}

// With a menu open, Left and Right pass over About, which has no pull-down: Left from File lands
// on Dos and Right from Dos on File. On the bare bar after F10 the same keys do stop at About.
TEST(Menus, LeftAndRightOpenTheNeighbouringPullDowns) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run(std::string("<Alt-F>") + Look + "<Left>" + Look);
    EXPECT_EQ(HighlightedRow(pc, 43, 3, 5), 3) << "Dos is open";
    EXPECT_EQ(pc.Text(43, 3, 11), " DOS Shell ");
    EXPECT_EQ(pc.Text(1, 2, 3), "┌──") << "File was put away";
    pc.Run(std::string("<Right>") + Look);
    EXPECT_EQ(pc.Text(2, 3, 15), " Attrib File   ") << "Right from Dos opens File";
    pc.Run(std::string("<Right>") + Look);
    EXPECT_EQ(pc.Text(8, 3, 16), " Make           ");
    const char* rights[] = {" Tag Current   ", " Copy Tagged ", "► by Name      ", " Log in Disk           ",
                            " DOS Shell ", " Attrib File   "};
    const int columns[] = {19, 24, 30, 36, 43, 2};
    const int lengths[] = {15, 13, 15, 23, 11, 15};
    // Directory is open when the loop starts, so six steps go through Tag, Copy, Sort, Extra and
    // Dos and end at File again. Each column is the box's left edge plus one and each length is
    // its inside width, for example 34 - 18 - 1 = 15 for Tag.
    for (int i = 0; i < 6; ++i) {
        pc.Run(std::string("<Right>") + Look);
        EXPECT_EQ(pc.Text(columns[i], 3, lengths[i]), rights[i]) << "step " << i;
    }
    pc.Run("<Esc>");
    EXPECT_EQ(HighlightedTitle(pc), 0);
}

TEST(Menus, UpAndDownStepWrapAndSkipSeparators) {
    auto dir = NumberedFiles(5);
    // Rows are screen rows, so separators show up as gaps: in File, two Downs go from 3 to 4 and
    // then to 6, past the line on row 5, and one Up from row 3 wraps to 13. Parent is drawn with
    // one dot when the menu opens but reads ".." once the highlight has reached it, so its text
    // here differs from the golden.
    const struct {
        const char* open;
        const char* keys;
        int column, row, length;
        const char* text;
    } cases[] = {
        {"<Alt-F>", "<Up>", 2, 13, 15, " Execute   ◄─┘ "},
        {"<Alt-F>", "<Down><Down>", 2, 6, 15, " Delete File   "},
        {"<Alt-F>", "<Down><Down><Down><Down>", 2, 9, 15, "^Rename        "},
        {"<Alt-F>", "<Up><Down>", 2, 3, 15, " Attrib File   "},
        {"<Alt-F>", "<Up><Up><Up>", 2, 10, 15, "^View          "},
        {"<Alt-D>", "<Up>", 8, 14, 16, " Root         \\ "},
        {"<Alt-D>", "<Up><Up><Up><Up>", 8, 10, 16, "^Show Treeview  "},
        {"<Alt-D>", "<Down><Down><Down><Down><Down>", 8, 10, 16, "^Show Treeview  "},
        {"<Alt-D>", "<Down><Down><Down><Down><Down><Down>", 8, 12, 16, " Change     ◄─┘ "},
        {"<Alt-D>", "<Up><Up>", 8, 13, 16, " Parent      .. "},
        {"<Alt-T>", "<Up>", 19, 6, 15, " Invert Tagged "},
        {"<Alt-T>", "<Down><Down><Down><Down>", 19, 3, 15, " Tag Current   "},
        {"<Alt-C>", "<Down>", 24, 5, 13, " Move Tagged "},
        {"<Alt-C>", "<Down><Down>", 24, 3, 13, " Copy Tagged "},
        {"<Alt-C>", "<Up>", 24, 5, 13, " Move Tagged "},
        {"<Alt-S>", "<Down><Down><Down>", 30, 6, 15, "  by Size      "},
        {"<Alt-S>", "<Down><Down><Down><Down>", 30, 3, 15, "► by Name      "},
        {"<Alt-E>", "<Down><Down>", 36, 7, 23, " File ^Information On  "},
        {"<Alt-E>", "<Down><Down><Down>", 36, 3, 23, " Log in Disk           "},
        {"<Alt-E>", "<Up>", 36, 7, 23, " File ^Information On  "},
        {"<Alt-O>", "<Down>", 43, 5, 11, " Quit      "},
        {"<Alt-O>", "<Down><Down>", 43, 3, 11, " DOS Shell "},
    };
    // A new Pc for each case puts the highlight back on the first entry, which the expected rows
    // count from.
    for (const auto& c : cases) {
        Pc pc(In(dir));
        pc.Run(std::string(c.open) + Look + c.keys);
        // string_view makes this compare characters; == on the two const char pointers would
        // compare addresses. File has entries down to row 13 and Directory down to 14. The other
        // menus share 7, the last entry of Extra; in the shorter ones row 7 is frame or shadow,
        // neither of which has the highlight's colour.
        const int lastRow = std::string_view(c.open) == "<Alt-F>" ? 13 : std::string_view(c.open) == "<Alt-D>" ? 14 : 7;
        EXPECT_EQ(HighlightedRow(pc, c.column, 3, lastRow), c.row) << c.open << c.keys;
        EXPECT_EQ(pc.Text(c.column, c.row, c.length), c.text) << c.open << c.keys;
    }
}

TEST(Menus, EntriesLeftByTheHighlightAreRewrittenPlain) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    // Up from Make on row 3 wraps to Root (14), then goes to Parent (13) and Change (12), so rows
    // 13 and 14 have both been lit and left when they are checked.
    pc.Run(std::string("<Alt-D>") + Look + "<Up><Up><Up>");  // Root, Parent, on to Change
    EXPECT_EQ(pc.Text(8, 13, 16), " Parent      .. ");
    EXPECT_EQ(pc.Attr(21, 13), 0x30);
    EXPECT_EQ(pc.Attr(22, 13), 0x34) << "the hot dot stays red";
    EXPECT_EQ(pc.Text(8, 14, 16), " Root         \\ ");
    EXPECT_EQ(pc.Attr(22, 14), 0x34);
    EXPECT_EQ(pc.Attr(9, 14), 0x30);
    pc.Run(std::string("<Esc><Alt-S>") + Look + "<Down>");
    EXPECT_EQ(pc.Text(30, 3, 15), "► by Name      ") << "the marker comes back on the plain row";
    EXPECT_EQ(pc.Attr(30, 3), 0x30);
    EXPECT_EQ(pc.Attr(30, 4), 0x1F);
}

TEST(Menus, RightClickShowsTheEntrysHelpInsteadOfRunningIt) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    const std::string before = pc.Screen();
    // Row 9 of the File menu is Rename, so the help text must be about that entry and not about
    // the highlighted one, which is still Attrib File on row 3.
    pc.Run(std::string("<Alt-F>") + Look + "<RClick 5 9>");
    EXPECT_EQ(pc.Text(34, 21, 13), " Online Help ");
    EXPECT_EQ(pc.Text(2, 22, 21), "Rename File -  Ctrl-R");
    EXPECT_EQ(pc.Text(1, 2, 3), "┌──") << "the menu was put away first";
    pc.Run("<Esc>");
    EXPECT_EQ(pc.Screen(), before) << "nothing was renamed";

    // The same entry of the Tag menu: a right click explains, a left click tags.
    pc.Run(std::string("<Alt-T>") + Look + "<RClick 22 3>");
    EXPECT_EQ(pc.Text(2, 22, 13), "Tag File -  T");
    pc.Run("<Esc>");
    EXPECT_EQ(TaggedCountShown(pc), "0");
    pc.Run(std::string("<Alt-T>") + Look + "<Click 22 3>");
    EXPECT_EQ(TaggedCountShown(pc), "1");
    // The same cells read " Online Help " while the help is shown, so this also proves that the
    // left click opened none.
    EXPECT_EQ(pc.Text(34, 21, 13), " Directories ");
}

// The sizes 30, 10 and 20 make the order by size (B, C, A) differ from the order by name, so the
// listing shows whether the sort ran. Three Downs go from row 3 to by Size on row 6.
TEST(Menus, EnterOnBySizeSortsAndMovesTheMarker) {
    TempDir dir;
    MakeFile(dir / "A.TXT", std::string(30, 'a'));
    MakeFile(dir / "B.TXT", std::string(10, 'b'));
    MakeFile(dir / "C.TXT", std::string(20, 'c'));
    Pc pc(In(dir));
    EXPECT_EQ(pc.Text(3, 3, 12), "A       .TXT");
    pc.Run(std::string("<Alt-S>") + Look + "<Down><Down><Down><Enter>");
    EXPECT_EQ(pc.Text(3, 3, 12), "B       .TXT");
    EXPECT_EQ(pc.Text(3, 4, 12), "C       .TXT");
    EXPECT_EQ(pc.Text(3, 5, 12), "A       .TXT");
    // Reopening puts the highlight on row 3 again, although the marker is now on row 6; the two
    // are independent. That is why the marker is first seen in the plain colour and only after
    // three Downs in white on blue.
    pc.Run(std::string("<Alt-S>") + Look);
    EXPECT_EQ(pc.Text(30, 6, 1), "►");
    EXPECT_EQ(pc.Attr(30, 6), 0x30);
    EXPECT_EQ(pc.Text(30, 3, 1), " ");
    pc.Run("<Down><Down><Down>");  // the marked row highlighted: the marker in white on blue
    EXPECT_EQ(pc.Text(30, 6, 1), "►");
    EXPECT_EQ(pc.Attr(30, 6), 0x1F);
}

TEST(Menus, QuitFromTheDosMenuAsksForConfirmation) {
    auto dir = NumberedFiles(5);
    {
        Pc pc(In(dir));
        pc.Run(std::string("<Alt-O>") + Look + "q");
        EXPECT_EQ(pc.Text(33, 12, 14), "Please Confirm");
        EXPECT_EQ(HighlightedTitle(pc), 0) << "the bar was closed first";
        pc.Run("n");
        EXPECT_NE(pc.Text(33, 12, 14), "Please Confirm");
        EXPECT_FALSE(pc.Exited());
    }
    {
        // A second Pc, since this path ends the program. It reaches Quit with the highlight and
        // Enter, where the first block typed its letter.
        Pc pc(In(dir));
        pc.Run(std::string("<Alt-O>") + Look + "<Down><Enter>");
        EXPECT_EQ(pc.Text(33, 12, 14), "Please Confirm");
        pc.Run("y");
        EXPECT_TRUE(pc.Exited());
        EXPECT_EQ(pc.ExitCode(), 0);
    }
}

TEST(Menus, CommandKeysRunOnlyInTheirOwnMenu) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run(std::string("<Alt-T>") + Look + "t");
    EXPECT_EQ(TaggedCountShown(pc), "1") << "T typed in the Tag menu tags at once";
    EXPECT_EQ(HighlightedTitle(pc), 0);
    // A key that belongs to another menu is ignored: File stays open with its highlight on the
    // first entry, and the count stays at the 1 left by the Tag menu.
    pc.Run(std::string("<Alt-F>") + Look + "T");
    EXPECT_EQ(HighlightedRow(pc, 2, 3, 13), 3) << "T is no key of the File menu";
    pc.Run("<Click 40 10>");  // outside the menu: closes it, runs nothing
    EXPECT_EQ(HighlightedTitle(pc), 0);
    EXPECT_EQ(TaggedCountShown(pc), "1");
    // Row 5 of the File menu is the line between the Attrib and Delete entries. A click there
    // closes the menu just as a click outside does.
    pc.Run(std::string("<Alt-F>") + Look + "<Click 5 5>");  // a separator
    EXPECT_EQ(HighlightedTitle(pc), 0);
    EXPECT_EQ(TaggedCountShown(pc), "1");
}

TEST(Menus, ClickOnAnotherTitleWhileHeldOpensThatMenu) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    // Column 20 of row 1 lies in the Tag title, which covers columns 18 to 22. The new menu is
    // looked at after the hold, and it must still be open with its first entry lit.
    pc.Run(std::string("<Alt-F>") + Look + "<Hold 20 1 400>" + Look);
    EXPECT_EQ(pc.Text(19, 3, 15), " Tag Current   ");
    EXPECT_EQ(HighlightedRow(pc, 19, 3, 6), 3);
    EXPECT_EQ(pc.Text(1, 2, 3), "┌──");
}

// With only the bar active, a click in the panel changes nothing and the bar goes on taking keys
// and clicks. This differs from an open pull-down, which such a click closes.
TEST(Menus, AfterF10AClickBelowTheBarKeepsItAnswering) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    pc.Run("<F10><Click 30 10>");
    EXPECT_EQ(HighlightedTitle(pc), 1);
    pc.Run("<Right>");
    EXPECT_EQ(HighlightedTitle(pc), 7);
    pc.Run(std::string("<Click 20 1>") + Look);
    EXPECT_EQ(pc.Text(19, 3, 15), " Tag Current   ");
}

TEST(Menus, ExtraNamesWhatFileInformationWillDo) {
    auto dir = NumberedFiles(60);
    Pc pc(In(dir));
    // Up wraps from Log in Disk on row 3 to File Information on row 7. The cursor is first put in
    // column 3, so that the change to column 1 can be seen.
    pc.Run(ClickCell(3, 5) + "<Alt-E>" + Look + "<Up>");
    EXPECT_EQ(pc.Text(55, 7, 3), "On ");
    EXPECT_EQ(pc.Text(36, 7, 23), " File ^Information On  ");
    pc.Run("<Enter>");
    // The entry is given the bar's cursor copy: the column becomes 1.
    EXPECT_EQ(CursorLine(pc), 5);
    EXPECT_EQ(pc.Text(3, 5, 12), "F003    .TXT");
    pc.Run(std::string("<Alt-E>") + Look);
    EXPECT_EQ(pc.Text(55, 7, 3), "Off");
    pc.Run("<Up>");
    EXPECT_EQ(pc.Text(36, 7, 23), " File ^Information Off ");
    pc.Run("<Enter>");
    // Turning the mode off does not bring back the old column 3; the cursor stays at column 1 of
    // the same line.
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 5));
}

// Typed as a key inside the menu, File Information runs without the bar's
// copy; the bar then puts its own copy back, which must still be a cell of
// the one column the file-information mode has.
TEST(Menus, FileInformationTypedInTheMenuKeepsTheCursorOnTheListing) {
    auto dir = NumberedFiles(60);
    Pc pc(In(dir));
    pc.Run(ClickCell(3, 5) + "<Alt-E>" + Look + "<Tab>");
    EXPECT_EQ(CursorLine(pc), 5);
    EXPECT_EQ(pc.Text(3, 5, 12), "F003    .TXT");
    // Moving on by one line shows that the cursor stands on a real cell that the panel can step
    // from, not just that it is drawn on the right row.
    pc.Run("<Down>");
    EXPECT_EQ(CursorLine(pc), 6);
}

TEST(Menus, GTypedInTheDirectoryMenuKeepsTheCursorCell) {
    auto dir = NumberedFiles(30);
    Pc pc(In(dir));
    pc.Run("E" + ClickCell(2, 7) + "<Alt-D>" + Look + "g");
    EXPECT_EQ(HighlightedTitle(pc), 0);
    EXPECT_EQ(CursorCell(pc), std::make_pair(2, 7));
}

TEST(Menus, AboutOpensFromTheBarAndClosesItAgain) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    const std::string before = pc.Screen();
    // Left from File wraps to About, the one title for which Enter opens a box instead of a
    // pull-down.
    pc.Run("<F10><Left>");
    EXPECT_EQ(HighlightedTitle(pc), 72);
    pc.Run("<Enter>");
    EXPECT_EQ(pc.Text(34, 9, 13), "Korvanel v1.6");
    pc.Run("x");
    EXPECT_EQ(pc.Screen(), before);
    EXPECT_EQ(HighlightedTitle(pc), 0);
    pc.Run("t");  // the key that closed the box did not reach the panel; this one does
    EXPECT_EQ(TaggedCountShown(pc), "1");
}
