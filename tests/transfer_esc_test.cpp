// transfer_esc_test.cpp: stopping Copy Tagged and Move Tagged with Esc, and
// the percentage of the progress line, on the headless machine, whose clock
// lets a copy take the time its bytes take on a disk of 100 MB/s. Both
// drives are tmpfs mounts of their own (a private mount namespace), so the
// copy runs in the kernel in chunks, never as one shared extent, and the
// fixtures cost no disk: files of islands of data one MiB apart, holes
// between.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capacity_support.h"
#include "core/ProgramState.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"
#include "ui_support.h"

using namespace treetest;

namespace {

// The target as Change Target leaves it; set while the program waits.
void SetTarget(const char* dir) { State.TargetDir = dir; }

// Two tmpfs drives, D: the source and E: the target; skipped with the
// reason where no tmpfs can be mounted.
struct TwoTmpfs : ::testing::Test {
    TmpfsDir d, e;
    void SetUp() override {
        if (!d.Why().empty()) GTEST_SKIP() << "no tmpfs for the drives: " << d.Why();
    }
};

using TransferEsc = TwoTmpfs;

}  // namespace

// Three files of 64 MiB, each copied in four chunks; Esc typed 300 ms after
// the first file's second chunk lands in the second file. It is abandoned
// (no temporary, nothing at its name), the first stays whole, the third is
// not begun; a move keeps the sources it did not finish, and the listing
// shows what is left.
TEST_F(TransferEsc, EscAbandonsTheFileInProgressAndKeepsWhatIsDone) {
    for (const char* command : {"C", "V"}) {
        SCOPED_TRACE(command);
        for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) MakeIslands(d / name, 64, name[0]);
        const Snapshot d0 = Snap(d.Dir().Path()), e0 = Snap(e.Dir().Path());
        {
        Pc pc(TwoDrives(d.Dir(), e.Dir()));
        pc.Run("<Ctrl-T>");
        SetTarget("E:\\");
        const uint64_t start = pc.Clock();
        pc.Run(std::string(command) + "<Wait 300><Esc>");
        const uint64_t took = pc.Clock() - start;
        // A whole file's copy takes 671 ms; all three, 2 s.
        EXPECT_GT(took, 671u);
        EXPECT_LT(took, 1342u) << "the run went on after the second file";
        EXPECT_EQ(Message(pc), "");
        EXPECT_EQ(pc.Row(25).rfind(" F1 Help", 0), 0u) << pc.Row(25);
        const Snapshot d1 = Snap(d.Dir().Path()), e1 = Snap(e.Dir().Path());
        EXPECT_EQ(Changes(e0, e1), std::vector<std::string>{"+A.BIN"});
        EXPECT_TRUE(SameBytes(d0, "A.BIN", e1, "A.BIN"));
        if (std::string(command) == "C") {
            EXPECT_EQ(Changes(d0, d1), std::vector<std::string>{});
            EXPECT_EQ(Column1Names(pc, 4), (std::vector<std::string>{"A       .BIN", "B       .BIN", "C       .BIN", ""}));
        } else {
            EXPECT_EQ(Changes(d0, d1), std::vector<std::string>{"-A.BIN"});
            // Read again: the moved file has left the panel.
            EXPECT_EQ(Column1Names(pc, 4), (std::vector<std::string>{"B       .BIN", "C       .BIN", "", ""}));
        }
        }
        for (const auto& [path, state] : Snap(e.Dir().Path())) unlink((e / path).c_str());
        for (const auto& [path, state] : Snap(d.Dir().Path())) unlink((d / path).c_str());
    }
}

// The progress line shows the share of the file copied after "bytes.....",
// at most every 100 ms: a 256 MiB file copied in sixteen chunks of 168 ms
// shows rising percentages between 1 and 99 while it runs, and its copy
// is whole after.
TEST_F(TransferEsc, TheProgressLineShowsThePercentage) {
    MakeIslands(d / "BIG.BIN", 256, 'x');
    const Snapshot d0 = Snap(d.Dir().Path()), e0 = Snap(e.Dir().Path());
    Pc pc(TwoDrives(d.Dir(), e.Dir()));
    pc.Run("<Down>T");
    SetTarget("E:\\");
    std::vector<std::string> lines;
    pc.OnScreen([&] { lines.push_back(pc.Row(25)); });
    std::string script = "C";
    for (int i = 0; i < 6; ++i) script += "<Wait 1><Screen>";
    pc.Run(script);
    const std::string lead = " Copying BIG.BIN - 268435456 bytes..... ";
    ASSERT_GE(lines.size(), 4u) << "the copy never looked at the keyboard";
    int last = 0;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.substr(0, lead.size()), lead) << line;
        const std::string shown = line.substr(lead.size(), 4);
        ASSERT_EQ(shown.back(), '%') << line;
        const int percent = std::atoi(shown.c_str());
        EXPECT_GT(percent, last) << line;
        EXPECT_LT(percent, 100) << line;
        // What a whole number of chunks of 16 MiB makes of 256 MiB.
        bool chunks = false;
        for (int k = 1; k < 16; ++k) chunks = chunks || k * 100 / 16 == percent;
        EXPECT_TRUE(chunks) << line;
        last = percent;
    }
    EXPECT_EQ(pc.Row(25).rfind(" F1 Help", 0), 0u) << pc.Row(25);
    EXPECT_EQ(Changes(d0, Snap(d.Dir().Path())), std::vector<std::string>{});
    const Snapshot e1 = Snap(e.Dir().Path());
    EXPECT_EQ(Changes(e0, e1), std::vector<std::string>{"+BIG.BIN"});
    EXPECT_TRUE(SameBytes(d0, "BIG.BIN", e1, "BIG.BIN"));
}
