// The DOS layer's drives, names and directory search over real temporary
// directories: FCB wildcards, 8.3 aliases and the one alias table, the
// order of entries, attribute masks, current directories and the errors a
// DOS program tests by value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/Dos.h"
#include "dos_support.h"

namespace {

using namespace dostest;
using TempDir = Scratch;
using DosTest = DriveD;

TEST_F(DosTest, WildcardsFollowFcbFields) {
    for (const char* n : {"readme.txt", "makefile", "a", "ab.c", "a.txt", "b.tx"}) MakeFile(dir / n, "x");
    MakeDir(dir / "sub");
    const struct { const char* pattern; const char* names; } cases[] = {
        {"*.*", "A A.TXT AB.C B.TX MAKEFILE README.TXT SUB"},
        {"*", "A MAKEFILE SUB"},                // no dot: the extension must be blank
        {"A*", "A"},
        {"*.TXT", "A.TXT README.TXT"},
        {"*.tx?", "A.TXT B.TX README.TXT"},     // ? also matches the padding blank
        {"?", "A"},
        {"?.*", "A A.TXT B.TX"},
        {"A?.C", "AB.C"},
        {"README.TXT", "README.TXT"},
        {"readme.txt", "README.TXT"},
        {"D:\\*.C", "AB.C"},
        {"D:*.C", "AB.C"},
        {"MAKEFILE.", "MAKEFILE"},
        {"*.", "A MAKEFILE SUB"},
        {"READMEXYZ.TXTX", ""},                 // cut to 8.3 it is READMEXY.TXT
    };
    for (const auto& c : cases)
        EXPECT_EQ(Join(Sorted(Find(c.pattern, 0x3F))), c.names) << c.pattern;
    SearchRec r;
    EXPECT_EQ(DosFindFirst("*.XYZ", 0x3F, r), DosNoMoreFiles);
    EXPECT_EQ(DosFindFirst("D:\\NOSUCH\\*.*", 0x3F, r), DosPathNotFound);
    EXPECT_EQ(DosFindFirst("D:\\A\\*.*", 0x3F, r), DosPathNotFound);  // a file is no directory
    EXPECT_EQ(DosFindFirst("Q:\\*.*", 0x3F, r), DosPathNotFound);     // not mapped
}

TEST_F(DosTest, EntriesComeInCreationOrderWithDotsFirstInSubdirectories) {
    MakeDir(dir / "sub");
    for (const char* n : {"zeta", "alpha", "mid.c"}) {
        Tick();
        MakeFile(dir / ("sub/" + std::string(n)));
    }
    Tick();
    MakeDir(dir / "sub/later");
    EXPECT_EQ(Join(Find("D:\\SUB\\*.*", 0x3F)), ". .. ZETA ALPHA MID.C LATER");
    EXPECT_EQ(Join(Find("D:\\*.*", 0x3F)), "SUB");  // never dots in a root
    ASSERT_EQ(DosChangeDir("SUB"), DosOk);
    EXPECT_EQ(Join(Find("*", 0x10)), ". .. ZETA ALPHA LATER");
    EXPECT_EQ(Join(Find("..", 0x10)), "..");
}

TEST_F(DosTest, HostNamesGetEightThreeAliases) {
    const struct { const char* host; const char* alias; } cases[] = {
        {"readme.txt", "README.TXT"},
        {"CMakeLists.txt", "CMAKEL~1.TXT"},
        {"my file.txt", "MYFILE~1.TXT"},
        {"a+b.txt", "A_B~1.TXT"},
        {"x;y", "X_Y~1"},
        {"con.txt", "CON~1.TXT"},
        {"lpt1", "LPT1~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"verylongname.text", "VERYLO~1.TEX"},
        {"\xff\xfe.dat", "__~1.DAT"},
        {"caf\xc3\xa9.txt", "CAF\x90.TXT"},          // é is a CP437 letter, shown as É
        {"\xe2\x94\x82" "bar", "_BAR~1"},               // a box-drawing glyph is no letter
        {".bashrc", "BASHRC~1"},
        {"trailing.", "TRAILI~1"},
    };
    for (const auto& c : cases) {
        Tick();
        MakeFile(dir / c.host, c.host);
    }
    for (const auto& c : cases) {
        EXPECT_EQ(Join(Find(c.alias, 0x3F)), c.alias) << c.host;
        EXPECT_EQ(ReadDos(c.alias), c.host) << c.alias;
    }
    MakeFile(dir / "d\xe9j\xe0/inner.txt", "deep");  // Latin-1 bytes: no UTF-8
    ASSERT_EQ(DosChangeDir("D_J_~1"), DosOk);
    PString<67> p;
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "D:\\D_J_~1");
    EXPECT_EQ(ReadDos("INNER.TXT"), "deep");
}

TEST_F(DosTest, ManyNamesOfOneStemStayDistinct) {
    for (int i = 0; i < 120; ++i) {
        MakeFile(dir / ("a/file_number_" + std::to_string(i) + ".txt"), std::to_string(i));
        MakeFile(dir / ("b/file_number_" + std::to_string(i) + ".txt"), "b" + std::to_string(i));
    }
    std::vector<std::string> a = Sorted(Find("D:\\A\\*.TXT", 0x3F));
    ASSERT_EQ(a.size(), 120u);
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
    for (const char* alias : {"FILE_N~1.TXT", "FILE_N~9.TXT", "FILE_~10.TXT", "FILE~100.TXT", "FILE~120.TXT"})
        EXPECT_TRUE(std::binary_search(a.begin(), a.end(), alias)) << alias;
    EXPECT_EQ(Sorted(Find("D:\\B\\*.TXT", 0x3F)), a);  // the same host names, the same aliases
    for (const auto& alias : {a[0], a[57], a[119]}) {
        std::string inA = ReadDos("D:\\A\\" + alias);
        EXPECT_EQ(ReadDos("D:\\B\\" + alias), "b" + inA) << alias;
    }
}

TEST_F(DosTest, CaseOnlyPairsAreBothAliased) {
    MakeFile(dir / "Foo.c", "first");
    Tick();
    MakeFile(dir / "FOO.C", "second");
    EXPECT_EQ(Join(Find("*.*", 0x3F)), "FOO~1.C FOO~2.C");
    EXPECT_EQ(ReadDos("FOO~1.C"), "first");
    EXPECT_EQ(ReadDos("foo~2.c"), "second");
    SearchRec r;
    EXPECT_EQ(DosFindFirst("FOO.C", 0x3F, r), DosNoMoreFiles);
}

TEST_F(DosTest, OneAliasTableServesEveryDirectory) {
    MakeFile(dir / "a/CMakeLists.txt", "in a");
    MakeFile(dir / "b/CMakeLists.txt", "in b");
    MakeFile(dir / "b/cmakelists.TXT", "other");
    MakeDir(dir / "c");
    EXPECT_EQ(Join(Find("D:\\A\\*.TXT", 0x3F)), "CMAKEL~1.TXT");
    EXPECT_EQ(Join(Sorted(Find("D:\\B\\*.TXT", 0x3F))), "CMAKEL~1.TXT CMAKEL~2.TXT");
    EXPECT_EQ(ReadDos("D:\\B\\CMAKEL~1.TXT"), "in b");
    EXPECT_EQ(ReadDos("D:\\B\\CMAKEL~2.TXT"), "other");

    // Creating under an alias of the table makes the table's host name, and
    // the exists check meets exactly that file.
    int h = -1;
    ASSERT_EQ(DosCreate("D:\\C\\CMAKEL~1.TXT", 0, h), DosOk);
    uint32_t done = 0;
    ASSERT_EQ(DosWriteFile(h, "copy", 4, done), DosOk);
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(dir / "c/CMakeLists.txt"), "copy");
    EXPECT_EQ(Join(Find("D:\\C\\*.*", 0x3F)), ". .. CMAKEL~1.TXT");
    ASSERT_EQ(DosCreate("D:\\C\\CMAKEL~1.TXT", 0, h), DosOk);  // the overwrite meets it too
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(dir / "c/CMakeLists.txt"), "");
    EXPECT_EQ(Join(Find("D:\\C\\*.*", 0x3F)), ". .. CMAKEL~1.TXT");

    // Names shown as themselves upper-cased keep their host spelling too.
    MakeFile(dir / "a/readme.txt", "text");
    EXPECT_EQ(Join(Find("D:\\A\\README.TXT", 0x3F)), "README.TXT");
    ASSERT_EQ(WriteDos("D:\\C\\README.TXT", "text"), DosOk);
    EXPECT_EQ(ReadHost(dir / "c/readme.txt"), "text");
    ASSERT_EQ(WriteDos("D:\\C\\OTHER.TXT", "new"), DosOk);
    EXPECT_EQ(ReadHost(dir / "c/OTHER.TXT"), "new");  // a name never seen is made as given

    ASSERT_EQ(DosMakeDir("D:\\C\\CMAKEL~2.TXT"), DosOk);
    EXPECT_TRUE(fs::is_directory(dir / "c/cmakelists.TXT"));
    ASSERT_EQ(DosRename("D:\\C\\CMAKEL~1.TXT", "D:\\C\\PLAIN.TXT"), DosOk);
    EXPECT_TRUE(fs::exists(dir / "c/PLAIN.TXT"));
    ASSERT_EQ(DosRename("D:\\C\\PLAIN.TXT", "D:\\C\\CMAKEL~1.TXT"), DosOk);
    EXPECT_TRUE(fs::exists(dir / "c/CMakeLists.txt"));
}

