// transfer_test.cpp: Copy Tagged and Move Tagged through the running
// program over real directory trees mapped as drives. Every case takes a
// snapshot of the trees before and after and accounts for each difference:
// nothing lost, nothing torn, nothing changed that should not.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ProgramState.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace treetest;

namespace {

const char* const MainStatus = " F1 Help  F10 Menus";
const char* const NoMessage = "";

// The target as Change Target leaves it; set while the program waits.
void SetTargetDir(const char* dir) { State.TargetDir = dir; }

// Row 25 is compared only over the length of MainStatus: rfind limited to position 0 is a prefix
// test, so whatever follows on the row is ignored.
bool StatusIsMain(const Pc& pc) { return pc.Row(25).rfind(MainStatus, 0) == 0; }

// Follows links. A path that stat cannot read gives the zeroed stamp, since the result of the call
// is not looked at.
struct timespec Mtime(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

// Writes access and modification time alike; with AT_SYMLINK_NOFOLLOW a link gets the stamp
// itself, not the file it leads to.
void SetMtime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec t[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Compares down to the nanosecond, so a copy rounded to whole or even seconds does not pass.
bool SameMtime(const std::string& a, const std::string& b) {
    struct timespec x = Mtime(a), y = Mtime(b);
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

// lstat reads the mode of the entry itself. The mask 07777 drops the file type and keeps the
// permission, setuid, setgid and sticky bits.
unsigned ModeOf(const std::string& path) {
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

uint8_t DosAttr(std::string_view dosPath) {
    uint8_t a = 0xFF;
    DosGetAttr(dosPath, a);
    return a;
}

// Repeatable noise from a linear congruential generator, so that misplaced or repeated chunks show
// up as different bytes. Each byte is taken from bits 16 to 23, because the low bits of such a
// generator repeat after a short period. With seed 0 the state starts at 1, the first step gives
// 1103527590, and the first byte is 0xC6.
std::string Text(size_t n, char seed) {
    std::string s(n, ' ');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

}  // namespace

// ---- Copy ------------------------------------------------------------------

TEST(Copy, ThreeTaggedFilesWithStampsAndAttributes) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "alpha");
    MakeFile(d / "B.TXT", "bravo");
    MakeFile(d / "C.TXT", "charlie");
    MakeFile(d / "Z.TXT", "not tagged");
    // The nanoseconds tell a carried host time from a DOS stamp, which counts in steps of two
    // seconds.
    SetMtime(d / "A.TXT", LocalTime(2021, 6, 7, 8, 9, 10), 123456789);
    SetMtime(d / "B.TXT", LocalTime(1999, 12, 31, 23, 59, 58), 0);
    // Mode 0444 on the host is what the DOS side must report as read-only, on the source and on
    // the copy.
    chmod((d / "B.TXT").c_str(), 0444);
    // The length 4 covers the characters of 0x22 without a terminator. 0x22 is archive (0x20) plus
    // hidden (0x02).
    setxattr((d / "C.TXT").c_str(), "user.DOSATTRIB", "0x22", 4, 0);  // hidden, archive
    const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());

    Pc pc(TwoDrives(d, e));
    // Z.TXT is left untagged, so the list of changes on E: also proves that only tagged files
    // travel.
    pc.Run("T<Down>T<Down>T");
    SetTargetDir("E:\\");
    pc.Run("C");

    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << "the sources stay as they were";
    const Snapshot e1 = Snap(e.Path());
    EXPECT_EQ(Changes(e0, e1), (std::vector<std::string>{"+A.TXT", "+B.TXT", "+C.TXT"}));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
        EXPECT_TRUE(SameBytes(d0, name, e1, name)) << name;
        EXPECT_TRUE(SameMtime(d / name, e / name)) << name << ": the exact host time";
    }
    EXPECT_EQ(DosAttr("E:\\B.TXT") & AttrReadOnly, AttrReadOnly) << "read-only on the copy";
    EXPECT_EQ(DosAttr("D:\\B.TXT") & AttrReadOnly, AttrReadOnly) << "and on the source";
    EXPECT_EQ(DosAttr("E:\\C.TXT"), AttrHidden | AttrArchive);
    EXPECT_EQ(DosAttr("E:\\A.TXT"), AttrArchive);
    EXPECT_EQ(Field(pc, 59, 18, 8), "3") << "a copy keeps the tags";
    EXPECT_TRUE(StatusIsMain(pc));
    EXPECT_EQ(Message(pc), NoMessage);
}

TEST(Copy, AsksBeforeReplacingAndKeepsWhatTheUserKeeps) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "new alpha");
    MakeFile(d / "B.TXT", "new bravo");
    MakeFile(e / "A.TXT", "old alpha");
    MakeFile(e / "B.TXT", "old bravo");
    // Done before the snapshot, so the old mode is part of the state that the later comparison
    // starts from.
    chmod((e / "A.TXT").c_str(), 0444);  // replaced all the same after Y
    const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());

    Pc pc(TwoDrives(d, e));
    pc.Run("T<Down>T");
    SetTargetDir("E:\\");
    // The count is read just before the command, so the difference after it belongs to the first
    // question alone.
    const int tones = pc.Tones();
    pc.Run("C");
    EXPECT_EQ(pc.Text(1, 25, 49), " A.TXT already exists!         Overwrite Y/N? [ ]");
    EXPECT_EQ(pc.Tones(), tones + 1);
    // Only y answers for A.TXT. Had x or Enter counted as an answer, the later keys would have
    // reached the question for B.TXT and the row below would differ.
    pc.Run("x<Enter>y");  // other keys are not an answer; lower case is
    EXPECT_EQ(pc.Text(1, 25, 49), " B.TXT already exists!         Overwrite Y/N? [ ]");
    pc.Run("n");

    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{});
    const Snapshot e1 = Snap(e.Path());
    EXPECT_EQ(Changes(e0, e1), std::vector<std::string>{"~A.TXT"});
    EXPECT_TRUE(SameBytes(d0, "A.TXT", e1, "A.TXT"));
    EXPECT_TRUE(SameMtime(d / "A.TXT", e / "A.TXT"));
    EXPECT_EQ(Contents(e / "B.TXT"), "old bravo");
    EXPECT_TRUE(StatusIsMain(pc));
}

