// Enter on a DOS program that lies on a disk image: DOSBox runs it with the
// image mounted as the program's drive, so it finds its own files and its
// output lands on the image; the program reads the image afresh afterwards
// and goes on writing it soundly. An image DOSBox cannot mount starts no
// DOSBox, and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ProgramState.h"
#include "dos_programs.h"
#include "fat_support.h"
#include "transfer_support.h"

using namespace fattest;

namespace {

bool HaveDosBox() { return Sh("command -v dosbox").Status == 0; }

// The image as `letter`, `host` as D: holding the interpreter COMSPEC names
// (DOSBox is started directly; the interpreter is only looked for).
PcOptions ImageDrive(const TempDir& host, char letter, const Image& img, const TempDir& home) {
    MakeFile(host / "KSH.SH", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    chmod((host / "KSH.SH").c_str(), 0755);
    PcOptions o = In(host);
    o.drives.push_back(DriveMapping{letter, img.Path, false, ""});
    o.env = {"COMSPEC=D:\\KSH.SH", "PATH=/usr/bin:/bin", "HOME=" + home.Path(), "SDL_VIDEODRIVER=dummy",
             "SDL_AUDIODRIVER=dummy"};
    return o;
}

TEST(ImageProgram, RunsInDosBoxFromTheImageAndItsOutputLandsThere) {
    SKIP_WITHOUT_FAT_TOOLS();
    if (!HaveDosBox()) GTEST_SKIP() << "DOSBox is not installed (Debian's dosbox); nothing was run";
    const struct {
        Kind kind;
        char letter;
    } cases[] = {{Kind::Floppy12, 'A'}, {Kind::Mbr16, 'G'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(KindName(c.kind));
        TempDir dir, host, home;
        const Image img = MakeImage(dir, c.kind, "PROGRAMS");
        MakeFile(dir / "prog.com", MakeFileProgram);
        MakeFile(dir / "after.txt", Pattern(20000, 3));
        ASSERT_EQ(Sh("mmd " + img.Mt("/SUB") + " && mcopy " + img.Mtools + " " + Q(dir / "prog.com") + " ::/SUB/PROG.COM")
                      .Status,
                  0);
        MakeFile(host / "AFTER.TXT", Pattern(20000, 3));
        {
            Pc pc(ImageDrive(host, c.letter, img, home));
            pc.Run(std::string("L") + c.letter + "<Enter><Down>");
            ASSERT_NE(pc.Row(4).find("PROG    .COM"), std::string::npos) << pc.Screen();
            pc.Run("<Enter>hello<Space>World<Enter>");
            ASSERT_NE(pc.Screen().find("Any key to return"), std::string::npos) << pc.Screen();
            // Not yet read again: DOSBox's file is on the image as DOS wrote it.
            EXPECT_EQ(Sh("mtype " + img.Mt("/SUB/MADE.TXT")).Out, " hello World") << "ran on its drive with its parameters";
            pc.Run("<Space>");
            EXPECT_NE(pc.Screen().find("MADE    .TXT"), std::string::npos) << "the image is read afresh\n" << pc.Screen();
            // Written again by the program after DOSBox: the clusters DOSBox took are not given out twice.
            State.TargetDir = std::string(1, c.letter) + ":\\SUB";
            pc.Run("LDTC");  // AFTER.TXT
            EXPECT_EQ(Message(pc), "") << pc.Screen();
        }
        EXPECT_EQ(Sh("mtype " + img.Mt("/SUB/MADE.TXT")).Out, " hello World");
        EXPECT_TRUE(Sh("mtype " + img.Mt("/SUB/AFTER.TXT")).Out == Pattern(20000, 3));
        EXPECT_TRUE(Sh("mtype " + img.Mt("/SUB/PROG.COM")).Out == MakeFileProgram);
        EXPECT_EQ(FsckProblems(img), "");
    }
}

// A superfloppy (a FAT16 image with no partition table that is no floppy)
// is one DOSBox cannot mount: DOSBox is not started (the child's screen says
// why in one line) and the image is as it was. A stand-in dosbox on the PATH
// tells whether and how it was started; a floppy image beside it is the
// control.
TEST(ImageProgram, AnImageDosBoxCannotMountStartsNoDosBox) {
    SKIP_WITHOUT_FAT_TOOLS();
    const struct {
        Kind kind;
        const char* started;
    } cases[] = {{Kind::Fat16, ""}, {Kind::Floppy12, "-noconsole -c imgmount A \"IMG\" -t floppy -c A: -c PROG.COM -c exit\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(KindName(c.kind));
        TempDir dir, host, home, bin;
        const Image img = MakeImage(dir, c.kind, "SUPER");
        MakeFile(dir / "prog.com", MakeFileProgram);
        ASSERT_EQ(Sh("mcopy " + img.Mtools + " " + Q(dir / "prog.com") + " ::/PROG.COM").Status, 0);
        MakeFile(bin / "dosbox", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/started.txt\"\n");
        chmod((bin / "dosbox").c_str(), 0755);
        const std::string before = FileBytes(img.Path);
        PcOptions o = ImageDrive(host, 'A', img, home);
        o.env[1] = "PATH=" + bin.Path() + ":/usr/bin:/bin";
        Pc pc(o);
        pc.Run("LA");
        ASSERT_NE(pc.Row(3).find("PROG    .COM"), std::string::npos) << pc.Screen();
        pc.Run("<Enter><Enter>");
        ASSERT_NE(pc.Screen().find("Any key to return"), std::string::npos) << pc.Screen();
        std::string started = c.started;
        if (const std::size_t at = started.find("IMG"); at != std::string::npos) started.replace(at, 3, img.Path);
        EXPECT_EQ(FileBytes(bin / "started.txt"), started);
        pc.Run("<Space>");
        EXPECT_NE(pc.Row(3).find("PROG    .COM"), std::string::npos) << pc.Screen();
        EXPECT_TRUE(FileBytes(img.Path) == before) << "nothing was written to the image";
    }
}

}  // namespace
