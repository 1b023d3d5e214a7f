// dos_copy_test.cpp: the DOS layer's promises for copies: one file under
// two paths is one file, create-new never touches what is there, and no
// error of the host is lost: a read error after some bytes and a write
// error found when a buffer is flushed are both reported, by the layer and
// by the copy command above it.
//
// Host failures are injected at the system call: this test program has its
// own read(), write() and copy_file_range(), which fail for one chosen file (by inode) past a
// chosen offset, the way a bad sector or a full disk behaves, and pass
// everything else on to the kernel.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/ProgramState.h"
#include "dos_support.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"
#include "ui_support.h"

namespace {

struct Fault {
    std::atomic<bool> Armed{false};
    char Path[4096] = {};             // the host file that fails; ending in "/": every file in that directory
    std::atomic<long long> After{0};  // offset from which calls fail
    std::atomic<int> Errno{EIO};
    std::atomic<bool> Once{false};    // fails one call only, as a transient error does
};
Fault ReadFault, WriteFault;

void Arm(Fault& f, const std::string& path, long long after, int err, bool once = false) {
    f.Once = once;
    std::snprintf(f.Path, sizeof f.Path, "%s", path.c_str());
    f.After = after;
    f.Errno = err;
    f.Armed = true;
}

// How many bytes of a call at the descriptor's position may go through
// before the fault; -1 when it fails at once.
long long Allowed(const Fault& f, int fd, size_t n) {
    if (!f.Armed) return static_cast<long long>(n);
    char self[64], path[4096];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(self, path, sizeof path - 1);
    if (len < 0) return static_cast<long long>(n);
    path[len] = 0;
    const std::size_t len0 = std::strlen(f.Path);
    const bool inDir = len0 > 0 && f.Path[len0 - 1] == '/' && std::strncmp(path, f.Path, len0) == 0 &&
                       std::strchr(path + len0, '/') == nullptr;
    if (!inDir && std::strcmp(path, f.Path) != 0) return static_cast<long long>(n);
    const off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos >= f.After) {
        if (f.Once) const_cast<Fault&>(f).Armed = false;
        return -1;
    }
    return std::min<long long>(static_cast<long long>(n), f.After - pos);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
    long long allowed = Allowed(ReadFault, fd, n);
    if (allowed < 0) {
        errno = ReadFault.Errno;
        return -1;
    }
    return syscall(SYS_read, fd, buf, static_cast<size_t>(allowed));
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    long long allowed = Allowed(WriteFault, fd, n);
    if (allowed < 0) {
        errno = WriteFault.Errno;
        return -1;
    }
    return syscall(SYS_write, fd, buf, static_cast<size_t>(allowed));
}

// A copy in the kernel meets the same faults, of the file read and of the file written.
extern "C" ssize_t copy_file_range(int in, loff_t* inAt, int out, loff_t* outAt, size_t n, unsigned flags) {
    long long allowed = Allowed(ReadFault, in, n);
    if (allowed < 0) {
        errno = ReadFault.Errno;
        return -1;
    }
    allowed = Allowed(WriteFault, out, static_cast<size_t>(allowed));
    if (allowed < 0) {
        errno = WriteFault.Errno;
        return -1;
    }
    return syscall(SYS_copy_file_range, in, inAt, out, outAt, static_cast<size_t>(allowed), flags);
}

using namespace dostest;
using namespace treetest;

namespace {

struct Disarm {
    ~Disarm() {
        ReadFault.Armed = false;
        WriteFault.Armed = false;
    }
};

std::string Bytes(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 251);
    return s;
}

}  // namespace

// ---- The layer ---------------------------------------------------------------

TEST_F(DriveD, AReadErrorAfterSomeBytesIsReportedByTheNextRead) {
    Disarm disarm;
    MakeFile(dir / "SRC.BIN", Bytes(400000));
    // Once: a read tried again after the error would succeed, so the error
    // must come from the handle, not from the host.
    Arm(ReadFault, dir / "SRC.BIN", 123456, EIO, true);
    int h = -1;
    ASSERT_EQ(DosOpen("SRC.BIN", DosRead, h), DosOk);
    char buf[5000];
    uint32_t done = 0;
    long long total = 0;
    uint16_t err = DosOk;
    int shortReads = 0;
    while ((err = DosReadFile(h, buf, sizeof buf, done)) == DosOk && done > 0) {
        total += done;
        if (done < sizeof buf) ++shortReads;
        ASSERT_LE(shortReads, 1) << "a short read is followed by the error, not by more data";
    }
    EXPECT_EQ(total, 123456) << "the bytes before the error are delivered";
    EXPECT_EQ(err, DosDataError) << "and the error is not taken for the end of the file";
    EXPECT_EQ(DosClose(h), DosOk);
}