TEST(Copy, SizesAroundTheBlockAndTheBuffer) {
    TempDir d, e;
    // The sizes sit on both sides of 5000, at twice 5000, and at and beyond 262144. 12345 leaves a
    // last piece of 2345 after two blocks of 5000, and 0 has no data to read at all.
    const size_t sizes[] = {0, 1, 4999, 5000, 5001, 10000, 12345, 262144, 300000};
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        names.push_back("S" + std::to_string(i) + ".BIN");
        MakeFile(d / names.back(), Text(sizes[i], static_cast<char>(i)));
        // Each file gets a second of its own, from 03:04:05 for the first to 03:04:13 for the
        // ninth, so a stamp taken from a neighbour is noticed.
        SetMtime(d / names.back(), LocalTime(2010, 1, 2, 3, 4, 5) + static_cast<time_t>(i), 999);
    }
    const Snapshot d0 = Snap(d.Path());
    Pc pc(TwoDrives(d, e));
    pc.Run("<Ctrl-T>");
    SetTargetDir("E:\\");
    pc.Run("C");
    const Snapshot e1 = Snap(e.Path());
    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{});
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(SameBytes(d0, names[i], e1, names[i])) << sizes[i] << " bytes";
        EXPECT_TRUE(SameMtime(d / names[i], e / names[i])) << sizes[i] << " bytes";
    }
    // The loop looks only at expected names; the count rules out extra entries such as a leftover
    // partial file.
    EXPECT_EQ(e1.size(), names.size());
}

TEST(Copy, TargetEqualToTheCurrentDirectoryChangesNothing) {
    TempDir d;
    MakeFile(d / "SUB/A.TXT", "alpha");
    MakeFile(d / "SUB/B.TXT", "bravo");
    const Snapshot d0 = Snap(d.Path());
    PcOptions o = In(d);
    o.cwd = "D:\\SUB";
    Pc pc(o);
    pc.Run("<Ctrl-T>E");  // the current directory becomes the target
    const int tones = pc.Tones();
    // Both commands run on the same two tagged files. A move that took its source and target for
    // different files could lose the data here, so the snapshot covers the whole tree.
    pc.Run("CV");
    EXPECT_EQ(pc.Tones(), tones) << "no question, no message";
    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{});
    EXPECT_EQ(Message(pc), NoMessage);
}

