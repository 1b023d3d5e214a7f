// The FAT engine against mkfs.fat, mtools and fsck.fat: what they wrote is
// read with its names, sizes, stamps, attributes and label; what the engine
// writes they read back byte for byte, and fsck.fat finds nothing wrong.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "fat_support.h"
#include "platform/Dos.h"
#include "platform/DosInternal.h"
#include "support/DosCopy.h"

using namespace fattest;

namespace {

// Takes in the three FAT widths plus a volume that starts 1 MiB into its file, so a loop over it
// also tries the engine on a volume away from offset 0.
constexpr Kind AllKinds[] = {Kind::Floppy12, Kind::Fat16, Kind::Fat32, Kind::Mbr16};

// Keyed by the 8.3 name, so its size counts distinct names: if two entries shared one, the later
// would replace the earlier.
std::map<std::string, fat::FatEntry> ByName(const std::vector<fat::FatEntry>& entries) {
    std::map<std::string, fat::FatEntry> m;
    for (const auto& e : entries) m[e.Name] = e;
    return m;
}

// mtools fills the image first and the engine then only reads it, so a wrong name, size, stamp or
// cluster chain can't be hidden by the engine having written it the same way.
TEST(FatVolume, ReadsWhatMtoolsWrote) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (Kind kind : AllKinds) {
        SCOPED_TRACE(KindName(kind));
        TempDir dir;
        Image img = MakeImage(dir, kind, "GAMES DISK");
        // Long enough to need a chain of clusters: with the 512-byte clusters of the FAT32 image
        // it takes 196, and a wrong link would shift the pattern.
        const std::string big = Pattern(100000, 1);
        MakeFile(dir / "Long File Name.txt", "hello\r\n");
        MakeFile(dir / "readme.txt", "x");
        MakeFile(dir / "BIG.DAT", big);
        MakeFile(dir / "inner.txt", "in the subdirectory");
        // The stamps go on the host files, and mcopy -m carries them over. The seconds are even
        // because a DOS time counts in steps of two.
        SetFileTime(dir / "readme.txt", 2020, 5, 17, 13, 45, 22);
        SetFileTime(dir / "BIG.DAT", 1999, 12, 31, 23, 59, 58);
        // The steps are joined by &&, so one status covers the whole chain. mattrib leaves
        // readme.txt its archive bit and takes it from BIG.DAT, which is why the attribute checks
        // below expect it on the first and not on the second.
        ToolRun r = Sh("cd " + Q(dir.Path()) + " && mcopy -m " + img.Mtools +
                   " 'Long File Name.txt' readme.txt BIG.DAT ::/ && mmd " + img.Mt("/Sub Dir") + " && mcopy -m " +
                   img.Mtools + " inner.txt " + Q("::/Sub Dir/") + " && mattrib +r +h " + img.Mt("/readme.txt") +
                   " && mattrib +s -a " + img.Mt("/BIG.DAT"));
        ASSERT_EQ(r.Status, 0) << r.Out;

        auto v = OpenOrFail(img.Path);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->Label(), "GAMES DISK");
        // The partitioned image falls to the last branch: it is FAT16 as well.
        EXPECT_EQ(v->FatBits(), kind == Kind::Floppy12 ? 12 : kind == Kind::Fat32 ? 32 : 16);
        std::vector<fat::FatEntry> root;
        ASSERT_EQ(v->List("\\", root), 0);
        auto m = ByName(root);
        // Asserted before the map is indexed, as operator[] would put in an empty entry for a
        // missing name and the checks after it would fail with less to go on.
        ASSERT_EQ(m.count("LONGFI~1.TXT"), 1u);
        EXPECT_EQ(m["LONGFI~1.TXT"].LongName, "Long File Name.txt");
        EXPECT_EQ(m["LONGFI~1.TXT"].Size, 7u);
        EXPECT_EQ(m["README.TXT"].HostName, "readme.txt");  // case bits, no long name
        EXPECT_EQ(m["README.TXT"].LongName, "");
        EXPECT_EQ(m["README.TXT"].Attr, AttrReadOnly | AttrHidden | AttrArchive);
        EXPECT_EQ(m["README.TXT"].Time, dosimpl::PackDosTime(LocalTime(2020, 5, 17, 13, 45, 22)));
        EXPECT_EQ(m["BIG.DAT"].Attr, AttrSystem);
        EXPECT_EQ(m["BIG.DAT"].Size, big.size());
        EXPECT_EQ(m["BIG.DAT"].Time, dosimpl::PackDosTime(LocalTime(1999, 12, 31, 23, 59, 58)));
        // The blank is dropped from the short name, and the name doesn't fit 8.3 as it stands,
        // hence the ~1.
        ASSERT_EQ(m.count("SUBDIR~1"), 1u);
        EXPECT_EQ(m["SUBDIR~1"].Attr & AttrDirectory, AttrDirectory);
        EXPECT_EQ(m["SUBDIR~1"].LongName, "Sub Dir");

