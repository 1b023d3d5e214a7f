// targets_test.cpp: Change Wildcard, Change Target, Goto Target and Log in
// Disk through the running program over real directories.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Dos.h"
#include "support/Harness.h"
#include "ui/MessageBox.h"
#include "ui_support.h"

namespace {

namespace fs = std::filesystem;

// Expected texts come from the program's own table, so the tests check which message appears and
// not its wording.
std::string Message(uint8_t code) { return std::string(ErrorMessage(code)); }
std::string WildcardShown(const Pc& pc) { return Field(pc, 68, 12, 12); }
std::string TargetShown(const Pc& pc) { return Field(pc, 2, 23, 78); }
std::string CurrentShown(const Pc& pc) { return Field(pc, 2, 22, 78); }
std::string DriveShown(const Pc& pc) { return pc.Text(72, 4, 1); }

// The same disk figures as In() gives D:, so screens with this drive do not vary with the host's
// disk.
DriveMapping Drive(char letter, const TempDir& dir) {
    DriveMapping d{letter, dir.Path(), false, ""};
    d.SizeBytes = 8589934592;
    d.FreeBytes = 4294967296;
    return d;
}

// ---- Change Wildcard ----------------------------------------------------------------

TEST(ChangeWildcard, FiltersFilesOnly) {
    // "SUB/X.TXT" makes SUB as well, so the root lists five entries: two directories and three
    // files.
    auto dir = Fixture({"DOCS/", "A.TXT", "B.DOC", "C.TXT", "SUB/X.TXT"});
    Pc pc(In(dir));
    pc.Run("W*.txt<Enter>");
    EXPECT_EQ(WildcardShown(pc), "*.TXT");
    // One row more than the names expected is read; the empty last one shows that nothing follows.
    EXPECT_EQ(Column1Names(pc, 5), (std::vector<std::string>{"DOCS", "SUB", "A       .TXT", "C       .TXT", ""}));
    pc.Run("W<Enter>");  // nothing typed: everything again
    EXPECT_EQ(WildcardShown(pc), "*.*");
    EXPECT_EQ(Field(pc, 59, 15, 8), "5");
    pc.Run("Wzz<Enter>");  // no file matches: the directories stay
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"DOCS", "SUB", ""}));
}

TEST(ChangeWildcard, APathCannotBeEnteredAndEscPutsTheOldOneBack) {
    auto dir = Fixture({"A.TXT", "SUB/X.TXT", "SUB/Y.TXT"});
    Pc pc(In(dir));
    const std::string screen = pc.Screen();
    // The letters around the refused backslash are kept, so sub\*.* shows as SUB* and .*, padded
    // to eight and four columns.
    pc.Run("Wsub\\*.*");
    EXPECT_EQ(pc.Text(68, 12, 12), "SUB*    .*  ") << "the backslash is refused";
    pc.Run("<Esc>");
    EXPECT_EQ(pc.Screen(), screen);
    // Without its backslash the entry becomes SUBX.TXT, which matches no file, so only the
    // directory is left.
    pc.Run("Wsub\\x.txt<Enter>");
    EXPECT_EQ(WildcardShown(pc), "SUBX.TXT");
    EXPECT_EQ(Column1Names(pc, 2), (std::vector<std::string>{"SUB", ""})) << "nothing of SUB listed here";
}

TEST(ChangeWildcard, ACommandLineWildcardKeepsOnlyItsNamePart) {
    auto dir = Fixture({"A.TXT", "B.DOC", "SUB/X.TXT", "SUB/Y.TXT", "SUB/Z.TXT"});
    const struct {
        const char* arg;
        const char* wildcard;
    } cases[] = {{"SUB\\*.TXT", "*.TXT"}, {"sub/*.doc", "*.DOC"}, {"D:*.TXT", "*.TXT"}, {"SUB\\", "*.*"}};
    for (const auto& c : cases) {
        // The argument is read at the program's start, so each case needs a Pc of its own.
        Pc pc(In(dir, {c.arg}));
        EXPECT_EQ(WildcardShown(pc), c.wildcard) << c.arg;
        // SUB itself in the first row shows that the root is listed; inside SUB that row would
        // hold "..".
        EXPECT_EQ(Field(pc, 3, 3, 12), "SUB") << c.arg;
        EXPECT_NE(Field(pc, 3, 4, 12), "X       .TXT") << c.arg;
    }
}