// One file under two paths: passed over silently, whether copied or moved.
TEST(Transfer, TheSameFileUnderAnotherPathIsPassedOver) {
    struct Case {
        const char* what;
        const char* cwd;
        const char* target;
    };
    // In each row, target and cwd lead to the same A.TXT on the host although the DOS paths
    // differ, so comparing path text would not be enough to notice it.
    const Case cases[] = {
        {"a link to the current directory", "D:\\", "D:\\LINK"},
        {"a doubled backslash", "D:\\SUB", "D:\\\\SUB"},
        {"a long name cut to eight", "D:\\LONGDIRE", "D:\\LONGDIRECTORY"},
        {"a hard link on another drive", "D:\\", "E:\\"},
        {"a second letter over the same directory", "D:\\", "F:\\"},
    };
    for (const char* command : {"C", "V"}) {
        for (const auto& c : cases) {
            // Fresh trees for each of the ten pairs of command and case, so damage done in one
            // cannot hide or cause a failure in the next.
            TempDir d, e;
            MakeFile(d / "A.TXT", "the only copy");
            MakeFile(d / "SUB/A.TXT", "the only copy in SUB");
            MakeFile(d / "LONGDIRE/A.TXT", "the only copy in LONGDIRE");
            // The link points at its own directory, so D:\LINK\A.TXT is D:\A.TXT once more.
            fs::create_directory_symlink(".", d / "LINK");
            // Both names share one inode, which requires the two temporary directories to lie on
            // one file system; otherwise this call throws.
            fs::create_hard_link(d / "A.TXT", e / "A.TXT");
            const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());
            PcOptions o = TwoDrives(d, e);
            o.drives.push_back(Drive('F', d));
            o.cwd = c.cwd;
            Pc pc(o);
            pc.Run(std::string("<Down>") + (std::string(c.cwd) == "D:\\" ? "<Down><Down>" : "") + "T");
            // Guards the cursor steps above: if no file were tagged, the command would change
            // nothing and the case would pass without testing it.
            ASSERT_EQ(Field(pc, 59, 18, 8), "1") << c.what;
            SetTargetDir(c.target);
            const int tones = pc.Tones();
            pc.Run(command);
            // Column 32 is where the question starts behind a five-character name: 22 columns up
            // to the exclamation mark, then 9 blanks. A wrong question is recorded and answered
            // with y, so that the snapshots below show what the overwrite would have done.
            if (pc.Text(32, 25, 14) == "Overwrite Y/N?") {
                ADD_FAILURE() << command << ", " << c.what << ": asked to overwrite the file itself";
                pc.Run("y");
            }
            EXPECT_EQ(pc.Tones(), tones) << command << ", " << c.what;
            EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << command << ", " << c.what;
            EXPECT_EQ(Changes(e0, Snap(e.Path())), std::vector<std::string>{}) << command << ", " << c.what;
        }
    }
}

TEST(Copy, AVanishedSourceIsReportedAndTheRunGoesOn) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "alpha");
    MakeFile(d / "B.TXT", "bravo");
    MakeFile(d / "C.TXT", "charlie");
    Pc pc(TwoDrives(d, e));
    pc.Run("<Ctrl-T>");
    SetTargetDir("E:\\");
    // Removed after tagging, so the listing on the screen still names B.TXT when the copy reaches
    // it.
    fs::remove(d / "B.TXT");
    pc.Run("C");
    EXPECT_EQ(Message(pc), "FILE DOES NOT EXIST");
    pc.Run("x");
    const Snapshot e1 = Snap(e.Path());
    // An empty snapshot as the starting point makes each entry of E: count as added. C.TXT among
    // them shows that the run went on after the message was dismissed.
    EXPECT_EQ(Changes({}, e1), (std::vector<std::string>{"+A.TXT", "+C.TXT"}));
    EXPECT_EQ(Contents(e / "C.TXT"), "charlie");
    EXPECT_TRUE(StatusIsMain(pc));
}

TEST(Transfer, AWriteProtectedTargetAbortedWritesNothing) {
    for (const char* command : {"C", "V"}) {
        TempDir d, e;
        MakeFile(d / "A.TXT", "alpha");
        MakeFile(d / "B.TXT", "bravo");
        const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());
        Pc pc(TwoDrives(d, e, true));
        pc.Run("<Ctrl-T>");
        SetTargetDir("E:\\");
        pc.Run(command);
        EXPECT_EQ(pc.Text(31, 12, 15), "write protected") << command;
        // The 5 is the length of "alpha". Both commands name the file in progress and differ only
        // in the verb.
        const std::string progress = *command == 'C' ? " Copying A.TXT - 5 bytes....." : " Moving A.TXT - 5 bytes.....";
        EXPECT_EQ(pc.Text(1, 25, static_cast<int>(progress.size())), progress) << "the progress line under the box";
        // The abort ends the whole run, not just A.TXT: B.TXT is neither asked about nor written.
        pc.Run("a");
        EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << command;
        EXPECT_EQ(Changes(e0, Snap(e.Path())), std::vector<std::string>{}) << command;
        EXPECT_EQ(Field(pc, 59, 18, 8), "2") << command << ": an Abort re-reads nothing";
        EXPECT_TRUE(StatusIsMain(pc));
    }
}

