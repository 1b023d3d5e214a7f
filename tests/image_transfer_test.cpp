// Copies and moves that meet a disk image: a copy onto an image is whole or
// absent and Y keeps the old file until its replacement is whole; a move
// from an image never deletes a source that changed after it was read
// (through another handle, or by another program: mtools takes no lock on
// an image file). Every image is checked afterwards by mtools and fsck.fat.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/ProgramState.h"
#include "dos_support.h"
#include "fat_support.h"
#include "platform/Dos.h"
#include "platform/DosInternal.h"
#include "transfer_support.h"

using namespace fattest;

namespace {

void Unmap() { DosInit(std::vector<DriveMapping>{}, "/"); }

DriveMapping ImageAt(char letter, const Image& img) {
    DriveMapping m;
    m.Letter = letter;
    m.HostDir = img.Path;
    return m;
}

// A: a floppy image holding OLD.TXT, B: a second floppy holding SRC.TXT,
// D: a host directory holding SRC.TXT; the same new bytes in both sources.
struct TwoImages : ::testing::Test {
    TempDir dir;
    Image a, b;
    std::string host;
    const std::string oldBytes = Pattern(30000, 1), newBytes = Pattern(200000, 2);
    void SetUp() override {
        if (!ToolsPresent()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing (tools/setup-deps.sh test)";
        std::remove((dir / "a.img").c_str());  // made again for each case of a table
        std::remove((dir / "b.img").c_str());
        a = MakeImage(dir, Kind::Floppy12, "TARGET", "a.img");
        b = MakeImage(dir, Kind::Floppy12, "SOURCE", "b.img");
        host = dir / "host";
        MakeFile(host + "/SRC.TXT", newBytes);
        MakeFile(dir / "OLD.TXT", oldBytes);
        ASSERT_EQ(Sh("mcopy " + a.Mtools + " " + Q(dir / "OLD.TXT") + " ::/OLD.TXT").Status, 0);
        ASSERT_EQ(Sh("mcopy " + b.Mtools + " " + Q(host + "/SRC.TXT") + " ::/SRC.TXT").Status, 0);
    }
    void TearDown() override { Unmap(); }
    uint16_t Init() {
        DriveMapping d;
        d.Letter = 'D';
        d.HostDir = host;
        return DosInit({ImageAt('A', a), ImageAt('B', b), d}, "", "D:\\");
    }
    // What mtools lists in A:\ (hidden entries too), one name a line.
    std::string RootOfA() const { return Sh("mdir -a -b " + a.Mt("/")).Out; }
};

// Copies the open source into the open copy in chunks, calling `between`
// after the first chunk; the first error answered.
uint16_t CopyChunks(int in, int out, const std::function<void()>& between) {
    for (int chunk = 0;; ++chunk) {
        int64_t done = 0;
        bool end = false;
        if (uint16_t err = DosCopyData(in, out, 40000, done, end)) return err;
        if (end) return DosOk;
        if (chunk == 0) between();
    }
}

TEST_F(TwoImages, YReplacesTheOldFileOnlyWhenTheNewOneIsWhole) {
    struct Case {
        const char* what;
        const char* source;
        std::function<void(TwoImages&)> midway;  // after the first chunk
        bool whole;                              // the copy may take the name
    };
    const Case cases[] = {
        {"from the host, the source rewritten meanwhile", "D:\\SRC.TXT",
         [](TwoImages& t) { MakeFile(t.host + "/SRC.TXT", std::string(200000, 'x')); }, false},
        {"from an image cut short under the program (its reads fail)", "B:\\SRC.TXT",
         [](TwoImages& t) { ASSERT_EQ(truncate(t.b.Path.c_str(), 60 * 1024), 0); }, false},
        {"from the host, whole", "D:\\SRC.TXT", [](TwoImages&) {}, true},
        {"from an image, whole", "B:\\SRC.TXT", [](TwoImages&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_EQ(Init(), 0);
        const int64_t free0 = DosDiskFree(1);
        int in = -1, out = -1;
        ASSERT_EQ(DosOpen(c.source, DosRead, in), 0);
        ASSERT_EQ(DosCreateCopy("A:\\OLD.TXT", in, AttrArchive, CopyReplace, out), 0);
        const uint16_t copied = CopyChunks(in, out, [&] { c.midway(*this); });
        uint32_t stamp = 0;
        ASSERT_EQ(DosGetFileTime(in, stamp), 0);
        uint16_t closed = DosDataError;
        if (copied) DosDiscard(out);
        else if (DosSetFileTime(out, stamp) == 0) closed = DosClose(out);
        DosClose(in);
        EXPECT_EQ(copied == 0 && closed == 0, c.whole) << copied << " " << closed;
        EXPECT_EQ(dostest::ReadDos("A:\\OLD.TXT") == (c.whole ? newBytes : oldBytes), true);
        // The old file's clusters go back only once the new file has them.
        const int64_t oldRoom = 30208, newRoom = 200192;  // whole 512-byte clusters
        EXPECT_EQ(DosDiskFree(1), c.whole ? free0 + oldRoom - newRoom : free0);
        Unmap();
        EXPECT_EQ(RootOfA(), "::/OLD.TXT\n") << "one entry, no temporary left";
        EXPECT_TRUE(Sh("mtype " + a.Mt("/OLD.TXT")).Out == (c.whole ? newBytes : oldBytes));
        EXPECT_EQ(FsckProblems(a), "");
    }
}

// A move inside one image with Y: the moved file takes the old one's place
// in one step (its entry, then the old clusters freed), and its own entry goes.
TEST_F(TwoImages, AMoveOverAFileOfTheSameImageReplacesItInOneStep) {
    MakeFile(dir / "moved", Pattern(5000, 9));
    ASSERT_EQ(Sh("mmd " + a.Mt("/SUB") + " && mcopy " + a.Mtools + " " + Q(dir / "moved") + " ::/SUB/OLD.TXT").Status, 0);
    ASSERT_EQ(Init(), 0);
    const int64_t free0 = DosDiskFree(1);
    EXPECT_EQ(DosMoveFile("A:\\SUB\\OLD.TXT", "A:\\OLD.TXT", false), DosAccessDenied) << "never over a file without Y";
    ASSERT_EQ(DosMoveFile("A:\\SUB\\OLD.TXT", "A:\\OLD.TXT", true), 0);
    EXPECT_EQ(DosDiskFree(1), free0 + 30208) << "the old file's clusters are free again";
    Unmap();
    EXPECT_EQ(RootOfA(), "::/OLD.TXT\n::/SUB/\n");
    EXPECT_EQ(Sh("mdir -a -b " + a.Mt("/SUB")).Out, "");
    EXPECT_TRUE(Sh("mtype " + a.Mt("/OLD.TXT")).Out == Pattern(5000, 9));
    EXPECT_EQ(FsckProblems(a), "");
}

// A copy onto an image never takes the name of a file that appeared there
// meanwhile, and a copy given up leaves nothing.
TEST_F(TwoImages, ACopyNeverOverwritesWithoutYAndAGivenUpCopyLeavesNothing) {
    ASSERT_EQ(Init(), 0);
    int in = -1, out = -1;
    ASSERT_EQ(DosOpen("D:\\SRC.TXT", DosRead, in), 0);
    EXPECT_EQ(DosCreateCopy("A:\\OLD.TXT", in, 0, 0, out), DosFileExists);
    ASSERT_EQ(DosCreateCopy("A:\\NEW.TXT", in, 0, 0, out), 0);
    ASSERT_EQ(CopyChunks(in, out, [] {}), 0);
    ASSERT_EQ(dostest::WriteDos("A:\\NEW.TXT", "came first"), 0);
    EXPECT_EQ(DosClose(out), DosFileExists);
    EXPECT_EQ(dostest::ReadDos("A:\\NEW.TXT"), "came first");
    int64_t at = 0;
    ASSERT_EQ(DosSeek(in, 0, 0, at), 0);
    ASSERT_EQ(DosCreateCopy("A:\\OTHER.TXT", in, 0, 0, out), 0);
    ASSERT_EQ(CopyChunks(in, out, [] {}), 0);
    EXPECT_EQ(DosDiscard(out), 0);
    DosClose(in);
    Unmap();
    EXPECT_EQ(RootOfA(), "::/OLD.TXT\n::/NEW.TXT\n");
    EXPECT_EQ(Sh("mtype " + a.Mt("/NEW.TXT")).Out, "came first");
    EXPECT_TRUE(Sh("mtype " + a.Mt("/OLD.TXT")).Out == oldBytes);
    EXPECT_EQ(FsckProblems(a), "");
}

// A move from an image: the copy is made, then the source goes only if it
// is still the file the copy read.
TEST_F(TwoImages, AMoveKeepsASourceThatChangedAfterItWasRead) {
    struct Case {
        const char* what;
        std::function<void(TwoImages&)> change;  // between the copy's close and the delete
        bool deleted;
    };
    const Case cases[] = {
        {"rewritten by mtools, which takes no lock", [](TwoImages& t) {
             MakeFile(t.dir / "mt.txt", "mtools wrote this");
             ASSERT_EQ(Sh("mcopy -o " + t.b.Mtools + " " + Q(t.dir / "mt.txt") + " ::/SRC.TXT").Status, 0);
         }, false},
        {"rewritten through another handle", [](TwoImages&) {
             int h = -1;
             uint32_t done = 0;
             ASSERT_EQ(DosOpen("B:\\SRC.TXT", DosReadWrite, h), 0);
             ASSERT_EQ(DosWriteFile(h, "Z", 1, done), 0);  // the same size, its stamp set back
             uint32_t stamp = 0;
             ASSERT_EQ(DosGetFileTime(h, stamp), 0);
             ASSERT_EQ(DosSetFileTime(h, stamp), 0);
             ASSERT_EQ(DosClose(h), 0);
         }, false},
        {"unchanged, beside a file of the same image written meanwhile", [](TwoImages&) {
             ASSERT_EQ(dostest::WriteDos("B:\\OTHER.TXT", "other"), 0);
         }, true},
        {"unchanged", [](TwoImages&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::remove((host + "/SRC.TXT").c_str());
        ASSERT_EQ(Init(), 0);
        int in = -1, out = -1;
        ASSERT_EQ(DosOpen("B:\\SRC.TXT", DosRead, in), 0);
        ASSERT_EQ(DosCreateCopy("D:\\SRC.TXT", in, 0, CopyMove, out), 0);
        ASSERT_EQ(CopyChunks(in, out, [] {}), 0);
        ASSERT_EQ(DosClose(out), 0);
        const std::string before = Sh("mtype " + b.Mt("/SRC.TXT")).Out;
        c.change(*this);
        const std::string changed = Sh("mtype " + b.Mt("/SRC.TXT")).Out;
        EXPECT_EQ(DosDeleteSource(in), c.deleted ? DosOk : DosAccessDenied);
        DosClose(in);
        EXPECT_TRUE(dostest::ReadHost(host + "/SRC.TXT") == newBytes) << "the copy is whole";
        Unmap();
        ToolRun left = Sh("mtype " + b.Mt("/SRC.TXT"));
        if (c.deleted) {
            EXPECT_NE(left.Status, 0) << "the source went";
        } else {
            EXPECT_TRUE(left.Out == changed) << "the changed source stays as it was changed";
            EXPECT_FALSE(changed == before);
        }
        EXPECT_EQ(FsckProblems(b), "");
    }
}

// A copy from an image whose file is written meanwhile is not kept.
TEST_F(TwoImages, ACopyFromAnImageFileWrittenMeanwhileIsNotKept) {
    std::remove((host + "/SRC.TXT").c_str());
    ASSERT_EQ(Init(), 0);
    int in = -1, out = -1;
    ASSERT_EQ(DosOpen("B:\\SRC.TXT", DosRead, in), 0);
    ASSERT_EQ(DosCreateCopy("D:\\SRC.TXT", in, 0, 0, out), 0);
    ASSERT_EQ(CopyChunks(in, out, [] {
                  int h = -1;
                  uint32_t done = 0;
                  ASSERT_EQ(DosOpen("B:\\SRC.TXT", DosWrite, h), 0);
                  ASSERT_EQ(DosWriteFile(h, "changed", 7, done), 0);
                  DosClose(h);
              }),
              0);
    EXPECT_EQ(DosClose(out), DosDataError);
    DosClose(in);
    EXPECT_EQ(dostest::Join(dostest::Find("D:\\*.*", 0x16)), "") << "nothing of the copy is left";
    Unmap();
    EXPECT_TRUE(Sh("mtype " + b.Mt("/SRC.TXT")).Out == "changed" + newBytes.substr(7)) << "the write landed on B:";
    EXPECT_EQ(FsckProblems(b), "");
}

// The whole program: Y over a file of one image from another image whose
// reads fail part-way (the image file cut short after it was opened): the
// error box, and the old file whole under its name.
TEST(ImageReplaceInTheProgram, AFailedReplacementKeepsTheOldFile) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir, host;
    const Image a = MakeImage(dir, Kind::Floppy12, "TARGET", "a.img"), b = MakeImage(dir, Kind::Floppy12, "SOURCE", "b.img");
    MakeFile(dir / "old", Pattern(30000, 1));
    MakeFile(dir / "new", Pattern(300000, 2));
    ASSERT_EQ(Sh("mcopy " + a.Mtools + " " + Q(dir / "old") + " ::/FILE.TXT").Status, 0);
    ASSERT_EQ(Sh("mcopy " + b.Mtools + " " + Q(dir / "new") + " ::/FILE.TXT").Status, 0);
    PcOptions o = In(host);
    o.drives.push_back(ImageAt('A', a));
    o.drives.push_back(ImageAt('B', b));
    {
        Pc pc(o);
        pc.Run("LB");  // B: is open: its file is cut short under it
        ASSERT_EQ(truncate(b.Path.c_str(), 100 * 1024), 0);
        State.TargetDir = "A:\\";
        pc.Run("TC");
        EXPECT_NE(pc.Row(25).find("already exists!"), std::string::npos) << pc.Screen();
        pc.Run("Y");
        EXPECT_EQ(Message(pc), "DISK I/O ERROR") << pc.Screen();
    }
    EXPECT_EQ(Sh("mdir -a -b " + a.Mt("/")).Out, "::/FILE.TXT\n");
    EXPECT_TRUE(Sh("mtype " + a.Mt("/FILE.TXT")).Out == Pattern(30000, 1));
    EXPECT_EQ(FsckProblems(a), "");
}

}  // namespace

namespace {

// A copy onto an image cut short: by a signal the program catches (its
// handler takes the temporary back), or by a kill (the next copy into that
// directory removes what the killed process left, and nothing else).
TEST_F(TwoImages, ACopyCutShortLeavesNoTemporaryBehind) {
    auto copyInAChild = [&](bool caught) {
        const pid_t child = fork();
        if (child == 0) {
            Init();
            int in = -1, out = -1;
            int64_t done = 0;
            bool end = false;
            if (DosOpen("D:\\SRC.TXT", DosRead, in) || DosCreateCopy("A:\\SRC.TXT", in, 0, 0, out) ||
                DosCopyData(in, out, 40000, done, end))
                _exit(1);
            if (caught) DosRemoveUnfinished();  // what the handler of a fatal signal does
            // What is held of the copy reaches the image as it does before
            // any other change there (a move's sync, another file's close).
            else if (dosimpl::SyncImages()) _exit(1);
            _exit(0);  // no close: the process ends here, as killed
        }
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(copyInAChild(true));
    EXPECT_EQ(RootOfA(), "::/OLD.TXT\n") << "the temporary was taken back";
    EXPECT_EQ(FsckProblems(a), "");

    ASSERT_TRUE(copyInAChild(false));
    const std::string left = RootOfA();
    ASSERT_NE(left.find("::/~K"), std::string::npos) << left;
    // Names like a temporary's that are not one left by a gone process.
    MakeFile(dir / "x", "mine");
    char ours[16], shown[16];
    std::snprintf(ours, sizeof ours, "~K%06X.T99", static_cast<unsigned>(getpid()));
    std::snprintf(shown, sizeof shown, "~K%06X.T98", 0xFFFFF0u);
    for (const char* name : {ours, shown})
        ASSERT_EQ(Sh("mcopy " + a.Mtools + " " + Q(dir / "x") + " " + Q(std::string("::/") + name)).Status, 0);
    ASSERT_EQ(Sh("mattrib +h " + a.Mt(std::string("/") + ours)).Status, 0);  // hidden, but its process lives
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(dostest::WriteDos("A:\\OTHER.TXT", "x"), 0);  // not a copy: nothing is cleaned
    int in = -1, out = -1;
    ASSERT_EQ(DosOpen("D:\\SRC.TXT", DosRead, in), 0);
    ASSERT_EQ(DosCreateCopy("A:\\SRC.TXT", in, 0, 0, out), 0);
    ASSERT_EQ(CopyChunks(in, out, [] {}), 0);
    ASSERT_EQ(DosClose(out), 0);
    DosClose(in);
    Unmap();
    // The copy took the first free place: the one the killed copy's temporary left.
    EXPECT_EQ(RootOfA(), "::/OLD.TXT\n::/SRC.TXT\n::/" + std::string(ours) + "\n::/" + std::string(shown) +
                             "\n::/OTHER.TXT\n")
        << "only what the killed copy left went";
    EXPECT_TRUE(Sh("mtype " + a.Mt("/SRC.TXT")).Out == newBytes);
    EXPECT_EQ(FsckProblems(a), "");
}

}  // namespace
