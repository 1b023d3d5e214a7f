// The main screen: the first screen over a small directory, text and
// attributes of every cell against the layout, the disk figures by their
// format, and the blanking of values and path lines when they are rewritten.
#include <array>
#include <string>
#include <string_view>

#include "core/Figures.h"
#include "dirmodel/FileTable.h"
#include "panel_support.h"

namespace {

// What the layout says the first screen shows: a text per row and an
// attribute per cell, painted region by region.
struct Layout {
    std::array<std::string, 26> rows;                 // [1..25], UTF-8
    std::array<std::array<uint8_t, 81>, 26> attrs{};  // [row][column]

    void Paint(int row, int c1, int c2, uint8_t attr) {
        for (int c = c1; c <= c2; ++c) attrs[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = attr;
    }
};

constexpr uint8_t WhiteOnBlue = 0x1F, YellowOnBlue = 0x1E, BlackOnCyan = 0x30, RedOnCyan = 0x34,
                  GreyOnBlue = 0x17, BlueOnCyan = 0x31;

// A row of the panels: file panel inside (53 cells) and disk status inside (23 cells).
std::string PanelRow(const std::string& inside, const std::string& status) {
    return "│" + inside + "││" + status + "│";
}

std::string Pad(std::string s, std::size_t n) {
    while (s.size() < n) s += ' ';
    return s;
}

// The two disk figures differ per machine: they are taken as shown and
// checked by their format on their own.
Layout FirstScreen(const std::string& sizeField, const std::string& freeField) {
    Layout l;
    const std::string blank53(53, ' '), blank23(23, ' ');
    l.rows[1] = Pad(" File  Directory  Tag  Copy  Sort  Extra  Dos", 72) + "About   ";
    l.rows[2] = "┌" + Repeat("─", 17) + "─┤ KORVANEL v1.6 ├─" + Repeat("─", 17) + "┐" + "┌" + Repeat("─", 5) +
                " Disk Status " + Repeat("─", 5) + "┐";
    l.rows[3] = PanelRow(Pad(" GAMES", 53), blank23);
    l.rows[4] = PanelRow(Pad(" TOOLS", 53), Pad(" Current Drive D:", 23));
    l.rows[5] = PanelRow(Pad(" COMMAND .COM", 53), blank23);
    l.rows[6] = PanelRow(Pad(" README  .TXT", 53), Pad(" Volume :  UNLABELLED", 23));
    l.rows[7] = PanelRow(blank53, blank23);
    l.rows[8] = PanelRow(blank53, " Size   :  " + sizeField);
    l.rows[9] = PanelRow(blank53, blank23);
    l.rows[10] = PanelRow(blank53, " Free   :  " + freeField);
    l.rows[11] = PanelRow(blank53, blank23);
    l.rows[12] = PanelRow(blank53, Pad(" Wildcard  *.*", 23));
    l.rows[13] = PanelRow(blank53, blank23);
    l.rows[14] = PanelRow(blank53, Pad(" Entries  Total Bytes", 23));
    l.rows[15] = PanelRow(blank53, Pad("  4        1239", 23));
    l.rows[16] = PanelRow(blank53, blank23);
    l.rows[17] = PanelRow(blank53, Pad(" Tagged   Bytes Tagged", 23));
    l.rows[18] = PanelRow(blank53, Pad("  0        0", 23));
    l.rows[19] = PanelRow(blank53, blank23);
    l.rows[20] = "└" + Repeat("─", 53) + "┘└" + Repeat("─", 23) + "┘";
    l.rows[21] = "┌" + Repeat("─", 32) + " Directories " + Repeat("─", 33) + "┐";
    l.rows[22] = "│Current : D:\\" + std::string(65, ' ') + "│";
    l.rows[23] = "│Target  :  " + std::string(67, ' ') + "│";
    l.rows[24] = "└" + Repeat("─", 27) + "─┤ From Pelmarinwerk ├─" + Repeat("─", 28) + "┘";
    l.rows[25] = Pad(" F1 Help  F10 Menus", 80);

    for (int r = 2; r <= 24; ++r) l.Paint(r, 1, 80, WhiteOnBlue);
    l.Paint(1, 1, 80, BlackOnCyan);
    for (int c : {2, 8, 19, 24, 30, 36, 44, 73}) l.Paint(1, c, c, RedOnCyan);
    l.Paint(25, 1, 80, BlackOnCyan);
    l.Paint(25, 2, 3, RedOnCyan);
    l.Paint(25, 11, 13, RedOnCyan);
    l.Paint(2, 22, 34, YellowOnBlue);
    l.Paint(2, 62, 74, YellowOnBlue);
    l.Paint(21, 34, 46, YellowOnBlue);
    l.Paint(24, 32, 48, YellowOnBlue);
    l.Paint(4, 58, 73, YellowOnBlue);
    l.Paint(4, 72, 72, WhiteOnBlue);  // the drive letter sits on the label's blank
    for (int r : {6, 8, 10, 12}) l.Paint(r, 58, 65, YellowOnBlue);
    l.Paint(14, 58, 64, YellowOnBlue);
    l.Paint(14, 67, 77, YellowOnBlue);
    l.Paint(17, 58, 63, YellowOnBlue);
    l.Paint(17, 67, 78, YellowOnBlue);
    l.Paint(22, 2, 11, YellowOnBlue);
    l.Paint(23, 2, 11, YellowOnBlue);
    l.Paint(3, 3, 14, BlueOnCyan);    // the cursor on the first entry
    l.Paint(4, 3, 14, GreyOnBlue);    // a directory
    return l;
}

// A disk figure's 12-column field: decimal digits, or whole K/M/G/T, then
// blanks. The figure stands for `bytes`, give or take `slack` (free space
// moves while other programs write to the same disk).
void ExpectDiskFigure(const std::string& field, int64_t bytes, int64_t slack, const char* what) {
    const std::size_t digits = field.find_first_not_of("0123456789");
    const std::size_t unitAt = digits == std::string::npos ? field.size() : digits;
    const bool hasUnit = unitAt < field.size() && std::string_view("KMGT").find(field[unitAt]) != std::string_view::npos;
    const std::size_t blanks = unitAt + (hasUnit ? 1 : 0);
    ASSERT_TRUE(unitAt > 0 && field.find_first_not_of(' ', blanks) == std::string::npos)
        << what << ": \"" << field << "\"";
    const int64_t value = std::stoll(field.substr(0, unitAt));
    int64_t unit = 1;
    if (hasUnit) {
        EXPECT_GT(std::to_string(bytes).size(), 12u) << what << " fits in decimal";
        for (char u : std::string("KMGT")) {
            unit *= 1024;
            if (field[unitAt] == u) break;
        }
    }
    EXPECT_LE(value * unit, bytes + slack) << what;
    EXPECT_GT((value + 1) * unit, bytes - slack) << what;
}

TempDir SmallFixture() {
    auto dir = Fixture({"GAMES/", "TOOLS/"});
    MakeFile(dir / "README.TXT", std::string(1234, 'r'));
    MakeFile(dir / "COMMAND.COM", "12345");
    return dir;
}

// Every row's text and every cell's attribute against the layout.
void ExpectFirstScreen() {
    const Layout l = FirstScreen(TextAt(68, 8, 12), TextAt(68, 10, 12));
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(RowText(r), l.rows[static_cast<std::size_t>(r)]) << "row " << r;
        std::string wrong;
        for (int c = 1; c <= 80; ++c) {
            const uint8_t want = l.attrs[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            if (AttrAt(c, r) != want) {
                char cell[32];
                std::snprintf(cell, sizeof cell, " %d:%02X/%02X", c, AttrAt(c, r), want);
                wrong += cell;
            }
        }
        EXPECT_EQ(wrong, "") << "row " << r << " (column:seen/wanted)";
    }
    const int64_t size = DosDiskSize(0), free = DosDiskFree(0);
    ASSERT_GT(size, 0);
    ExpectDiskFigure(TextAt(68, 8, 12), size, 0, "size");
    ExpectDiskFigure(TextAt(68, 10, 12), free, int64_t{1} << 30, "free");
    EXPECT_LE(free, size);
}

}  // namespace

// The whole program started over the fixture, as a user first sees it.
TEST(MainScreen, FirstScreenMatchesTheLayout) {
    auto dir = SmallFixture();
    Pc pc(In(dir));
    ASSERT_FALSE(pc.Exited());
    ExpectFirstScreen();
}

// Drawing the frame and rescanning from the test's own thread gives the same.
TEST(MainScreen, DrawMainScreenAndRescanGiveTheFirstScreen) {
    auto dir = SmallFixture();
    Desk desk(dir);
    ExpectFirstScreen();
    Desk::ExpectInvariants();
}

// A value field is blanked before it is written, so a shorter value leaves
// no remains of a longer one.
TEST(MainScreen, ValuesAreBlankedBeforeTheyAreWritten) {
    TempDir dir;
    for (int i = 0; i < 12; ++i) MakeFile(dir / ("F" + std::to_string(i) + ".TXT"), std::string(10000, 'x'));
    MakeFile(dir / "SUB/ONE.TXT", "1234567");
    DeskOptions o;
    o.label = "KORVANELDSK";
    Desk desk(dir, o);
    EXPECT_EQ(TextAt(68, 6, 12), "KORVANELDSK ");
    EXPECT_EQ(TextAt(59, 15, 8), "13      ");
    EXPECT_EQ(TextAt(68, 15, 12), "120000      ");

    State.VolumeLabel = "AB";
    ShowVolumeLabel();
    EXPECT_EQ(TextAt(68, 6, 12), "AB          ");
    ASSERT_EQ(DosChangeDir("SUB"), 0);
    Rescan();
    EXPECT_EQ(TextAt(59, 15, 8), "2       ");
    EXPECT_EQ(TextAt(68, 15, 12), "7           ");
    EXPECT_EQ(RowText(22), "│Current : D:\\SUB" + std::string(62, ' ') + "│");
    EXPECT_EQ(TextAt(68, 6, 12), "KORVANELDSK ");   // read again from the drive

    State.TaggedCount = 123;
    State.TaggedBytes = 123456789012;
    ShowTagTotals();
    EXPECT_EQ(TextAt(59, 18, 8), "123     ");
    EXPECT_EQ(TextAt(68, 18, 12), "123456789012");
    State.TaggedCount = 1;
    State.TaggedBytes = 7;
    State.FileTable[2].Tagged = 1;
    ShowTagTotals();
    EXPECT_EQ(TextAt(59, 18, 8), "1       ");
    EXPECT_EQ(TextAt(68, 18, 12), "7           ");
    State.Wildcard = "LONGNAME.TXT";
    ShowWildcard();
    State.Wildcard = "*.C";
    ShowWildcard();
    EXPECT_EQ(TextAt(68, 12, 12), "*.C         ");
    Desk::ExpectInvariants();
}

TEST(MainScreen, TargetLineBlanksOnlyThroughSetTarget) {
    auto dir = SmallFixture();
    Desk desk(dir);
    EXPECT_EQ(State.TargetDir.View(), " ");
    const std::string longPath = "D:\\A\\VERY\\LONG\\PATH\\OF\\DIRECTORIES\\TO\\FILL\\THE\\TARGET\\LINE\\NEARLY";
    SetTarget(longPath);
    EXPECT_EQ(TextAt(12, 23, static_cast<int>(longPath.size())), longPath);
    SetTarget("D:\\GAMES");
    EXPECT_EQ(RowText(23), "│Target  : D:\\GAMES" + std::string(60, ' ') + "│");
    EXPECT_EQ(State.TargetDir.View(), "D:\\GAMES");
    // Without SetTarget nothing is blanked: a shorter path leaves the rest.
    State.TargetDir = "D:\\X";
    DrawTargetPath();
    EXPECT_EQ(TextAt(12, 23, 8), "D:\\XAMES");
    EXPECT_EQ(AttrAt(2, 23), YellowOnBlue);
    EXPECT_EQ(AttrAt(12, 23), WhiteOnBlue);
    // A path of 67 characters ends at column 78 and keeps the frame.
    const std::string full = "D:\\" + std::string(64, 'P');
    SetTarget(full);
    EXPECT_EQ(TextAt(12, 23, 67), full);
    EXPECT_EQ(TextAt(79, 23, 2), " │");
}

// The disk figures: blanked over their 12 columns before they are written,
// and a figure of more than 12 digits in whole K.
TEST(MainScreen, DiskFiguresAreBlankedAndFitTheirFields) {
    auto dir = SmallFixture();
    DeskOptions o;
    o.sizeBytes = int64_t{16} << 40;   // 17592186044416: 14 digits
    o.freeBytes = 5000;
    Desk desk(dir, o);
    EXPECT_EQ(TextAt(68, 8, 12), "17179869184K");
    EXPECT_EQ(TextAt(68, 10, 12), "5000        ");
    SetColors(15, 1);
    WriteAt(68, 8, "999999999999");
    WriteAt(68, 10, "999999999999");
    ShowDiskSpace();
    EXPECT_EQ(TextAt(68, 8, 12), "17179869184K");
    EXPECT_EQ(TextAt(68, 10, 12), "5000        ");
    EXPECT_EQ(TextAt(80, 8, 1), "│");
    EXPECT_EQ(AttrAt(68, 10), WhiteOnBlue);
    EXPECT_EQ(AttrAt(79, 10), WhiteOnBlue);
}
