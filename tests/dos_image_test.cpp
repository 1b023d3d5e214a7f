// The DOS services on a drive mapped to a FAT image file, beside a host
// drive: the same calls the program makes, answered from the image, checked
// afterwards by mtools and fsck.fat.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_support.h"
#include "fat_support.h"
#include "platform/Dos.h"
#include "core/ProgramState.h"
#include "platform/DosInternal.h"
#include "support/DosCopy.h"
#include "platform/FatVolume.h"

using namespace fattest;

namespace {

// Maps no image any more, so the image is closed and unlocked.
void Unmap() { DosInit(std::vector<DriveMapping>{}, "/"); }

// Fixture for a floppy image as drive A beside a host directory as drive D. SetUp only builds the
// files; a test maps the drives itself through Init, so it can still add host files, lock the
// image or change its mode first. TearDown unmaps even when an ASSERT ends a test early, so no
// lock outlives it.
struct ImageDrive : ::testing::Test {
    TempDir dir;
    Image img;
    std::string host;
    void SetUp() override {
        if (!ToolsPresent()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing (tools/setup-deps.sh test)";
        img = MakeImage(dir, Kind::Floppy12, "FLOPPY");
        host = dir / "host";
        MakeFile(host + "/HOST.TXT", Pattern(12345, 7));
        MakeFile(dir / "Long Name.txt", "long");
        // GAMES is hidden on purpose: a search has to ask for hidden entries to see it. The long
        // name is written by mcopy, so the layer has to read a name it did not store itself.
        ToolRun r = Sh("cd " + Q(dir.Path()) + " && mcopy " + img.Mtools + " 'Long Name.txt' ::/ && mmd " +
                       img.Mt("/GAMES") + " && mattrib +h " + img.Mt("/GAMES"));
        ASSERT_EQ(r.Status, 0) << r.Out;
    }
    void TearDown() override { Unmap(); }  // closes and unlocks the image
    uint16_t Init(bool readOnly = false) {
        DriveMapping a;
        a.Letter = 'A';
        a.HostDir = img.Path;
        a.ReadOnly = readOnly;
        DriveMapping d;
        d.Letter = 'D';
        d.HostDir = host;
        return DosInit({a, d}, "", "A:\\");
    }
};

uint16_t CopyFile(const std::string& from, const std::string& to) { return dostest::CopyByHandles(from, to); }

TEST_F(ImageDrive, ServesEveryCallFromTheImage) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(DosCurrentDrive(), 'A');
    // 0x16 asks for hidden (0x02), system (0x04) and directory (0x10) entries on top of plain
    // files, so hidden GAMES shows. With 0 in the next search only the plain file is left.
    EXPECT_EQ(dostest::Join(dostest::Find("A:\\*.*", 0x16)), "LONGNA~1.TXT GAMES");  // in their order on the disk
    EXPECT_EQ(dostest::Join(dostest::Find("*.*", 0)), "LONGNA~1.TXT");
    EXPECT_EQ(dostest::Join(dostest::Find("A:\\*.*", AttrVolume)), "FLOPPY");
    PString<255> hostName;
    ASSERT_EQ(DosGetHostName("LONGNA~1.TXT", hostName), 0);
    EXPECT_EQ(std::string(hostName.View()), "Long Name.txt");
    EXPECT_EQ(DosDriveProtected('A'), 0);