// ---- Change Target and Goto Target ------------------------------------------------------

TEST(ChangeTarget, StoresThePathWithoutItsLastBackslash) {
    auto dir = Fixture({"A.TXT"});
    Pc pc(In(dir));
    const struct {
        const char* keys;
        const char* shown;
    } cases[] = {
        {"<Ctrl-C>d\\x\\<Enter>", "Target  : D:\\\\X"},  // typed: D, then \X\ after the D:\ given
        {"<Ctrl-C>dx\\<Enter>", "Target  : D:\\X"},
        {"<Ctrl-C>dx\\\\\\<Enter>", "Target  : D:\\X"},
        {"<Ctrl-C>d<Enter>", "Target  : D:\\"},        // a root keeps it
        {"<Ctrl-C>d\\<Enter>", "Target  : D:\\"},
        {"<Ctrl-C>e<Esc>", "Target  : D:\\"},          // Esc keeps the old one
        {"<Ctrl-C><Enter>", "Target  :"},              // nothing typed: no target
    };
    for (const auto& c : cases) {
        pc.Run(c.keys);
        EXPECT_EQ(TargetShown(pc), c.shown) << c.keys;
        // The key line is back at the bottom, so the input has ended.
        EXPECT_EQ(pc.Row(25).substr(0, 20), " F1 Help  F10 Menus ") << c.keys;
    }
    pc.Run("G");
    EXPECT_EQ(MessageShown(pc), Message(12));
}

TEST(GotoTarget, MissingTargetsAreReportedAndAGoodOneIsEntered) {
    auto dir = Fixture({"A.TXT", "README", "SUB/X.TXT"});
    Pc pc(In(dir));
    pc.Run("<Ctrl-C>dnone<Enter>G");
    EXPECT_EQ(MessageShown(pc), Message(13));
    // The leading x answers the message box left by the last run.
    pc.Run("x<Ctrl-C>dreadme<Enter>G");
    EXPECT_EQ(MessageShown(pc), Message(13)) << "a file is no directory";
    pc.Run("x");
    EXPECT_EQ(CurrentShown(pc), "Current : D:\\");

    // Two Downs take the cursor off the first cell, so finding it at row 3 afterwards shows that
    // entering a directory puts it back to the top.
    pc.Run("<Down><Down><Ctrl-C>dsub<Enter>G");
    EXPECT_EQ(CurrentShown(pc), "Current : D:\\SUB");
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"..", "X       .TXT", ""}));
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));

    // Row 4 must survive: entering SUB afresh would put the cursor on row 3, as it did above.
    pc.Run("<Down>G");  // already there: nothing, the cursor stays
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 4));
}

TEST(GotoTarget, AnotherDriveAndItsEmptyRoot) {
    auto d = Fixture({"A.TXT"});
    // Declared before the Pc, so it is destroyed after it and the directory exists as long as the
    // program runs.
    TempDir e;
    PcOptions o = In(d);
    o.drives.push_back(Drive('E', e));
    Pc pc(o);
    pc.Run("<Ctrl-C>e<Enter>G");
    EXPECT_EQ(CurrentShown(pc), "Current : E:\\");
    EXPECT_EQ(DriveShown(pc), "E");
    // A root has no ".." entry, so an empty one lists nothing at all.
    EXPECT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
    // Asks the DOS layer itself, since the screen alone would not show that its default drive
    // changed.
    EXPECT_EQ(DosCurrentDrive(), 'E');
}

// ---- Log in Disk --------------------------------------------------------------------------

