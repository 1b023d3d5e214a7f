// The DOS layer's files: attributes in user.DOSATTRIB (our hex form and a
// binary value left by a file server), time stamps and their clamping,
// 64-bit sizes, files that are not regular, symbolic links, rename that
// never replaces, moves across host file systems, the write-test file, and
// buffered handles.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>

#include "disk_image.h"
#include "dos_support.h"

namespace {

using namespace dostest;
using DosFiles = DriveD;

std::string RawAttrib(const std::string& path) {
    char buf[256];
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

// Flags of 0 create the attribute or replace it. A failed assertion leaves this helper but not the
// calling test, which goes on.
void SetRawAttrib(const std::string& path, const std::string& value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}

// Starting from 0xFF makes a call that fails without storing anything yield a value that none of
// the tests expects. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
// returns a value.
uint8_t AttrOf(std::string_view dosPath) {
    uint8_t attr = 0xFF;
    EXPECT_EQ(DosGetAttr(dosPath, attr), DosOk) << dosPath;
    return attr;
}

// The mask 0x3F admits hidden, system and directory entries as well, so a lookup does not fail
// merely because of an entry's attributes.
SearchRec FindOne(std::string_view pattern) {
    SearchRec r;
    EXPECT_EQ(DosFindFirst(pattern, 0x3F, r), DosOk) << pattern;
    return r;
}

// Builds the DOS stamp independently of the layer: year since 1980 from bit 25, month from 21, day
// from 16, hour from 11, minute from 5, and seconds halved. For 2001-02-03 04:05:06 the result is
// 0x2A4320A3. An odd second is rounded down, and from 2044 on the top bit is in use, hence the
// unsigned result.
uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<uint32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2);
}

// Sets access and modification time to a whole second. AT_SYMLINK_NOFOLLOW stamps a link itself
// and leaves its target alone.
void SetMtime(const std::string& path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}


// With nothing stored, the attributes come from the host: archive for a file, hidden from a
// leading dot, read-only from missing write permission.
TEST_F(DosFiles, AttributesDefaultWithoutTheExtendedAttribute) {
    MakeFile(dir / "file.txt");
    MakeFile(dir / ".profile");
    MakeDir(dir / "sub");
    MakeDir(dir / ".cache");
    EXPECT_EQ(AttrOf("FILE.TXT"), AttrArchive);
    EXPECT_EQ(AttrOf("PROFIL~1"), AttrArchive | AttrHidden);
    EXPECT_EQ(AttrOf("SUB"), AttrDirectory);
    EXPECT_EQ(AttrOf("CACHE~1"), AttrDirectory);  // only files take hidden from the dot
    chmod((dir / "file.txt").c_str(), 0444);
    chmod((dir / "sub").c_str(), 0555);
    EXPECT_EQ(AttrOf("FILE.TXT"), AttrArchive | AttrReadOnly);
    EXPECT_EQ(AttrOf("SUB"), AttrDirectory);  // directories are never read-only
    // Asking for attributes must not write them: a stored copy of the defaults would stop
    // following later changes of the host mode.
    EXPECT_EQ(RawAttrib(dir / "file.txt"), "<none>");
    chmod((dir / "sub").c_str(), 0755);
}