TEST_F(DriveD, AWriteErrorFoundByAFlushIsKeptOnTheHandle) {
    Disarm disarm;
    for (int err : {ENOSPC, EIO}) {
        const std::string name = err == ENOSPC ? "FULL.BIN" : "BAD.BIN";
        int h = -1;
        ASSERT_EQ(DosCreate(name, 0, h), DosOk);
        Arm(WriteFault, dir / name, 0, err);
        const std::string data = Bytes(10000);
        uint32_t done = 0;
        ASSERT_EQ(DosWriteFile(h, data.data(), 10000, done), DosOk);
        EXPECT_EQ(done, 10000u) << "taken into the buffer";
        EXPECT_NE(DosSetFileTime(h, 0x58A54C21), DosOk) << "the stamp flushes the buffer: " << err;
        EXPECT_EQ(DosWriteFile(h, data.data(), 100, done), err == ENOSPC ? DosOk : DosDataError);
        EXPECT_EQ(done, 0u) << "a later write writes nothing";
        EXPECT_NE(DosClose(h), DosOk) << "and the close says so: " << err;
        WriteFault.Armed = false;
    }
}

TEST_F(DriveD, CreateNewNeverTouchesWhatIsThere) {
    MakeFile(dir / "OLD.TXT", "keep me");
    fs::create_symlink(dir / "ELSEWHERE.TXT", dir / "LINK.TXT");
    int h = -1;
    EXPECT_EQ(DosCreateNew("OLD.TXT", 0, h), DosFileExists);
    EXPECT_EQ(ReadHost(dir / "OLD.TXT"), "keep me");
    EXPECT_EQ(DosCreateNew("LINK.TXT", 0, h), DosFileExists);
    EXPECT_FALSE(fs::exists(dir / "ELSEWHERE.TXT")) << "a link is never written through";
    // A file that appears after the layer read the directory.
    ASSERT_EQ(Find("*.*", 0x3F).size(), 2u);
    MakeFile(dir / "LATE.TXT", "appeared meanwhile");
    EXPECT_EQ(DosCreateNew("LATE.TXT", 0, h), DosFileExists);
    EXPECT_EQ(ReadHost(dir / "LATE.TXT"), "appeared meanwhile");
    ASSERT_EQ(DosCreateNew("NEW.TXT", 0, h), DosOk);
    EXPECT_EQ(DosClose(h), DosOk);
    EXPECT_TRUE(fs::exists(dir / "NEW.TXT"));
}

// The copy command's loop, through the DOS calls: 5000-byte reads, each
// written on at once; `extra` bytes of another buffer written in between.
void CopyLoop(std::string_view from, std::string_view to, bool createNew, std::string_view extra) {
    int in = -1, out = -1;
    ASSERT_EQ(DosOpen(from, DosRead, in), DosOk);
    ASSERT_EQ(createNew ? DosCreateNew(to, 0, out) : DosCreate(to, 0, out), DosOk);
    uint32_t stamp = 0;
    ASSERT_EQ(DosGetFileTime(in, stamp), DosOk);
    static char buf[5000];
    uint32_t got = 0, put = 0;
    do {
        ASSERT_EQ(DosReadFile(in, buf, sizeof buf, got), DosOk);
        ASSERT_EQ(DosWriteFile(out, buf, got, put), DosOk);
        if (!extra.empty() && got > 0) {
            ASSERT_EQ(DosWriteFile(out, extra.data(), static_cast<uint32_t>(extra.size()), put), DosOk);
            extra = {};
        }
    } while (got > 0);
    ASSERT_EQ(DosSetFileTime(out, stamp), DosOk);
    ASSERT_EQ(DosClose(in), DosOk);
    ASSERT_EQ(DosClose(out), DosOk);
}

TEST_F(DriveD, OnlyAPlainCopyTakesTheSourcesModeAndExactTime) {
    MakeFile(dir / "SRC.BIN", Bytes(12345));
    chmod((dir / "SRC.BIN").c_str(), 0644);  // what a new file gets under the usual umask
    struct timespec t[2] = {{1600000001, 123456789}, {1600000001, 123456789}};
    utimensat(AT_FDCWD, (dir / "SRC.BIN").c_str(), t, 0);
    MakeFile(dir / "OLD.BIN", "an old file of another mode");
    chmod((dir / "OLD.BIN").c_str(), 0700);
    const mode_t mask = [] { mode_t m = umask(0); umask(m); return m; }();
    struct stat st{};

    CopyLoop("SRC.BIN", "OLD.BIN", false, "");  // over an existing file
    ASSERT_EQ(stat((dir / "OLD.BIN").c_str(), &st), 0);
    EXPECT_EQ(ReadHost(dir / "OLD.BIN"), ReadHost(dir / "SRC.BIN"));
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask) << "the source's mode, not the old file's";
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000001);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    chmod((dir / "SRC.BIN").c_str(), 0640);
    CopyLoop("SRC.BIN", "MIXED.BIN", true, "+");  // not the source's bytes alone
    ASSERT_EQ(stat((dir / "MIXED.BIN").c_str(), &st), 0);
    EXPECT_EQ(ReadHost(dir / "MIXED.BIN").size(), 12346u);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "a file of its own";
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << "the DOS stamp, in whole seconds";
}

