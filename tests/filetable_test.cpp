// Reading a directory into the file table: capacity, what is listed and
// what is not, the wildcard, the volume label, executables, 64-bit sizes,
// and the two display builders.
#include <sys/xattr.h>

#include <filesystem>
#include <string>

#include "core/Figures.h"
#include "dirmodel/FileTable.h"
#include "capacity_support.h"
#include "panel_support.h"
#include "ui/MessageBox.h"

namespace {

const FileEntry& Slot(int i) { return State.FileTable[static_cast<std::size_t>(i)]; }

int FindSlot(std::string_view name) {
    for (int i = 1; i <= State.EntryCount; ++i)
        if (Slot(i).Name == name) return i;
    return 0;
}

void SetDosAttr(const std::string& path, const char* value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0), 0) << path;
}

bool SlotIsBlank(int i) {
    const FileEntry& e = Slot(i);
    return e.Name == " " && e.Display == "            " && e.Size == 0 && e.Time == 0 && e.Attr == 0 &&
           e.Tagged == 0 && e.Executable == 0;
}

}  // namespace

TEST(SetFileDisplay, LinesUpTheDots) {
    const struct { const char* name; const char* display; } cases[] = {
        {"README.TXT", "README  .TXT"}, {"AUTOEXEC.BAT", "AUTOEXEC.BAT"}, {"MAKEFILE", "MAKEFILE    "},
        {"A.B", "A       .B  "},        {"X", "X           "},             {"AB.C", "AB      .C  "},
    };
    for (const auto& c : cases) {
        ClearEntry(1);
        SetFileDisplay(1, c.name);
        EXPECT_EQ(State.FileTable[1].Display.View(), c.display) << c.name;
    }
}

TEST(SetDirDisplay, LeftJustifiesTheName) {
    const struct { const char* name; const char* display; } cases[] = {
        {"GAMES", "GAMES       "}, {"OLD.DIR", "OLD.DIR     "}, {"..", "..          "},
        {"C:\\VERYLONGPATHNAME", "C:\\VERYLONGP"},
    };
    for (const auto& c : cases) {
        ClearEntry(1);
        SetDirDisplay(1, c.name);
        EXPECT_EQ(State.FileTable[1].Display.View(), c.display) << c.name;
    }
}

// A directory that fits is listed whole, the spare slot above it blank.
TEST(ReadDirectory, ListsEveryEntryThatFits) {
    TempDir dir;
    MakeEntries(dir.Path(), "F", 700, false);
    Desk desk(dir);
    EXPECT_EQ(State.EntryCount, 700);
    EXPECT_EQ(State.EndIndex, 701);
    EXPECT_EQ(FindSlot("F00700.DAT"), 700);
    for (int i = 701; i <= 800; ++i) EXPECT_TRUE(SlotIsBlank(i)) << "slot " << i;
    EXPECT_EQ(TextAt(59, 15, 8), "700     ");
    Desk::ExpectInvariants();
}

// A read leaves every slot above the listing blank, whatever a longer
// listing, the tree or scrolling (a copy of an entry left above the spare
// slot by a removal) had put there: from BIG (120 entries) to D:\ (2).
TEST(ReadDirectory, LeavesOnlyBlankSlotsAboveAShorterListing) {
    TempDir dir;
    MakeDir(dir / "BIG");
    MakeEntries(dir / "BIG", "F", 100, false);
    MakeEntries(dir / "BIG", "D", 20, true);
    MakeDir(dir / "SMALL");
    PcOptions o = In(dir);
    o.cwd = "D:\\BIG";
    const struct { const char* what; const char* script; } cases[] = {
        {"a longer listing", "<Enter>"},  // the cursor starts on ".."
        {"the tree of 23 directories", "<Enter><Ctrl-S>X"},
        {"scrolling, then a removal", "<End><Down><Left>D<Home><Enter>"},
    };
    for (const auto& c : cases) {
        Pc pc(o);
        pc.Run(c.script);
        ASSERT_EQ(State.EntryCount, 2) << c.what;
        int notBlank = 0;
        for (int i = State.EndIndex; i <= TableSlots; ++i)
            if (!SlotIsBlank(i)) ++notBlank;
        EXPECT_EQ(notBlank, 0) << c.what;
    }
}