TEST(LogInDisk, GoesToTheRootOfAMappedDrive) {
    auto d = Fixture({"A.TXT", "SUB/X.TXT"});
    auto e = Fixture({"E1.TXT", "E2.TXT", "DEEP/"});
    PcOptions o = In(d);
    o.drives.push_back(Drive('E', e));
    o.cwd = "D:\\SUB";
    Pc pc(o);
    pc.Run("<Down>L");
    EXPECT_EQ(pc.Text(34, 12, 16), "Drive Letter [ ]");
    // Up and Down have the scan codes 48h and 50h, the character codes of H and P; taken for
    // characters they would pass as drive letters.
    pc.Run("1<F1><Up><Down><Left><Home>");  // digits and other keys are passed over
    EXPECT_EQ(pc.Text(34, 12, 16), "Drive Letter [ ]") << "Up is no H, Down no P";
    EXPECT_EQ(CurrentShown(pc), "Current : D:\\SUB");
    pc.Run("e");  // lower case is fine
    EXPECT_EQ(CurrentShown(pc), "Current : E:\\");
    EXPECT_EQ(DriveShown(pc), "E");
    EXPECT_EQ(Column1Names(pc, 4), (std::vector<std::string>{"DEEP", "E1      .TXT", "E2      .TXT", ""}));
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    EXPECT_EQ(DosCurrentDrive(), 'E') << "DOS's default drive follows";

    // Into E:\DEEP, then away; DEEP goes: E can still be logged in, at its root.
    pc.Run("<Ctrl-C>edeep<Enter>GLd");
    EXPECT_EQ(CurrentShown(pc), "Current : D:\\");
    // fs::remove takes only an empty directory, which DEEP is. It goes on the host while the
    // program waits, so the program is not told.
    fs::remove(e / "DEEP");
    pc.Run("Le");
    EXPECT_EQ(CurrentShown(pc), "Current : E:\\");
    // DEEP is missing from the list, so the login read the directory again.
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"E1      .TXT", "E2      .TXT", ""}));
}

TEST(LogInDisk, AnUnmappedLetterEscAndTheButtonLeaveTheScreenAsItWas) {
    auto d = Fixture({"A.TXT", "B.TXT"});
    Pc pc(In(d));
    // Moves the cursor off its starting cell, so the comparisons below would also catch a cursor
    // put back to the top.
    pc.Run("<Down>");
    // The attributes are kept too, because the cursor bar and other colours do not show in the
    // text.
    const std::string screen = pc.Screen(), attrs = pc.Attrs();
    pc.Run("Lq");
    EXPECT_EQ(MessageShown(pc), Message(3));
    pc.Run("x");
    EXPECT_EQ(pc.Screen(), screen) << "the screen under the box exactly as before";
    EXPECT_EQ(pc.Attrs(), attrs);
    // Columns 35 and 48 of row 14 are both inside the button; columns 49 and row 13 in the next
    // run lie just outside it.
    for (const char* cancel : {"<Esc>", "<Click 35 14>", "<Click 48 14>"}) {
        pc.Run(std::string("L") + cancel);
        EXPECT_EQ(pc.Screen(), screen) << cancel;
        EXPECT_EQ(pc.Attrs(), attrs) << cancel;
    }
    pc.Run("L<Click 49 14><Click 40 13>");
    EXPECT_EQ(pc.Text(34, 12, 16), "Drive Letter [ ]") << "a click beside the button does nothing";
    pc.Run("<Esc>");
    EXPECT_EQ(DosCurrentDrive(), 'D');
}

TEST(LogInDisk, ADriveWithoutItsDiskIsAnInvalidLetter) {
    auto d = Fixture({"A.TXT"});
    TempDir gone;
    PcOptions o = In(d);
    // F is mapped, but to a host directory that was never made. Being inside a fresh temporary
    // directory, the name cannot exist by chance.
    o.drives.push_back(DriveMapping{'F', gone.Path() + "/missing", false, ""});
    Pc pc(o);
    const std::string screen = pc.Screen();
    pc.Run("Lf");
    // The same message as for a letter with no mapping at all.
    EXPECT_EQ(MessageShown(pc), Message(3)) << "no disk prompt";
    pc.Run("x");
    EXPECT_EQ(pc.Screen(), screen);
}

}  // namespace