TEST_F(DosTest, ASearchByNameFindsWhatOpenAndCreateMeet) {
    MakeFile(dir / "a/readme.txt", "a");
    MakeFile(dir / "c/readme.txt", "precious");
    Tick();
    MakeFile(dir / "c/README.TXT", "other");
    EXPECT_EQ(Join(Find("D:\\A\\*.*", 0x3F)), ". .. README.TXT");  // the table learns readme.txt
    // In c both names are aliased; README.TXT still means readme.txt there,
    // so the exists check before an overwrite must see it.
    SearchRec r;
    ASSERT_EQ(DosFindFirst("D:\\C\\README.TXT", 0x3F, r), DosOk);
    EXPECT_EQ(r.Size, 8);
    EXPECT_EQ(ReadDos("D:\\C\\" + std::string(r.Name.View())), "precious");
    EXPECT_EQ(ReadDos("D:\\C\\README.TXT"), "precious");
    EXPECT_EQ(DosFindNext(r), DosNoMoreFiles);
}

TEST_F(DosTest, AttributeMasksDecideWhatIsReturned) {
    MakeFile(dir / "plain.txt");
    MakeFile(dir / ".hidden");
    MakeFile(dir / "sys.bin");
    MakeFile(dir / "ro.txt");
    MakeDir(dir / "dir");
    MakeDir(dir / ".git");
    ASSERT_EQ(DosSetAttr("SYS.BIN", AttrSystem | AttrArchive), DosOk);
    ASSERT_EQ(DosSetAttr("RO.TXT", AttrReadOnly | AttrArchive), DosOk);
    const struct { uint8_t mask; const char* names; } cases[] = {
        {0x00, "PLAIN.TXT RO.TXT"},
        {0x01, "PLAIN.TXT RO.TXT"},
        {0x02, "HIDDEN~1 PLAIN.TXT RO.TXT"},
        {0x04, "PLAIN.TXT RO.TXT SYS.BIN"},
        {0x10, "DIR GIT~1 PLAIN.TXT RO.TXT"},  // a dot-directory is not hidden
        {0x12, "DIR GIT~1 HIDDEN~1 PLAIN.TXT RO.TXT"},
        {0x3F, "DIR GIT~1 HIDDEN~1 PLAIN.TXT RO.TXT SYS.BIN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Join(Sorted(Find("*.*", c.mask))), c.names) << int(c.mask);
    SearchRec r;
    EXPECT_EQ(DosFindFirst("*.*", AttrVolume, r), DosNoMoreFiles);  // no label
    ASSERT_EQ(DosFindFirst("RO.TXT", 0x3F, r), DosOk);
    EXPECT_EQ(r.Attr, AttrReadOnly | AttrArchive);
    ASSERT_EQ(DosFindFirst("DIR", 0x10, r), DosOk);
    EXPECT_EQ(r.Attr, AttrDirectory);
    ASSERT_EQ(DosFindFirst("GIT~1", 0x10, r), DosOk);
    EXPECT_EQ(r.Attr, AttrDirectory);
}

TEST_F(DosTest, VolumeLabelOnlyForMaskEight) {
    TempDir other;
    MakeFile(other / "file.txt");
    MakeDir(other / "sub");
    Start({DriveMapping{'E', other.Path(), false, "DATADISK1"}, DriveMapping{'F', other.Path(), false, "MYDISK"}});
    EXPECT_EQ(Join(Find("E:\\*.*", AttrVolume)), "DATADISK.1");
    EXPECT_EQ(Join(Find("E:\\SUB\\*.*", AttrVolume)), "DATADISK.1");
    EXPECT_EQ(Join(Find("F:*.*", AttrVolume)), "MYDISK");
    SearchRec r;
    ASSERT_EQ(DosFindFirst("E:\\*.*", AttrVolume, r), DosOk);
    EXPECT_EQ(r.Attr, AttrVolume);
    EXPECT_EQ(Join(Find("E:\\*.*", 0x3F)), "FILE.TXT SUB");  // the label is not a file
}

TEST_F(DosTest, SearchesAreKeptPerRecordAndReplacedByANewFindFirst) {
    for (const char* n : {"a1", "a2", "b1", "b2"}) {
        Tick();
        MakeFile(dir / n);
    }
    SearchRec a, b;
    ASSERT_EQ(DosFindFirst("A*", 0x3F, a), DosOk);
    ASSERT_EQ(DosFindFirst("B*", 0x3F, b), DosOk);
    ASSERT_EQ(DosFindNext(a), DosOk);
    EXPECT_EQ(a.Name.View(), "A2");
    ASSERT_EQ(DosFindNext(b), DosOk);
    EXPECT_EQ(b.Name.View(), "B2");
    EXPECT_EQ(DosFindNext(a), DosNoMoreFiles);
    ASSERT_EQ(DosFindFirst("A*", 0x3F, b), DosOk);  // replaces the search of b
    EXPECT_EQ(b.Name.View(), "A1");
    // A snapshot: an entry deleted after find first does not break find next.
    ASSERT_EQ(DosFindFirst("*", 0x3F, a), DosOk);
    fs::remove(dir / "b2");
    std::vector<std::string> rest;
    while (DosFindNext(a) == DosOk) rest.emplace_back(a.Name.View());
    EXPECT_EQ(Join(rest), "A2 B1 B2");
}

TEST_F(DosTest, EachDriveKeepsItsCurrentDirectoryAndTheHostFollows) {
    TempDir other;
    MakeDir(dir / "one/two");
    MakeDir(other / "docs");
    Start({DriveMapping{'E', other.Path(), false, ""}});
    PString<67> p;
    ASSERT_EQ(DosChangeDir("ONE"), DosOk);
    ASSERT_EQ(DosChangeDir("two"), DosOk);
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "D:\\ONE\\TWO");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_TRUE(fs::equivalent(cwd, dir / "one/two"));

    ASSERT_EQ(DosChangeDir("E:\\DOCS"), DosOk);   // a drive letter selects the drive
    EXPECT_EQ(DosCurrentDrive(), 'E');
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_TRUE(fs::equivalent(cwd, other / "docs"));
    ASSERT_EQ(DosGetCurrentDir('D', p), DosOk);
    EXPECT_EQ(p.View(), "D:\\ONE\\TWO");
    ASSERT_EQ(DosChangeDir("D:"), DosOk);
    EXPECT_EQ(DosCurrentDrive(), 'D');
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "D:\\ONE\\TWO");

    ASSERT_EQ(DosChangeDir(".."), DosOk);
    ASSERT_EQ(DosChangeDir(".."), DosOk);
    ASSERT_EQ(DosChangeDir(".."), DosOk);         // stays at the root
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "D:\\");
    ASSERT_EQ(DosChangeDir("\\ONE\\..\\ONE\\TWO"), DosOk);
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "D:\\ONE\\TWO");

    EXPECT_EQ(DosChangeDir("NOSUCH"), DosPathNotFound);
    EXPECT_EQ(DosChangeDir("Q:\\"), DosInvalidDrive);
    EXPECT_EQ(DosGetCurrentDir('Q', p), DosInvalidDrive);
    EXPECT_FALSE(DosDriveExists('Q'));
    EXPECT_TRUE(DosDriveExists('e'));
    EXPECT_EQ(DosCurrentDrive(), 'D');
}