TEST(Copy, TheExchangeRequestRetriesOnEnterAndEndsOnEsc) {
    for (bool retry : {true, false}) {
        TempDir d, e;
        MakeFile(d / "A.TXT", "alpha");
        MakeFile(d / "B.TXT", "bravo");
        MakeFile(e / "A.TXT", "old alpha");
        // A sibling of the directory of E:, so taking the disk out and putting it back are plain
        // renames within one parent.
        const std::string away = e.Path() + ".away";
        Pc pc(TwoDrives(d, e));
        pc.Run("<Ctrl-T>");
        SetTargetDir("E:\\");
        pc.Run("C");
        ASSERT_EQ(pc.Text(32, 25, 14), "Overwrite Y/N?");
        // The program is waiting at the question for A.TXT. Answering n needs no write, so the
        // missing directory is first met when B.TXT is due.
        fs::rename(e.Path(), away);  // the disk taken out meanwhile
        pc.Run("n");
        // The escapes are the UTF-8 form of three screen characters. They take nine bytes but
        // three columns, so the request is 28 + 3 + 20 = 51 columns wide and 29 blanks fill the
        // row.
        const std::string request = " Please exchange disks then \xE2\x97\x84\xE2\x94\x80\xE2\x94\x98, or [Esc] to abort.";
        EXPECT_EQ(pc.Row(25), request + std::string(80 - 51, ' '));
        const int tones = pc.Tones();
        pc.Run("x<Enter>");  // still no disk: asked again
        EXPECT_EQ(pc.Tones(), tones + 1);
        EXPECT_EQ(pc.Text(1, 25, 28), " Please exchange disks then ");
        // Put back in both rounds, before the key: Enter must find the disk again, and after Esc a
        // missing B.TXT then proves that the run ended, not that the disk was absent.
        fs::rename(away, e.Path());
        pc.Run(retry ? "<Enter>" : "<Esc>");
        EXPECT_EQ(Contents(e / "A.TXT"), "old alpha");
        EXPECT_EQ(fs::exists(e / "B.TXT"), retry);
        if (retry) {
            EXPECT_EQ(Contents(e / "B.TXT"), "bravo");
        }
        EXPECT_TRUE(StatusIsMain(pc));
        EXPECT_EQ(Message(pc), NoMessage);
    }
}

TEST(Copy, TheFirstAndTheLastOfFourHundred) {
    TempDir d, e;
    for (int i = 1; i <= 400; ++i) {
        char name[24];
        // Three digits with leading zeros keep name order equal to number order, so F001 is the
        // first entry and F400 the last.
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        MakeFile(d / name, std::to_string(i));
    }
    Pc pc(TwoDrives(d, e));
    pc.Run("T<Up>T");  // Up on the first cell brings the last entry to the front
    ASSERT_EQ(Field(pc, 59, 18, 8), "2");
    SetTargetDir("E:\\");
    pc.Run("C");
    EXPECT_EQ(Changes({}, Snap(e.Path())), (std::vector<std::string>{"+F001.TXT", "+F400.TXT"}));
    EXPECT_EQ(Contents(e / "F400.TXT"), "400");
}

TEST(Copy, AFifoOrADanglingLinkEndsTheRunWithoutLeavingAFile) {
    // Both names sort between A.TXT and Z.TXT. A.TXT is therefore copied before the odd entry is
    // met, and the absence of Z.TXT shows that the run stopped there.
    for (const char* odd : {"DANGLE", "PIPE"}) {
        TempDir d, e;
        MakeFile(d / "A.TXT", "alpha");
        MakeFile(d / "Z.TXT", "zulu");
        // Opening a FIFO for reading normally blocks until a writer comes, and there is none here;
        // a copy that waited for one would hang the test.
        if (std::string(odd) == "PIPE") mkfifo((d / odd).c_str(), 0644);
        else fs::create_symlink("nowhere", d / odd);
        const Snapshot d0 = Snap(d.Path());
        Pc pc(TwoDrives(d, e));
        pc.Run("<Ctrl-T>");
        ASSERT_EQ(Field(pc, 59, 18, 8), "3");
        SetTargetDir("E:\\");
        pc.Run("C");
        // This error ends the run, unlike a vanished source, after which the remaining files are
        // still copied.
        EXPECT_EQ(Message(pc), "DISK I/O ERROR") << odd;
        pc.Run("x");
        EXPECT_EQ(Changes({}, Snap(e.Path())), std::vector<std::string>{"+A.TXT"}) << odd;
        EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << odd;
        EXPECT_TRUE(StatusIsMain(pc));
    }
}