TEST_F(DriveD, ACreateWithoutAFreeHandleLeavesNothing) {
    MakeFile(dir / "A.TXT", "a");
    std::vector<int> open;
    for (int h = -1; DosOpen("A.TXT", DosRead, h) == DosOk;) open.push_back(h);
    ASSERT_GT(open.size(), 10u);
    int h = -1;
    EXPECT_EQ(DosCreateNew("NEW.TXT", 0, h), DosTooManyFiles);
    EXPECT_FALSE(fs::exists(dir / "NEW.TXT"));
    EXPECT_EQ(Join(Find("*.*", 0x3F)), "A.TXT") << "and the kept listing says so";
    for (int x : open) DosClose(x);
}

TEST(DosSameFile, OneHostFileUnderManyPaths) {
    Scratch d, e;
    MakeFile(d / "A.TXT", "a");
    MakeFile(d / "B.TXT", "a");  // equal bytes, another file
    MakeFile(d / "SUB/A.TXT", "a");
    MakeFile(d / "LONGDIRE/X.TXT", "x");
    fs::create_directory_symlink(".", d / "LINK");
    fs::create_symlink("A.TXT", d / "TOA.TXT");
    fs::create_hard_link(d / "A.TXT", e / "HARD.TXT");
    std::vector<DriveMapping> drives{{'D', d.Path(), false, ""}, {'E', e.Path(), false, ""}, {'F', d.Path(), false, ""}};
    ASSERT_EQ(DosInit(drives, d.Path(), "D:\\"), DosOk);
    const struct { const char* a; const char* b; bool same; } cases[] = {
        {"D:\\A.TXT", "D:\\A.TXT", true},
        {"D:\\A.TXT", "D:\\\\A.TXT", true},
        {"D:\\A.TXT", "D:\\LINK\\A.TXT", true},
        {"D:\\A.TXT", "D:\\TOA.TXT", true},
        {"D:\\A.TXT", "E:\\HARD.TXT", true},
        {"D:\\A.TXT", "F:\\A.TXT", true},
        {"D:\\A.TXT", "A.TXT", true},
        {"D:\\LONGDIRE\\X.TXT", "D:\\LONGDIRECTORY\\X.TXT", true},  // a name cut to eight
        {"D:\\A.TXT", "D:\\B.TXT", false},
        {"D:\\A.TXT", "D:\\SUB\\A.TXT", false},
    };
    for (const auto& c : cases) {
        bool same = !c.same;
        EXPECT_EQ(DosSameFile(c.a, c.b, same), DosOk) << c.a << " " << c.b;
        EXPECT_EQ(same, c.same) << c.a << " " << c.b;
    }
    bool same = true;
    EXPECT_EQ(DosSameFile("D:\\A.TXT", "D:\\GONE.TXT", same), DosFileNotFound);
    EXPECT_FALSE(same);
}

// ---- The copy command over failing hosts -------------------------------------------


// Both drives lie on one host file system here, where a move is a rename:
// these are the copy's faults (the moves' are in faults_test, across two).
TEST(TransferOnFailingHost, AReadErrorIsADiskErrorAndLeavesNoCopy) {
    Disarm disarm;
    for (const char* command : {"C"}) {
        TempDir d, e;
        MakeFile(d / "A.BIN", Bytes(300000));
        MakeFile(d / "B.BIN", Bytes(7000));
        const Snapshot d0 = Snap(d.Path());
        Arm(ReadFault, d / "A.BIN", 262144 + 1000, EIO);  // within the second host read
        Pc pc(TwoDrives(d, e));
        pc.Run("<Ctrl-T>");
        State.TargetDir = "E:\\";
        pc.Run(command);
        EXPECT_EQ(Message(pc), "DISK I/O ERROR") << command;
        pc.Run("x");
        ReadFault.Armed = false;
        EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << command << ": every source intact";
        EXPECT_EQ(Changes({}, Snap(e.Path())), std::vector<std::string>{}) << command << ": no partial copy";
    }
}

TEST(TransferOnFailingHost, AWriteErrorFoundWhenStampingIsADiskErrorAndLeavesNoCopy) {
    Disarm disarm;
    for (const char* command : {"C"}) {
        TempDir d, e;
        MakeFile(d / "A.BIN", Bytes(20000));  // all of it still in the buffer at the stamp
        const Snapshot d0 = Snap(d.Path());
        Pc pc(TwoDrives(d, e));
        pc.Run("<Ctrl-T>");
        State.TargetDir = "E:\\";
        Arm(WriteFault, e.Path() + "/", 0, ENOSPC);  // the copy is written under a name of its own
        pc.Run(command);
        WriteFault.Armed = false;
        EXPECT_EQ(Message(pc), "DISK I/O ERROR") << command;
        pc.Run("x");
        EXPECT_EQ(Changes(d0, Snap(d.Path())), std::vector<std::string>{}) << command << ": the source intact";
        EXPECT_EQ(Changes({}, Snap(e.Path())), std::vector<std::string>{}) << command << ": no partial copy";
    }
}