// The table holds 32 766 entries with the spare slot: a listing holds at most
// 32 765, or 32 766 when the directory pass alone filled 32 765 slots and
// the first entry the file pass examines is a file. Whatever is left out is
// said once (error 24) after the listing of what fit is drawn.
TEST(ReadDirectory, ABiggerDirectorySaysSoOnceAndListsWhatFits) {
    TmpfsDir big;
    if (!big.Why().empty()) GTEST_SKIP() << big.Why();
    const struct {
        const char* dir;
        int files, dirs;   // made in this order; a file before the directories when fileFirst
        bool fileFirst, fileLast;
        int listed;
        bool leftOut;
        const char* last;  // the last entry of the listing, by name
    } cases[] = {
        {"FILES", 40000, 0, false, false, 32765, true, "F32765.DAT"},
        {"DIRS", 0, 32765, false, false, 32765, false, "D32765"},
        {"DIRS", 0, 0, false, true, 32765, true, "D32765"},        // the same and A.TXT made after them
        {"MIXED", 0, 32770, true, false, 32766, true, "A.TXT"},
    };
    for (const auto& c : cases) {
        const std::string dir = big / c.dir;
        mkdir(dir.c_str(), 0755);
        if (c.fileFirst) MakeFile(dir + "/A.TXT", "abc");
        MakeEntries(dir, "F", c.files, false);
        MakeEntries(dir, "D", c.dirs, true);
        if (c.fileLast) MakeFile(dir + "/A.TXT", "abc");
        // Each directory is the root of its drive, which lists no "..".
        PcOptions o = In(big.Dir());
        o.drives = {DriveMapping{'D', dir, false, "", int64_t{8} << 30, int64_t{4} << 30}};
        Pc pc(o);
        if (c.leftOut) {
            EXPECT_EQ(pc.Text(21, 12, 39), ErrorMessage(24)) << c.dir;
            EXPECT_EQ(pc.Tones(), 1) << c.dir;
            pc.Run("x");
        }
        EXPECT_NE(pc.Text(21, 12, 39), ErrorMessage(24)) << "said once: " << c.dir;
        EXPECT_EQ(pc.Tones(), c.leftOut ? 1 : 0) << c.dir;
        EXPECT_EQ(pc.Text(59, 15, 8), std::to_string(c.listed) + "   ") << c.dir;
        EXPECT_EQ(State.EntryCount, c.listed) << c.dir;
        EXPECT_EQ(State.EndIndex, c.listed + 1) << c.dir;
        EXPECT_EQ(FindSlot("A.TXT") != 0, c.fileFirst) << c.dir;
        EXPECT_EQ(Slot(c.listed).Name.View(), c.last) << c.dir;
        EXPECT_TRUE(SlotIsBlank(State.EndIndex)) << c.dir;
    }
}