        std::string got;
        ASSERT_EQ(ReadAll(*v, "BIG.DAT", got), 0);
        EXPECT_TRUE(got == big);
        ASSERT_EQ(ReadAll(*v, "\\SUBDIR~1\\INNER.TXT", got), 0);
        EXPECT_EQ(got, "in the subdirectory");

        // Find first's rules: hidden and system only with their bits, the label alone with 08h.
        std::vector<fat::FatEntry> found;
        ASSERT_EQ(v->Find("*.*", 0, found), 0);
        EXPECT_EQ(ByName(found).size(), 1u);  // LONGFI~1.TXT only
        // Four are the two plain-named files, the long-named one and the subdirectory. The label
        // stays out, since its bit was not asked for.
        ASSERT_EQ(v->Find("*.*", AttrHidden | AttrSystem | AttrDirectory, found), 0);
        EXPECT_EQ(ByName(found).size(), 4u);
        ASSERT_EQ(v->Find("*.*", AttrVolume, found), 0);
        ASSERT_EQ(found.size(), 1u);
        // A label is stored as eleven characters in the name field and comes back split like a
        // file name: "GAMES DI" are the first eight, "SK" the rest.
        EXPECT_EQ(found[0].Name, "GAMES DI.SK");
        // 0x16 is hidden, system and directory together. The directory exists but nothing matches,
        // which gives another error than the missing directory in the next check.
        EXPECT_EQ(v->Find("*.EXE", 0x16, found), DosNoMoreFiles);
        EXPECT_EQ(v->Find("NOWHERE\\*.*", 0x16, found), DosPathNotFound);
        ASSERT_EQ(v->Find("SUBDIR~1\\*.*", AttrDirectory, found), 0);
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0].Name, ".");
        EXPECT_EQ(found[1].Name, "..");
        // A ".." that leads to the root holds cluster 0 even on FAT32, where the root does have a
        // cluster of its own.
        EXPECT_EQ(found[1].Cluster, 0u);  // the root
        EXPECT_EQ(found[2].Name, "INNER.TXT");
        // Goes down and back out through "..", so the lookup has to turn that cluster 0 into the
        // root again.
        ASSERT_EQ(v->Find("SUBDIR~1\\..\\BIG.DAT", AttrSystem, found), 0);
        EXPECT_EQ(found[0].Name, "BIG.DAT");
        // A name without wildcards follows the same rules.
        EXPECT_EQ(v->Find("BIG.DAT", 0, found), DosNoMoreFiles);
        EXPECT_EQ(v->Find("README.TXT", AttrSystem, found), DosNoMoreFiles);
        ASSERT_EQ(v->Find("README.TXT", AttrHidden, found), 0);
        EXPECT_EQ(found.size(), 1u);
        EXPECT_EQ(v->Find("SUBDIR~1", AttrHidden, found), DosNoMoreFiles);
        ASSERT_EQ(v->Find("SUBDIR~1", AttrDirectory, found), 0);
        EXPECT_EQ(found[0].LongName, "Sub Dir");
        EXPECT_EQ(found[0].Size, 0u);
        EXPECT_EQ(v->Find("GAMES DI.SK", 0x16, found), DosNoMoreFiles) << "the label is no file";

        // Counts the clusters that should be in use, each file rounded up. With 512-byte clusters:
        // 7 bytes take 1, 1 byte takes 1 and 100000 bytes take 196, which makes 198. The two below
        // bring it to 200, and the FAT32 root to 201.
        int64_t used = 0;
        for (const auto& e : root)
            if (!(e.Attr & (AttrDirectory | AttrVolume))) used += (e.Size + v->ClusterBytes() - 1) / v->ClusterBytes();
        used += 1 + 1;  // the subdirectory and its file
        // On FAT12 and FAT16 the root lies in a fixed area outside the clusters, so it costs none
        // there.
        if (kind == Kind::Fat32) used += 1;  // the root's own cluster
        EXPECT_EQ(v->TotalBytes() - v->FreeBytes(), used * v->ClusterBytes());
        ToolRun free = Sh("true");
        std::string freeText = std::to_string(v->FreeBytes());
        std::string spaced;  // mdir groups digits by three with blanks
        // A blank goes in where a multiple of three digits is left: 1234567 becomes "1 234 567".
        // The test of i keeps a blank from leading a number such as 123456.
        for (std::size_t i = 0; i < freeText.size(); ++i) {
            if (i && (freeText.size() - i) % 3 == 0) spaced += ' ';
            spaced += freeText[i];
        }
        // The text of the free count had to be built before this, as the pointer is empty from
        // here on. mdir then works out its own count from the image.
        v.reset();
        EXPECT_NE(Sh("mdir " + img.Mt("/")).Out.find(spaced + " bytes free"), std::string::npos) << free.Out;
    }
}

