// transfer_full_test.cpp: copy and move onto a disk that is really full: a
// small tmpfs mounted in a private mount namespace of this test program
// (a user namespace as well when it does not run as root). Where the
// kernel refuses either, the tests say so and are skipped.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/ProgramState.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"
#include "ui_support.h"

using namespace treetest;

namespace {

// A private mount namespace, entered once for the whole program; an empty
// answer means it worked, else why not.
std::string EnterMountNamespace() {
    static const std::string why = EnterPrivateMountNamespace();
    return why;
}

class DiskFull : public ::testing::Test {
protected:
    TempDir d, e;
    bool mounted = false;

    void SetUp() override {
        const std::string why = EnterMountNamespace();
        if (!why.empty()) GTEST_SKIP() << "no private mount namespace here (" << why << "); disk-full cases skipped";
        if (mount("tmpfs", e.Path().c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); disk-full cases skipped";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(e.Path().c_str(), MNT_DETACH);
    }

    // E: is the small disk, reporting room enough, as a disk whose free
    // figure is out of date would; the program starts in D:\.
    PcOptions Options() { return TwoDrives(d, e); }
};

std::string Bytes(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + seed + i / 4099);
    return s;
}

}  // namespace

TEST_F(DiskFull, CopyAndMoveStopWithADiskErrorAndLoseNothing) {
    // 100 000 bytes stay below the layer's buffer (the full disk shows when
    // the buffer is flushed); 400 000 go beyond it (a write comes up short).
    for (size_t big : {size_t{100000}, size_t{400000}}) {
        for (const char* command : {"C", "V"}) {
            std::filesystem::remove_all(d.Path());
            MakeFile(d / "A.BIN", Bytes(10000, 1));  // fits
            MakeFile(d / "B.BIN", Bytes(big, 2));    // does not
            MakeFile(d / "C.BIN", Bytes(3000, 3));   // never reached
            for (const auto& entry : std::filesystem::directory_iterator(e.Path())) std::filesystem::remove(entry);
            const Snapshot d0 = Snap(d.Path());
            const std::string what = std::string(command) + " with " + std::to_string(big) + " bytes";
            Pc pc(Options());
            pc.Run("<Ctrl-T>");
            State.TargetDir = "E:\\";
            pc.Run(command);
            EXPECT_EQ(Message(pc), "DISK I/O ERROR") << what;
            pc.Run("x");
            const Snapshot e1 = Snap(e.Path());
            EXPECT_EQ(Changes({}, e1), std::vector<std::string>{"+A.BIN"}) << what << ": no partial copy";
            EXPECT_TRUE(SameBytes(d0, "A.BIN", e1, "A.BIN")) << what;
            const Snapshot d1 = Snap(d.Path());
            if (*command == 'C') {
                EXPECT_EQ(Changes(d0, d1), std::vector<std::string>{}) << what << ": every source intact";
            } else {
                EXPECT_EQ(Changes(d0, d1), std::vector<std::string>{"-A.BIN"})
                    << what << ": only the source whose copy is complete has gone";
                EXPECT_EQ(Field(pc, 59, 18, 8), "0") << what << ": the listing was read again";
            }
        }
    }
}
