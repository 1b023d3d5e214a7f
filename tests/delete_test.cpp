// delete_test.cpp: Delete File (D) and Delete Tagged (Ctrl-D) on real files,
// checked on the screen and on the disk: every difference between the
// fixture before and after is accounted for, so a file deleted by mistake
// or a write-test file left behind shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "disk_image.h"
#include "platform/Dos.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "ui/MessageBox.h"
#include "ui_support.h"

namespace {

namespace fs = std::filesystem;

std::string Message(uint8_t code) { return std::string(ErrorMessage(code)); }
void MakeReadOnly(const std::string& path) { ::chmod(path.c_str(), 0444); }

// The cell of grid column 1 that shows `name`, clicked; "" when none does.
std::string ClickOn(const Pc& pc, const std::string& name) {
    for (int row = 3; row <= 19; ++row)
        if (Field(pc, 3, row, 12) == name) return ClickCell(1, row);
    ADD_FAILURE() << name << " is not listed";
    return "";
}

// ---- Delete File ------------------------------------------------------------------------

TEST(DeleteFile, TheFirstTheLastAndTheOnlyFile) {
    TempDir dir;
    MakeFile(dir / "A.TXT", "a");
    MakeFile(dir / "B.TXT", "bb");
    MakeFile(dir / "C.TXT", "ccc");
    Pc pc(In(dir));
    DiskImage image = ImageOf(dir.Path());

    pc.Run("D");  // the first, with no question
    image = Changed(image, {"A.TXT"});
    EXPECT_EQ(ImageOf(dir.Path()), image);
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"B       .TXT", "C       .TXT", ""}));
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3)) << "on the entry that moved up";
    EXPECT_EQ(EntryCountShown(pc), "2");
    EXPECT_EQ(TotalBytesShown(pc), "5");

    pc.Run("<Down>D");  // the last: the cursor goes to the new last entry
    image = Changed(image, {"C.TXT"});
    EXPECT_EQ(ImageOf(dir.Path()), image);
    EXPECT_EQ(Column1Names(pc, 2), (std::vector<std::string>{"B       .TXT", ""}));
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    EXPECT_EQ(TotalBytesShown(pc), "2");

    pc.Run("D");  // the only one
    EXPECT_TRUE(ImageOf(dir.Path()).empty());
    EXPECT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
    EXPECT_EQ(EntryCountShown(pc), "0");
    pc.Run("D");
    EXPECT_EQ(MessageShown(pc), Message(19));
}

TEST(DeleteFile, EntriesAfterItMoveUpOneCell) {
    auto dir = NumberedFiles(20);  // F001 .. F020; column 2 starts with F018
    Pc pc(In(dir));
    const DiskImage before = ImageOf(dir.Path());
    pc.Run(ClickCell(1, 5) + "D");  // F003
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"F003.TXT"}));
    EXPECT_EQ(Field(pc, 3, 5, 12), "F004    .TXT");
    EXPECT_EQ(Field(pc, 3, 19, 12), "F018    .TXT") << "the first of column 2 moved into column 1";
    EXPECT_EQ(Field(pc, 16, 3, 12), "F019    .TXT");
    EXPECT_EQ(TotalBytesShown(pc), std::to_string(20 * 21 / 2 - 3));
}

TEST(DeleteFile, DirectoriesAndReadOnlyFilesAreLeftAlone) {
    auto dir = Fixture({"SUB/", "SUB/X.TXT", "R.TXT"});
    MakeReadOnly(dir / "R.TXT");
    PcOptions o = In(dir);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    const std::string screen = pc.Screen();
    pc.Run("D");  // on ".."
    EXPECT_EQ(pc.Screen(), screen);
    pc.Run("\\");  // the root: SUB, then R.TXT
    const std::string root = pc.Screen();
    pc.Run("D");
    EXPECT_EQ(pc.Screen(), root) << "a directory: nothing at all";
    pc.Run("<Down>D");
    EXPECT_EQ(MessageShown(pc), Message(4));
    pc.Run("x");
    EXPECT_EQ(ImageOf(dir.Path()), before);
}

TEST(DeleteFile, AFileThatVanishedIsReportedAndStaysListed) {
    auto dir = Fixture({"A.TXT", "B.TXT"});
    Pc pc(In(dir));
    fs::remove(dir / "A.TXT");
    pc.Run("D");
    EXPECT_EQ(MessageShown(pc), Message(7));
    pc.Run("x");
    EXPECT_EQ(Column1Names(pc, 2), (std::vector<std::string>{"A       .TXT", "B       .TXT"}));
    EXPECT_EQ(EntryCountShown(pc), "2");
    EXPECT_TRUE(fs::exists(dir / "B.TXT"));
}

// Made read-only after it was listed: the program's own test passes, and the
// DOS delete refuses, even for root.
TEST(DeleteFile, DosRefusesAFileThatBecameReadOnlyEvenForRoot) {
    auto dir = Fixture({"A.TXT", "B.TXT"});
    Pc pc(In(dir));
    MakeReadOnly(dir / "A.TXT");
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("D");
    EXPECT_EQ(MessageShown(pc), Message(14));
    pc.Run("x");
    EXPECT_EQ(ImageOf(dir.Path()), before);
    EXPECT_EQ(EntryCountShown(pc), "2");
}