// The engine writes, then fsck.fat and mtools judge the result. The refused calls are mixed in
// with those that succeed, so fsck.fat would also show a refusal that had already changed
// something.
TEST(FatVolume, WritesWhatMtoolsReads) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (Kind kind : AllKinds) {
        SCOPED_TRACE(KindName(kind));
        TempDir dir;
        Image img = MakeImage(dir, kind);
        const std::string big = Pattern(150000, 2), small = "A small file.\r\n";
        {
            // The volume lives in a block of its own and is gone before the tools look. Nothing in
            // the block closes a file, so the checks below also need pending changes to reach the
            // image when the volume goes.
            auto v = OpenOrFail(img.Path);
            ASSERT_TRUE(v);
            ASSERT_EQ(v->MakeDir("TOOLS"), 0);
            ASSERT_EQ(v->MakeDir("TOOLS\\DEEP", "Deeper Down"), 0);
            ASSERT_EQ(WriteAll(*v, "TOOLS\\DEEP\\BIG.BIN", big), 0);
            ASSERT_EQ(WriteAll(*v, "CMAKEL~1.TXT", small, "CMakeLists.txt"), 0);
            // Several clusters long, so that a delete which removed the entry but kept the chain
            // would show up in fsck.fat as lost clusters.
            ASSERT_EQ(WriteAll(*v, "GONE.TXT", big.substr(0, 9000)), 0);
            ASSERT_EQ(WriteAll(*v, "MOVED.TXT", "moved"), 0);
            ASSERT_EQ(WriteAll(*v, "STAMPED.TXT", "stamped"), 0);
            fat::FatFile f;
            ASSERT_EQ(v->OpenFile("STAMPED.TXT", true, f), 0);
            const uint32_t stamp = dosimpl::PackDosTime(LocalTime(1994, 3, 4, 5, 6, 8));
            ASSERT_EQ(v->SetFileTime(f, stamp), 0);
            uint32_t done = 0;
            // The file was just opened, so the byte lands at offset 0: "stamped" becomes "!tamped"
            // and the size stays 7.
            ASSERT_EQ(v->Write(f, "!", 1, done), 0);  // a write after the stamp keeps it
            uint32_t back = 0;
            ASSERT_EQ(v->GetFileTime(f, back), 0);
            EXPECT_EQ(back, stamp);

            EXPECT_EQ(v->Delete("GONE.TXT"), 0);
            EXPECT_EQ(v->Rename("MOVED.TXT", "TOOLS\\DEEP\\ARRIVED.TXT"), 0);
            EXPECT_EQ(v->Rename("CMAKEL~1.TXT", "CMAKE.TXT"), 0);  // a new 8.3 name drops the long name
            EXPECT_EQ(v->Rename("TOOLS\\DEEP", "DEEP"), 0);        // a directory moves with its ".."
            // A directory moved into itself would hang below its own entry, out of reach from the
            // root.
            EXPECT_EQ(v->Rename("DEEP", "DEEP\\INSIDE"), DosAccessDenied);
            EXPECT_EQ(v->Rename("STAMPED.TXT", "CMAKE.TXT"), DosAccessDenied);  // never over a file
            EXPECT_EQ(v->SetAttr("CMAKE.TXT", AttrReadOnly | AttrHidden), 0);
            EXPECT_EQ(v->Delete("CMAKE.TXT"), DosAccessDenied);
            EXPECT_EQ(v->RemoveDir("DEEP"), DosAccessDenied);  // not empty
            ASSERT_EQ(v->MakeDir("EMPTY"), 0);
            EXPECT_EQ(v->MakeDir("EMPTY"), DosAccessDenied);
            EXPECT_EQ(v->RemoveDir("EMPTY"), 0);
            // Works only because DEEP was moved out above; that left TOOLS empty.
            EXPECT_EQ(v->RemoveDir("TOOLS"), 0);
            fat::FatFile n;
            // With true as the third argument Create refuses a name that exists. WriteAll passes
            // false, which empties the old file instead.
            EXPECT_EQ(v->Create("STAMPED.TXT", 0, true, n), DosFileExists);
        }
        EXPECT_EQ(FsckProblems(img), "");
        EXPECT_TRUE(Sh("mtype " + img.Mt("/DEEP/BIG.BIN")).Out == big);
        EXPECT_EQ(Sh("mtype " + img.Mt("/DEEP/ARRIVED.TXT")).Out, "moved");
        EXPECT_EQ(Sh("mtype " + img.Mt("/STAMPED.TXT")).Out, "!tamped");
        EXPECT_EQ(Sh("mtype " + img.Mt("/CMAKE.TXT")).Out, small);
        ToolRun root = Sh("mdir -a " + img.Mt("/"));
        EXPECT_EQ(root.Out.find("GONE"), std::string::npos) << root.Out;
        EXPECT_EQ(root.Out.find("TOOLS"), std::string::npos) << root.Out;
        EXPECT_EQ(root.Out.find("MOVED"), std::string::npos) << root.Out;
        EXPECT_NE(root.Out.find("1994-03-04   5:06"), std::string::npos) << root.Out;
        ToolRun deep = Sh("mdir -a " + img.Mt("/DEEP/"));
        EXPECT_NE(deep.Out.find("ARRIVED  TXT         5"), std::string::npos) << deep.Out;
        EXPECT_NE(deep.Out.find("BIG      BIN    150000"), std::string::npos) << deep.Out;
        // The move kept the 8.3 name DEEP, so the long name came along, unlike that of
        // CMAKEL~1.TXT, which was given a new short name.
        EXPECT_NE(Sh("mdir -a " + img.Mt("/")).Out.find("Deeper Down"), std::string::npos);
        // The blanks before HR are part of the match, so a system bit set by mistake would fail
        // it.
        EXPECT_NE(Sh("mattrib " + img.Mt("/CMAKE.TXT")).Out.find("      HR     ::/CMAKE.TXT"), std::string::npos);
        // mtools climbs out through the moved directory's "..".
        EXPECT_EQ(Sh("mtype " + img.Mt("/DEEP/../STAMPED.TXT")).Out, "!tamped");

        // A long name given on create is there for mtools; one copied by
        // mcopy comes back the same way.
        {
            auto v = OpenOrFail(img.Path);
            // The short name is free again, since the rename above turned the first file of that
            // name into CMAKE.TXT.
            ASSERT_EQ(WriteAll(*v, "CMAKEL~1.TXT", small, "CMakeLists.txt"), 0);
        }
        EXPECT_EQ(Sh("mtype " + img.Mt("/CMakeLists.txt")).Out, small);
        EXPECT_EQ(FsckProblems(img), "");
    }
}