TEST_F(DosTest, ADosPathNeverExceedsSixtySevenCharacters) {
    std::string host = dir.Path();
    std::string dos = "D:\\";
    for (int i = 0; i < 8; ++i) {
        host += "/dirname" + std::to_string(i);
        MakeDir(host);
    }
    int levels = 0;
    while (DosChangeDir("DIRNAME" + std::to_string(levels)) == DosOk) ++levels;
    EXPECT_EQ(levels, 7);  // 3 + 7 * 9 - 1 = 65 characters; an eighth level would be 74
    EXPECT_EQ(DosChangeDir("DIRNAME7"), DosPathNotFound);
}

TEST_F(DosTest, ALongStartDirectoryBecomesTheFirstFreeDrive) {
    std::string deep = dir.Path();
    for (int i = 0; i < 8; ++i) deep += "/longdirectoryname";  // D:\LONGDI~1\... is 74 characters
    MakeDir(deep);
    std::vector<DriveMapping> drives{DriveMapping{'C', "/", false, ""}, DriveMapping{'D', dir.Path(), false, ""}};
    ASSERT_EQ(DosInit(drives, deep), DosOk);
    EXPECT_EQ(DosCurrentDrive(), 'E');
    PString<67> p;
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "E:\\");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_TRUE(fs::equivalent(cwd, deep));

    MakeDir(dir / "short dir");
    ASSERT_EQ(DosInit(drives, dir / "short dir"), DosOk);
    EXPECT_EQ(DosCurrentDrive(), 'D');  // the most specific drive holds it
    ASSERT_EQ(DosGetCurrentDir(0, p), DosOk);
    EXPECT_EQ(p.View(), "D:\\SHORTD~1");
}

