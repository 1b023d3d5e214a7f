// transfer_batch_test.cpp: Move Tagged to another file system deletes its
// sources in batches, after one sync of every copy of the batch. Both drives
// are tmpfs mounts of their own (a private mount namespace): more files than
// one batch holds all move, and a source saved again after its copy was made
// but before the batch's delete stays, its copy of the old bytes beside it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capacity_support.h"
#include "core/ProgramState.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"

using namespace treetest;

namespace {

void SetTarget(const char* dir) { State.TargetDir = dir; }

void MakeFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

struct TransferBatch : ::testing::Test {
    TmpfsDir d, e;
    void SetUp() override {
        if (!d.Why().empty()) GTEST_SKIP() << "no tmpfs for the drives: " << d.Why();
    }
};

}  // namespace

// 120 files, two and a half batches, of sizes 0 to 119 000 bytes: every
// one leaves D: and arrives whole on E:, nothing else changes on either
// drive.
TEST_F(TransferBatch, EveryFileOfSeveralBatchesMoves) {
    std::vector<std::string> gone, came;
    for (int i = 0; i < 120; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "F%03d.BIN", i);
        std::string bytes(static_cast<std::size_t>(i) * 1000, '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7 + i);
        MakeFile(d / name, bytes);
        gone.push_back(std::string("-") + name);
        came.push_back(std::string("+") + name);
    }
    const Snapshot d0 = Snap(d.Dir().Path()), e0 = Snap(e.Dir().Path());
    Pc pc(TwoDrives(d.Dir(), e.Dir()));
    pc.Run("<Ctrl-T>");
    SetTarget("E:\\");
    pc.Run("V");
    EXPECT_EQ(Message(pc), "");
    const Snapshot d1 = Snap(d.Dir().Path()), e1 = Snap(e.Dir().Path());
    EXPECT_EQ(Changes(d0, d1), gone);
    EXPECT_EQ(Changes(e0, e1), came);
    for (const auto& [path, state] : d0) EXPECT_TRUE(SameBytes(d0, path, e1, path)) << path;
}