TEST(ReadDirectory, ListsHiddenFilesButNotHiddenDirectories) {
    auto dir = Fixture({"SUB/", "SUB/PLAIN.TXT", "SUB/HIDDEN.TXT", "SUB/SYSTEM.SYS", "SUB/LOCKED.TXT",
                        "SUB/OPEN/", "SUB/SECRET/", "SUB/SYSDIR/"});
    SetDosAttr(dir / "SUB/HIDDEN.TXT", "0x22");
    SetDosAttr(dir / "SUB/SYSTEM.SYS", "0x24");
    SetDosAttr(dir / "SUB/SECRET", "0x12");
    SetDosAttr(dir / "SUB/SYSDIR", "0x14");
    std::filesystem::permissions(dir / "SUB/LOCKED.TXT", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    DeskOptions o;
    o.start = "D:\\SUB";
    Desk desk(dir, o);
    EXPECT_EQ(Desk::Names(), (std::vector<std::string>{"..", "OPEN", "HIDDEN.TXT", "LOCKED.TXT", "PLAIN.TXT",
                                                       "SYSTEM.SYS"}));
    EXPECT_TRUE(IsHidden(static_cast<int16_t>(FindSlot("HIDDEN.TXT"))));
    EXPECT_TRUE(IsSystem(static_cast<int16_t>(FindSlot("SYSTEM.SYS"))));
    EXPECT_TRUE(IsReadOnly(static_cast<int16_t>(FindSlot("LOCKED.TXT"))));
    EXPECT_TRUE(IsArchive(static_cast<int16_t>(FindSlot("PLAIN.TXT"))));
    EXPECT_TRUE(IsDirectory(1));
    EXPECT_FALSE(IsReadOnly(1) || IsHidden(1) || IsSystem(1));
    Desk::ExpectInvariants();
}

TEST(ReadDirectory, ParentComesFirstAndDotNeverShows) {
    // Directories made later than the files still come first, ".." in slot 1
    // whatever sorts before it by name.
    auto dir = Fixture({"SUB/", "SUB/!FIRST.TXT", "SUB/-DIR/", "SUB/ZED/"});
    DeskOptions o;
    o.start = "D:\\SUB";
    for (uint8_t mode = 1; mode <= 4; ++mode) {
        o.sortMode = mode;
        Desk desk(dir, o);
        EXPECT_EQ(Slot(1).Name.View(), "..") << "sort mode " << int(mode);
        EXPECT_EQ(FindSlot("."), 0);
        EXPECT_EQ(State.EntryCount, 4);
        EXPECT_EQ(Slot(4).Name.View(), "!FIRST.TXT");
    }
}

TEST(ReadDirectory, WildcardFiltersFilesOnly) {
    auto dir = Fixture({"DOCS/", "TOOLS.EXE/", "A.TXT", "B.DOC", "C.TXT", "NOEXT"});
    DeskOptions o;
    o.wildcard = "*.TXT";
    Desk desk(dir, o);
    EXPECT_EQ(Desk::Names(), (std::vector<std::string>{"DOCS", "TOOLS.EXE", "A.TXT", "C.TXT"}));
    EXPECT_EQ(TextAt(68, 12, 12), "*.TXT       ");
}

TEST(ReadDirectory, MarksExecutablesByName) {
    auto dir = Fixture({"COMMAND.COM", "README.TXT", "TOOLS.EXE/", "GO.BAT", "RUN.EXE", "COM.TXT", "EXE"});
    Desk desk(dir);
    const struct { const char* name; int executable; } cases[] = {
        {"COMMAND.COM", 1}, {"README.TXT", 0}, {"TOOLS.EXE", 0}, {"GO.BAT", 1},
        {"RUN.EXE", 1},     {"COM.TXT", 0},    {"EXE", 0},
    };
    for (const auto& c : cases) {
        int slot = FindSlot(c.name);
        ASSERT_NE(slot, 0) << c.name;
        EXPECT_EQ(Slot(slot).Executable, c.executable) << c.name;
    }
}

TEST(ReadVolumeLabel, ShowsTheLabelOrUnlabelled) {
    auto dir = Fixture({"A.TXT"});
    {
        Desk desk(dir);
        EXPECT_EQ(State.VolumeLabel.View(), "UNLABELLED");
        EXPECT_EQ(TextAt(68, 6, 12), "UNLABELLED  ");
    }
    const struct { const char* given; const char* shown; } cases[] = {
        {"DATADISK", "DATADISK"}, {"ARCHIVE", "ARCHIVE"}, {"DATADISK1", "DATADISK1"}, {"KORVANELDSK", "KORVANELDSK"},
    };
    for (const auto& c : cases) {
        DeskOptions o;
        o.label = c.given;
        Desk desk(dir, o);
        EXPECT_EQ(State.VolumeLabel.View(), c.shown) << c.given;
        EXPECT_EQ(TextAt(68, 6, 12), (std::string(c.shown) + "            ").substr(0, 12)) << c.given;
    }
}

// Host files beyond 2 GiB: no size or total wraps negative, and a size
// beyond the ten columns of its field is shown in whole K/M/G.
TEST(ReadDirectory, KeepsLargeSizesWhole) {
    TempDir dir;
    const int64_t threeGiB = int64_t{3} << 30, tenGiB = int64_t{10} << 30;
    MakeFile(dir / "BIG.DAT");
    MakeFile(dir / "HUGE.DAT");
    std::filesystem::resize_file(dir / "BIG.DAT", static_cast<uintmax_t>(threeGiB));
    std::filesystem::resize_file(dir / "HUGE.DAT", static_cast<uintmax_t>(tenGiB));
    DeskOptions o;
    o.displayMode = 1;
    Desk desk(dir, o);
    ASSERT_EQ(Desk::Names(), (std::vector<std::string>{"BIG.DAT", "HUGE.DAT"}));
    EXPECT_EQ(Slot(1).Size, threeGiB);
    EXPECT_EQ(Slot(2).Size, tenGiB);
    EXPECT_EQ(State.TotalBytes, threeGiB + tenGiB);
    EXPECT_EQ(TextAt(16, 3, 12), "3221225472  ");
    EXPECT_EQ(TextAt(16, 4, 12), " 10485760K  ");
    EXPECT_EQ(TextAt(68, 15, 12), "13958643712 ");
}

TEST(FormatFigure, FitsTheField) {
    const struct { int64_t value; int width; const char* text; } cases[] = {
        {0, 12, "0"},
        {1234, 10, "1234"},
        {9999999999, 10, "9999999999"},
        {10737418240, 10, "10485760K"},            // 10 GiB in the size field
        {999999999999, 12, "999999999999"},
        {int64_t{2} << 40, 12, "2147483648K"},     // 2 TiB of free space
        {int64_t{5} << 50, 8, "5242880G"},
        {int64_t{100} << 50, 8, "102400T"},        // only the T form fits
        {123456789, 8, "120563K"},
        {-1, 12, "-1"},                            // a drive that cannot be read
        {INT64_MAX, 8, "8388607T"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFigure(c.value, c.width).View(), c.text) << c.value << " in " << c.width;
        EXPECT_LE(FormatFigure(c.value, c.width).Size(), static_cast<std::size_t>(c.width));
    }
    EXPECT_EQ(FormatFigureRight(1234, 10).View(), "      1234");
}