TEST_F(DosTest, AMissingDriveDirectoryIsNotReadyUntilItComesBack) {
    TempDir parent;
    std::string disk = parent / "disk";
    MakeFile(disk + "/file.txt", "data");
    Start({DriveMapping{'A', disk, false, ""}});
    EXPECT_EQ(Join(Find("A:\\*.*", 0x3F)), "FILE.TXT");
    fs::rename(disk, parent / "away");
    SearchRec r;
    int h = -1;
    uint8_t attr = 0;
    EXPECT_EQ(DosFindFirst("A:\\*.*", 0x3F, r), DosNotReady);
    EXPECT_EQ(DosChangeDir("A:\\"), DosNotReady);
    EXPECT_EQ(DosCreate("A:\\KORVANEL.WPT", 0, h), DosNotReady);
    EXPECT_EQ(DosOpen("A:\\FILE.TXT", DosRead, h), DosNotReady);
    EXPECT_EQ(DosGetAttr("A:\\FILE.TXT", attr), DosNotReady);
    EXPECT_EQ(DosDiskFree(1), -1);
    EXPECT_EQ(DosDiskSize(1), -1);
    EXPECT_TRUE(DosDriveExists('A'));
    fs::rename(parent / "away", disk);
    EXPECT_EQ(DosFindFirst("A:\\*.*", 0x3F, r), DosOk);
    EXPECT_GT(DosDiskSize(1), 0);
    EXPECT_GE(DosDiskFree(1), 0);
    EXPECT_LE(DosDiskFree(1), DosDiskSize(1));
    EXPECT_EQ(DosDiskFree(17), -1);  // Q: is not mapped
}

