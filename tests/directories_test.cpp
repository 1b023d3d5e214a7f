// directories_test.cpp: Make Directory, Remove Directory and Rename on real
// directories, checked on the screen and on the disk (every difference
// between the fixture before and after is accounted for).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "capacity_support.h"
#include "commands/Directories.h"
#include "core/ProgramState.h"
#include "disk_image.h"
#include "platform/Dos.h"
#include "support/Harness.h"
#include "ui/MessageBox.h"
#include "ui_support.h"

namespace {

// Types commands into the program running on a temporary directory mapped as drive D, then
// compares the screen and the disk with what they were before. A test takes an ImageOf the tree
// once the program is up, runs the keys, and expects either the same image or Changed(before,
// removed, added), so side effects elsewhere in the tree fail too. Refusals are recognised by
// comparing MessageShown with the text for an error code, and the message box must then be closed
// with a key before the next command. The emptiness check is also called directly, without the
// program around it.
std::string Message(uint8_t code) { return std::string(ErrorMessage(code)); }
// What a disk image holds for a directory, used to describe directories a command should have
// added.
const std::string Dir = "dir";

// ---- Make Directory ------------------------------------------------------------

TEST(MakeDirectory, GoesIntoTheListingInNameOrderAmongTheDirectories) {
    auto dir = Fixture({"SUB/ALPHA/", "SUB/CHARLIE/", "SUB/A.TXT", "SUB/Z.TXT"});
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    // The name is typed in lower case and must arrive in upper case both in the listing and on the
    // disk.
    pc.Run("Mbravo<Enter>");
    EXPECT_EQ(Column1Names(pc, 7), (std::vector<std::string>{"..", "ALPHA", "BRAVO", "CHARLIE", "A       .TXT",
                                                         "Z       .TXT", ""}));
    // The parent entry counts: "..", three directories and two files make 6.
    EXPECT_EQ(EntryCountShown(pc), "6");
    pc.Run("MAAA<Enter>");
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"..", "AAA", "ALPHA"})) << "right after ..";
    // The host names carry no padding blanks.
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {}, {{"SUB/BRAVO", Dir}, {"SUB/AAA", Dir}}));
    EXPECT_EQ(pc.Row(9).find("Directory Name"), std::string::npos) << "the box is gone";
}

TEST(MakeDirectory, RefusesTakenNamesMissingPathsAndLongPaths) {
    // The long path is 3 characters for D:\, six parts of 9 with their backslashes and a last part
    // of 7: 3 + 54 + 7 = 64.
    auto dir = Fixture({"ALPHA/", "README", "GONE/", "D2345678/D2345678/D2345678/D2345678/D2345678/D2345678/D234567/"});
    const struct { const char* cwd; const char* keys; uint8_t code; } cases[] = {
        {"D:\\", "MALPHA<Enter>", 9},   // a directory of that name
        {"D:\\", "Mreadme<Enter>", 9},  // a file of that name
        {"D:\\GONE", "MNEW<Enter>", 14},  // the current directory has gone
        // D:\ and the path make 64 characters: "NEW" would make 68.
        {"D:\\D2345678\\D2345678\\D2345678\\D2345678\\D2345678\\D2345678\\D234567", "MNEW<Enter>", 14},
    };
    for (const auto& c : cases) {
        PcOptions o = In(dir);
        o.cwd = c.cwd;
        Pc pc(o);
        // Removed only once the program stands in it, and before the image is taken, so its
        // absence is not counted as a change made by the command.
        if (std::string(c.cwd) == "D:\\GONE") std::filesystem::remove(dir / "GONE");
        const DiskImage before = ImageOf(dir.Path());
        const std::string screen = pc.Screen();
        pc.Run(c.keys);
        EXPECT_EQ(MessageShown(pc), Message(c.code)) << c.keys << " in " << c.cwd;
        pc.Run("x");
        EXPECT_EQ(pc.Screen(), screen) << c.keys << " in " << c.cwd;
        EXPECT_EQ(ImageOf(dir.Path()), before) << c.keys << " in " << c.cwd;
    }
}