// A floppy serves here because its root has a fixed size and its space is soon filled. The order
// matters: the root is filled and emptied again first, so that FULL.BIN finds a free entry.
TEST(FatVolume, GrowsDirectoriesAndFillsTheDiskToItsLastCluster) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir;
    Image img = MakeImage(dir, Kind::Floppy12);
    std::size_t fullSize = 0;
    {
        auto v = OpenOrFail(img.Path);
        ASSERT_TRUE(v);
        // 120 files with long names: many clusters of a subdirectory.
        ASSERT_EQ(v->MakeDir("MANY"), 0);
        for (int i = 0; i < 120; ++i) {
            char name[16];
            // Eight characters and the ending zero fit the buffer. The content is the number
            // without padding, so F077.TXT holds "77".
            snprintf(name, sizeof name, "F%03d.TXT", i);
            ASSERT_EQ(WriteAll(*v, std::string("MANY\\") + name, std::to_string(i), "file number " + std::to_string(i) + ".txt"), 0) << i;
        }
        // The fixed root holds 224 entries and no more.
        uint16_t err = 0;
        int made = 0;
        // The failing Create is counted too: R0 to R221 succeed, R222 fails and made ends at 223,
        // hence made - 1 below. The limit of 300 ends the loop should the root never fill.
        for (; made < 300 && !err; ++made) {
            fat::FatFile f;
            // No long name is given, so each file takes a single root entry and the count comes
            // out exact.
            err = v->Create("R" + std::to_string(made), 0, true, f);
        }
        EXPECT_EQ(err, DosAccessDenied);
        EXPECT_EQ(made - 1, 224 - 2);  // beside the label and MANY
        for (int i = 0; i < made - 1; ++i) ASSERT_EQ(v->Delete("R" + std::to_string(i)), 0);
        // Filled to the last cluster: a short count, then nothing.
        const int64_t freeBefore = v->FreeBytes();
        fat::FatFile f;
        ASSERT_EQ(v->Create("FULL.BIN", 0, false, f), 0);
        const std::string chunk = Pattern(10000, 3);
        uint64_t written = 0;
        // A full disk is not an error to Write: it returns 0 with a short count, and that count is
        // what ends the loop. If the free space were a multiple of 10000, one more round would
        // return a count of 0.
        for (;;) {
            uint32_t done = 0;
            ASSERT_EQ(v->Write(f, chunk.data(), static_cast<uint32_t>(chunk.size()), done), 0);
            written += done;
            if (done < chunk.size()) break;
        }
        EXPECT_EQ(v->FreeBytes(), 0);
        // Equal to the byte, as the empty file held no cluster at its creation and the last
        // cluster is filled to its end.
        EXPECT_EQ(static_cast<int64_t>(written), freeBefore);
        fullSize = written;
        // Starts at 1 so that the check below proves Write stored the 0 itself.
        uint32_t done = 1;
        EXPECT_EQ(v->Write(f, "x", 1, done), 0);
        EXPECT_EQ(done, 0u);
        // The root has entries to spare by now; what is lacking is a cluster for the new
        // directory's own contents.
        EXPECT_EQ(v->MakeDir("NOROOM"), DosAccessDenied);
    }
    EXPECT_EQ(FsckProblems(img), "");
    ToolRun many = Sh("mdir -a " + img.Mt("/MANY/"));
    EXPECT_NE(many.Out.find("file number 119.txt"), std::string::npos) << many.Out;
    // mdir counts "." and ".." as well: 120 files and these two.
    EXPECT_NE(many.Out.find("122 files"), std::string::npos) << many.Out;
    EXPECT_EQ(Sh("mtype " + img.Mt("/MANY/F077.TXT")).Out, "77");
    ToolRun full = Sh("mtype " + img.Mt("/FULL.BIN"));
    EXPECT_EQ(full.Out.size(), fullSize);
    // The same 10000-byte chunk was written over and over, so the expected content repeats it
    // whole and is then cut to the size that fitted.
    std::string expect;
    while (expect.size() < full.Out.size()) expect += Pattern(10000, 3);
    expect.resize(full.Out.size());
    EXPECT_TRUE(full.Out == expect);
    {
        auto v = OpenOrFail(img.Path);
        ASSERT_EQ(v->Delete("FULL.BIN"), 0);
        // Besides FULL.BIN only MANY and its small files take space, so giving back the chain
        // frees well over a million bytes of the floppy.
        EXPECT_GT(v->FreeBytes(), 1000000);
    }
    EXPECT_EQ(FsckProblems(img), "");
}