TEST_F(DosTest, AReadOnlyDriveRefusesEveryWrite) {
    TempDir other;
    MakeFile(other / "file.txt", "data");
    MakeDir(other / "sub");
    Start({DriveMapping{'E', other.Path(), true, ""}});
    int h = -1;
    EXPECT_EQ(DosCreate("E:\\KORVANEL.WPT", 0, h), DosWriteProtected);
    EXPECT_EQ(DosOpen("E:\\FILE.TXT", DosWrite, h), DosWriteProtected);
    EXPECT_EQ(DosDelete("E:\\FILE.TXT"), DosWriteProtected);
    EXPECT_EQ(DosRename("E:\\FILE.TXT", "E:\\NEW.TXT"), DosWriteProtected);
    EXPECT_EQ(DosMakeDir("E:\\NEW"), DosWriteProtected);
    EXPECT_EQ(DosRemoveDir("E:\\SUB"), DosWriteProtected);
    EXPECT_EQ(DosSetAttr("E:\\FILE.TXT", AttrHidden), DosWriteProtected);
    // Reading works, also through a read-and-write open; its writes answer 150.
    EXPECT_EQ(ReadDos("E:\\FILE.TXT"), "data");
    ASSERT_EQ(DosOpen("E:\\FILE.TXT", DosReadWrite, h), DosOk);
    char buf[8];
    uint32_t done = 0;
    EXPECT_EQ(DosReadFile(h, buf, sizeof buf, done), DosOk);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(DosWriteFile(h, "x", 1, done), DosWriteProtected);
    EXPECT_EQ(DosSetFileTime(h, 0x50000000), DosWriteProtected);
    EXPECT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(other / "file.txt"), "data");
    EXPECT_FALSE(fs::exists(other / "KORVANEL.WPT"));
}

