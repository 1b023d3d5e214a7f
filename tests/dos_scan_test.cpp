// The DOS layer's part in making, renaming and scanning directories: names
// that lose their trailing blanks, the 67-character limit of a new
// directory's path, one snapshot per directory while a scan runs, and the
// directories that a scan never enters.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "dos_support.h"

namespace {

using namespace dostest;
using DosScan = DriveD;

// Host names come back in their real spelling and sorted, since directory_iterator gives no fixed
// order. Comparing the whole list also catches an entry left over or made by mistake.
std::vector<std::string> HostNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return Sorted(names);
}

TEST_F(DosScan, TrailingBlanksOfANamePartAreDropped) {
    MakeFile(dir / "OLD.TXT", "data");
    EXPECT_EQ(DosMakeDir("NEW     "), DosOk);
    // Blanks go from the name and the extension separately: "IN  .X  " becomes IN.X. NEW must
    // exist by now, so the line before has to come first.
    EXPECT_EQ(DosMakeDir("NEW\\IN  .X  "), DosOk);
    EXPECT_EQ(DosRename("OLD.TXT", "B   .T  "), DosOk);
    EXPECT_EQ(HostNames(dir.Path()), (std::vector<std::string>{"B.T", "NEW"}));
    EXPECT_EQ(HostNames(dir / "NEW"), (std::vector<std::string>{"IN.X"}));
    EXPECT_EQ(ReadHost(dir / "B.T"), "data");
}

// The name keeps 8 characters and the extension 3, and what is cut raises no error: LONGDIRNAME
// becomes LONGDIRN, X.LONG becomes X.LON.
TEST_F(DosScan, NamesLongerThanEightDotThreeAreCut) {
    MakeFile(dir / "A.TXT", "a");
    EXPECT_EQ(DosRename("A.TXT", "ABCDEFGHIJKL"), DosOk);
    EXPECT_EQ(DosMakeDir("LONGDIRNAME"), DosOk);
    EXPECT_EQ(HostNames(dir.Path()), (std::vector<std::string>{"ABCDEFGH", "LONGDIRN"}));
    EXPECT_EQ(DosRename("ABCDEFGH", "X.LONG"), DosOk);
    EXPECT_EQ(HostNames(dir.Path()), (std::vector<std::string>{"LONGDIRN", "X.LON"}));
}

TEST_F(DosScan, AMadeDirectoryMustFitSixtySevenCharacters) {
    // D:\ and seven names of 8 with their backslashes: 3 + 7 * 9 - 1 = 65.
    std::string path = "D:";
    for (int i = 0; i < 7; ++i) {
        path += "\\DIRNAME" + std::to_string(i);
        // Each level is the parent of the next, so a failure here stops the test at once.
        ASSERT_EQ(DosMakeDir(path), DosOk) << path;
    }
    ASSERT_EQ(path.size(), 65u);
    EXPECT_EQ(DosMakeDir(path + "\\A"), DosOk) << "67 characters fit";
    EXPECT_EQ(DosMakeDir(path + "\\AB"), DosPathNotFound) << "68 do not";
    EXPECT_EQ(DosChangeDir(path), DosOk);
    // The limit counts the full path, not the argument: 65 characters, a backslash and 8 more make
    // 74.
    EXPECT_EQ(DosMakeDir("ABCDEFGH"), DosPathNotFound) << "relative to the current directory too";
    // A refused call must leave nothing behind on the host.
    EXPECT_FALSE(fs::exists(dir.Path() + "/DIRNAME0/DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/DIRNAME5/DIRNAME6/AB"));
    EXPECT_FALSE(fs::exists(dir.Path() + "/DIRNAME0/DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/DIRNAME5/DIRNAME6/ABCDEFGH"));
}

TEST_F(DosScan, OneSnapshotPerDirectoryWhileAScanRuns) {
    for (const char* n : {"A1/", "F1.TXT", "B2/", "F2.TXT", "C3/"}) {
        std::string name = n;
        if (name.back() == '/') MakeDir(dir / name.substr(0, name.size() - 1));
        else MakeFile(dir / name, "12345");
        // Listings follow creation order, so each entry needs a birth time of its own; the
        // searches below are compared unsorted.
        Tick();
    }
    DosBeginScan();
    // This search takes the snapshot, so it must run before the changes below.
    const std::string first = Join(Find("*.*", 0x10));
    EXPECT_EQ(first, "A1 F1.TXT B2 F2.TXT C3");
    // A directory that changes during the scan is seen as it was.
    ASSERT_EQ(DosDelete("F1.TXT"), DosOk);
    ASSERT_EQ(DosRemoveDir("A1"), DosOk);
    ASSERT_EQ(DosMakeDir("D4"), DosOk);
    EXPECT_EQ(Join(Find("*.*", 0x10)), first);
    EXPECT_EQ(Join(Find("*.*", 0x3F)), first);
    // Leaving the directory and coming back must not refresh its snapshot.
    EXPECT_EQ(DosChangeDir("B2"), DosOk);
    EXPECT_EQ(DosChangeDir(".."), DosOk);
    EXPECT_EQ(Join(Find("*.*", 0x10)), first);
    DosEndScan();
    EXPECT_EQ(Join(Find("*.*", 0x10)), "B2 F2.TXT C3 D4") << "after the scan, the disk as it is";
}

TEST_F(DosScan, TheScanNeverEntersLinksOrUnreadableDirectories) {
    MakeDir(dir / "REAL/INNER");
    // LINK leads to a directory that may be entered itself, so only its being a link can refuse
    // it. TOROOT would lead out of the drive, and LOOP back into the same directory without end.
    ASSERT_EQ(symlink("REAL", (dir / "LINK").c_str()), 0);
    ASSERT_EQ(symlink("/", (dir / "TOROOT").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / "LOOP").c_str()), 0);
    MakeFile(dir / "FILE.TXT");
    EXPECT_TRUE(DosScanMayEnter("REAL"));
    EXPECT_TRUE(DosScanMayEnter("D:\\REAL\\INNER"));
    for (const char* name : {"LINK", "TOROOT", "LOOP", "FILE.TXT", "MISSING"})
        EXPECT_FALSE(DosScanMayEnter(name)) << name;
}

TEST(DosScanHost, PseudoFileSystemsAreNeverEntered) {
    Scratch dir;
    ASSERT_EQ(DosInit({DriveMapping{'C', "/", false, ""}, DriveMapping{'D', dir.Path(), false, ""}},
                      dir.Path(), "D:\\"), DosOk);
    MakeDir(dir / "PLAIN");
    EXPECT_TRUE(DosScanMayEnter("D:\\PLAIN")) << "a directory on the ordinary disk";
    struct stat st{};
    // Each probe is a path inside the mount, not the mount point, which may exist as an empty
    // directory with nothing mounted. Where the probe is absent, that case is skipped.
    const struct { const char* probe; const char* dos; } mounts[] = {
        {"/proc/self", "C:\\PROC"}, {"/sys/kernel", "C:\\SYS"}, {"/dev/pts/ptmx", "C:\\DEV\\PTS"}};
    for (const auto& m : mounts) {
        if (stat(m.probe, &st) == 0) {
            EXPECT_FALSE(DosScanMayEnter(m.dos)) << m.dos;
        }
    }
    // An ordinary memory file system mounted below the drive is entered.
    struct statfs fs{};
    // /dev/shm may be absent or of another type on some hosts, so the check runs only where the
    // type matches.
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994) {
        EXPECT_TRUE(DosScanMayEnter("C:\\DEV\\SHM"));
    }
}

}  // namespace