TEST(Copy, PathsOfEightyCharacters) {
    // 67 characters of directory, a backslash and a name of 12: 80.
    const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/X";
    const std::string dosDeep = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\X";
    TempDir d, e;
    MakeFile(d / (deep + "/ABCDEFGH.TXT"), "the twelve");
    // ABCDEFGH.TX is what remains of ABCDEFGH.TXT when a path loses its 80th character. With
    // different contents on each side, a shortened path would copy the wrong source or touch the
    // wrong target, and either would show.
    MakeFile(d / (deep + "/ABCDEFGH.TX"), "the eleven at the source");
    MakeFile(e / (deep + "/ABCDEFGH.TX"), "the eleven at the target");
    const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());
    PcOptions o = TwoDrives(d, e);
    o.cwd = "D:\\" + dosDeep;
    ASSERT_EQ(o.cwd.size(), 67u);
    Pc pc(o);
    pc.Run("<Down><Down>T");  // "..", ABCDEFGH.TX, ABCDEFGH.TXT
    // The tagged bytes identify the file: "the twelve" has 10 characters, while its shorter-named
    // neighbour holds 24.
    ASSERT_EQ(Field(pc, 68, 18, 12), "10");
    SetTargetDir(("E:\\" + dosDeep).c_str());
    pc.Run("C");
    EXPECT_EQ(Message(pc), NoMessage);
    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{});
    EXPECT_EQ(Changes(e0, Snap(e.Path())), std::vector<std::string>{"+" + deep + "/ABCDEFGH.TXT"});
    EXPECT_EQ(Contents(e / (deep + "/ABCDEFGH.TXT")), "the twelve");
}