TEST(DeleteFile, ALinkALongNameAndAFifoEachGoAsThemselves) {
    TempDir dir;
    MakeFile(dir / "target.txt", "the target");
    fs::create_symlink("target.txt", dir / "link.txt");
    MakeFile(dir / "A long name.txt", "long");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    Pc pc(In(dir));
    DiskImage image = ImageOf(dir.Path());
    const struct {
        const char* shown;
        const char* host;
    } cases[] = {{"LINK    .TXT", "link.txt"}, {"ALONGN~1.TXT", "A long name.txt"}, {"PIPE", "pipe"}};
    for (const auto& c : cases) {
        pc.Run(ClickOn(pc, c.shown) + "D");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.host))) << c.host;
        image = Changed(image, {c.host});
        EXPECT_EQ(ImageOf(dir.Path()), image) << c.host << ": nothing else changed";
    }
    EXPECT_EQ(Column1Names(pc, 2), (std::vector<std::string>{"TARGET  .TXT", ""}));
    EXPECT_EQ(image.at("target.txt"), ImageOf(dir.Path()).at("target.txt"));
}

// ---- Delete Tagged --------------------------------------------------------------------

TEST(DeleteTagged, PassesOverReadOnlyFilesAndDropsEveryTag) {
    auto dir = NumberedFiles(5);
    MakeReadOnly(dir / "F002.TXT");
    MakeReadOnly(dir / "F004.TXT");
    Pc pc(In(dir));
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("<Ctrl-T><Ctrl-D>");
    EXPECT_EQ(pc.Text(33, 12, 14), "Please Confirm");
    pc.Run("N");
    EXPECT_EQ(ImageOf(dir.Path()), before) << "No deletes nothing";
    EXPECT_EQ(TaggedCountShown(pc), "5") << "and keeps the tags";

    pc.Run("<Ctrl-D>Y");
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"F001.TXT", "F003.TXT", "F005.TXT"}));
    EXPECT_EQ(Column1Names(pc, 3), (std::vector<std::string>{"F002    .TXT", "F004    .TXT", ""}));
    EXPECT_EQ(TaggedCountShown(pc), "0");
    EXPECT_EQ(EntryCountShown(pc), "2");
    EXPECT_EQ(pc.Row(25).substr(0, 20), " F1 Help  F10 Menus ");
}

TEST(DeleteTagged, RefusesAnEmptyListingAndNothingTagged) {
    TempDir empty;
    Pc none(In(empty));
    none.Run("<Ctrl-D>");
    EXPECT_EQ(MessageShown(none), Message(19));
    auto dir = Fixture({"A.TXT"});
    Pc pc(In(dir));
    pc.Run("<Ctrl-D>");
    EXPECT_EQ(MessageShown(pc), Message(5));
}

// Stopped by a file DOS refuses: the message, then the listing re-read, so
// the files already gone are no longer listed or tagged.
TEST(DeleteTagged, AStopAfterSomeDeletesReReadsTheListing) {
    auto dir = NumberedFiles(5);
    Pc pc(In(dir));
    MakeReadOnly(dir / "F003.TXT");  // after listing: DOS refuses it
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("<Ctrl-T><Ctrl-D>Y");
    EXPECT_EQ(MessageShown(pc), Message(14));
    EXPECT_EQ(ImageOf(dir.Path()), Changed(before, {"F001.TXT", "F002.TXT"})) << "the loop ends at F003";
    pc.Run("x");
    EXPECT_EQ(Column1Names(pc, 4), (std::vector<std::string>{"F003    .TXT", "F004    .TXT", "F005    .TXT", ""}));
    EXPECT_EQ(TaggedCountShown(pc), "0");
    EXPECT_EQ(EntryCountShown(pc), "3");
}

TEST(DeleteTagged, TaggedFilesThatVanishedArePassedOver) {
    auto dir = NumberedFiles(3);
    Pc pc(In(dir));
    fs::remove(dir / "F002.TXT");
    pc.Run("<Ctrl-T><Ctrl-D>Y");
    EXPECT_TRUE(ImageOf(dir.Path()).empty());
    EXPECT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
}

// ---- Both on a write-protected drive ------------------------------------------------

TEST(Delete, AWriteProtectedDriveAsksAndAbortKeepsEverything) {
    auto dir = NumberedFiles(3);
    PcOptions o = In(dir);
    o.drives[0].ReadOnly = true;
    Pc pc(o);
    const DiskImage before = ImageOf(dir.Path());
    pc.Run("T");
    const std::string screen = pc.Screen();
    for (const char* keys : {"D", "<Ctrl-D>Y"}) {
        pc.Run(keys);
        EXPECT_EQ(pc.Text(31, 12, 15), "write protected") << keys;
        pc.Run("R");
        EXPECT_EQ(pc.Text(31, 12, 15), "write protected") << "Retry asks again: " << keys;
        pc.Run("A");
        EXPECT_EQ(pc.Screen(), screen) << keys;
        EXPECT_EQ(ImageOf(dir.Path()), before) << keys;
        EXPECT_EQ(TaggedCountShown(pc), "1") << keys;
    }
}

