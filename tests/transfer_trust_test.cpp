// transfer_trust_test.cpp: what Copy Tagged and Move Tagged promise beyond
// moving bytes, on drives over one host file system: a copy appears under
// its real name only when whole and under the source's own host name, Y
// replaces exactly the file it named and only with a whole copy, a move
// between two letters is a rename that keeps the very file, and a move
// never unprotects another name of the file. Every case compares snapshots
// of the whole trees (content, mode, owner, time, extended attributes,
// inode) before and after.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramState.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"
#include "ui_support.h"

using namespace treetest;

namespace {

// The target as Change Target leaves it; set while the program waits.
void SetTarget(const char* dir) { State.TargetDir = dir; }

std::string Pattern(std::size_t n, int seed) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + seed + i / 4099);
    return s;
}

// Sets or clears the immutable flag; false where the file system has none.
bool SetImmutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

}  // namespace

namespace {

// D:\A is shown first; then the one file of D:\B is tagged and carried
// to E:\ by `command`.
void ShowAThenCarryFromB(Pc& pc, const char* command) {
    SearchRec rec;
    ASSERT_EQ(DosFindFirst("D:\\A\\*.*", 0x3F, rec), DosOk);
    pc.Run("<Down><Enter>");  // into B
    ASSERT_EQ(State.CurrentDir.View(), "D:\\B");
    pc.Run("<Down>T");
    SetTarget("E:\\");
    pc.Run(command);
}

}  // namespace

// A directory that showed readme.txt first does not rename the copy of
// ReadMe.txt from another directory: it arrives as ReadMe.txt.
TEST(TransferNames, TheTargetTakesTheSourcesOwnHostName) {
    for (const char* command : {"C", "V"}) {
        SCOPED_TRACE(command);
        TempDir d, e;
        MakeFile(d / "A/readme.txt", "the first spelling");
        MakeFile(d / "B/ReadMe.txt", "the file copied");
        const Snapshot e0 = Snap(e.Path());
        Pc pc(TwoDrives(d, e));
        ASSERT_NO_FATAL_FAILURE(ShowAThenCarryFromB(pc, command));
        EXPECT_EQ(Message(pc), "");
        EXPECT_EQ(Changes(e0, Snap(e.Path())), std::vector<std::string>{"+ReadMe.txt"});
        EXPECT_EQ(Contents(e / "ReadMe.txt"), "the file copied");
    }
}

// Twins that differ in case: the target's name leads to the twin spelt as
// the source is (in lower or in upper case); Y replaces exactly that one,
// whole, and the other stays.
TEST(TransferReplace, YReplacesExactlyTheTwinItNamed) {
    struct Case {
        const char* source;
        const char* other;
    };
    for (const Case& c : {Case{"notes.txt", "NOTES.TXT"}, Case{"NOTES.TXT", "notes.txt"}})
        for (const char* command : {"C", "V"}) {
            SCOPED_TRACE(std::string(c.source) + " " + command);
            TempDir d, e;
            MakeFile(d / c.source, "the new notes");
            MakeFile(e / c.source, "the old twin of that name");
            MakeFile(e / c.other, "the other twin");
            const Snapshot e0 = Snap(e.Path());
            Pc pc(TwoDrives(d, e));
            pc.Run("T");
            SetTarget("E:\\");
            pc.Run(command);
            ASSERT_NE(pc.Row(25).find("already exists!"), std::string::npos) << pc.Row(25);
            pc.Run("y");
            EXPECT_EQ(Message(pc), "");
            const Snapshot e1 = Snap(e.Path());
            const std::vector<std::string> changed = Changes(e0, e1);
            ASSERT_EQ(changed.size(), 1u) << "one twin replaced, nothing else";
            EXPECT_EQ(changed[0], std::string("~") + c.source);
            EXPECT_EQ(Contents(e / c.source), "the new notes");
            EXPECT_EQ(Contents(e / c.other), "the other twin");
        }
}