TEST(Copy, RoomIsMeasuredInSixtyFourBits) {
    TempDir d, e, f;
    MakeFile(d / "SMALL.TXT", "small");
    {
        // 5 GiB of holes: as 32 bits it would be 1 GiB.
        int fd = open((d / "HUGE.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(ftruncate(fd, 5 * GiB), 0);
        close(fd);
    }
    PcOptions o = In(d);
    o.drives.push_back(Drive('E', e, false, 6 * GiB));  // negative as a signed 32-bit figure
    // If the file size alone were cut to 32 bits, 5 GiB would read as 1 GiB and seem to fit here.
    // The refusal below needs the full figure.
    o.drives.push_back(Drive('F', f, false, 4 * GiB + 1));
    Pc pc(o);
    pc.Run("<Down>T");  // SMALL.TXT (HUGE.BIN comes first)
    SetTargetDir("E:\\");
    pc.Run("C");
    EXPECT_EQ(Contents(e / "SMALL.TXT"), "small") << "6 GiB free is room";
    // The first copy leaves SMALL.TXT tagged, so U comes before HUGE.BIN is tagged.
    pc.Run("U<Up>T");  // HUGE.BIN alone
    SetTargetDir("F:\\");
    pc.Run("C");
    EXPECT_EQ(pc.Text(1, 25, 28), " Please exchange disks then ") << "5 GiB do not fit into 4 GiB";
    pc.Run("<Esc>");
    EXPECT_EQ(Changes({}, Snap(f.Path())), std::vector<std::string>{});
    EXPECT_TRUE(StatusIsMain(pc));
}

TEST(Copy, KeepsWhatLinuxUsersExpect) {
    TempDir d, e;
    MakeFile(d / "RUN.SH", "#!/bin/sh\necho it runs\n");
    chmod((d / "RUN.SH").c_str(), 0750);
    // DOS time counts in steps of two seconds and cannot hold second 9, so an equal stamp must
    // have come from the host time.
    SetMtime(d / "RUN.SH", LocalTime(2023, 4, 5, 6, 7, 9), 987654321);  // an odd second
    {
        // 64 MiB with three islands of data.
        int fd = open((d / "SPARSE.IMG").c_str(), O_CREAT | O_WRONLY, 0644);
        const std::string island = Text(70000, 's');
        // The last island starts at 67038864 and ends exactly at 64 MiB, so the final write sets
        // the file size and no ftruncate is needed.
        for (off_t at : {off_t{0}, off_t{30} << 20, (off_t{64} << 20) - 70000})
            ASSERT_EQ(pwrite(fd, island.data(), island.size(), at), static_cast<ssize_t>(island.size()));
        close(fd);
        // and one that ends in a hole
        fd = open((d / "TAIL.IMG").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_EQ(pwrite(fd, island.data(), island.size(), 0), static_cast<ssize_t>(island.size()));
        // Only the first 70000 of 16777216 bytes are data. A copy that skips holes and never sets
        // the length would come out 70000 bytes long.
        ASSERT_EQ(ftruncate(fd, 16 << 20), 0);
        close(fd);
    }
    const Snapshot d0 = Snap(d.Path());
    Pc pc(TwoDrives(d, e));
    pc.Run("<Ctrl-T>");
    SetTargetDir("E:\\");
    pc.Run("C");
    const Snapshot e1 = Snap(e.Path());
    for (const char* name : {"RUN.SH", "SPARSE.IMG", "TAIL.IMG"}) {
        EXPECT_TRUE(SameBytes(d0, name, e1, name)) << name;
        EXPECT_TRUE(SameMtime(d / name, e / name)) << name;
    }
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 leaves
    // 0750 as it is, while 077 turns it into 0700.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(e / "RUN.SH"), 0750u & ~mask);
    EXPECT_EQ(ModeOf(e / "TAIL.IMG"), 0600u & ~mask);
    struct statvfs fsInfo{};
    // On a noexec mount the script could not start whatever its mode, so the run is left out there
    // and the mode check above has to do.
    if (statvfs(e.Path().c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_NOEXEC)) {
        std::printf("the temporary directory does not run programs (noexec): the copied script is not run\n");
    } else {
        // Running the copy proves the execute bit and the contents together; reading its text
        // would prove only the contents.
        FILE* run = popen((e / "RUN.SH").c_str(), "r");
        ASSERT_NE(run, nullptr);
        char line[64] = {};
        EXPECT_NE(fgets(line, sizeof line, run), nullptr);
        pclose(run);
        EXPECT_STREQ(line, "it runs\n");
    }
    struct stat src{}, dst{};
    for (const char* name : {"SPARSE.IMG", "TAIL.IMG"}) {
        stat((d / name).c_str(), &src);
        stat((e / name).c_str(), &dst);
        // st_blocks counts units of 512 bytes, so the allowance of 64 is 32 KiB for differences in
        // layout. SPARSE.IMG with its holes filled would need 131072 blocks.
        EXPECT_LE(dst.st_blocks, src.st_blocks + 64) << name << ": the holes stay holes";
        EXPECT_EQ(dst.st_size, src.st_size) << name;
    }
}

// ---- Move ----------------------------------------------------------------------

TEST(Move, WithinADriveIsARenameAndNeedsNoRoom) {
    TempDir d;
    MakeFile(d / "A.TXT", "alpha");
    MakeFile(d / "B.TXT", "bravo");
    MakeDir(d / "SUB");
    struct stat before{};
    // The inode number is noted first; finding it again under SUB is what separates a rename from
    // a copy followed by a delete.
    stat((d / "A.TXT").c_str(), &before);
    const Snapshot d0 = Snap(d.Path());
    PcOptions o;
    // With no free space a copy of even five bytes would be refused, so the move can succeed only
    // if it does not ask for room.
    o.drives.push_back(Drive('D', d, false, 0));  // not a byte free
    Pc pc(o);
    pc.Run("<Down>T");  // SUB, A.TXT, B.TXT
    SetTargetDir("D:\\SUB");
    pc.Run("V");
    EXPECT_EQ(Changes(d0, Snap(d.Path())), (std::vector<std::string>{"-A.TXT", "+SUB/A.TXT"}));
    struct stat after{};
    stat((d / "SUB/A.TXT").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a copy";
    EXPECT_EQ(pc.Text(3, 4, 12), "B       .TXT") << "the listing was re-read";
    EXPECT_EQ(Field(pc, 59, 18, 8), "0");
    EXPECT_TRUE(StatusIsMain(pc));
}

TEST(Move, ToAnotherDriveDeletesEachSourceAfterItsCopy) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "alpha");
    MakeFile(d / "B.TXT", "bravo");
    MakeFile(d / "C.TXT", "charlie stays");
    // A read-only file must still be removable by the move, and its copy must be read-only again.
    chmod((d / "B.TXT").c_str(), 0444);
    SetMtime(d / "A.TXT", LocalTime(2001, 2, 3, 4, 5, 6), 7);
    // Kept now because the source is gone once the move has run.
    const auto stampA = Mtime(d / "A.TXT");
    const Snapshot d0 = Snap(d.Path());
    Pc pc(TwoDrives(d, e));
    pc.Run("T<Down>T");
    SetTargetDir("E:\\");
    pc.Run("V");
    const Snapshot e1 = Snap(e.Path());
    EXPECT_EQ(Changes(d0, Snap(d.Path())), (std::vector<std::string>{"-A.TXT", "-B.TXT"}));
    EXPECT_EQ(Changes({}, e1), (std::vector<std::string>{"+A.TXT", "+B.TXT"}));
    EXPECT_TRUE(SameBytes(d0, "A.TXT", e1, "A.TXT"));
    EXPECT_TRUE(SameBytes(d0, "B.TXT", e1, "B.TXT"));
    EXPECT_EQ(Mtime(e / "A.TXT").tv_nsec, stampA.tv_nsec);
    EXPECT_EQ(DosAttr("E:\\B.TXT") & AttrReadOnly, AttrReadOnly);
    EXPECT_EQ(pc.Text(3, 3, 12), "C       .TXT") << "the listing was re-read";
    EXPECT_EQ(Field(pc, 59, 18, 8), "0");
}

TEST(Move, StoppedPartWayTheListingIsReadAgain) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "alpha");
    {
        int fd = open((d / "B.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
        // A hole of 3 GiB takes next to no real disk but exceeds the 1 GiB that E: reports as
        // free, while the five bytes of A.TXT fit.
        ASSERT_EQ(ftruncate(fd, 3 * GiB), 0);
        close(fd);
    }
    PcOptions o = In(d);
    o.drives.push_back(Drive('E', e, false, GiB));
    Pc pc(o);
    pc.Run("<Ctrl-T>");
    SetTargetDir("E:\\");
    pc.Run("V");  // A.TXT moves; B.BIN does not fit
    ASSERT_EQ(pc.Text(1, 25, 28), " Please exchange disks then ");
    pc.Run("<Esc>");
    EXPECT_EQ(Contents(e / "A.TXT"), "alpha");
    EXPECT_FALSE(fs::exists(d / "A.TXT"));
    EXPECT_TRUE(fs::exists(d / "B.BIN"));
    // A.TXT has already left the directory, so the listing must be read again even though the run
    // was cut short; the tags go with the old listing.
    EXPECT_EQ(pc.Text(3, 3, 12), "B       .BIN") << "A.TXT is no longer listed";
    EXPECT_EQ(Field(pc, 59, 18, 8), "0") << "nor tagged";
}

TEST(Copy, AReadOnlySourceThatOnlyMayBeReadIsCopied) {
    // Run by a user who may read the source but not write it.
    TempDir d, e;
    MakeFile(d / "A.TXT", "alpha");
    chmod((d / "A.TXT").c_str(), 0444);
    // The child may run as another user, who has to enter both directories and create a file in
    // the second.
    chmod(d.Path().c_str(), 0755);
    chmod(e.Path().c_str(), 0777);
    const Snapshot d0 = Snap(d.Path());
    // Giving up root cannot be undone, so it happens in a child and the parent keeps its rights
    // for the checks and the cleanup.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Status 77 tells the parent to skip.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        int code = 0;
        {
            Pc pc(TwoDrives(d, e));
            pc.Run("T");
            SetTargetDir("E:\\");
            pc.Run("C");
            // A failed expectation in the child would not reach the parent's test result, so the
            // outcome travels as the exit status.
            if (Message(pc) != NoMessage) code = 1;
        }
        // _exit leaves without running the destructors of d and e or the exit handlers, which
        // belong to the parent. The block above ends first, so pc is destroyed normally.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit status and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy showed an error";
    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{});
    EXPECT_EQ(Contents(e / "A.TXT"), "alpha");
    EXPECT_EQ(ModeOf(e / "A.TXT") & 0222, 0u) << "read-only like its source";
}

// ---- Refusals --------------------------------------------------------------------

TEST(Transfer, RefusesWithoutATargetFilesOrTags) {
    struct Case {
        const char* what;
        const char* target;
        bool files;
        bool tag;
        const char* message;
    };
    // The rows with a wrong target have a tagged file, and the rows without tags or files have a
    // usable target, so each message can be traced to one cause.
    const Case cases[] = {
        {"no target chosen", " ", true, true, "THERE IS NO TARGET DIRECTORY"},
        {"a target that does not exist", "E:\\NOWHERE", true, true, "CANNOT FIND TARGET DIRECTORY"},
        {"a drive with no disk in it", "G:\\", true, true, "CANNOT FIND TARGET DIRECTORY"},
        {"an unmapped drive", "Q:\\", true, true, "CANNOT FIND TARGET DIRECTORY"},
        {"nothing tagged", "E:\\", true, false, "THERE ARE NO TAGGED FILES"},
        {"an empty listing", "E:\\", false, false, "THERE ARE NO FILES"},
    };
    for (const char* command : {"C", "V"}) {
        for (const auto& c : cases) {
            TempDir d, e, g;
            if (c.files) MakeFile(d / "A.TXT", "alpha");
            const Snapshot d0 = Snap(d.Path());
            PcOptions o = TwoDrives(d, e);
            o.drives.push_back(Drive('G', g));
            Pc pc(o);
            // Removed only after the program has started, so G: is a known drive whose directory
            // is gone, unlike Q:, which was never mapped.
            fs::remove(g.Path());  // the disk taken out
            if (c.tag) pc.Run("T");
            SetTargetDir(c.target);
            pc.Run(command);
            EXPECT_EQ(Message(pc), c.message) << command << ", " << c.what;
            pc.Run("x");
            EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << command << ", " << c.what;
            EXPECT_EQ(Changes({}, Snap(e.Path())), std::vector<std::string>{}) << command << ", " << c.what;
            // Puts the directory back before g goes out of scope.
            MakeDir(g.Path());
        }
    }
}

TEST(Move, AWriteProtectedSourceAbortedKeepsTheSourceAndItsCopy) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "alpha");
    MakeFile(d / "B.TXT", "bravo");
    const Snapshot d0 = Snap(d.Path());
    PcOptions o;
    // Copying only reads from D:, so the protection is first met when the move wants to delete
    // A.TXT, with the copy already complete.
    o.drives.push_back(Drive('D', d, true));
    o.drives.push_back(Drive('E', e));
    Pc pc(o);
    pc.Run("<Ctrl-T>");
    SetTargetDir("E:\\");
    pc.Run("V");  // A.TXT is copied; deleting it asks for the source disk
    EXPECT_EQ(pc.Text(29, 11, 21), "Disk in drive D: is  ");
    pc.Run("a");
    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << "the source stays";
    const Snapshot e1 = Snap(e.Path());
    EXPECT_EQ(Changes({}, e1), std::vector<std::string>{"+A.TXT"}) << "its complete copy stays too";
    EXPECT_TRUE(SameBytes(d0, "A.TXT", e1, "A.TXT"));
    // Nothing has left the listing yet, so both tags stand. Compare the move stopped part way,
    // where one file was gone and the listing was read again.
    EXPECT_EQ(Field(pc, 59, 18, 8), "2") << "an Abort before anything moved re-reads nothing";
    EXPECT_EQ(Message(pc), NoMessage);
}

