// Damaged FAT images through the whole program: mapped as A: beside a host
// drive, each is logged in, a file on it viewed and copied to the host
// drive. Every step ends in the program's own error box, the program comes
// back for the next key, the image keeps every byte, and the host drive
// gains nothing (no part of a copy left behind).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fat_support.h"
#include "transfer_support.h"
#include "tree_support.h"

using namespace fattest;
using namespace treetest;

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}


// The image as A:, an empty host directory as D:, the program in D:\.
PcOptions ImageAndHost(const std::string& image, const TempDir& host) {
    PcOptions o = In(host);
    o.drives.push_back(DriveMapping{'A', image, false, ""});
    return o;
}

TEST(DamagedImageInTheProgram, EveryStepEndsInAnErrorBoxAndChangesNothing) {
    SKIP_WITHOUT_FAT_TOOLS();
    const Fat16Sample disk;
    struct Step {
        const char* what;
        const char* keys;  // from D:\ with D:\ the target
    };
    // The listing is SUB, A.TXT, B.TXT; the cursor starts on SUB.
    const Step logIn{"log in", "LA"};
    const Step enterSub{"log in to SUB", "LA<Enter>"};
    const Step viewA{"view A.TXT", "LA<Down><Ctrl-V>"};
    const Step viewB{"view B.TXT", "LA<Down><Down><Ctrl-V>"};
    const Step copyA{"copy A.TXT to D:", "ELA<Down>TC"};
    const Step copyB{"copy B.TXT to D:", "ELA<Down><Down>TC"};
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<Step> steps;
        const char* message;
    };
    const Case cases[] = {
        {"bytes per sector 520", [](std::string& b) { Put16(b, 11, 520); }, {logIn}, "INVALID DRIVE LETTER"},
        {"no FATs", [](std::string& b) { b[16] = 0; }, {logIn}, "INVALID DRIVE LETTER"},
        {"a chain that loops", [&](std::string& b) { disk.SetFat(b, disk.NextOf(b, disk.A), disk.A); },
         {viewA, copyA}, "DISK I/O ERROR"},
        {"a chain that leaves the disk", [&](std::string& b) { disk.SetFat(b, disk.A, disk.Clusters + 10); },
         {viewA, copyA}, "DISK I/O ERROR"},
        {"cross-linked clusters", [&](std::string& b) { disk.SetFat(b, disk.B, disk.NextOf(b, disk.A)); },
         {viewA, viewB, copyA, copyB}, "DISK I/O ERROR"},
        {"a directory that never ends", [&](std::string& b) { disk.SetFat(b, disk.Sub, disk.Sub); },
         {enterSub}, "DISK I/O ERROR"},
    };
    for (const auto& c : cases) {
        for (const auto& step : c.steps) {
            SCOPED_TRACE(std::string(c.what) + ": " + step.what);
            std::string damaged = disk.Clean;
            c.damage(damaged);
            WriteBytes(disk.Img.Path, damaged);
            TempDir host;
            const Snapshot host0 = Snap(host.Path());
            {
                Pc pc(ImageAndHost(disk.Img.Path, host));
                pc.Run(step.keys);
                ASSERT_FALSE(pc.Exited());
                EXPECT_EQ(Message(pc), c.message) << pc.Screen();
                pc.Run("<Enter>");  // Ok: the program takes the next key
                EXPECT_EQ(Message(pc), "") << pc.Screen();
            }
            EXPECT_TRUE(FileBytes(disk.Img.Path) == damaged) << "the damaged image was written to";
            EXPECT_EQ(Changes(host0, Snap(host.Path())), std::vector<std::string>{}) << "a part of a copy left";
        }
    }
}

// The same keys over the image undamaged do what they say, so the table
// above fails for the damage and not for the keys.
TEST(DamagedImageInTheProgram, TheSameKeysOnTheSoundImageViewAndCopy) {
    SKIP_WITHOUT_FAT_TOOLS();
    const Fat16Sample disk;
    {
        TempDir host;
        Pc pc(ImageAndHost(disk.Img.Path, host));
        pc.Run("LA<Enter>");
        EXPECT_NE(pc.Screen().find("C       .TXT"), std::string::npos) << pc.Screen();
        EXPECT_EQ(Message(pc), "");
    }
    {
        TempDir host;
        MakeFile(disk.Dir / "view.txt", "seen in the viewer\r\n");
        ASSERT_EQ(Sh("mcopy -o " + disk.Img.Mtools + " " + Q(disk.Dir / "view.txt") + " ::/A.TXT").Status, 0);
        Pc pc(ImageAndHost(disk.Img.Path, host));
        pc.Run("LA<Down><Ctrl-V>");
        EXPECT_NE(pc.Screen().find("seen in the viewer"), std::string::npos) << pc.Screen();
        EXPECT_EQ(Message(pc), "");
        ASSERT_EQ(Sh("mcopy -o " + disk.Img.Mtools + " " + Q(disk.Dir / "a.txt") + " ::/A.TXT").Status, 0);
    }
    const std::string before = FileBytes(disk.Img.Path);
    TempDir host;
    const Snapshot host0 = Snap(host.Path());
    {
        Pc pc(ImageAndHost(disk.Img.Path, host));
        pc.Run("ELA<Down>TC");
        EXPECT_EQ(Message(pc), "") << pc.Screen();
    }
    EXPECT_EQ(Changes(host0, Snap(host.Path())), std::vector<std::string>{"+A.TXT"});
    EXPECT_TRUE(Contents(host / "A.TXT") == Pattern(9000, 5));
    EXPECT_TRUE(FileBytes(disk.Img.Path) == before) << "a copy from the image writes nothing to it";
    EXPECT_EQ(FsckProblems(disk.Img), "");
}

}  // namespace

namespace {

// The tree of an image with directories two deep: each directory once,
// whatever the search left open when the scan went down into the one before.
TEST(ImageTree, EachDirectoryOnceAtEveryDepth) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir, host;
    const Image img = MakeImage(dir, Kind::Fat32);
    ToolRun r = Sh("mmd " + img.Mt("/ONE") + " " + img.Mt("/ONE/SUBA") + " " + img.Mt("/ONE/SUBB") + " " +
                   img.Mt("/ONE/SUBB/DEEP") + " " + img.Mt("/TWO"));
    ASSERT_EQ(r.Status, 0) << r.Out;
    const std::string before = FileBytes(img.Path);
    Pc pc(ImageAndHost(img.Path, host));
    pc.Run("LA<Ctrl-S>");
    EXPECT_NE(pc.Row(12).find("Total Dirs : 6 "), std::string::npos) << pc.Screen();
    std::string tree;
    for (int row = 3; row <= 9; ++row) tree += pc.Text(2, row, 20) + "\n";
    EXPECT_EQ(tree,
              "  A:\\               \n"
              "  ├──ONE            \n"
              "  │  ├──SUBA        \n"
              "  │  └──SUBB        \n"
              "  │     └──DEEP     \n"
              "  └──TWO            \n"
              "                    \n")
        << pc.Screen();
    EXPECT_TRUE(FileBytes(img.Path) == before);
}

}  // namespace