TEST(MakeDirectory, AFullListingIsRefusedWithoutTheBox) {
    TmpfsDir big;
    if (!big.Why().empty()) GTEST_SKIP() << big.Why();
    // That is 32771 entries on the disk, 5 more than the listing can hold.
    MakeFile(big / "A.TXT", "abc");  // with 32 770 directories: 32 766 entries
    MakeEntries(big.Dir().Path(), "D", 32770, true);
    Pc pc(In(big.Dir()));
    // The message is already up when the program has started, so it has to be closed before M can
    // reach the listing.
    ASSERT_EQ(MessageShown(pc), Message(24)) << "directories were left out";
    pc.Run("x");
    ASSERT_EQ(EntryCountShown(pc), "32766");
    const std::string screen = pc.Screen();
    pc.Run("M");
    EXPECT_EQ(MessageShown(pc), Message(24));
    EXPECT_EQ(pc.Row(9).find("Directory Name"), std::string::npos);
    pc.Run("x");
    EXPECT_EQ(pc.Screen(), screen);
}

// One short of the limit a directory is still made, and fills the table.
TEST(MakeDirectory, TheLastSlotTakesANewDirectory) {
    TmpfsDir big;
    if (!big.Why().empty()) GTEST_SKIP() << big.Why();
    // One below the limit of 32766, which leaves a single free slot.
    MakeEntries(big.Dir().Path(), "D", 32765, true);
    Pc pc(In(big.Dir()));
    ASSERT_EQ(EntryCountShown(pc), "32765");
    pc.Run("MNEW<Enter>");
    EXPECT_TRUE(std::filesystem::is_directory(big / "NEW"));
    EXPECT_EQ(State.EntryCount, 32766);
    // EndIndex stays one above the count, even with the table full.
    EXPECT_EQ(State.EndIndex, 32767);
    pc.Run("M");
    EXPECT_EQ(MessageShown(pc), Message(24));
    pc.Run("x");
}

TEST(MakeDirectory, EscapeMakesNothing) {
    auto dir = Fixture({"A.TXT"});
    Pc pc(In(dir));
    const std::string screen = pc.Screen();
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("MNEW<Esc>");
    EXPECT_EQ(pc.Screen(), screen);
    pc.Run("M<Enter>");  // nothing typed
    EXPECT_EQ(pc.Screen(), screen);
    EXPECT_EQ(ImageOf(dir.Path()), before);
}

// ---- Remove Directory ----------------------------------------------------------

TEST(RemoveDirectory, RemovesAnEmptyDirectoryAndNothingElse) {
    auto dir = Fixture({"SUB/AAA/", "SUB/EMPTY/", "SUB/KEEP/X.TXT", "SUB/F.TXT"});
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    // The grid starts at row 3, so row 5 is the third entry. After the removal KEEP moves into
    // that cell and the cursor stays there.
    pc.Run(ClickCell(1, 5) + "R");  // .., AAA, EMPTY
    EXPECT_EQ(Column1Names(pc, 5), (std::vector<std::string>{"..", "AAA", "KEEP", "F       .TXT", ""}));
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 5)) << "on the entry that moved into its cell";
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"SUB/EMPTY"}));
    EXPECT_EQ(EntryCountShown(pc), "4");
}

TEST(RemoveDirectory, RefusesWhatItMustNotRemove) {
    // HIDDEN holds only a dot file and FULL only an empty subdirectory. Neither counts as empty.
    auto dir = Fixture({"SUB/HIDDEN/.secret", "SUB/FULL/A/", "SUB/F.TXT"});
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    const std::string screen = pc.Screen();
    // .., FULL, HIDDEN in creation order sorted by name: .., FULL, HIDDEN, F.TXT.
    const struct { int row; uint8_t code; } cases[] = {{3, 15}, {4, 8}, {5, 8}};
    // Row 3 is "..", which has a refusal of its own, code 15. Rows 4 and 5 are the two directories
    // with contents, code 8.
    for (const auto& c : cases) {
        pc.Run(ClickCell(1, c.row) + "R");
        EXPECT_EQ(MessageShown(pc), Message(c.code)) << "row " << c.row;
        pc.Run("x");
    }
    pc.Run(ClickCell(1, 6) + "R");  // a file: nothing at all
    // The cursor is part of the screen text and attributes being compared, so it goes back to
    // where it started.
    pc.Run(ClickCell(1, 3));
    EXPECT_EQ(pc.Screen(), screen);
    EXPECT_EQ(ImageOf(dir.Path()), before);
}