TEST(FatVolume, TruncatesExtendsAndSeeks) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (Kind kind : {Kind::Floppy12, Kind::Fat32}) {
        SCOPED_TRACE(KindName(kind));
        TempDir dir;
        Image img = MakeImage(dir, kind);
        const std::string data = Pattern(5000, 4);
        {
            auto v = OpenOrFail(img.Path);
            ASSERT_EQ(WriteAll(*v, "CUT.BIN", data), 0);
            ASSERT_EQ(WriteAll(*v, "GAP.BIN", "head"), 0);
            fat::FatFile f;
            int64_t pos = 0;
            uint32_t done = 0;
            ASSERT_EQ(v->OpenFile("CUT.BIN", true, f), 0);
            ASSERT_EQ(v->Seek(f, 700, 0, pos), 0);
            // The size is set to the file position, here from 5000 down to 700. No byte is read
            // from the buffer, so it may be null.
            ASSERT_EQ(v->Write(f, nullptr, 0, done), 0);  // a write of nothing sets the size
            // The third argument is the origin as in DOS: 0 from the start, 1 from the current
            // position, 2 from the end. Seeking 0 from the end therefore returns the size.
            ASSERT_EQ(v->Seek(f, 0, 2, pos), 0);
            EXPECT_EQ(pos, 700);
            ASSERT_EQ(v->OpenFile("GAP.BIN", true, f), 0);
            // Lies past the end of a 4-byte file. The write that follows makes it 3004 bytes, and
            // the 2996 between "head" and "tail" must read as zeros.
            ASSERT_EQ(v->Seek(f, 3000, 0, pos), 0);
            ASSERT_EQ(v->Write(f, "tail", 4, done), 0);
            // Back from 3004 to 3000, where "tail" begins.
            ASSERT_EQ(v->Seek(f, -4, 1, pos), 0);
            char back[4];
            ASSERT_EQ(v->Read(f, back, 4, done), 0);
            EXPECT_EQ(std::string(back, 4), "tail");
            // Truncating (create) over an existing file gives its clusters back.
            const int64_t freeBefore = v->FreeBytes();
            ASSERT_EQ(v->Create("CUT.BIN", 0, false, f), 0);
            // 700 bytes rounded up to clusters: 1024 with clusters of 512. Had the cut above left
            // the old tail in the chain, ten clusters would come back instead of two and this
            // would fail.
            EXPECT_EQ(v->FreeBytes(), freeBefore + v->ClusterBytes() * ((700 + v->ClusterBytes() - 1) / v->ClusterBytes()));
        }
        EXPECT_EQ(FsckProblems(img), "");
        EXPECT_EQ(Sh("mtype " + img.Mt("/CUT.BIN")).Out, "");
        EXPECT_TRUE(Sh("mtype " + img.Mt("/GAP.BIN")).Out == "head" + std::string(2996, '\0') + "tail");
    }
}