// The same when another directory showed the other spelling first (the
// alias table's first spelling of NOTES.TXT is then notes.txt): the twin
// replaced is still the one spelt as the source is.
TEST(TransferReplace, OfTwinsTheSourcesOwnSpellingIsReplacedWhateverWasShownFirst) {
    for (const char* command : {"C", "V"}) {
        SCOPED_TRACE(command);
        TempDir d, e;
        MakeFile(d / "A/notes.txt", "shown first");
        MakeFile(d / "B/NOTES.TXT", "the new notes");
        MakeFile(e / "NOTES.TXT", "the old twin of that name");
        MakeFile(e / "notes.txt", "the other twin");
        const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());
        Pc pc(TwoDrives(d, e));
        ASSERT_NO_FATAL_FAILURE(ShowAThenCarryFromB(pc, command));
        ASSERT_NE(pc.Row(25).find("already exists!"), std::string::npos) << pc.Row(25);
        pc.Run("y");
        EXPECT_EQ(Message(pc), "");
        EXPECT_EQ(Changes(e0, Snap(e.Path())), std::vector<std::string>{"~NOTES.TXT"});
        EXPECT_EQ(Contents(e / "NOTES.TXT"), "the new notes");
        EXPECT_EQ(Contents(e / "notes.txt"), "the other twin");
        const std::vector<std::string> inD = Changes(d0, Snap(d.Path()));
        EXPECT_EQ(inD, std::string(command) == "V" ? std::vector<std::string>{"-B/NOTES.TXT"}
                                                   : std::vector<std::string>{});
    }
}

// An immutable source cannot be moved: after Y, the old target is still
// there, and so is the source, untouched.
TEST(TransferReplace, AMoveThatCannotTakeItsSourceKeepsTheOldTarget) {
    TempDir d, e;
    MakeFile(d / "A.TXT", "the immutable source");
    MakeFile(e / "A.TXT", "the old target");
    if (!SetImmutable(d / "A.TXT", true)) GTEST_SKIP() << "this file system has no immutable flag";
    const Snapshot d0 = Snap(d.Path()), e0 = Snap(e.Path());
    {
        Pc pc(TwoDrives(d, e));
        pc.Run("T");
        SetTarget("E:\\");
        pc.Run("V");
        pc.Run("y");
        EXPECT_EQ(Message(pc), "DISK I/O ERROR");
        pc.Run("x");
    }
    EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{});
    EXPECT_EQ(Changes(e0, Snap(e.Path())), std::vector<std::string>{}) << "the old target was lost";
    SetImmutable(d / "A.TXT", false);
}