TEST(RemoveDirectory, ALinkToADirectoryGoesAndItsTargetStays) {
    auto dir = Fixture({"SUB/", "TARGET/", "FULL/X.TXT"});
    // The link text is resolved from SUB, where the link lies, hence the "..".
    ASSERT_EQ(symlink("../TARGET", (dir / "SUB/LINK").c_str()), 0);
    ASSERT_EQ(symlink("../FULL", (dir / "SUB/LINKF").c_str()), 0);
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    ASSERT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"..", "LINK", "LINKF"}));
    // Emptiness is judged through the link: LINKF leads to FULL, which holds X.TXT, so the link
    // itself is refused.
    pc.Run(ClickCell(1, 5) + "R");
    EXPECT_EQ(MessageShown(pc), Message(8)) << "what it shows is not empty";
    pc.Run("x" + ClickCell(1, 4) + "R");
    // LINK leads to an empty directory and may go. The image below still has TARGET, so only the
    // link was removed.
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"..", "LINKF", ""}));
    // The program still stands in SUB: a new directory is made there.
    pc.Run("MNEW<Enter>");
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"SUB/LINK"}, {{"SUB/NEW", Dir}}));
    EXPECT_EQ(pc.Text(2, 22, 20), "Current : D:\\SUB    ");
}

// The emptiness test goes back to where the process stood by its full path;
// going back by ".." from D:\X\Y would leave it in D:\X.
// On a write-protected drive Make and Remove ask, and Abort changes nothing;
// Rename is refused by DOS with 26. The disk is as it was after each.
TEST(Directories, AWriteProtectedDriveKeepsEverything) {
    auto dir = Fixture({"EMPTY/", "A.TXT"});
    PcOptions o = In(dir);
    o.drives[0].ReadOnly = true;
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    const std::string screen = pc.Screen();
    // R acts on EMPTY, the first entry, which could be removed on a writable drive. The question
    // therefore comes from the write protection alone.
    for (const char* keys : {"MNEW<Enter>", "R"}) {
        pc.Run(keys);
        EXPECT_EQ(pc.Text(31, 12, 15), "write protected") << keys;
        pc.Run("A");
        EXPECT_EQ(pc.Screen(), screen) << keys;
        EXPECT_EQ(ImageOf(dir.Path()), before) << keys;
    }
    pc.Run("<Ctrl-R>OTHER<Enter>");
    EXPECT_EQ(MessageShown(pc), Message(26));
    pc.Run("x");
    EXPECT_EQ(ImageOf(dir.Path()), before) << "rename";
}

TEST(CheckDirEmpty, GoesBackToWhereTheProcessStood) {
    auto dir = Fixture({"SUB/", "X/Y/", "X/Z/F.TXT"});
    HeadlessHost host;
    StartHeadless(host);
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir.Path(), "D:\\SUB"), DosOk);
    // No program is started here, so the state's current directory is filled by hand to agree with
    // the one given to DosInit.
    ASSERT_EQ(DosGetCurrentDir(0, State.CurrentDir), DosOk);
    const struct { const char* path; uint8_t notEmpty, failed; } cases[] = {
        {"D:\\X\\Y", 0, 0}, {"D:\\X\\Z", 1, 0}, {"D:\\X", 1, 0}, {"D:\\NONE", 0, 1}, {"D:\\X\\Z\\F.TXT", 0, 1}};
    // X holds nothing but directories and is still not empty. A missing path and a path to a file
    // both report failed with notEmpty at 0, so a caller must look at failed before it trusts
    // notEmpty.
    for (const auto& c : cases) {
        // 9 is neither answer, so notEmpty must be written in every case, including the failing
        // ones.
        uint8_t notEmpty = 9, failed = 0;
        CheckDirEmpty(c.path, notEmpty, failed);
        EXPECT_EQ(notEmpty, c.notEmpty) << c.path;
        EXPECT_EQ(failed, c.failed) << c.path;
        PString<67> here;
        ASSERT_EQ(DosGetCurrentDir(0, here), DosOk);
        // Checked after failures too: a check that stopped halfway must not leave the process in
        // another directory.
        EXPECT_EQ(here.View(), "D:\\SUB") << c.path;
    }
}

// ---- Rename --------------------------------------------------------------------

