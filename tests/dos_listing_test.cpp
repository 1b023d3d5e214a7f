// The DOS layer keeps what it read of a directory: a search after the
// layer's own creates, deletes and renames answers exactly as a fresh read
// of the directory would, and whatever another process changes (names,
// sizes, modes, attributes, stamps, through a link or a second name) shows
// at the next search.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "dos_support.h"
#include "platform/Dos.h"
#include "support/Harness.h"

namespace {

using namespace dostest;
using DosListing = DriveD;

std::string FoldName(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Every entry a search returns, with all it returns of each.
std::string Entries(std::string_view pattern) {
    std::string out;
    SearchRec r;
    for (uint16_t err = DosFindFirst(pattern, 0x3F, r); err == DosOk; err = DosFindNext(r))
        out += std::string(r.Name.View()) + " " + std::to_string(r.Attr) + " " + std::to_string(r.Size) +
               " " + std::to_string(r.Time) + "\n";
    return out;
}

// The same search after a change nobody expected made the layer read the
// directory again (the alias table stays as it is). The directory gets its
// stamp back: "." (and ".." of a directory below) shows it, and a probe that
// moved it across a two-second step would differ from a read a moment earlier.
std::string FreshEntries(const std::string& hostDir, std::string_view pattern) {
    struct stat before{};
    EXPECT_EQ(stat(hostDir.c_str(), &before), 0) << hostDir;
    const std::string probe = hostDir + "/.probe";
    MakeFile(probe);
    unlink(probe.c_str());
    const struct timespec stamps[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(utimensat(AT_FDCWD, hostDir.c_str(), stamps, 0), 0) << hostDir;
    return Entries(pattern);
}

// The changes below, in a directory that holds `padding` more files made
// first (from 64 entries on, names are looked up through ordered positions).
void OwnChangesAsAFreshRead(const TempDir& dir, int padding) {
    std::string pads;
    for (int i = 0; i < padding; ++i) {
        const std::string name = "pad" + std::to_string(100 + i) + ".dat";
        MakeFile(dir / name, name);
        pads += " " + FoldName(name);
    }
    // Names that meet ignoring case, long names and a subdirectory: the
    // aliases of the others move when one of them comes or goes.
    for (const char* n : {"readme.txt", "README.TXT", "CMakeLists.txt", "notes.md", "plain.txt"}) {
        Tick();
        MakeFile(dir / n, n);
    }
    MakeDir(dir / "sub");
    MakeFile(dir / "sub/CMakeLists.txt", "other");
    const struct {
        const char* what;
        std::function<uint16_t()> change;
    } steps[] = {
        {"create", [] { return WriteDos("NEW.TXT", "12345"); }},
        {"create where a link was", [&dir] {
             EXPECT_EQ(symlink("plain.txt", (dir / "link.txt").c_str()), 0);
             FreshEntries(dir.Path(), "*.*");
             return WriteDos("LINK.TXT", "own");
         }},
        {"delete one of two names that meet", [] { return DosDelete("README~2.TXT"); }},
        {"create the one it left", [] { return WriteDos("README~2.TXT", "again"); }},
        {"make a directory", [] { return DosMakeDir("NEWDIR"); }},
        {"rename in place", [] { return DosRename("NOTES.MD", "NOTES.TXT"); }},
        {"move into a directory", [] { return DosRename("PLAIN.TXT", "SUB\\PLAIN.TXT"); }},
        {"move a long name out of it", [] { return DosRename("SUB\\CMAKEL~1.TXT", "NEWDIR\\CM.TXT"); }},
        {"remove a directory", [] {
             const uint16_t err = DosDelete("NEWDIR\\CM.TXT");
             return err ? err : DosRemoveDir("NEWDIR");
         }},
        {"delete", [] { return DosDelete("NEW.TXT"); }},
    };
    Entries("*.*");  // the listings are read before the first change
    Entries("SUB\\*.*");
    for (const auto& step : steps) {
        ASSERT_EQ(step.change(), DosOk) << step.what;
        const std::string root = Entries("*.*"), sub = Entries("SUB\\*.*");
        EXPECT_EQ(root, FreshEntries(dir.Path(), "*.*")) << step.what;
        EXPECT_EQ(sub, FreshEntries(dir / "sub", "SUB\\*.*")) << step.what;
        // Every name shown leads to its entry.
        for (const std::string& name : Find("*.*", 0x3F)) {
            uint8_t attr = 0;
            EXPECT_EQ(DosGetAttr(name, attr), DosOk) << step.what << ": " << name;
        }
    }
    // And what the host holds in the end.
    EXPECT_EQ(ReadHost(dir / "sub/plain.txt"), "plain.txt");
    EXPECT_EQ(ReadHost(dir / "link.txt"), "own");
    EXPECT_EQ(Join(Sorted(Find("*.*", 0x3F))),
              "CMAKEL~1.TXT LINK.TXT NOTES.TXT" + pads + " README~1.TXT README~2.TXT SUB");
    // A name that is not there is not found, one made last is.
    uint8_t attr = 0;
    EXPECT_EQ(DosGetAttr("NOSUCH.TXT", attr), DosFileNotFound);
    ASSERT_EQ(WriteDos("ZZLAST.TXT", "z"), DosOk);
    EXPECT_EQ(DosGetAttr("ZZLAST.TXT", attr), DosOk);
    EXPECT_EQ(ReadDos("ZZLAST.TXT"), "z");
}

TEST_F(DosListing, OwnChangesAnswerAsAFreshReadWould) { OwnChangesAsAFreshRead(dir, 0); }

TEST_F(DosListing, OwnChangesInABigListingAnswerAsAFreshReadWould) { OwnChangesAsAFreshRead(dir, 70); }

// Another program makes a file under a name a search showed: the name keeps
// its file and the newcomer gets a name of its own. Once the file shown has
// gone, its name meets nothing until a search shows the directory again;
// names shown keep standing then too.
TEST_F(DosListing, ANameShownKeepsNamingItsFile) {
    MakeFile(dir / "longername.txt", "long");
    Tick();
    MakeFile(dir / "README.TXT", "upper");
    EXPECT_EQ(Join(Find("*.*", 0x3F)), "LONGER~1.TXT README.TXT");
    Tick();
    MakeFile(dir / "LONGER~1.TXT", "literal");
    Tick();
    MakeFile(dir / "readme.txt", "lower");
    EXPECT_EQ(ReadDos("LONGER~1.TXT"), "long") << "asked before the directory is shown again";
    EXPECT_EQ(ReadDos("README.TXT"), "upper");
    EXPECT_EQ(Join(Find("*.*", 0x3F)), "LONGER~1.TXT README.TXT LONGER~2.TXT README~1.TXT");
    EXPECT_EQ(ReadDos("LONGER~2.TXT"), "literal");
    EXPECT_EQ(ReadDos("README~1.TXT"), "lower");
    fs::remove(dir / "longername.txt");
    fs::remove(dir / "README.TXT");
    EXPECT_EQ(ReadDos("LONGER~1.TXT"), "<cannot open>") << "gone, though a file of that name is there";
    EXPECT_EQ(ReadDos("README.TXT"), "<cannot open>");
    EXPECT_EQ(Join(Find("*.*", 0x3F)), "LONGER~2.TXT README~1.TXT");
    EXPECT_EQ(ReadDos("LONGER~2.TXT"), "literal");
}

// Another file comes to stand under a name shown without a change of the
// directory (a bind mount over it; the file has a second name, so its entry
// is looked at again by each search): the name shown meets nothing, though
// the search that showed it showed the whole directory and a lookup of
// that one name was the first to see the other file.
TEST_F(DosListing, ANameShownMeetsNothingOnceAnotherFileStandsUnderItsHostName) {
    RunInChild(EnterPrivateMountNamespace, [&] {
        Scratch away;
        MakeFile(dir / "shown.txt", "shown");
        MakeFile(dir / "kept.txt", "kept");
        ASSERT_EQ(link((dir / "shown.txt").c_str(), (away / "second").c_str()), 0);
        MakeFile(away / "over", "over");
        EXPECT_EQ(Join(Sorted(Find("*.*", 0x3F))), "KEPT.TXT SHOWN.TXT");
        ASSERT_EQ(mount((away / "over").c_str(), (dir / "shown.txt").c_str(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        SearchRec r;
        EXPECT_EQ(DosFindFirst("SHOWN.TXT", 0x3F, r), DosOk) << "the name as it was asked for";
        EXPECT_EQ(ReadDos("SHOWN.TXT"), "<cannot open>");
        EXPECT_EQ(ReadDos("KEPT.TXT"), "kept");
        umount((dir / "shown.txt").c_str());
    });
}

TEST_F(DosListing, ChangesOfAnotherProcessShowAtTheNextSearch) {
    MakeFile(dir / "grow.txt", "a");
    MakeFile(dir / "mode.txt", "a");
    MakeFile(dir / "flag.txt", "a");
    MakeFile(dir / "stamp.txt", "a");
    MakeFile(dir / "gone.txt", "a");
    MakeFile(dir / "moved.txt", "a");
    MakeDir(dir / "sub");
    Scratch away;
    MakeFile(away / "target", "a");
    ASSERT_EQ(symlink((away / "target").c_str(), (dir / "link.txt").c_str()), 0);
    MakeFile(dir / "twice.txt", "a");
    ASSERT_EQ(link((dir / "twice.txt").c_str(), (away / "twice").c_str()), 0);
    struct timespec old[2] = {{315'600'000, 0}, {315'600'000, 0}};  // early 1980
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "sub").c_str(), old, 0), 0);
    // Well after the last change, so that only a report or a new stamp can
    // tell the layer that something moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));

    auto entry = [](const char* name) {
        SearchRec r;
        if (DosFindFirst(name, 0x3F, r) != DosOk) return std::string("none");
        return std::to_string(r.Attr) + " " + std::to_string(r.Size) + " " + std::to_string(r.Time);
    };
    const struct {
        const char* name;       // what is looked at
        std::function<void()> change;
    } cases[] = {
        {"GROW.TXT", [&] { MakeFile(dir / "grow.txt", "longer"); }},
        {"MODE.TXT", [&] { chmod((dir / "mode.txt").c_str(), 0444); }},
        {"FLAG.TXT", [&] { setxattr((dir / "flag.txt").c_str(), "user.DOSATTRIB", "0x22", 4, 0); }},
        {"STAMP.TXT", [&] { utimensat(AT_FDCWD, (dir / "stamp.txt").c_str(), old, 0); }},
        {"GONE.TXT", [&] { unlink((dir / "gone.txt").c_str()); }},
        {"MOVED.TXT", [&] { rename((dir / "moved.txt").c_str(), (dir / "there.txt").c_str()); }},
        {"THERE.TXT", [&] { unlink((dir / "there.txt").c_str()); }},
        {"BORN.TXT", [&] { MakeFile(dir / "born.txt", "new"); }},
        {"SUB", [&] { MakeFile(dir / "sub/inside"); }},             // only the subdirectory's stamp
        {"LINK.TXT", [&] { MakeFile(away / "target", "longer"); }},  // only the target
        {"TWICE.TXT", [&] { MakeFile(away / "twice", "longer"); }},  // through its other name
    };
    for (const auto& c : cases) {
        Entries("*.*");
        const std::string before = entry(c.name);
        c.change();
        EXPECT_NE(entry(c.name), before) << c.name;
        EXPECT_EQ(Entries("*.*"), FreshEntries(dir.Path(), "*.*")) << c.name;
    }
    // The layer's own flags, set on the handle's file and by attribute.
    int h = -1;
    ASSERT_EQ(DosOpen("GROW.TXT", DosReadWrite, h), DosOk);
    const std::string before = entry("GROW.TXT");
    uint32_t done = 0;
    ASSERT_EQ(DosWriteFile(h, "0123456789", 10, done), DosOk);
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_NE(entry("GROW.TXT"), before);
    ASSERT_EQ(DosSetAttr("GROW.TXT", AttrHidden), DosOk);
    EXPECT_EQ(entry("GROW.TXT").substr(0, 5), "2 10 ");
}

}  // namespace