TEST(FatVolume, LabelIsSetRemovedAndSeenByMtools) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir;
    // With an empty label MakeImage leaves out -n, so the volume starts without one.
    Image img = MakeImage(dir, Kind::Fat16, "");
    {
        auto v = OpenOrFail(img.Path);
        EXPECT_EQ(v->Label(), "");
        // Given in small letters to show that the engine stores it in capitals.
        ASSERT_EQ(v->SetLabel("work disk"), 0);
        EXPECT_EQ(v->Label(), "WORK DISK");
    }
    EXPECT_NE(Sh("mlabel -s " + img.Mt("")).Out.find("WORK DISK"), std::string::npos);
    EXPECT_EQ(FsckProblems(img), "");
    {
        auto v = OpenOrFail(img.Path);
        // An empty label removes the one that is there.
        ASSERT_EQ(v->SetLabel(""), 0);
        EXPECT_EQ(v->Label(), "");
    }
    EXPECT_NE(Sh("mlabel -s " + img.Mt("")).Out.find("has no label"), std::string::npos);
    EXPECT_EQ(FsckProblems(img), "");
}

TEST(FatVolume, LockedImageIsRefusedAndReadOnlyFileIsWriteProtected) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir;
    Image img = MakeImage(dir, Kind::Floppy12);
    {
        int fd = open(img.Path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // flock belongs to the open file, not to the process, so this lock stands against the
        // engine's own open even within one process. A descriptor opened for reading is enough to
        // take it.
        ASSERT_EQ(flock(fd, LOCK_EX), 0);  // another program has it
        std::unique_ptr<fat::FatVolume> v;
        std::string message;
        EXPECT_EQ(fat::FatVolume::Open(img.Path, false, v, message), DosAccessDenied);
        EXPECT_FALSE(v);
        EXPECT_NE(message.find("in use by another program"), std::string::npos) << message;
        // Closing the descriptor drops the lock; without this the next open would be refused too.
        close(fd);
    }
    {
        auto v = OpenOrFail(img.Path);
        std::unique_ptr<fat::FatVolume> second;
        std::string message;
        // The first volume is still open, so its own lock is what turns the second away.
        EXPECT_EQ(fat::FatVolume::Open(img.Path, false, second, message), DosAccessDenied);
        ASSERT_EQ(WriteAll(*v, "KEEP.TXT", "kept"), 0);
    }
    ASSERT_EQ(chmod(img.Path.c_str(), 0444), 0);
    const std::string before = FileBytes(img.Path);
    {
        // Asks for a writable volume. The engine is expected to fall back to reading by itself and
        // to say so through ReadOnly.
        auto v = OpenOrFail(img.Path);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->ReadOnly());
        fat::FatFile f;
        EXPECT_EQ(v->Create("NEW.TXT", 0, false, f), DosWriteProtected);
        EXPECT_EQ(v->Delete("KEEP.TXT"), DosWriteProtected);
        EXPECT_EQ(v->MakeDir("D"), DosWriteProtected);
        EXPECT_EQ(v->SetAttr("KEEP.TXT", AttrHidden), DosWriteProtected);
        EXPECT_EQ(v->Rename("KEEP.TXT", "K.TXT"), DosWriteProtected);
        EXPECT_EQ(v->SetLabel("X"), DosWriteProtected);
        // Opening for writing succeeds even here; the refusal comes with the write.
        ASSERT_EQ(v->OpenFile("KEEP.TXT", true, f), 0);
        uint32_t done = 0;
        EXPECT_EQ(v->Write(f, "x", 1, done), DosWriteProtected);
        std::string got;
        EXPECT_EQ(ReadAll(*v, "KEEP.TXT", got), 0);
        EXPECT_EQ(got, "kept");
    }
    // Shows that the refused calls left no partial change, and that opening and reading write
    // nothing.
    EXPECT_TRUE(FileBytes(img.Path) == before);
    EXPECT_TRUE(fat::FatVolume::Probe(img.Path));
    MakeFile(dir / "notfat.img", std::string(2048, 'x'));
    EXPECT_FALSE(fat::FatVolume::Probe(dir / "notfat.img"));
}