// Two drive letters over one host file system: the move is a rename, the
// very file arrives (inode, owner, mode, times, every attribute).
TEST(TransferMove, BetweenTwoLettersOnOneFileSystemIsARename) {
    TempDir top;
    MakeFile(top / "d/A.BIN", Pattern(300'000, 1));
    MakeDir(top / "e");
    const std::string d = top / "d", e = top / "e";
    chmod((d + "/A.BIN").c_str(), 0640);
    ASSERT_EQ(chown((d + "/A.BIN").c_str(), 4321, 4322), 0);
    setxattr((d + "/A.BIN").c_str(), "user.origin", "kept", 4, 0);
    setxattr((d + "/A.BIN").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
    const Snapshot d0 = Snap(d);
    PcOptions o;
    o.drives = {DriveMapping{'D', d, false, ""}, DriveMapping{'E', e, false, ""}};
    o.cwd = "D:\\";
    Pc pc(o);
    pc.Run("T");
    SetTarget("E:\\");
    pc.Run("V");
    EXPECT_EQ(Message(pc), "");
    EXPECT_EQ(Changes({}, Snap(d)), std::vector<std::string>{});
    const Snapshot e1 = Snap(e);
    ASSERT_EQ(e1.count("A.BIN"), 1u);
    EXPECT_TRUE(e1.at("A.BIN") == d0.at("A.BIN")) << "not the same file, or not all of it";
}

// A read-only, hidden file with a second hard link elsewhere: the move
// takes this name only; the other name keeps its mode and attributes.
TEST(TransferMove, AnotherHardLinkKeepsItsProtection) {
    TempDir d, e, other;
    MakeFile(d / "A.TXT", "linked twice");
    ASSERT_EQ(link((d / "A.TXT").c_str(), (other / "KEEP.TXT").c_str()), 0);
    setxattr((d / "A.TXT").c_str(), "user.DOSATTRIB", "0x23", 4, 0);  // read-only, hidden, archive
    chmod((d / "A.TXT").c_str(), 0444);
    const Snapshot o0 = Snap(other.Path());
    Pc pc(TwoDrives(d, e));
    pc.Run("<Ctrl-T>");
    SetTarget("E:\\");
    pc.Run("V");
    EXPECT_EQ(Message(pc), "");
    EXPECT_EQ(Contents(e / "A.TXT"), "linked twice");
    EXPECT_FALSE(std::filesystem::exists(d / "A.TXT"));
    EXPECT_EQ(Changes(o0, Snap(other.Path())), std::vector<std::string>{}) << "the other name lost its protection";
}

// While the copy runs, its real name never shows a part of it; a source
// that grows, shrinks or is rewritten meanwhile leaves no copy at all and
// the disk error.
TEST(TransferCopy, WholeUnderItsNameOrAbsentWhenTheSourceChanges) {
    const struct {
        const char* what;
        void (*change)(const std::string& path);
    } cases[] = {
        {"nothing changes", nullptr},
        {"the source grows",
         [](const std::string& p) {
             int fd = open(p.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(write(fd, "more", 4), 4);
             close(fd);
         }},
        {"the source is cut", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 1000), 0); }},
        {"the source is rewritten in place",
         [](const std::string& p) {
             int fd = open(p.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "XXXX", 4, 10), 4);
             close(fd);
         }},
    };
    for (const auto& c : cases) {
      // On a loaded machine the copy may end before the change: tried again.
      for (int attempt = 0;; ++attempt) {
        SCOPED_TRACE(c.what);
        TempDir d, e;
        const std::size_t size = 192u << 20;
        MakeFile(d / "BIG.BIN", Pattern(size, 3));
        const Snapshot e0 = Snap(e.Path());
        Pc pc(TwoDrives(d, e));
        pc.Run("T");
        SetTarget("E:\\");
        std::atomic<bool> done{false};
        std::thread copy([&] {
            pc.Run("C");
            done = true;
        });
        bool changed = false, torn = false, late = false;
        while (!done) {
            std::error_code ec;
            struct stat st{};
            if (stat((e / "BIG.BIN").c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) != size) torn = true;
            if (!changed && c.change) {
                for (const auto& entry : std::filesystem::directory_iterator(e.Path(), ec))
                    if (stat(entry.path().c_str(), &st) == 0 && st.st_size > 0 &&
                        static_cast<std::size_t>(st.st_size) < size) {
                        c.change(d / "BIG.BIN");
                        changed = true;
                        late = stat((e / "BIG.BIN").c_str(), &st) == 0;  // the copy had its name already
                        break;
                    }
            }
            usleep(20);
        }
        copy.join();
        EXPECT_FALSE(torn) << "a part of the copy showed under its real name";
        if (c.change && (!changed || late)) {
            if (attempt < 2) continue;
            std::printf("skip: %s: the copy ended before the change every time\n", c.what);
            break;
        }
        const Snapshot e1 = Snap(e.Path());
        if (c.change) {
            EXPECT_EQ(Message(pc), "DISK I/O ERROR");
            EXPECT_EQ(Changes(e0, e1), std::vector<std::string>{}) << "a copy of a changing source was kept";
        } else {
            EXPECT_EQ(Message(pc), "");
            EXPECT_EQ(Changes(e0, e1), std::vector<std::string>{"+BIG.BIN"});
            EXPECT_EQ(e1.at("BIG.BIN").Hash, Fnv(Pattern(size, 3)));
        }
        break;
      }
    }
}
