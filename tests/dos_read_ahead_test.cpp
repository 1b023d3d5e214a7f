// The start directory's listing is read on a thread while the layer starts:
// its first search shows exactly what a fresh read at the time of the
// search shows, whatever changed in between, and no thread outlives a new
// start, a program run or the end of the process.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "dos_support.h"
#include "platform/DosInternal.h"

namespace {

using namespace dostest;

// Every line a search of the current directory returns: name, attribute, size, stamp.
std::vector<std::string> Lines() {
    std::vector<std::string> out;
    SearchRec r;
    for (uint16_t err = DosFindFirst("*.*", 0x3F, r); err == DosOk; err = DosFindNext(r))
        out.push_back(std::string(r.Name.View()) + " " + std::to_string(r.Attr) + " " + std::to_string(r.Size) +
                      " " + std::to_string(r.Time));
    return out;
}

// The kept listing of hostDir, entry by entry, every field a search took.
std::vector<std::string> Records(const std::string& hostDir, bool root) {
    dosimpl::ListingPtr l;
    EXPECT_EQ(dosimpl::ListDirectory(hostDir, root, l), DosOk) << hostDir;
    std::vector<std::string> out;
    if (!l) return out;
    for (const dosimpl::ListEntry& e : l->Entries) {
        const dosimpl::HostStat& o = e.Own;
        const dosimpl::EntryInfo& i = e.Info;
        char line[512];
        std::snprintf(line, sizeof line,
                      "%s %s own %d %o %lld %lld %lld %llu %u %d %lld info %d %d %d %d %d %d %d %d %u %lld",
                      std::string(e.Host.View()).c_str(), std::string(e.Alias.View()).c_str(), o.Ok, o.Mode,
                      static_cast<long long>(o.Size), static_cast<long long>(o.Mtime),
                      static_cast<long long>(o.Ctime), static_cast<unsigned long long>(o.Ino), o.Links, o.HasBirth,
                      static_cast<long long>(o.Birth), e.HasInfo, i.Exists, i.Link, i.Dangling, i.Dir, i.Regular,
                      i.OwnerExec, i.Attr, i.Time, static_cast<long long>(i.Size));
        out.push_back(line);
    }
    return out;
}

// The threads this process runs now.
int Threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Until only `threads` run (the read ahead has read all it reads), five seconds at most.
void WaitForThreads(int threads) {
    for (int i = 0; i < 5000 && Threads() > threads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Threads(), threads) << "the read ahead never ended";
}

// Whether the layer's inotify instance watches the directory at path (its
// watches are listed with their inodes in the descriptor's fdinfo).
bool Watched(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    char ino[32];
    std::snprintf(ino, sizeof ino, " ino:%llx ", static_cast<unsigned long long>(st.st_ino));
    bool found = false;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(d)) {
            char target[64] = {};
            const std::string fd = std::string("/proc/self/fd/") + e->d_name;
            if (readlink(fd.c_str(), target, sizeof target - 1) <= 0 || std::string(target) != "anon_inode:inotify")
                continue;
            found = found || ReadHost(std::string("/proc/self/fdinfo/") + e->d_name).find(ino) != std::string::npos;
        }
        closedir(d);
    }
    return found;
}

void SetAttrib(const std::string& path, std::string_view value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << path;
}

// D: is the scratch directory; the start is its directory "start".
struct DosReadAhead : ::testing::Test {
    Scratch dir;
    std::string start = dir / "start";
    int threads = Threads();  // before any read ahead (a sanitizer may run one of its own)
    void SetUp() override { MakeDir(start); }
    std::vector<DriveMapping> Drives() const { return {DriveMapping{'D', dir.Path(), false, ""}}; }
    // Started in hostDir itself (its listing read ahead), or by its DOS path (no read ahead).
    uint16_t StartIn(const std::string& hostDir) { return DosInit(Drives(), hostDir); }
    uint16_t StartByDosPath(std::string_view dosPath) { return DosInit(Drives(), dir.Path(), dosPath); }
};