TEST_F(DosFiles, AttributesRoundTripThroughTheExtendedAttribute) {
    MakeFile(dir / "file.txt");
    MakeDir(dir / "sub");
    // The rows run in order on one file, so each must undo the one before: the second takes the
    // write permission away and the third has to give it back. A request for 0 is stored as "0x0",
    // since with no value at all the archive default would return.
    const struct { uint8_t set; const char* raw; uint8_t got; mode_t mode; } cases[] = {
        {AttrHidden | AttrSystem | AttrArchive, "0x26", 0x26, 0644},
        {AttrReadOnly | AttrHidden, "0x3", 0x03, 0444},
        {0, "0x0", 0x00, 0644},
        {AttrArchive, "0x20", 0x20, 0644},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(DosSetAttr("FILE.TXT", c.set), DosOk);
        EXPECT_EQ(RawAttrib(dir / "file.txt"), c.raw) << int(c.set);
        EXPECT_EQ(AttrOf("FILE.TXT"), c.got) << int(c.set);
        struct stat st{};
        stat((dir / "file.txt").c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << int(c.set);
    }
    // Read-only is dropped for a directory and the directory bit is added: 0x10 + 0x02 gives
    // "0x12". The host mode therefore cannot lock the directory by accident.
    ASSERT_EQ(DosSetAttr("SUB", AttrHidden | AttrReadOnly), DosOk);
    EXPECT_EQ(RawAttrib(dir / "sub"), "0x12");
    EXPECT_EQ(AttrOf("SUB"), AttrDirectory | AttrHidden);
    // A value another program wrote, as hex text.
    SetRawAttrib(dir / "file.txt", "0x22");
    EXPECT_EQ(AttrOf("FILE.TXT"), AttrHidden | AttrArchive);
}

TEST_F(DosFiles, ABinaryServerValueIsReadAndUpdatedInPlace) {
    MakeFile(dir / "v4.txt");
    MakeFile(dir / "v3.txt");
    // Version 4 as a file server writes it: empty hex text, the version at 2,
    // the same number as the record's level at 4, then valid flags,
    // attributes and two 64-bit times that must survive the update.
    std::string v4("\0\0" "\x04\x00" "\x04\x00\x00\x00" "\x11\x00\x00\x00" "\x22\x00\x00\x00"
                   "ABCDEFGH" "IJKLMNOP", 32);
    // The 32 bytes are 2 of empty text and padding, 2 of version, 4 of level, 4 of valid flags, 4
    // of attributes at offset 12, and two times of 8 bytes.
    SetRawAttrib(dir / "v4.txt", v4);
    EXPECT_EQ(AttrOf("V4.TXT"), AttrHidden | AttrArchive);
    ASSERT_EQ(DosSetAttr("V4.TXT", AttrSystem), DosOk);
    // The attributes are little-endian, so going from 0x22 to 0x04 changes byte 12 alone. The
    // empty text stays empty instead of being filled in.
    std::string want4 = v4;
    want4[12] = '\x04';
    EXPECT_EQ(RawAttrib(dir / "v4.txt"), want4);
    EXPECT_EQ(AttrOf("V4.TXT"), AttrSystem);

    // Version 3 with its hex text in front: the text and the record both
    // change, and a shorter text keeps the record where it was.
    const std::string record3("SIZESIZE" "ALLOCALL" "CREATION" "CHANGEDT", 32);
    std::string v3 = std::string("0x22\0\0" "\x03\x00" "\x03\x00\x00\x00" "\x01\x00\x00\x00"
                                 "\x22\x00\x00\x00" "\x07\x00\x00\x00", 24) + record3;
    // The text with its NUL takes 5 bytes and is padded to 6, where the version stands. The
    // record's level follows at offset 8 and its attributes at 16.
    SetRawAttrib(dir / "v3.txt", v3);
    EXPECT_EQ(AttrOf("V3.TXT"), AttrHidden | AttrArchive);
    ASSERT_EQ(DosSetAttr("V3.TXT", AttrArchive), DosOk);
    // Both copies of the attributes must agree afterwards: the digits at 2 and 3 turn "0x22" into
    // "0x20", and byte 16 holds the same value in binary.
    std::string want3 = v3;
    want3[2] = '2';
    want3[3] = '0';
    want3[16] = '\x20';
    EXPECT_EQ(RawAttrib(dir / "v3.txt"), want3);
    EXPECT_EQ(AttrOf("V3.TXT"), AttrArchive);
    // "0x4" with its NUL ends at offset 4, so the version moves up from 6 to 4. Two bytes of
    // padding then keep the level at 8, and the attributes at 16, where they were.
    ASSERT_EQ(DosSetAttr("V3.TXT", AttrSystem), DosOk);
    EXPECT_EQ(RawAttrib(dir / "v3.txt"),
              std::string("0x4\0" "\x03\x00\x00\x00" "\x03\x00\x00\x00" "\x01\x00\x00\x00"
                          "\x04\x00\x00\x00" "\x07\x00\x00\x00", 24) + record3);
    EXPECT_EQ(AttrOf("V3.TXT"), AttrSystem);
}

TEST_F(DosFiles, TimeStampsAreLocalTwoSecondAndClamped) {
    // The year has seven bits, so the range ends at 1980 + 127 = 2107, and the last stamp is
    // 23:59:58 because seconds count in twos. Times outside are held at the nearer end; wrapping
    // would turn 2108 into 1980.
    const struct { time_t mtime; uint32_t packed; } cases[] = {
        {LocalTime(2020, 5, 17, 13, 45, 31), Packed(2020, 5, 17, 13, 45, 30)},
        {LocalTime(1980, 1, 1, 0, 0, 1), Packed(1980, 1, 1, 0, 0, 0)},
        {0, Packed(1980, 1, 1, 0, 0, 0)},                              // 1970
        {LocalTime(1979, 12, 31, 23, 59, 59), Packed(1980, 1, 1, 0, 0, 0)},
        {LocalTime(2107, 12, 31, 23, 59, 59), Packed(2107, 12, 31, 23, 59, 58)},
        {LocalTime(2108, 6, 1, 12, 0, 0), Packed(2107, 12, 31, 23, 59, 58)},
    };
    MakeFile(dir / "t.txt");
    for (const auto& c : cases) {
        SetMtime(dir / "t.txt", c.mtime);
        EXPECT_EQ(FindOne("T.TXT").Time, c.packed) << c.mtime;
    }
    // The stamp read from one open file sets another unchanged.
    SetMtime(dir / "t.txt", LocalTime(2001, 2, 3, 4, 5, 6));
    ASSERT_EQ(WriteDos("COPY.TXT", "data"), DosOk);
    int src = -1, dst = -1;
    ASSERT_EQ(DosOpen("T.TXT", DosRead, src), DosOk);
    ASSERT_EQ(DosOpen("COPY.TXT", DosReadWrite, dst), DosOk);
    uint32_t stamp = 0, done = 0;
    ASSERT_EQ(DosGetFileTime(src, stamp), DosOk);
    EXPECT_EQ(stamp, Packed(2001, 2, 3, 4, 5, 6));
    // The stamp is set before the last write on purpose. Flushing those 4 bytes gives the host
    // file a new modification time, so the stamp has to be applied again, or only then, for the
    // checks after the close to hold.
    ASSERT_EQ(DosSetFileTime(dst, stamp), DosOk);
    ASSERT_EQ(DosWriteFile(dst, "more", 4, done), DosOk);  // written before the close
    ASSERT_EQ(DosClose(dst), DosOk);
    ASSERT_EQ(DosClose(src), DosOk);
    EXPECT_EQ(FindOne("COPY.TXT").Time, stamp);
    struct stat st{};
    stat((dir / "COPY.TXT").c_str(), &st);
    EXPECT_EQ(st.st_mtime, LocalTime(2001, 2, 3, 4, 5, 6));
}

TEST_F(DosFiles, SizesAreTrueSixtyFourBitValues) {
    // Cut to 32 bits, 5368709243 would read as 1073741947, a plausible but wrong size. ftruncate
    // makes the file sparse, so the test needs hardly any disk space.
    const int64_t size = (int64_t{5} << 30) + 123;
    int fd = open((dir / "big.img").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(FindOne("BIG.IMG").Size, size);
    // Drive numbers follow DOS: 0 is the current drive and 4 is D:.
    EXPECT_GT(DosDiskSize(0), int64_t{0xFFFFFFFF} / 1024);  // not a 32-bit figure wrapped
    EXPECT_GE(DosDiskFree(4), 0);
}

TEST_F(DosFiles, FilesThatAreNotRegularAreListedAndNeverOpened) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = dir / "sock";
    // The strict comparison leaves room for the terminating NUL that strcpy adds. A scratch path
    // too long for a socket address stops the test here.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const char* name : {"PIPE", "SOCK"}) {
        SearchRec r = FindOne(name);
        EXPECT_EQ(r.Attr, AttrSystem | AttrArchive) << name;
        EXPECT_EQ(r.Size, 0) << name;
        SearchRec plain;
        EXPECT_EQ(DosFindFirst(name, 0x00, plain), DosNoMoreFiles) << name;  // system: mask bit needed
        for (uint8_t mode : {DosRead, DosWrite, DosReadWrite}) {
            int h = -1;
            // Opening a FIFO on the host normally blocks until the other end is opened too, so the
            // layer has to refuse by file type before it opens anything. The time limit catches an
            // open that waits first.
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(DosOpen(name, mode, h), DosAccessDenied) << name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
        int h = -1;
        EXPECT_EQ(DosCreate(name, 0, h), DosAccessDenied) << name;
    }
    close(sock);
    // Linux does not allow user extended attributes on a FIFO, so success is possible only because
    // the request equals what the layer already reports.
    EXPECT_EQ(DosSetAttr("PIPE", AttrSystem | AttrArchive), DosOk);  // nothing to store
}

TEST_F(DosFiles, SymbolicLinksAreFollowedForReadingButDeletedThemselves) {
    MakeFile(dir / "target.txt", "0123456789");
    MakeDir(dir / "realdir");
    // The relative targets are resolved from the directory that holds the link, not from the
    // process's working directory.
    symlink("target.txt", (dir / "link.txt").c_str());
    symlink("realdir", (dir / "linkdir").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    EXPECT_EQ(FindOne("LINK.TXT").Size, 10);
    EXPECT_EQ(ReadDos("LINK.TXT"), "0123456789");
    EXPECT_EQ(FindOne("LINKDIR").Attr, AttrDirectory);
    // A link without a target still gets an entry, as an empty file, so that it can be seen and
    // deleted although it cannot be opened.
    SearchRec d = FindOne("DANGLING");
    EXPECT_EQ(d.Size, 0);
    EXPECT_EQ(d.Attr & AttrDirectory, 0);
    int h = -1;
    EXPECT_EQ(DosOpen("DANGLING", DosRead, h), DosAccessDenied);
    EXPECT_EQ(DosDelete("LINKDIR"), DosAccessDenied);  // DOS sees a directory
    ASSERT_EQ(DosDelete("LINK.TXT"), DosOk);
    ASSERT_EQ(DosDelete("DANGLING"), DosOk);
    EXPECT_EQ(ReadHost(dir / "target.txt"), "0123456789");
    ASSERT_EQ(DosRemoveDir("LINKDIR"), DosOk);          // the link goes, the directory stays
    EXPECT_TRUE(fs::is_directory(dir / "realdir"));
    // symlink_status looks at the link itself. A plain exists follows links, and could not tell a
    // dangling link from one that is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linkdir")));
    ASSERT_EQ(DosChangeDir("REALDIR"), DosOk);
    EXPECT_EQ(DosRemoveDir("D:\\REALDIR"), DosCurrentDirectory);
}

// Links on D: lead into E:, mapped write-protected, and to a place outside
// every drive. No change that follows them lands there: 150 into E:, 5
// outside. The links themselves are D:'s and may go.
TEST_F(DosFiles, LinksNeverCarryAChangeOutOfBounds) {
    Scratch e, outside;
    // Both places get the same tree, so every change below can be tried on each, with the expected
    // error as the only difference.
    for (const Scratch* where : {&e, &outside}) {
        MakeFile(*where / "target.txt", "keep");
        MakeFile(*where / "sub/inner.txt", "inner");
        MakeDir(*where / "sub/empty");
    }
    MakeFile(dir / "own.txt", "own");
    MakeFile(dir / "sub/mine.txt", "mine");
    symlink((e / "target.txt").c_str(), (dir / "toe.txt").c_str());
    symlink((outside / "target.txt").c_str(), (dir / "toout.txt").c_str());
    symlink((e / "sub").c_str(), (dir / "edir").c_str());
    symlink((outside / "sub").c_str(), (dir / "outdir").c_str());
    symlink("own.txt", (dir / "toown.txt").c_str());
    symlink("sub", (dir / "owndir").c_str());
    Start({DriveMapping{'E', e.Path(), true, ""}});
    // Returns the first error of open, write or close, because a buffered write may not fail until
    // the close. On success it has replaced the file's first byte by "x", since opening for
    // writing does not truncate.
    auto open = [](const std::string& path, uint8_t mode) {
        int h = -1;
        uint16_t err = DosOpen(path, mode, h);
        if (err == DosOk) {
            uint32_t done = 0;
            err = DosWriteFile(h, "x", 1, done);
            const uint16_t closed = DosClose(h);
            if (!err) err = closed;
        }
        return err;
    };
    auto create = [](const std::string& path) {
        int h = -1;
        uint16_t err = DosCreate(path, 0, h);
        if (err == DosOk) DosClose(h);
        return err;
    };
    // Each change by a linked file `f` or in a linked directory `d`.
    using Change = std::function<uint16_t(const std::string& f, const std::string& d)>;
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"set attributes of a linked file", [](auto& f, auto&) { return DosSetAttr(f, AttrHidden); }},
        {"open a linked file for writing", [&](auto& f, auto&) { return open(f, DosWrite); }},
        {"open a linked file for reading and writing", [&](auto& f, auto&) { return open(f, DosReadWrite); }},
        {"set attributes in a linked directory", [](auto&, auto& d) { return DosSetAttr(d + "\\INNER.TXT", AttrHidden); }},
        {"open for writing in a linked directory", [&](auto&, auto& d) { return open(d + "\\INNER.TXT", DosWrite); }},
        {"create in a linked directory", [&](auto&, auto& d) { return create(d + "\\NEW.TXT"); }},
        {"create over a file in a linked directory", [&](auto&, auto& d) { return create(d + "\\INNER.TXT"); }},
        {"delete in a linked directory", [](auto&, auto& d) { return DosDelete(d + "\\INNER.TXT"); }},
        {"rename in a linked directory", [](auto&, auto& d) { return DosRename(d + "\\INNER.TXT", d + "\\OTHER.TXT"); }},
        {"rename out of a linked directory", [](auto&, auto& d) { return DosRename(d + "\\INNER.TXT", "D:\\OTHER.TXT"); }},
        {"rename into a linked directory", [](auto&, auto& d) { return DosRename("D:\\OWN.TXT", d + "\\OWN.TXT"); }},
        {"make a directory in a linked directory", [](auto&, auto& d) { return DosMakeDir(d + "\\NEWDIR"); }},
        {"remove a directory in a linked directory", [](auto&, auto& d) { return DosRemoveDir(d + "\\EMPTY"); }},
        {"create in a linked current directory", [&](auto&, auto& d) {
             // 99 stands for a directory change that failed and equals neither expected error, so
             // it cannot pass for a refusal.
             if (DosChangeDir(d) != DosOk) return uint16_t{99};
             const uint16_t err = create("NEW.TXT");
             // The way back to the root matters because the drive's other names, such as TOE.TXT,
             // are relative. The result of the create is taken before it.
             DosChangeDir("D:\\");
             return err;
         }},
    };
    // The images are compared after all the cases, so a call that returns the right error but has
    // already altered something is caught as well. As every change must be refused, the cases can
    // share the trees without rebuilding them.
    const DiskImage eBefore = FullImageOf(e.Path()), outsideBefore = FullImageOf(outside.Path()),
                    dBefore = FullImageOf(dir.Path());
    for (const auto& c : cases) {
        EXPECT_EQ(c.change("TOE.TXT", "EDIR"), DosWriteProtected) << c.what << ", into E:";
        EXPECT_EQ(c.change("TOOUT.TXT", "OUTDIR"), DosAccessDenied) << c.what << ", outside the drives";
    }
    // A file opened for reading there reads, and takes no time stamp.
    for (const char* f : {"TOE.TXT", "TOOUT.TXT", "EDIR\\INNER.TXT", "E:\\TARGET.TXT"}) {
        int h = -1;
        ASSERT_EQ(DosOpen(f, DosRead, h), DosOk) << f;
        char byte = 0;
        uint32_t done = 0;
        EXPECT_EQ(DosReadFile(h, &byte, 1, done), DosOk) << f;
        EXPECT_EQ(done, 1u) << f;
        // A handle opened for reading could still stamp the file through the host, so the layer
        // must refuse this separately.
        EXPECT_EQ(DosSetFileTime(h, 0x21000000), DosWriteProtected) << f;
        DosClose(h);
    }
    EXPECT_EQ(FullImageOf(e.Path()), eBefore);
    EXPECT_EQ(FullImageOf(outside.Path()), outsideBefore);
    EXPECT_EQ(FullImageOf(dir.Path()), dBefore);
    // Links within the drive still carry changes, and links go as themselves.
    EXPECT_EQ(DosSetAttr("TOOWN.TXT", AttrHidden | AttrArchive), DosOk);
    EXPECT_EQ(open("OWNDIR\\MINE.TXT", DosWrite), DosOk);
    EXPECT_EQ(DosDelete("TOOUT.TXT"), DosOk);
    EXPECT_EQ(DosRemoveDir("EDIR"), DosOk);
    // The open helper wrote its single "x" over "mine", so a link that stays within the drive does
    // carry the change to its target.
    EXPECT_EQ(ReadHost(dir / "sub/mine.txt"), "xine");
    EXPECT_EQ(FullImageOf(e.Path()), eBefore);
    EXPECT_EQ(FullImageOf(outside.Path()), outsideBefore);
}

