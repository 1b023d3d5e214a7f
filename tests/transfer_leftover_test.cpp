// transfer_leftover_test.cpp: the hidden temporaries a killed copy or move
// leaves behind go when their directory is next read, and nothing else
// does: not the temporary of a copy that still runs (in this program or
// another: its lock is held, its process alive, or it changed a moment
// ago), not a user's file of a like name, not one on a write-protected
// drive. The temporary of another program's copy in progress is not
// listed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dos.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"

using namespace treetest;

namespace {

// A process id that ran and has ended.
pid_t EndedPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string Temp(const char* kind, long pid, const char* rest) {
    return ".korvanel-" + std::string(kind) + "-" + std::to_string(pid) + "-" + rest;
}

// A copy of D:\\SOURCE.TXT begun into E:\\ (over `e`): its handles and the
// name of its one temporary.
void BeginCopy(const TempDir& e, int& in, int& out, std::string& temporary) {
    ASSERT_EQ(DosOpen("D:\\SOURCE.TXT", DosRead, in), DosOk);
    ASSERT_EQ(DosCreateCopy("E:\\SOURCE.TXT", in, 0, 0, out), DosOk);
    std::vector<std::string> temporaries;
    for (const auto& [path, state] : Snap(e.Path()))
        if (path.rfind(".korvanel-copy-", 0) == 0) temporaries.push_back(path);
    ASSERT_EQ(temporaries.size(), 1u);
    temporary = temporaries[0];
}

}  // namespace

TEST(LeftTemporaries, AKilledCopysTemporaryGoesAtTheNextReadAndNothingElse) {
    TempDir d, e, f;
    const long ended = EndedPid();
    const std::string left = Temp("copy", ended, "0-1a2b3"), leftMove = Temp("move", ended, "4-99");
    const std::string locked = Temp("move", ended, "1-77"), alive = Temp("copy", getpid(), "2-5");
    const std::string users = ".korvanel-copy-notes.txt", onReadOnly = Temp("copy", ended, "3-1");
    MakeFile(e / left, "half a copy");
    MakeFile(e / leftMove, "half a move");
    MakeFile(e / locked, "a copy of another program");
    MakeFile(e / alive, "a copy of a running program");
    MakeFile(e / users, "the user's own");
    MakeFile(f / onReadOnly, "left on a drive mapped ro");
    // Another program's copy holds its lock (another open file, so another lock).
    const int holder = open((e / locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // Old enough to be left over; the next one was changed just now.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const std::string fresh = Temp("copy", ended, "5-6");
    MakeFile(e / fresh, "a copy that began a moment ago");

    const Snapshot e0 = Snap(e.Path()), f0 = Snap(f.Path());
    PcOptions o = In(d);
    o.drives.push_back(Drive('E', e));
    o.drives.push_back(Drive('F', f, true));
    o.cwd = "E:\\";
    Pc pc(o);  // starts in E:, its listing read
    SearchRec rec;
    DosFindFirst("F:\\*.*", 0x3F, rec);  // and F:'s
    EXPECT_EQ(Changes(e0, Snap(e.Path())), (std::vector<std::string>{"-" + left, "-" + leftMove}));
    EXPECT_EQ(Changes(f0, Snap(f.Path())), std::vector<std::string>{});
    // E:'s listing: the user's file, the running program's and the fresh
    // temporary; the one whose copy holds its lock is passed over.
    int listed = 0;
    for (uint16_t err = DosFindFirst("E:\\*.*", 0x3F, rec); err == DosOk; err = DosFindNext(rec)) ++listed;
    EXPECT_EQ(listed, 3);
    close(holder);
}

// The copy's temporary holds its lock from the moment it exists until it
// takes its name or goes, and no listing of its directory shows it.
TEST(LeftTemporaries, ACopyInProgressHoldsItsLock) {
    TempDir d, e;
    MakeFile(d / "SOURCE.TXT", "some bytes");
    Pc pc(TwoDrives(d, e));
    int in = -1, out = -1;
    std::string temporary;
    BeginCopy(e, in, out, temporary);
    const int other = open((e / temporary).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "nobody holds the lock of a copy in progress";
    close(other);
    // Nor does the copy show in its directory's listing while it grows.
    SearchRec rec;
    EXPECT_EQ(DosFindFirst("E:\\*.*", 0x3F, rec), DosNoMoreFiles) << rec.Name.View();
    EXPECT_EQ(DosDiscard(out), DosOk);
    EXPECT_EQ(DosClose(in), DosOk);
}

// A temporary is named for the process that makes it: in a child forked
// after the parent made one, the child's own id (so that a killed child's
// temporary is cleaned while its parent still runs).
TEST(LeftTemporaries, AForkedChildNamesItsTemporariesForItself) {
    TempDir d, e;
    MakeFile(d / "SOURCE.TXT", "some bytes");
    Pc pc(TwoDrives(d, e));
    // The temporary of a copy begun in this process: its name begins with
    // the kind and this process's id.
    const auto madeBy = [&](long pid) {
        int in = -1, out = -1;
        std::string temporary;
        BeginCopy(e, in, out, temporary);
        EXPECT_EQ(temporary.rfind(Temp("copy", pid, ""), 0), 0u) << temporary << " made by " << pid;
        EXPECT_EQ(DosDiscard(out), DosOk);
        EXPECT_EQ(DosClose(in), DosOk);
    };
    madeBy(getpid());
    RunInChild([] { return std::string(); }, [&] { madeBy(getpid()); });
}