TEST(Delete, TheWriteTestFileIsNeverLeftBehind) {
    auto dir = NumberedFiles(4);
    Pc pc(In(dir));
    pc.Run("D<Ctrl-T><Ctrl-D>Y");
    EXPECT_TRUE(ImageOf(dir.Path()).empty()) << "neither the files nor KORVANEL.WPT";
}

// ---- The DOS layer ----------------------------------------------------------------------

TEST(DosDelete, AReadOnlyFileAnswersFiveWhoeverAsks) {
    TempDir dir;
    MakeFile(dir / "r.txt", "kept");
    MakeFile(dir / "w.txt", "gone");
    MakeFile(dir / "target.txt", "kept");
    MakeReadOnly(dir / "target.txt");
    fs::create_symlink("target.txt", dir / "link.txt");
    MakeReadOnly(dir / "r.txt");
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir.Path(), "D:\\"), 0);
    EXPECT_EQ(DosDelete("R.TXT"), DosAccessDenied);
    EXPECT_EQ(DosDelete("LINK.TXT"), DosAccessDenied) << "listed read-only, as its target";
    EXPECT_EQ(DosDelete("W.TXT"), DosOk);
    EXPECT_TRUE(fs::exists(dir / "r.txt"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "link.txt")));
    EXPECT_FALSE(fs::exists(dir / "w.txt"));
    ::chmod((dir / "r.txt").c_str(), 0644);
    EXPECT_EQ(DosDelete("R.TXT"), DosOk) << "writable again";
}

}  // namespace

// ---- A name means one file ----------------------------------------------------------
// Another program makes files under names the listing shows. A name shown
// keeps naming the file it was shown for (the newcomer is named anew), and
// once that file has gone the name meets nothing: the command says so.

namespace {

// The whole tree but the directory itself, whose times the deletes move.
DiskImage Files(const TempDir& dir) {
    DiskImage image = FullImageOf(dir.Path());
    image.erase("");
    return image;
}

// Into SUB and back: readme.txt there is the first the alias table sees of
// README.TXT.
std::string SeeSubFirst(const Pc& pc) { return ClickOn(pc, "SUB") + "<Enter><Enter>"; }

// longername.txt and README.TXT in the root, readme.txt in SUB.
void ShownNamesFixture(const TempDir& dir) {
    MakeFile(dir / "longername.txt", "shown");
    MakeFile(dir / "README.TXT", "shown too");
    MakeFile(dir / "sub/readme.txt", "seen first");
}

void ReplaceBehindTheProgram(const std::string& path, const std::string& content) {
    MakeFile(path + ".new", content);
    fs::rename(path + ".new", path);
}

}  // namespace

TEST(DeleteTagged, ANameShownKeepsNamingTheFileItShowed) {
    TempDir dir;
    ShownNamesFixture(dir);
    Pc pc(In(dir));
    pc.Run(SeeSubFirst(pc));
    pc.Run(ClickOn(pc, "LONGER~1.TXT") + "T" + ClickOn(pc, "README  .TXT") + "T");
    ASSERT_EQ(TaggedCountShown(pc), "2");
    MakeFile(dir / "LONGER~1.TXT", "newcomer");
    MakeFile(dir / "readme.txt", "newcomer too");
    const DiskImage before = Files(dir);
    pc.Run("<Ctrl-D>Y");
    EXPECT_EQ(Files(dir), Changed(before, {"longername.txt", "README.TXT"}));
    EXPECT_EQ(Message(pc), "");
}

TEST(DeleteFile, AFileGoneSinceItWasShownIsNotFoundWhateverTookItsName) {
    const struct {
        const char* what;
        const char* shown;
        std::function<void(const TempDir&)> change;  // by another program
    } cases[] = {
        {"longername.txt gone, a file named LONGER~1.TXT made", "LONGER~1.TXT",
         [](const TempDir& d) {
             fs::remove(d / "longername.txt");
             MakeFile(d / "LONGER~1.TXT", "newcomer");
         }},
        {"README.TXT gone, readme.txt made", "README  .TXT",
         [](const TempDir& d) {
             fs::remove(d / "README.TXT");
             MakeFile(d / "readme.txt", "newcomer");
         }},
        {"README.TXT replaced by another file of its name", "README  .TXT",
         [](const TempDir& d) { ReplaceBehindTheProgram(d / "README.TXT", "replacement"); }},
    };
    for (const auto& c : cases) {
        for (const char* keys : {"D", "AH<Enter>"}) {
            TempDir dir;
            ShownNamesFixture(dir);
            Pc pc(In(dir));
            pc.Run(SeeSubFirst(pc));
            pc.Run(ClickOn(pc, c.shown));
            c.change(dir);
            const DiskImage before = FullImageOf(dir.Path());
            pc.Run(keys);
            EXPECT_EQ(Message(pc), "FILE DOES NOT EXIST") << c.what << ", " << keys;
            EXPECT_EQ(FullImageOf(dir.Path()), before) << c.what << ", " << keys;
        }
    }
}
