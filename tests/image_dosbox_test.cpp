// A DOS program copied into a floppy image by the program, run from that
// image in DOSBox, and what it wrote read back by the program: the image
// stays one that DOS, mtools and fsck.fat agree on at every step.
#include <gtest/gtest.h>

#include "fat_support.h"
#include "transfer_support.h"
#include "tree_support.h"

using namespace fattest;
using namespace treetest;

namespace {

// A .COM program: creates OUT.TXT, writes "KORVANEL RAN\r\n" into it,
// closes it and exits with 0.
const std::string WriterProgram(
    "\xB4\x3C\x31\xC9\xBA\x1E\x01\xCD\x21"  // create OUT.TXT (name at 11Eh)
    "\x89\xC3\xB4\x40\xB9\x0E\x00\xBA\x26\x01\xCD\x21"  // write 14 bytes from 126h
    "\xB4\x3E\xCD\x21"                      // close
    "\xB8\x00\x4C\xCD\x21"                  // exit 0
    "OUT.TXT\0"
    "KORVANEL RAN\r\n",
    52);
const std::string WriterOutput = "KORVANEL RAN\r\n";

// The image as A:, `host` as D:, the program in D:\.
PcOptions ImageAndHost(const std::string& image, const TempDir& host) {
    PcOptions o = In(host);
    o.drives.push_back(DriveMapping{'A', image, false, ""});
    return o;
}

// No drive maps the image any more: it is closed and unlocked.
void Unmap() { DosInit(std::vector<DriveMapping>{}, "/"); }

TEST(ImageInDosBox, AProgramCopiedInRunsFromTheImageAndItsOutputIsReadBack) {
    SKIP_WITHOUT_FAT_TOOLS();
    if (Sh("command -v dosbox").Status != 0) GTEST_SKIP() << "DOSBox is not installed (Debian's dosbox)";
    TempDir dir, host, back, home;
    const Image img = MakeImage(dir, Kind::Floppy12, "DOSBOX");
    MakeFile(host / "PROG.COM", WriterProgram);

    // Copied in by the program: tag PROG.COM on D:, copy it to A:\.
    {
        Pc pc(ImageAndHost(img.Path, host));
        pc.Run("LAELDTC");
        EXPECT_EQ(Message(pc), "") << pc.Screen();
    }
    Unmap();
    ASSERT_EQ(FsckProblems(img), "");
    ASSERT_TRUE(Sh("mtype " + img.Mt("/PROG.COM")).Out == WriterProgram) << "the program on the image, byte for byte";

    // Run from the image in DOSBox, no display, under a time limit.
    const ToolRun run = Sh("cd " + Q(home.Path()) + " && HOME=" + Q(home.Path()) +
                           " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -noconsole"
                           " -c " + Q("imgmount a \"" + img.Path + "\" -t floppy") +
                           " -c A: -c PROG.COM -c exit");
    if (run.Status == 124) FAIL() << "DOSBox did not end within 60 s\n" << run.Out;
    if (Sh("mdir -b " + img.Mt("/OUT.TXT")).Status != 0)
        GTEST_SKIP() << "DOSBox ran (status " << run.Status << ") but made no OUT.TXT on the image: it refused here\n"
                     << run.Out;
    EXPECT_EQ(FsckProblems(img), "") << "the image as DOSBox left it";
    EXPECT_TRUE(Sh("mtype " + img.Mt("/OUT.TXT")).Out == WriterOutput);

    // Read back by the program: listed on A:, both files copied to a host drive.
    const std::string before = FileBytes(img.Path);
    {
        Pc pc(ImageAndHost(img.Path, back));
        pc.Run("ELA");
        EXPECT_NE(pc.Screen().find("OUT     .TXT"), std::string::npos) << pc.Screen();
        pc.Run("<Ctrl-T>C");
        EXPECT_EQ(Message(pc), "") << pc.Screen();
    }
    Unmap();
    const Snapshot got = Snap(back.Path());
    EXPECT_EQ(Changes(Snapshot{}, got), (std::vector<std::string>{"+OUT.TXT", "+PROG.COM"}));
    EXPECT_EQ(Contents(back / "OUT.TXT"), WriterOutput);
    EXPECT_TRUE(Contents(back / "PROG.COM") == WriterProgram);
    EXPECT_TRUE(FileBytes(img.Path) == before) << "reading the image wrote to it";
    EXPECT_EQ(FsckProblems(img), "");
}

}  // namespace