    // Copied in from the host drive and out again, with its stamp.
    SetFileTime(host + "/HOST.TXT", 2001, 2, 3, 4, 5, 6);
    ASSERT_EQ(CopyFile("D:\\HOST.TXT", "A:\\GAMES\\HOST.TXT"), 0);
    ASSERT_EQ(DosChangeDir("GAMES"), 0);
    PString<67> cwd;
    ASSERT_EQ(DosGetCurrentDir('A', cwd), 0);
    EXPECT_EQ(std::string(cwd.View()), "A:\\GAMES");
    EXPECT_EQ(dostest::Join(dostest::Find("*.*", 0x10)), ". .. HOST.TXT");
    EXPECT_EQ(dostest::Join(dostest::Find("*.*", AttrVolume)), "FLOPPY") << "the disk's label in a subdirectory";
    EXPECT_EQ(dostest::Join(dostest::Find("A:\\GAMES\\*.*", AttrVolume)), "FLOPPY");
    // HOST.TXT has no path, so it is found only because the current directory of A was changed to
    // GAMES above.
    ASSERT_EQ(CopyFile("HOST.TXT", "D:\\BACK.TXT"), 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both 12345-byte contents.
    EXPECT_TRUE(dostest::ReadHost(host + "/BACK.TXT") == Pattern(12345, 7));
    SearchRec rec;
    ASSERT_EQ(DosFindFirst("A:\\GAMES\\HOST.TXT", 0, rec), 0);
    EXPECT_EQ(rec.Size, 12345);
    // DOS stamps count seconds in steps of two; the even 6 seconds survive the copy exactly.
    EXPECT_EQ(rec.Time, dosimpl::PackDosTime(LocalTime(2001, 2, 3, 4, 5, 6)));

    EXPECT_EQ(DosMakeDir("A:\\NEW"), 0);
    // GAMES also holds HOST.TXT, but being A's current directory is the reason that must be
    // reported.
    EXPECT_EQ(DosRemoveDir("A:\\GAMES"), DosCurrentDirectory);
    EXPECT_EQ(DosRename("A:\\LONGNA~1.TXT", "A:\\NEW\\SHORT.TXT"), 0);
    EXPECT_EQ(DosRename("A:\\NEW\\SHORT.TXT", "D:\\SHORT.TXT"), DosNotSameDevice);
    EXPECT_EQ(DosSetAttr("A:\\NEW\\SHORT.TXT", AttrReadOnly), 0);
    uint8_t attr = 0;
    ASSERT_EQ(DosGetAttr("A:\\NEW\\SHORT.TXT", attr), 0);
    EXPECT_EQ(attr, AttrReadOnly);
    // The refused delete matters further down too: SHORT.TXT keeps its cluster, which the free
    // space below counts as used.
    EXPECT_EQ(DosDelete("A:\\NEW\\SHORT.TXT"), DosAccessDenied);
    bool same = true;
    ASSERT_EQ(DosSameFile("A:\\GAMES\\HOST.TXT", "HOST.TXT", same), 0);
    EXPECT_TRUE(same);
    ASSERT_EQ(DosSameFile("A:\\GAMES\\HOST.TXT", "D:\\HOST.TXT", same), 0);
    EXPECT_FALSE(same);
    // Drive numbers count from 1 here, so 1 is A. Clusters are 512 bytes: 12345 / 512 is 24.1,
    // rounded up to 25 for HOST.TXT, plus one each for GAMES, NEW and the 4-byte SHORT.TXT, makes
    // 28 of 2847 in use.
    const int64_t free = DosDiskFree(1);
    EXPECT_EQ(DosDiskSize(1), 2847 * 512);
    EXPECT_EQ(free, (2847 - 3 - 25) * 512);  // two directories, the long-named file and the copy's 25 clusters

    // The image is locked while mapped.
    int fd = open(img.Path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so this second open conflicts with the layer's
    // lock even within one process. A refused shared lock means the holder's is exclusive, and
    // LOCK_NB makes the call fail instead of hanging.
    EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0);
    close(fd);
    Unmap();
    EXPECT_EQ(FsckProblems(img), "");
    EXPECT_TRUE(Sh("mtype " + img.Mt("/GAMES/HOST.TXT")).Out == Pattern(12345, 7));
    EXPECT_NE(Sh("mattrib " + img.Mt("/NEW/SHORT.TXT")).Out.find("  R  "), std::string::npos);
}

TEST_F(ImageDrive, CopiesKeepTheSourcesOwnNameAcrossKinds) {
    MakeFile(host + "/CMakeLists.txt", "project(x)\n");
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(dostest::Join(dostest::Find("D:\\CMAKEL*.*", 0)), "CMAKEL~1.TXT");
    ASSERT_EQ(CopyFile("D:\\CMAKEL~1.TXT", "A:\\CMAKEL~1.TXT"), 0);     // in: the host name as a long name
    ASSERT_EQ(CopyFile("A:\\LONGNA~1.TXT", "D:\\LONGNA~1.TXT"), 0);     // out: the long name as the host name
    ASSERT_EQ(CopyFile("D:\\HOST.TXT", "A:\\HOST.TXT"), 0);             // a plain 8.3 name stays one
    EXPECT_EQ(dostest::ReadHost(host + "/Long Name.txt"), "long");
    EXPECT_FALSE(std::filesystem::exists(host + "/LONGNA~1.TXT"));
    EXPECT_EQ(dostest::ReadDos("D:\\LONGNA~1.TXT"), "long");  // the name that was shown meets it
    Unmap();
    // Asking mtools for the long name shows that it was stored in the image, not just the alias
    // used as the copy's target.
    EXPECT_EQ(Sh("mtype " + img.Mt("/CMakeLists.txt")).Out, "project(x)\n");
    ToolRun root = Sh("mdir -a " + img.Mt("/"));
    // mdir prints name and extension in padded columns, so one string checks alias and size:
    // "project(x)" and its newline are 11 bytes.
    EXPECT_NE(root.Out.find("CMAKEL~1 TXT        11"), std::string::npos) << root.Out;
    EXPECT_NE(root.Out.find("HOST     TXT     12345"), std::string::npos) << root.Out;
    EXPECT_EQ(FsckProblems(img), "");
}

// A .COM program that creates OUT.TXT, writes "RAN" into it and exits.
const std::string RunProgram(
    "\xB4\x3C\x31\xC9\xBA\x1E\x01\xCD\x21"  // create OUT.TXT (name at 11Eh)
    "\x89\xC3\xB4\x40\xB9\x03\x00\xBA\x26\x01\xCD\x21"  // write the 3 bytes at 126h
    "\xB4\x3E\xCD\x21\xB8\x00\x4C\xCD\x21"  // close, exit 0
    "OUT.TXT\0RAN", 41);

TEST_F(ImageDrive, AProgramCopiedInRunsFromTheImageInDosBox) {
    if (Sh("command -v dosbox").Status != 0) GTEST_SKIP() << "DOSBox is not installed (Debian's dosbox); nothing was run";
    // RunProgram is built with an explicit length of 41, since it contains zero bytes at which a
    // plain literal would end.
    MakeFile(host + "/RUN.COM", RunProgram);
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(CopyFile("D:\\RUN.COM", "A:\\RUN.COM"), 0);
    Unmap();  // DOSBox gets the image to itself
    ASSERT_TRUE(Sh("mtype " + img.Mt("/RUN.COM")).Out == RunProgram) << "mtools reads another RUN.COM";
    TempDir home;
    // An empty HOME keeps a user's DOSBox settings out of the run, the dummy SDL drivers do
    // without display and sound, and timeout turns a hang into a nonzero status.
    ToolRun r = Sh("HOME=" + Q(home.Path()) + " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -noconsole -c " +
                   Q("imgmount a \"" + img.Path + "\" -t floppy") + " -c a: -c RUN.COM -c exit");
    ASSERT_EQ(r.Status, 0) << r.Out;
    // Mapped again only after DOSBox has exited, so the layer reads the image as the program left
    // it.
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(dostest::ReadDos("A:\\OUT.TXT"), "RAN") << r.Out;
    Unmap();
    EXPECT_EQ(Sh("mtype " + img.Mt("/OUT.TXT")).Out, "RAN");
    EXPECT_EQ(FsckProblems(img), "");
}

// Two ways to the same protection: first a read-only mapping of a writable image, then a normal
// mapping of an image file with mode 0444. Both must give the same codes and leave every byte of
// the image as it was.
TEST_F(ImageDrive, ReadOnlyMappingAndReadOnlyFileAreWriteProtected) {
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "ro" : "read-only image file");
        if (how == 1) {
            ASSERT_EQ(chmod(img.Path.c_str(), 0444), 0);
        }
        const std::string before = FileBytes(img.Path);
        ASSERT_EQ(Init(how == 0), 0);
        EXPECT_EQ(DosDriveProtected('A'), DosWriteProtected);
        int h = -1;
        EXPECT_EQ(DosCreate("A:\\X.TXT", 0, h), DosWriteProtected);
        EXPECT_EQ(DosMakeDir("A:\\X"), DosWriteProtected);
        EXPECT_EQ(DosDelete("A:\\LONGNA~1.TXT"), DosWriteProtected);
        EXPECT_EQ(DosOpen("A:\\LONGNA~1.TXT", DosWrite, h), DosWriteProtected);
        // Opening for writing alone is refused at once, while read-write is granted and only the
        // write itself fails, so the handle still serves reads.
        ASSERT_EQ(DosOpen("A:\\LONGNA~1.TXT", DosReadWrite, h), 0);
        uint32_t done = 0;
        EXPECT_EQ(DosWriteFile(h, "x", 1, done), DosWriteProtected);
        char buf[8];
        ASSERT_EQ(DosReadFile(h, buf, sizeof buf, done), 0);
        // The buffer gets no terminating zero; done, here 4, gives the length.
        EXPECT_EQ(std::string(buf, done), "long");
        DosClose(h);
        Unmap();
        // Compared after the unmap, so a write made while closing the image would show as well.
        EXPECT_TRUE(FileBytes(img.Path) == before);
    }
}