TEST_F(DosTest, ParsesTheDriveList) {
    std::string errors;
    auto d = ParseDriveList("D=/mnt/usb; e=/srv/archive/,ro,label=archive;;X;F=rel;G=/g,fast", &errors);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].Letter, 'D');
    EXPECT_EQ(d[0].HostDir, "/mnt/usb");
    EXPECT_FALSE(d[0].ReadOnly);
    EXPECT_EQ(d[1].Letter, 'E');
    EXPECT_EQ(d[1].HostDir, "/srv/archive");
    EXPECT_TRUE(d[1].ReadOnly);
    EXPECT_EQ(d[1].Label, "ARCHIVE");
    EXPECT_NE(errors.find("\"X\""), std::string::npos);
    EXPECT_NE(errors.find("\"F=rel\""), std::string::npos);
    EXPECT_NE(errors.find("\"G=/g,fast\""), std::string::npos);
}

TEST_F(DosTest, BadInputNeverCrashesOrHangs) {
    MakeFile(dir / "file.txt", "x");
    MakeDir(dir / "sub");
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
    const char alphabet[] = "AZaz09.\\/:*? ~\x80\xff\x01\xe9SUBFILETXT";
    for (int i = 0; i < 3000; ++i) {
        std::string p;
        int len = static_cast<int>(next() % 24);
        for (int k = 0; k < len; ++k) p.push_back(alphabet[next() % (sizeof alphabet - 1)]);
        if (next() % 7 == 0) p.push_back('\0');
        SearchRec r;
        uint8_t attr = 0;
        int h = -1;
        DosFindFirst(p, static_cast<uint8_t>(next()), r);
        DosFindNext(r);
        DosGetAttr(p, attr);
        if (DosOpen(p, static_cast<uint8_t>(next() % 4), h) == DosOk) DosClose(h);
        if (next() % 5 == 0 && DosCreate(p, 0, h) == DosOk) {
            DosClose(h);
            DosDelete(p);
        }
        if (next() % 5 == 0 && DosMakeDir(p) == DosOk) DosRemoveDir(p);
        if (next() % 5 == 0) DosRename(p, "D:\\" + p);
        DosSetAttr(p, static_cast<uint8_t>(next()) & ~AttrReadOnly);
        DosChangeDir(p);
        PString<67> cwd;
        DosGetCurrentDir(0, cwd);
        DosChangeDir("D:\\");
    }
    EXPECT_EQ(ReadDos("D:\\FILE.TXT"), "x");
}

}  // namespace