// A.BIN is copied, then saved again (a new file under its name) or deleted
// by another program while B.BIN's copy of 256 MiB (2.7 s on the headless
// clock) runs, before the batch's delete. B.BIN fills the batch (with it,
// the batch holds all the bytes one may), which ends with it: A.BIN's copy
// of the old bytes is on E: beside whatever now stands at its name on D:,
// B.BIN is moved, and the run ends there with the disk error, C.BIN
// untouched.
TEST_F(TransferBatch, ASourceChangedBeforeTheBatchsDeleteStays) {
    const struct {
        const char* what;
        void (*change)(const std::string& path);
        const char* onD;
    } cases[] = {
        {"saved again",
         [](const std::string& path) {
             MakeFile(path + ".NEW", std::string(5000, 'n'));
             ASSERT_EQ(rename((path + ".NEW").c_str(), path.c_str()), 0);
         },
         "~A.BIN"},
        {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, "-A.BIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile(d / "A.BIN", std::string(5000, 'a'));
        MakeIslands(d / "B.BIN", 256);
        MakeFile(d / "C.BIN", std::string(3000, 'c'));
        const Snapshot d0 = Snap(d.Dir().Path()), e0 = Snap(e.Dir().Path());
        {
            Pc pc(TwoDrives(d.Dir(), e.Dir()));
            bool changed = false;
            pc.OnScreen([&] {
                if (changed) return;
                changed = true;
                c.change(d / "A.BIN");
            });
            pc.Run("<Ctrl-T>");
            SetTarget("E:\\");
            pc.Run("V<Wait 300><Screen>");
            ASSERT_TRUE(changed) << "B.BIN's copy never looked at the keyboard";
            EXPECT_EQ(Message(pc), "DISK I/O ERROR") << pc.Screen();
        }
        const Snapshot d1 = Snap(d.Dir().Path()), e1 = Snap(e.Dir().Path());
        EXPECT_EQ(Changes(d0, d1), (std::vector<std::string>{c.onD, "-B.BIN"}));
        EXPECT_EQ(Changes(e0, e1), (std::vector<std::string>{"+A.BIN", "+B.BIN"}));
        for (const char* name : {"A.BIN", "B.BIN"}) EXPECT_TRUE(SameBytes(d0, name, e1, name)) << name;
        for (const auto& [path, state] : Snap(e.Dir().Path())) unlink((e / path).c_str());
        for (const auto& [path, state] : Snap(d.Dir().Path())) unlink((d / path).c_str());
    }
}

// The target has no room for B.BIN: before the disk exchange is asked for,
// the batch's A1.BIN and A2.BIN are moved (their sources gone, their copies
// whole), so nothing waits on the answer; Esc then ends the run with B.BIN
// and C.BIN untouched on D: and absent on E:.
TEST_F(TransferBatch, TheBatchIsMovedBeforeTheDiskExchangeIsAskedFor) {
    MakeFile(d / "A1.BIN", std::string(3000, '1'));
    MakeFile(d / "A2.BIN", std::string(4000, '2'));
    MakeFile(d / "B.BIN", std::string(40000, 'b'));
    MakeFile(d / "C.BIN", std::string(2000, 'c'));
    const Snapshot d0 = Snap(d.Dir().Path()), e0 = Snap(e.Dir().Path());
    PcOptions o = In(d.Dir());
    o.drives.push_back(Drive('E', e.Dir(), false, 20000));
    Pc pc(o);
    pc.Run("<Ctrl-T>");
    SetTarget("E:\\");
    pc.Run("V");
    ASSERT_EQ(pc.Row(25).rfind(" Please exchange disks then ", 0), 0u) << pc.Row(25);
    const std::vector<std::string> moved{"-A1.BIN", "-A2.BIN"}, arrived{"+A1.BIN", "+A2.BIN"};
    EXPECT_EQ(Changes(d0, Snap(d.Dir().Path())), moved) << "at the question";
    pc.Run("<Esc>");
    const Snapshot d1 = Snap(d.Dir().Path()), e1 = Snap(e.Dir().Path());
    EXPECT_EQ(Changes(d0, d1), moved);
    EXPECT_EQ(Changes(e0, e1), arrived);
    EXPECT_TRUE(SameBytes(d0, "A1.BIN", e1, "A1.BIN"));
    EXPECT_TRUE(SameBytes(d0, "A2.BIN", e1, "A2.BIN"));
}

// Another program makes E:\A.BIN after A.BIN's copy was whole, while
// B.BIN's copy runs: at the batch's end A.BIN's copy cannot take its name.
// The run ends with the disk error as at any failed copy: the other
// program's file stays as it was, no copy of A.BIN or of B.BIN after it is
// left (under a name or hidden), C.BIN is not begun, and a move keeps every
// source.
TEST_F(TransferBatch, ANameTakenBeforeTheCommitEndsTheRunAndLeavesNoCopy) {
    for (const char* command : {"C", "V"}) {
        SCOPED_TRACE(command);
        MakeFile(d / "A.BIN", std::string(5000, 'a'));
        MakeIslands(d / "B.BIN", 256);
        MakeFile(d / "C.BIN", std::string(3000, 'c'));
        const Snapshot d0 = Snap(d.Dir().Path());
        {
            Pc pc(TwoDrives(d.Dir(), e.Dir()));
            bool made = false;
            pc.OnScreen([&] {
                if (made) return;
                made = true;
                MakeFile(e / "A.BIN", std::string("another program's"));
            });
            pc.Run("<Ctrl-T>");
            SetTarget("E:\\");
            pc.Run(std::string(command) + "<Wait 300><Screen>");
            ASSERT_TRUE(made) << "B.BIN's copy never looked at the keyboard";
            EXPECT_EQ(Message(pc), "DISK I/O ERROR") << pc.Screen();
            EXPECT_EQ(Changes(d0, Snap(d.Dir().Path())), std::vector<std::string>{});
            const Snapshot e1 = Snap(e.Dir().Path());
            EXPECT_EQ(e1.size(), 1u);
            EXPECT_EQ(Contents(e / "A.BIN"), "another program's");
        }
        for (const auto& [path, state] : Snap(e.Dir().Path())) unlink((e / path).c_str());
        for (const auto& [path, state] : Snap(d.Dir().Path())) unlink((d / path).c_str());
    }
}