TEST_F(DosReadAhead, WhatWasReadAheadIsWhatAPlainReadGivesEntryByEntry) {
    MakeFile(start + "/plain.txt", "p");
    MakeFile(start + "/A Long Name.text", "long");
    MakeFile(start + "/Twin.txt", "1");
    MakeFile(start + "/twin.TXT", "2");
    MakeFile(start + "/hidden.txt", "h");
    SetAttrib(start + "/hidden.txt", "0x22");
    MakeFile(start + "/system.txt", "s");
    SetAttrib(start + "/system.txt", "0x4");
    MakeFile(start + "/.dotfile", "d");
    MakeFile(start + "/.shown", "d");
    SetAttrib(start + "/.shown", "0x20");
    MakeFile(start + "/garbage.txt", "g");
    SetAttrib(start + "/garbage.txt", "zz");
    MakeFile(start + "/toolong.txt", "t");
    SetAttrib(start + "/toolong.txt", "0x2" + std::string(600, '0'));
    MakeFile(start + "/readonly.txt", "r");
    chmod((start + "/readonly.txt").c_str(), 0444);
    MakeFile(start + "/twonames.txt", "two");
    ASSERT_EQ(link((start + "/twonames.txt").c_str(), (dir / "elsewhere.txt").c_str()), 0);
    MakeDir(start + "/sub");
    MakeDir(start + "/.dotdir");
    MakeDir(start + "/hidsub");
    SetAttrib(start + "/hidsub", "0x12");
    ASSERT_EQ(mkfifo((start + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (start + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("hidden.txt", (start + "/tohidden").c_str()), 0);
    ASSERT_EQ(symlink("sub", (start + "/tosub").c_str()), 0);

    // In a subdirectory (with "." and "..") and at the drive's root.
    for (const bool root : {false, true}) {
        const std::string host = root ? dir.Path() : start;
        const std::string dos = root ? "D:\\" : "D:\\START";
        const uint64_t taken = dosimpl::ReadAheadsTaken();
        ASSERT_EQ(StartIn(host), DosOk);
        const std::vector<std::string> ahead = Lines();
        EXPECT_EQ(dosimpl::ReadAheadsTaken(), taken + 1) << "the search did not take the read ahead";
        const std::vector<std::string> aheadRecords = Records(host, root);

        ASSERT_EQ(StartByDosPath(dos), DosOk);
        const std::vector<std::string> plain = Lines();
        EXPECT_EQ(dosimpl::ReadAheadsTaken(), taken + 1);
        ASSERT_GT(plain.size(), root ? 1u : 20u);
        EXPECT_EQ(ahead, plain) << dos;
        EXPECT_EQ(aheadRecords, Records(host, root)) << dos;
    }
}

TEST_F(DosReadAhead, AChangeAfterTheReadAheadShowsAtTheFirstSearch) {
    // taken: nothing was reported of the directory, so the search takes
    // what was read ahead (and looks at the subdirectory again itself).
    const struct {
        const char* what;
        bool taken;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"nothing", true, [](const std::string&) {}},
        {"a file added", false, [](const std::string& d) { MakeFile(d + "/added.txt", "new"); }},
        {"a file removed", false, [](const std::string& d) { ASSERT_EQ(unlink((d + "/b.txt").c_str()), 0); }},
        {"a file renamed", false,
         [](const std::string& d) { ASSERT_EQ(rename((d + "/b.txt").c_str(), (d + "/renamed.txt").c_str()), 0); }},
        {"a size changed", false, [](const std::string& d) { MakeFile(d + "/a.txt", "much longer now"); }},
        {"a stored attribute set", false, [](const std::string& d) { SetAttrib(d + "/c.txt", "0x22"); }},
        // Reported to the subdirectory's own watchers only: its stamp moves.
        {"a subdirectory's entries changed", true, [](const std::string& d) { MakeFile(d + "/sub/new.txt"); }},
        {"the directory replaced", false,
         [](const std::string& d) {
             ASSERT_EQ(rename(d.c_str(), (d + ".old").c_str()), 0);
             MakeDir(d);
             MakeFile(d + "/other.txt", "o");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch fresh;
        const std::string d = fresh / "start";
        MakeFile(d + "/a.txt", "aaa");
        MakeFile(d + "/b.txt", "bb");
        MakeFile(d + "/c.txt", "c");
        MakeDir(d + "/sub");
        SetFileTime(d + "/sub", 2001, 2, 3, 4, 5, 6);
        const uint64_t taken = dosimpl::ReadAheadsTaken();
        ASSERT_EQ(DosInit({DriveMapping{'D', fresh.Path(), false, ""}}, d), DosOk);
        WaitForThreads(threads);  // all read before the change
        c.change(d);
        const std::vector<std::string> seen = Lines();
        EXPECT_EQ(dosimpl::ReadAheadsTaken(), taken + (c.taken ? 1 : 0));
        dosimpl::ForgetAllListings();
        EXPECT_EQ(seen, Lines());
        if (std::string(c.what) == "nothing") {
            EXPECT_EQ(seen.size(), 6u);  // ".", "..", three files and the subdirectory
        }
    }
}

TEST_F(DosReadAhead, NoThreadOutlivesANewStartAProgramRunOrTheProcess) {
    // Enough entries that the read ahead still runs when the start returns.
    const std::string big = start + "/big";
    for (int i = 0; i < 2000; ++i) MakeFile(big + "/file" + std::to_string(1000 + i) + ".txt", "x");

    ASSERT_EQ(StartIn(big), DosOk);
    ASSERT_EQ(StartByDosPath("D:\\"), DosOk);
    EXPECT_EQ(Threads(), threads) << "a new start left the read ahead running";
    EXPECT_FALSE(Watched(big)) << "a new start kept what was read ahead";

    // A program run: the child sees its parent with no thread but its own.
    MakeFile(dir / "count.sh", "#!/bin/sh\nls /proc/$PPID/task | wc -l > \"$(dirname \"$0\")/count.txt\"\n");
    chmod((dir / "count.sh").c_str(), 0755);
    ASSERT_EQ(StartIn(big), DosOk);
    ASSERT_EQ(DosExecute("D:\\COUNT.SH", ""), DosOk);
    EXPECT_EQ(ReadHost(dir / "count.txt"), std::to_string(threads) + "\n");
    EXPECT_EQ(Threads(), threads);
    EXPECT_FALSE(Watched(big));

    // A process forked while its parent reads ahead, and one that ends
    // before any search of what it read ahead, end as they mean to (ten
    // seconds at most: one waiting for a thread it does not have never
    // ends). The first ends by _exit, as a forked child must (a copy of
    // what its parent's threads held is no leak of its own), the second by
    // exit, its destructors run.
    for (const bool parentReads : {true, false}) {
        SCOPED_TRACE(parentReads ? "forked while the parent reads ahead" : "forked alone");
        if (parentReads) {
            ASSERT_EQ(StartIn(big), DosOk);
            for (int i = 0; i < 5000 && !Watched(big); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (StartIn(big) != DosOk) _exit(3);
            if (parentReads) _exit(0);
            std::exit(0);
        }
        int status = 0;
        for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        if (!parentReads) continue;
        // The child gave up nothing of its parent's (the watch they share):
        // what was read ahead is kept, and what changes in it shows.
        const uint64_t taken = dosimpl::ReadAheadsTaken();
        EXPECT_EQ(Lines().size(), 2002u);
        EXPECT_EQ(dosimpl::ReadAheadsTaken(), taken + 1);
        MakeFile(big + "/file1000.txt", "longer");
        EXPECT_EQ(Lines()[2].substr(0, 17), "FILE1000.TXT 32 6");
    }

    // A start directory that has gone: nothing read, nothing left.
    ASSERT_NE(StartIn(dir / "missing"), DosOk);
    EXPECT_EQ(Threads(), threads);
}

}  // namespace