TEST_F(DosFiles, CreateReplacesALinkOfItsNameInsteadOfWritingThroughIt) {
    MakeFile(dir / "precious.txt", "keep me");
    // The link points at a file with contents, so an ordinary truncating open on the host would
    // follow it and empty precious.txt.
    symlink((dir / "precious.txt").c_str(), (dir / "KORVANEL.WPT").c_str());
    int h = -1;
    ASSERT_EQ(DosCreate("D:\\KORVANEL.WPT", 0, h), DosOk);
    uint32_t done = 0;
    ASSERT_EQ(DosWriteFile(h, "junk", 4, done), DosOk);
    ASSERT_EQ(DosClose(h), DosOk);
    // After the create, the name must belong to a regular file of its own; deleting that then
    // leaves the former target untouched.
    EXPECT_FALSE(fs::is_symlink(dir / "KORVANEL.WPT"));
    ASSERT_EQ(DosDelete("D:\\KORVANEL.WPT"), DosOk);
    EXPECT_EQ(ReadHost(dir / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "KORVANEL.WPT")));
    // A file of that name is truncated.
    MakeFile(dir / "KORVANEL.WPT", "stale");
    ASSERT_EQ(DosCreate("D:\\KORVANEL.WPT", 0, h), DosOk);
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(dir / "KORVANEL.WPT"), "");
}