// A link is removed as itself: the file it leads to, which stays, keeps its
// read-only bit and its attributes when the move deletes the link or Y
// replaces it.
TEST(Transfer, ALinkToAReadOnlyFileIsRemovedAndItsFileKeepsItsAttributes) {
    TempDir d, e, k;
    MakeFile(k / "MOVED.TXT", "behind the moved link");
    MakeFile(k / "OLD.TXT", "behind the replaced link");
    for (const char* name : {"MOVED.TXT", "OLD.TXT"}) {
        // Set before the chmod, because an ordinary user needs write permission on a file to set
        // its user attributes. 0x23 is 0x20 plus 0x02 plus the read-only bit 0x01.
        setxattr((k / name).c_str(), "user.DOSATTRIB", "0x23", 4, 0);  // hidden, archive
        chmod((k / name).c_str(), 0444);
    }
    fs::create_symlink(k / "MOVED.TXT", d / "A.TXT");
    MakeFile(d / "B.TXT", "new bravo");
    fs::create_symlink(k / "OLD.TXT", e / "B.TXT");
    // The directory behind the links is mapped to no drive, so a difference here could only come
    // from following one of them.
    const Snapshot k0 = Snap(k.Path());
    // The buffer starts zeroed and the call gets one byte less than its size, so the value stays
    // terminated; a missing attribute gives an empty string.
    auto attrs = [&](const char* name) {
        char v[16] = {};
        getxattr((k / name).c_str(), "user.DOSATTRIB", v, sizeof v - 1);
        return std::string(v);
    };

    Pc pc(TwoDrives(d, e));
    pc.Run("T<Down>T");
    SetTargetDir("E:\\");
    pc.Run("V");
    ASSERT_EQ(pc.Text(32, 25, 14), "Overwrite Y/N?");
    pc.Run("y");

    EXPECT_EQ(Message(pc), NoMessage);
    EXPECT_EQ(Changes(k0, Snap(k.Path())), std::vector<std::string>{}) << "the linked files stay as they were";
    for (const char* name : {"MOVED.TXT", "OLD.TXT"}) {
        EXPECT_EQ(ModeOf(k / name), 0444u) << name;
        EXPECT_EQ(attrs(name), "0x23") << name;
    }
    // symlink_status looks at the entry itself, so even a link leading nowhere would count as
    // still present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "A.TXT")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "B.TXT")));
    EXPECT_EQ(Contents(e / "A.TXT"), "behind the moved link");
    EXPECT_EQ(Contents(e / "B.TXT"), "new bravo");
    // B.TXT must now be a file of its own. Writing through the old link would have given the same
    // text here but changed OLD.TXT.
    EXPECT_FALSE(fs::is_symlink(e / "B.TXT"));
}