// A file's FAT and entry are written at its close, not at each write; a
// kill at any moment leaves what was closed on the image whole and the
// image clean, and of the file still open at most what was written before
// the last change of anything else.
TEST(FatVolume, AKillLosesNothingThatWasClosed) {
    SKIP_WITHOUT_FAT_TOOLS();
    // The first value of each pair is the image kind, the second whether the child stops right
    // after closing a file or goes on to one it leaves open.
    for (auto [kind, atClose] : {std::pair{Kind::Fat16, true}, {Kind::Fat16, false}, {Kind::Fat32, false}}) {
        SCOPED_TRACE(std::string(KindName(kind)) + (atClose ? ", killed just after a close" : ", killed in a write"));
        TempDir dir;
        Image img = MakeImage(dir, kind);
        const std::string host = dir / "host", done = Pattern(30000, 1), open = Pattern(40000, 2);
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
        MakeFile(host + "/DONE.BIN", done);
        MakeFile(dir / "gone.txt", "to be deleted");
        ASSERT_EQ(Sh("mcopy " + img.Mtools + " " + Q(dir / "gone.txt") + " ::/").Status, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The engine runs in a child, because SIGKILL ends a process without destructors or a
        // final write: what the image holds afterwards is just what had been written out by then.
        pid_t pid = fork();
        if (pid == 0) {
            // Ends the child if the parent gives up on an assertion and never sends the kill, as
            // pause would otherwise wait for good.
            alarm(20);
            DriveMapping a, d;
            a.Letter = 'A';
            a.HostDir = img.Path;
            d.Letter = 'D';
            d.HostDir = host;
            // A: is the image file itself, D: a plain host directory. The child leaves by _exit,
            // with a code of its own for each failing step, so that it never runs on into the
            // parent's test code.
            if (DosInit({a, d}, "", "D:\\") || dostest::CopyByHandles("D:\\DONE.BIN", "A:\\DONE.BIN")) _exit(1);
            if (atClose) {
                // The byte tells the parent that the point to be killed at is reached; the child
                // then stays there.
                if (write(ready[1], "k", 1) != 1) _exit(5);
                pause();
            }
            int h = -1;
            uint32_t put = 0;
            if (DosCreate("A:\\OPEN.BIN", 0, h)) _exit(2);
            // Three writes make 15000 bytes before the delete and two more follow it, 25000 in
            // all. Those are the bounds checked below: the first 15000 must be there, the last
            // 10000 may be.
            for (int i = 0; i < 5; ++i) {
                if (i == 3 && DosDelete("A:\\GONE.TXT")) _exit(3);  // written out before the delete
                if (DosWriteFile(h, open.data() + i * 5000, 5000, put) || put != 5000) _exit(4);
            }
            if (write(ready[1], "k", 1) != 1) _exit(5);
            pause();
            _exit(6);
        }
        // The parent has to close its own writing end, or the read below would wait forever when
        // the child dies early instead of returning 0.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child stopped before the kill";
        close(ready[0]);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        // Tells the kill apart from an early exit or the alarm, either of which would make the
        // checks below meaningless.
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

        EXPECT_EQ(FsckProblems(img), "");
        ToolRun r = Sh("mtype " + img.Mt("/DONE.BIN"));
        EXPECT_TRUE(r.Status == 0 && r.Out == done) << "the closed file is not on the image whole";
        if (atClose) continue;
        EXPECT_NE(Sh("mdir " + img.Mt("/GONE.TXT")).Status, 0);
        r = Sh("mtype " + img.Mt("/OPEN.BIN"));
        ASSERT_EQ(r.Status, 0) << r.Out;
        EXPECT_GE(r.Out.size(), 15000u);
        // Whatever part of the open file survived must be a true beginning of it, with no stray
        // cluster in between.
        EXPECT_TRUE(r.Out.size() <= 25000 && r.Out == open.substr(0, r.Out.size()));
    }
}

// The directories kept in memory and the FAT follow a change of the image
// made by another program (mtools takes no lock): what it added lists, and
// what the engine writes next goes around it.
TEST(FatVolume, SeesWhatAnotherProgramWrote) {
    SKIP_WITHOUT_FAT_TOOLS();
    TempDir dir;
    Image img = MakeImage(dir, Kind::Fat16);
    auto v = OpenOrFail(img.Path);
    ASSERT_TRUE(v);
    ASSERT_EQ(WriteAll(*v, "MINE.TXT", Pattern(5000, 3)), 0);
    fat::FatFile f;
    ASSERT_EQ(v->OpenFile("MINE.TXT", true, f), 0);
    ASSERT_EQ(v->Close(f), 0);
    std::vector<fat::FatEntry> list;
    // Listing first makes sure the root has been read before the other program changes it;
    // otherwise the later listing would prove nothing about stale copies.
    ASSERT_EQ(v->List("\\", list), 0);
    EXPECT_EQ(ByName(list).count("THEIRS.TXT"), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a tick of the file times
    MakeFile(dir / "theirs.txt", Pattern(20000, 4));
    ASSERT_EQ(Sh("mcopy " + img.Mtools + " " + Q(dir / "theirs.txt") + " ::/").Status, 0);
    ASSERT_EQ(v->List("\\", list), 0);
    EXPECT_EQ(ByName(list).count("THEIRS.TXT"), 1u);
    // The engine's own write comes last before theirs: a close, a sync.
    for (bool sync : {false, true}) {
        const std::string mine = sync ? "SYNCED.TXT" : "CLOSED.TXT", theirs = sync ? "AFTERS.TXT" : "AFTERC.TXT";
        ASSERT_EQ(v->Create(mine, 0, true, f), 0);
        uint32_t done = 0;
        ASSERT_EQ(v->Write(f, "abc", 3, done), 0);
        // In the sync round the file stays open while mcopy runs, and is closed only after the
        // listing.
        ASSERT_EQ(sync ? v->Sync() : v->Close(f), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_EQ(Sh("mcopy " + img.Mtools + " " + Q(dir / "theirs.txt") + " " + Q("::/" + theirs)).Status, 0);
        ASSERT_EQ(v->List("\\", list), 0);
        EXPECT_EQ(ByName(list).count(theirs), 1u) << "after a " << (sync ? "sync" : "close");
        if (sync) {
            ASSERT_EQ(v->Close(f), 0);
        }
    }
    // Needs clusters after mtools has taken some. An engine working from an old FAT could hand out
    // the same ones, which the comparisons below and fsck.fat would show.
    ASSERT_EQ(WriteAll(*v, "NEXT.TXT", Pattern(20000, 5)), 0);
    v.reset();
    EXPECT_EQ(FsckProblems(img), "");
    EXPECT_TRUE(Sh("mtype " + img.Mt("/THEIRS.TXT")).Out == Pattern(20000, 4));
    EXPECT_TRUE(Sh("mtype " + img.Mt("/NEXT.TXT")).Out == Pattern(20000, 5));
    EXPECT_TRUE(Sh("mtype " + img.Mt("/AFTERS.TXT")).Out == Pattern(20000, 4));
}

}  // namespace

// A kill between the two copies of a FAT update leaves the second copy
// behind the first (here: A.TXT's chain never reached it). The volume reads
// by the first; its first change writes the first over the second, so the
// disk is clean again and nothing of A.TXT is lost.
TEST(FatVolume, FatsLeftDifferentByACutShortUpdateReadByTheFirstAndTheFirstChangeLevelsThem) {
    SKIP_WITHOUT_FAT_TOOLS();
    const Fat16Sample f;
    std::string behind = f.Clean;
    // Follows A.TXT's chain through the untouched bytes and zeroes its entries in the second FAT
    // only. Cluster numbers start at 2, and values from 0xFFF8 up mark the end of a chain. An
    // entry takes two bytes, so cluster 5 lies 10 bytes into the table.
    for (uint32_t c = f.A; c >= 2 && c < 0xFFF8;) {
        const uint32_t next = f.NextOf(f.Clean, c);
        Put16(behind, f.FatAt + f.FatBytes + c * 2, 0);
        c = next;
    }
    {
        // In a block of its own, so that the stream is flushed and closed before fsck.fat reads
        // the file.
        std::ofstream out(f.Img.Path, std::ios::binary | std::ios::trunc);
        out << behind;
    }
    ASSERT_NE(FsckProblems(f.Img).find("differ"), std::string::npos) << "the fixture's FATs are the same";
    {
        auto v = OpenOrFail(f.Img.Path);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->FatsDiffer());
        std::string got;
        ASSERT_EQ(ReadAll(*v, "A.TXT", got), 0);
        EXPECT_TRUE(got == Pattern(9000, 5));
        // Has to come before the write below, which is what may change the second FAT.
        EXPECT_TRUE(FileBytes(f.Img.Path) == behind) << "reading wrote to the image";
        ASSERT_EQ(WriteAll(*v, "NEW.TXT", Pattern(7000, 8)), 0);
        EXPECT_FALSE(v->FatsDiffer());
    }
    EXPECT_EQ(FsckProblems(f.Img), "");
    // Levelled the other way round, the zeros of the second FAT would have wiped this chain.
    EXPECT_TRUE(Sh("mtype " + f.Img.Mt("/A.TXT")).Out == Pattern(9000, 5));
    EXPECT_TRUE(Sh("mtype " + f.Img.Mt("/NEW.TXT")).Out == Pattern(7000, 8));
    // B.TXT was left alone throughout, so damage here would mean that NEW.TXT was given clusters
    // already in use.
    EXPECT_TRUE(Sh("mtype " + f.Img.Mt("/B.TXT")).Out == Pattern(9000, 6));
}