TEST_F(DosFiles, RenameNeverReplacesAndMovesWithinTheDrive) {
    MakeFile(dir / "a.txt", "A");
    MakeFile(dir / "b.txt", "B");
    MakeDir(dir / "sub");
    // The host's rename would silently replace B.TXT, so the layer has to refuse. Names are
    // compared without regard to case, and a name already in use is refused even when it is the
    // source's own.
    EXPECT_EQ(DosRename("A.TXT", "B.TXT"), DosAccessDenied);
    EXPECT_EQ(DosRename("A.TXT", "b.txt"), DosAccessDenied);
    EXPECT_EQ(DosRename("A.TXT", "A.TXT"), DosAccessDenied);
    EXPECT_EQ(DosRename("A.TXT", "SUB"), DosAccessDenied);
    EXPECT_EQ(DosRename("NONE.TXT", "C.TXT"), DosFileNotFound);
    EXPECT_EQ(DosRename("A.TXT", "NOSUCH\\C.TXT"), DosPathNotFound);
    // The target must be a plain DOS name: neither a wildcard nor a plus sign may reach the host
    // as part of a new file name.
    EXPECT_EQ(DosRename("A.TXT", "BAD*.TXT"), DosAccessDenied);
    EXPECT_EQ(DosRename("A.TXT", "A+B.TXT"), DosAccessDenied);
    // B must still have its contents after all the refusals; the successful move that follows
    // shows that A survived them too.
    EXPECT_EQ(ReadHost(dir / "b.txt"), "B");
    ASSERT_EQ(DosRename("A.TXT", "D:\\SUB\\C.TXT"), DosOk);
    EXPECT_EQ(ReadHost(dir / "sub/C.TXT"), "A");
    ASSERT_EQ(DosRename("SUB", "NEWSUB"), DosOk);
    EXPECT_TRUE(fs::is_directory(dir / "NEWSUB"));
    Scratch other;
    Start({DriveMapping{'E', other.Path(), false, ""}});
    // The drive letters decide here: a rename to another drive is refused whatever host file
    // systems the two lie on.
    EXPECT_EQ(DosRename("B.TXT", "E:\\B.TXT"), DosNotSameDevice);
}