TEST_F(ImageDrive, LockedOrDamagedImageIsNotReady) {
    int fd = open(img.Path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // This descriptor stands in for another program: its lock conflicts with the layer's own open
    // of the image although both are in one process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(Init(), DosNotReady);
    SearchRec rec;
    EXPECT_EQ(DosFindFirst("A:\\*.*", 0x16, rec), DosNotReady);
    close(fd);  // the other program lets go: the drive is ready
    // No new Init in between: A stayed mapped although Init reported it not ready, and the next
    // access tries the image again.
    EXPECT_EQ(DosFindFirst("A:\\*.*", 0x16, rec), 0);
    Unmap();
    std::string bytes = FileBytes(img.Path);
    bytes[11] = bytes[12] = 0;  // bytes per sector
    {
        std::ofstream out(img.Path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    EXPECT_EQ(Init(), DosNotReady);
    // Free space has no error code of its own; -1 tells an unready drive from a full one, which
    // would give 0.
    EXPECT_EQ(DosDiskFree(1), -1);
}

TEST(EnterOnImage, MapsItAsTheFirstFreeLetterAndLogsIn) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir;
    Image img = MakeImage(dir, Kind::Floppy12, "ENTERED", "games.bin");  // the boot sector tells, not the name
    MakeFile(dir / "inner.txt", "x");
    ASSERT_EQ(Sh("cd " + Q(dir.Path()) + " && mcopy " + img.Mtools + " inner.txt ::/").Status, 0);
    // With the host copy gone, INNER.TXT can appear on the screen only if it is read from the
    // image.
    std::remove((dir / "inner.txt").c_str());
    MakeFile(dir / "plain.bin", std::string(4096, 'p'));
    Pc pc(In(dir));
    pc.Run("<Down>");
    EXPECT_NE(pc.Row(4).find("PLAIN   .BIN"), std::string::npos) << pc.Screen();
    const std::string before = pc.Screen();
    pc.Run("<Enter>");  // not an image: nothing happens
    EXPECT_EQ(pc.Screen(), before);
    // Back up from PLAIN.BIN to the image, which Enter maps and makes the current drive.
    pc.Run("<Up><Enter>");
    EXPECT_NE(pc.Screen().find("Current Drive A:"), std::string::npos) << pc.Screen();
    EXPECT_NE(pc.Screen().find("ENTERED"), std::string::npos) << pc.Screen();
    EXPECT_NE(pc.Row(3).find("INNER   .TXT"), std::string::npos) << pc.Screen();
    EXPECT_NE(pc.Screen().find("Current : A:\\"), std::string::npos) << pc.Screen();
}

TEST(MoveToImage, TheImageIsOnTheDiskBeforeTheSourceGoes) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir, host;
    Image img = MakeImage(dir, Kind::Floppy12);
    MakeFile(host / "MOVED.TXT", "moved across");
    MakeFile(host / "STAYS.TXT", "stays");
    PcOptions o = In(host);
    DriveMapping a;
    a.Letter = 'A';
    a.HostDir = img.Path;
    o.drives.push_back(a);
    Pc pc(o);
    // Tags only the file under the cursor, so STAYS.TXT also checks that the move leaves untagged
    // files alone.
    pc.Run("T");  // MOVED.TXT
    // The target is set directly in the program's state before V starts the move.
    State.TargetDir = "A:\\";
    pc.Run("V");
    EXPECT_FALSE(std::filesystem::exists(host / "MOVED.TXT"));
    EXPECT_TRUE(std::filesystem::exists(host / "STAYS.TXT"));
    // DriveAt counts from 0, unlike DosDiskFree, so 0 is A. The ASSERT guards the dereference in
    // the next check.
    ASSERT_TRUE(dosimpl::DriveAt(0).Volume);
    EXPECT_FALSE(dosimpl::DriveAt(0).Volume->Unsynced()) << "the copy was synced before its source was deleted";
    // The layer's own view of the copy. The test does not unmap the image before the outside tools
    // read it below, so they don't depend on anything a final close would write.
    EXPECT_EQ(dostest::ReadDos("A:\\MOVED.TXT"), "moved across");
    // What is on the disk, read by tools of their own.
    EXPECT_EQ(Sh("mtype " + img.Mt("/MOVED.TXT")).Out, "moved across");
    EXPECT_EQ(FsckProblems(img), "");
}

}  // namespace