// Starting deep down names each directory on the way as a full read of its
// parent would, whether the start reads that parent in full (an alias, a
// plain name with a case twin) or only its names (a plain name that meets
// no other).
TEST_F(DosTest, TheStartPathIsNamedAsAFullReadNamesIt) {
    MakeDir(dir / "Work");
    Tick();
    MakeDir(dir / "WORK");
    std::filesystem::create_directories(dir / "WORK/My Files/src/Docs");
    for (int i = 0; i < 40; ++i) MakeFile(dir / ("WORK/My Files/src/f" + std::to_string(i) + ".txt"));
    MakeFile(dir / "WORK/My Files/src/docs.txt");
    const char* expected = "D:\\WORK~2\\MYFILE~1\\SRC\\DOCS";
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir / "WORK/My Files/src/Docs"), DosOk);
    PString<67> path;
    ASSERT_EQ(DosGetCurrentDir(0, path), DosOk);
    EXPECT_EQ(path.View(), expected) << "started there";
    // From the root down, each directory searched in full before the next.
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir.Path(), "D:\\"), DosOk);
    for (const char* step : {"WORK~2", "MYFILE~1", "SRC", "DOCS"}) {
        Find("*.*", 0x3F);
        ASSERT_EQ(DosChangeDir(step), DosOk) << step;
    }
    ASSERT_EQ(DosGetCurrentDir(0, path), DosOk);
    EXPECT_EQ(path.View(), expected) << "walked down";
}

// A directory on the way is named from its names alone only where the order
// of its entries cannot change the name; the name given is the one a full
// read of that directory gives, whatever else it holds (made in this order,
// "*" the start directory).
TEST_F(DosTest, APathDirectoryNamedFromItsNamesIsNamedAsAFullRead) {
    struct Case {
        std::vector<std::string> made;  // "/" at the end: a directory
    };
    const Case cases[] = {
        {{"*"}},
        {{"myfile~1", "*"}},           // a plain name takes the first candidate
        {{"My Files 2/", "*"}},        // the same stem numbered before it
        {{"*", "My Files 2/"}},
        {{"My Fotos/", "*"}},          // another stem of the same first letter
        {{"MY FILES.x/", "*", "zed stuff"}},
        {{"My Files.txt", "Mz/", "*"}},
        {{"MY FILES/", "*"}},          // a case twin that needs an alias too
        {{"MYFILE~1.x", "*", "Other Stuff/"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string parent = dir / ("case" + std::to_string(++n));
        MakeDir(parent);
        for (const std::string& m : c.made) {
            Tick();
            if (m == "*") MakeDir(parent + "/My Files");
            else if (m.back() == '/') MakeDir(parent + "/" + m.substr(0, m.size() - 1));
            else MakeFile(parent + "/" + m);
        }
        // The reference: the parent read in full, the alias shown for the host name.
        ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir.Path(), "D:\\"), DosOk);
        const std::string up = "D:\\CASE" + std::to_string(n) + "\\";
        std::string want;
        for (const std::string& alias : Find(up + "*.*", 0x10)) {
            PString<255> host;
            if (DosGetHostName(up + alias, host) == DosOk && host.View() == "My Files") want = up + alias;
        }
        ASSERT_FALSE(want.empty()) << parent;
        ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, parent + "/My Files"), DosOk);
        PString<67> path;
        ASSERT_EQ(DosGetCurrentDir(0, path), DosOk);
        EXPECT_EQ(path.View(), want) << parent;
        // The parent read in full afterwards names it the same.
        std::vector<std::string> shown = Find(up + "*.*", 0x10);
        EXPECT_NE(std::find(shown.begin(), shown.end(), want.substr(up.size())), shown.end()) << parent;
    }
}

// The current directory's name found from its parent's names is asked for
// again and again (the start asks it three times): a change of the parent
// since names it afresh, even one made just after the name was found.
TEST_F(DosTest, APathNamedFromItsNamesFollowsAChangeOfItsParent) {
    MakeDir(dir / "up/work");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // the parent's stamp well in the past
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir / "up/work"), DosOk);
    PString<67> path;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DosGetCurrentDir(0, path), DosOk);
        EXPECT_EQ(path.View(), "D:\\UP\\WORK");
    }
    MakeDir(dir / "up/WORK");  // a case twin: neither is named plainly any more
    ASSERT_EQ(DosGetCurrentDir(0, path), DosOk);
    EXPECT_EQ(path.View(), "D:\\UP\\WORK~1");
}