TEST_F(DosFiles, AMoveAcrossHostFileSystemsIsCopyRenameDelete) {
    // A second file system mounted below the drive (a link out of the drive
    // would lead out of bounds).
    if (std::string why = EnterPrivateMountNamespace(); !why.empty())
        GTEST_SKIP() << "no private mount namespace here (" << why << ")";
    // The host's rename cannot cross a mount point, even within one drive, so the move below has
    // to copy the data and then delete the source.
    const std::string other = dir / "shm";
    MakeDir(other);
    if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no second file system to move to: " << std::strerror(errno);
    std::string content(300000, 'x');
    MakeFile(dir / "data.bin", content);
    SetMtime(dir / "data.bin", LocalTime(2010, 1, 2, 3, 4, 6));
    ASSERT_EQ(DosSetAttr("DATA.BIN", AttrArchive | AttrHidden), DosOk);
    ASSERT_EQ(DosRename("DATA.BIN", "SHM\\DATA.BIN"), DosOk);
    EXPECT_FALSE(fs::exists(dir / "data.bin"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes twice.
    EXPECT_TRUE(ReadHost(other + "/data.bin") == content);  // the host name kept
    // A plain rename keeps time and attributes by itself; a copy starts with neither, so both must
    // be carried over explicitly.
    SearchRec r = FindOne("SHM\\DATA.BIN");
    EXPECT_EQ(r.Time, Packed(2010, 1, 2, 3, 4, 6));
    EXPECT_EQ(r.Attr, AttrArchive | AttrHidden);
    // An existing target stops it and leaves the source as it was.
    MakeFile(dir / "data.bin", "again");
    EXPECT_EQ(DosRename("DATA.BIN", "SHM\\DATA.BIN"), DosAccessDenied);
    EXPECT_EQ(ReadHost(dir / "data.bin"), "again");
    EXPECT_EQ(Join(Find("SHM\\*.*", 0x3F)), ". .. DATA.BIN");  // no half-made copy
    // MNT_DETACH takes the mount out of the tree even if something still uses it, so the directory
    // below becomes an ordinary one again.
    umount2(other.c_str(), MNT_DETACH);
}

TEST_F(DosFiles, BufferedHandlesCarryLargeFilesInSmallBlocks) {
    std::string content;
    // The i / 251 term shifts the pattern as it goes, so it does not repeat every 256 bytes and a
    // block lost, doubled or misplaced shows up in the comparison.
    for (int i = 0; i < 700000; ++i) content.push_back(static_cast<char>(i * 7 + i / 251));
    MakeFile(dir / "src.bin", content);
    int in = -1, out = -1;
    ASSERT_EQ(DosOpen("SRC.BIN", DosReadWrite, in), DosOk);
    ASSERT_EQ(DosCreate("DST.BIN", 0, out), DosOk);
    char block[5000];
    uint32_t got = 0, put = 0;
    int64_t total = 0;
    // 700000 is exactly 140 blocks of 5000, so a further read returns 0 and ends the loop. That
    // pass also writes 0 bytes, which cuts the target at the current position; this is already its
    // end, so nothing is lost.
    do {
        ASSERT_EQ(DosReadFile(in, block, sizeof block, got), DosOk);
        ASSERT_EQ(DosWriteFile(out, block, got, put), DosOk);
        ASSERT_EQ(put, got);
        total += got;
    } while (got == sizeof block);
    EXPECT_EQ(total, static_cast<int64_t>(content.size()));
    ASSERT_EQ(DosClose(out), DosOk);
    ASSERT_EQ(DosClose(in), DosOk);
    EXPECT_EQ(ReadHost(dir / "DST.BIN"), content);

    // Reads and writes on one handle share one position.
    MakeFile(dir / "rw.txt", "0123456789");
    int h = -1;
    ASSERT_EQ(DosOpen("RW.TXT", DosReadWrite, h), DosOk);
    char two[2];
    // The read takes "01", the write puts "ab" over "23", and the next read gives "45". Any bytes
    // buffered ahead must not move the place of the write. The empty write then cuts at position
    // 6, leaving "01ab45".
    ASSERT_EQ(DosReadFile(h, two, 2, got), DosOk);
    ASSERT_EQ(DosWriteFile(h, "ab", 2, put), DosOk);
    ASSERT_EQ(DosReadFile(h, two, 2, got), DosOk);
    EXPECT_EQ(std::string(two, 2), "45");
    ASSERT_EQ(DosWriteFile(h, "", 0, put), DosOk);  // a write of nothing cuts the file here
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(dir / "rw.txt"), "01ab45");

    EXPECT_EQ(DosOpen("SRC.BIN", DosRead, h), DosOk);
    EXPECT_EQ(DosWriteFile(h, "x", 1, put), DosAccessDenied);
    EXPECT_EQ(DosClose(h), DosOk);
    // The variable still holds the old number after the close, so a second close and a read with
    // it must both be refused.
    EXPECT_EQ(DosClose(h), DosInvalidHandle);
    EXPECT_EQ(DosReadFile(h, two, 2, got), DosInvalidHandle);
    // The same name gives three answers by state: nothing there is a missing file, a directory is
    // denied, and a missing directory on the way is a missing path.
    EXPECT_EQ(DosOpen("SUB", DosRead, h), DosFileNotFound);
    MakeDir(dir / "sub");
    EXPECT_EQ(DosOpen("SUB", DosRead, h), DosAccessDenied);
    EXPECT_EQ(DosOpen("NOSUCH\\X", DosRead, h), DosPathNotFound);
}

TEST_F(DosFiles, DirectoriesAreMadeAndRemovedThroughTheResolver) {
    ASSERT_EQ(DosMakeDir("NEWDIR  "), DosOk);  // the trailing blanks of an 8.3 field
    EXPECT_TRUE(fs::is_directory(dir / "NEWDIR"));
    // The lower-case name matches the existing NEWDIR. Without that check a case-sensitive host
    // would create a second directory beside it.
    EXPECT_EQ(DosMakeDir("newdir"), DosAccessDenied);
    MakeFile(dir / "file");
    EXPECT_EQ(DosMakeDir("FILE"), DosAccessDenied);
    EXPECT_EQ(DosMakeDir("CON"), DosAccessDenied);
    EXPECT_EQ(DosMakeDir("NOSUCH\\X"), DosPathNotFound);
    MakeFile(dir / "NEWDIR/inside");
    EXPECT_EQ(DosRemoveDir("NEWDIR"), DosAccessDenied);  // not empty
    fs::remove(dir / "NEWDIR/inside");
    ASSERT_EQ(DosRemoveDir("NEWDIR"), DosOk);
    // A missing directory is reported as a missing path, whereas deleting a missing file below
    // reports a missing file.
    EXPECT_EQ(DosRemoveDir("NEWDIR"), DosPathNotFound);
    EXPECT_EQ(DosDelete("FILE"), DosOk);
    EXPECT_EQ(DosDelete("FILE"), DosFileNotFound);
    EXPECT_EQ(DosDelete("*.*"), DosFileNotFound);
}

}  // namespace