TEST(Rename, AFileKeepsItsBytesTagAndTotalsAndMovesToItsPlace) {
    auto dir = Fixture({"SUB/", "A.TXT", "B.TXT", "C.TXT"});
    // Gives A.TXT a known size of 5 bytes, so the tagged totals read 1/5 before and after the
    // rename.
    MakeFile(dir / "A.TXT", "alpha");
    Pc pc(In(dir));
    pc.Run(ClickCell(1, 4) + "T");  // A.TXT tagged
    const std::string tagged = TaggedCountShown(pc) + "/" + TaggedBytesShown(pc);
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("<Ctrl-R>z.txt<Enter>");
    // Z.TXT sorts last, so the entry moves from row 4 to row 6 and the tag has to move with it.
    EXPECT_EQ(Column1Names(pc, 5), (std::vector<std::string>{"SUB", "B       .TXT", "C       .TXT",
                                                         "Z       .TXT", ""}));
    EXPECT_EQ(TaggedCountShown(pc) + "/" + TaggedBytesShown(pc), tagged);
    EXPECT_EQ(tagged, "1/5");
    EXPECT_EQ(pc.Attr(CellColumn(1), 6), 0x74) << "Z.TXT still tagged";
    // The new name must carry the image entry of the old one, so a rename that altered the
    // contents would fail.
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"A.TXT"}, {{"Z.TXT", before.at("A.TXT")}}));
    pc.Run(ClickCell(1, 3) + "<Ctrl-R>ADIR<Enter>");  // a directory
    EXPECT_EQ(Field(pc, 3, 3, 12), "ADIR");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ADIR"));
    EXPECT_FALSE(std::filesystem::exists(dir / "SUB"));
}

TEST(Rename, RefusesNamesThatAreTakenOrNotPlain) {
    auto dir = Fixture({"SUB/", "A.TXT", "B.TXT"});
    MakeFile(dir / "A.TXT", "alpha");
    Pc pc(In(dir));
    const DiskImage before = ImageOf(dir.Path());
    // One name already taken, then names with a path separator, a drive or a wildcard, and one
    // with nothing before the dot. A.TXT must still be in row 4 after each, or the next round
    // would act on another entry.
    for (const char* name : {"B.TXT", "SUB\\A.TXT", "SUB/A.TXT", "D:A.TXT", "*.TXT", "A?.TXT", ".TXT"}) {
        pc.Run(ClickCell(1, 4) + "<Ctrl-R>" + name + "<Enter>");
        EXPECT_EQ(MessageShown(pc), Message(26)) << name;
        pc.Run("x");
        EXPECT_EQ(Field(pc, 3, 4, 12), "A       .TXT") << name;
    }
    EXPECT_EQ(ImageOf(dir.Path()), before);
    // Escape on SUB and a bare Enter on A.TXT both leave the name as it was.
    pc.Run(ClickCell(1, 3) + "<Ctrl-R><Esc>" + ClickCell(1, 4) + "<Ctrl-R><Enter>");
    EXPECT_EQ(ImageOf(dir.Path()), before);
    EXPECT_EQ(Field(pc, 3, 3, 12), "SUB");
}

TEST(Rename, ALongHostNameBehindItsAliasAndANameCutToEightDotThree) {
    auto dir = Fixture({"CMakeLists.txt", "B.TXT"});
    MakeFile(dir / "CMakeLists.txt", "project(x)");
    Pc pc(In(dir));
    ASSERT_EQ(Field(pc, 3, 4, 12), "CMAKEL~1.TXT");
    const DiskImage before = ImageOf(dir.Path());
    // The listing shows only the alias, yet the file that has to disappear from the disk is the
    // one with the long name.
    pc.Run(ClickCell(1, 4) + "<Ctrl-R>BUILD.TXT<Enter>");
    EXPECT_EQ(Field(pc, 3, 4, 12), "BUILD   .TXT");
    EXPECT_EQ(ImageOf(dir.Path()),
              Changed(before, {"CMakeLists.txt"}, {{"BUILD.TXT", before.at("CMakeLists.txt")}}));
    // Twelve letters without a dot are cut to the first eight, with no extension. The listing must
    // show that cut name and not the typed one, and it sorts ahead of BUILD.TXT into row 3.
    pc.Run(ClickCell(1, 3) + "<Ctrl-R>ABCDEFGHIJKL<Enter>");  // B.TXT
    EXPECT_EQ(Field(pc, 3, 3, 12), "ABCDEFGH") << "the name as DOS made it";
    // Both renames are measured against the one image taken at the start, so the first appears
    // here again.
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"CMakeLists.txt", "B.TXT"},
                                           {{"BUILD.TXT", before.at("CMakeLists.txt")},
                                            {"ABCDEFGH", before.at("B.TXT")}}));
}

TEST(Rename, RefusedOnTheParentAndOnAnEmptyListing) {
    auto dir = Fixture({"SUB/"});
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    // SUB is empty, so ".." is the only entry and the cursor is on it.
    pc.Run("<Ctrl-R>");
    EXPECT_EQ(MessageShown(pc), Message(16));
    pc.Run("x");
    EXPECT_EQ(pc.Row(25).find("Enter new filename"), std::string::npos) << "the editor never opened";
}

}  // namespace
