// Attributes on real files: the dialog cell by cell, read-only as the
// owner's write bit and archive, hidden and system in user.DOSATTRIB, one
// file or all tagged ones, Esc leaving everything as it was, directories
// refused, a file system without user extended attributes, and an ordinary
// user who may only set a user attribute while he may write the file.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>

#include "disk_image.h"
#include "replay_support.h"
#include "support/Harness.h"

namespace {

// What the disk says about a file: its permission bits, its user.DOSATTRIB
// ("-" when there is none) and its contents.
struct OnDisk {
    mode_t mode = 0;
    std::string attrib;
    std::string content;
    bool operator==(const OnDisk&) const = default;
};

OnDisk Disk(const std::string& path) {
    OnDisk d;
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    d.mode = st.st_mode & 07777;
    char buf[256];
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    d.attrib = n < 0 ? "-" : std::string(buf, static_cast<std::size_t>(n));
    std::ifstream in(path, std::ios::binary);
    d.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return d;
}

void SetAttrib(const std::string& path, const std::string& value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << path;
}

// The attribute letters of the information line on `row`.
std::string Letters(const Pc& pc, int row) { return pc.Text(50, row, 4); }

// The check marks of the dialog: archive, read-only, hidden, system.
std::string Marks(const Pc& pc) {
    std::string m;
    for (int row = 9; row <= 12; ++row) m += pc.Text(34, row, 1);
    return m;
}

constexpr const char* Unable = "  UNABLE TO SET THE FILES ATTRIBUTES   ";

}  // namespace

TEST(Attributes, DialogCellByCell) {
    auto dir = Fixture({"NOTES.TXT"});
    Pc pc(In(dir));
    pc.Run("A");
    const struct { int row; const char* text; } rows[] = {
        {7, "┌──── Attributes ────┐"},
        {8, "│                    │"},
        {9, "│   [X]  Archive     │"},
        {10, "│   [ ]  Read-Only   │"},
        {11, "│   [ ]  Hidden      │"},
        {12, "│   [ ]  System      │"},
        {13, "│                    │"},
        {14, "│    ESC to abort ▄  │"},
        {15, "│    ▀▀▀▀▀▀▀▀▀▀▀▀▀▀  │"},
        {16, "│    ◄─┘ continue ▄  │"},
        {17, "│    ▀▀▀▀▀▀▀▀▀▀▀▀▀▀  │"},
        {18, "└────────────────────┘"},
    };
    for (const auto& r : rows) EXPECT_EQ(pc.Text(29, r.row, 22), r.text) << "row " << r.row;
    EXPECT_EQ(pc.Attr(29, 7), 0x31);
    EXPECT_EQ(pc.Attr(34, 7), 0x31) << "the title blue on cyan";
    for (int row = 9; row <= 12; ++row) {
        EXPECT_EQ(pc.Attr(33, row), 0x30) << row;
        EXPECT_EQ(pc.Attr(34, row), 0x30) << row;
        EXPECT_EQ(pc.Attr(38, row), 0x34) << "the hot letter in red, row " << row;
        EXPECT_EQ(pc.Attr(39, row), 0x30) << row;
    }
    EXPECT_EQ(pc.Attr(33, 14), 0x1F) << "ESC white on blue";
    EXPECT_EQ(pc.Attr(37, 14), 0x10) << "the rest black on blue";
    EXPECT_EQ(pc.Attr(51, 8), 0x07) << "the shadow";
    pc.Run("AA");
    EXPECT_EQ(Marks(pc), "X   ") << "A twice leaves the mark as it was";
    pc.Run("rHs");
    EXPECT_EQ(Marks(pc), "XXXX");
}

TEST(Attributes, ReadOnlyAndHiddenOnOneFileAndClearedAgain) {
    auto dir = Fixture({"NOTES.TXT"});
    MakeFile(dir / "NOTES.TXT", "some notes\n");
    ASSERT_EQ(chmod((dir / "NOTES.TXT").c_str(), 0664), 0);
    Pc pc(In(dir));
    pc.Run("<Tab>");
    ASSERT_EQ(Letters(pc, 3), "A∙∙∙");
    pc.Run("ARH");
    EXPECT_EQ(Marks(pc), "XXX ");
    EXPECT_EQ(Disk(dir / "NOTES.TXT").attrib, "-") << "nothing written before Enter";
    pc.Run("<Enter>");
    OnDisk d = Disk(dir / "NOTES.TXT");
    EXPECT_EQ(d.mode, 0444u) << "every write bit taken away";
    EXPECT_EQ(d.attrib, "0x23");
    EXPECT_EQ(d.content, "some notes\n");
    EXPECT_EQ(Letters(pc, 3), "ARH∙") << "the information line at once";
    EXPECT_EQ(pc.Attr(2, 3), 0x31) << "still the cursor's colours";

    pc.Run("A");
    EXPECT_EQ(Marks(pc), "XXX ");
    pc.Run("RH<Enter>");
    d = Disk(dir / "NOTES.TXT");
    EXPECT_EQ(d.mode, 0644u) << "the owner's write bit given back";
    EXPECT_EQ(d.attrib, "0x20");
    EXPECT_EQ(Letters(pc, 3), "A∙∙∙");

    pc.Run("AA<Enter>");  // archive alone changes: the attribute only
    d = Disk(dir / "NOTES.TXT");
    EXPECT_EQ(d.mode, 0644u);
    EXPECT_EQ(d.attrib, "0x0");
    EXPECT_EQ(Letters(pc, 3), "∙∙∙∙");
}

// A file server that stores DOS attributes reads read-only from
// user.DOSATTRIB once that is there: where it is, read-only alone keeps it
// in step with the write bit; where it is not, nothing is written.
TEST(Attributes, ReadOnlyAloneKeepsAStoredAttributeInStep) {
    const struct { const char* attrib; mode_t mode; const char* after; mode_t afterMode; } cases[] = {
        {"0x23", 0444, "0x22", 0644},  // read-only cleared, hidden kept
        {"0x20", 0644, "0x21", 0444},  // read-only set
        {nullptr, 0644, "-", 0444},
    };
    for (const auto& c : cases) {
        auto dir = Fixture({});
        MakeFile(dir / "ONE.TXT", "one");
        if (c.attrib) SetAttrib(dir / "ONE.TXT", c.attrib);
        ASSERT_EQ(chmod((dir / "ONE.TXT").c_str(), c.mode), 0);
        Pc pc(In(dir));
        pc.Run("AR<Enter>");
        const OnDisk d = Disk(dir / "ONE.TXT");
        const std::string what = c.attrib ? c.attrib : "no attribute";
        EXPECT_EQ(d.mode, c.afterMode) << what;
        EXPECT_EQ(d.attrib, c.after) << what;
        EXPECT_EQ(d.content, "one") << what;
    }
}

TEST(Attributes, EscapeAfterTogglingChangesNothing) {
    auto dir = Fixture({"KEEP.TXT"});
    MakeFile(dir / "KEEP.TXT", "keep");
    SetAttrib(dir / "KEEP.TXT", "0x22");
    const OnDisk before = Disk(dir / "KEEP.TXT");
    Pc pc(In(dir));
    pc.Run("<Tab>");
    const std::string screen = pc.Screen();
    for (const char* leave : {"<Esc>", "<Click 35 14>"}) {
        pc.Run("A");
        EXPECT_EQ(Marks(pc), "X X ") << "archive and hidden as stored";
        pc.Run("ARHS");
        EXPECT_EQ(Marks(pc), " X X");
        pc.Run(leave);
        EXPECT_EQ(Disk(dir / "KEEP.TXT"), before) << leave;
        EXPECT_EQ(pc.Screen(), screen) << leave;
    }
}

TEST(Attributes, KeysTypedAheadDoNotAnswerTheDialog) {
    auto dir = Fixture({"AHEAD.TXT"});
    ASSERT_EQ(chmod((dir / "AHEAD.TXT").c_str(), 0644), 0);
    const OnDisk before = Disk(dir / "AHEAD.TXT");
    Pc pc(In(dir));
    pc.TypeAhead("ARH");  // A opens the dialog; R and H were typed before it showed
    pc.Run("");
    EXPECT_EQ(Marks(pc), "X   ");
    pc.Run("<Enter>");
    EXPECT_EQ(Disk(dir / "AHEAD.TXT"), before);
}

TEST(Attributes, MouseTogglesAndAHeldButtonFlipsEvery200Ms) {
    auto dir = Fixture({"CLICK.TXT"});
    Pc pc(In(dir));
    pc.Run("A<Click 40 11>");
    EXPECT_EQ(Marks(pc), "X X ");
    pc.Run("<Click 46 12>");
    EXPECT_EQ(Marks(pc), "X XX") << "the last column of the boxes";
    pc.Run("<Click 47 12><Click 33 13>");
    EXPECT_EQ(Marks(pc), "X XX") << "outside the boxes: nothing flips";
    pc.Run("<Hold 35 10 450>");
    EXPECT_EQ(Marks(pc), "XXXX") << "flipped at 0, 200 and 400 ms";
    pc.Run("<Click 40 16>");
    EXPECT_EQ(Disk(dir / "CLICK.TXT").attrib, "0x27");
    EXPECT_EQ(Disk(dir / "CLICK.TXT").mode & 0222, 0u);
}

TEST(Attributes, AttribTaggedGivesEveryTaggedFileTheSameByte) {
    auto dir = Fixture({"SUB/"});
    const struct { const char* name; const char* attrib; mode_t mode; } files[] = {
        {"B.TXT", "0x22", 0644},  // archive, hidden: the cursor's file
        {"C.TXT", nullptr, 0644},
        {"D.TXT", nullptr, 0444},
        {"E.TXT", "0x24", 0600},
        {"F.TXT", "0x7", 0400},
    };
    for (const auto& f : files) {
        MakeFile(dir / f.name, std::string(f.name) + " data");
        if (f.attrib) SetAttrib(dir / f.name, f.attrib);
        ASSERT_EQ(chmod((dir / f.name).c_str(), f.mode), 0);
    }
    MakeFile(dir / "A.TXT", "untagged");
    const OnDisk untagged = Disk(dir / "A.TXT");
    Pc pc(In(dir));
    pc.Run("<Tab><Ctrl-T><Down>T<Down>");  // all but A.TXT, the cursor on B.TXT
    ASSERT_EQ(pc.Text(59, 18, 8), "5       ");
    pc.Run("<Ctrl-A>");
    EXPECT_EQ(Marks(pc), "X X ") << "the cursor's file";
    pc.Run("HR<Enter>");
    for (const auto& f : files) {
        OnDisk d = Disk(dir / f.name);
        EXPECT_EQ(d.mode & 0222, 0u) << f.name;
        // Stored only where archive, hidden or system change.
        EXPECT_TRUE(d.attrib == "0x21" || (d.attrib == "-" && !f.attrib)) << f.name << ": " << d.attrib;
        EXPECT_EQ(d.content, std::string(f.name) + " data");
    }
    EXPECT_EQ(Disk(dir / "A.TXT"), untagged);
    EXPECT_EQ(Letters(pc, 4), "A∙∙∙");
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(Letters(pc, row), "AR∙∙") << row;
    EXPECT_EQ(pc.Text(59, 18, 8), "5       ") << "tags and totals unchanged";
    EXPECT_EQ(pc.Row(25).substr(0, 19), " F1 Help  F10 Menus");
    Pc again(In(dir));  // read from the disk afresh
    again.Run("<Tab>");
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(Letters(again, row), "AR∙∙") << row;
}

TEST(Attributes, RefusalsChangeNothing) {
    {
        TempDir dir;
        Pc pc(In(dir));
        for (const char* key : {"A", "<Ctrl-A>"}) {
            pc.Run(key);
            EXPECT_EQ(pc.Text(21, 12, 39), "          THERE ARE NO FILES           ") << key;
            pc.Run("<Enter>");
        }
    }
    auto dir = Fixture({"SUB/", "X.TXT"});
    const OnDisk before = Disk(dir / "X.TXT");
    Pc pc(In(dir));
    pc.Run("A");
    EXPECT_EQ(pc.Text(21, 12, 39), "  CANNOT ALTER DIRECTORIES ATTRIBUTES  ");
    pc.Run("<Enter><Ctrl-A>");
    EXPECT_EQ(pc.Text(21, 12, 39), "       THERE ARE NO TAGGED FILES       ");
    pc.Run("<Enter>");
    // Attrib Tagged with the cursor on the directory: its bits start the
    // dialog, and only the tagged file receives them.
    pc.Run("<Down>T<Up><Ctrl-A>");
    EXPECT_EQ(Marks(pc), "    ");
    pc.Run("S<Enter>");
    EXPECT_EQ(Disk(dir / "X.TXT").attrib, "0x4");
    struct stat st{};
    ASSERT_EQ(stat((dir / "SUB").c_str(), &st), 0);
    char buf[64];
    EXPECT_LT(getxattr((dir / "SUB").c_str(), "user.DOSATTRIB", buf, sizeof buf), 0) << "the directory untouched";
}

TEST(Attributes, ALinkIsFollowed) {
    auto dir = Fixture({});
    MakeFile(dir / "TARGET.TXT", "t");
    ASSERT_EQ(symlink("TARGET.TXT", (dir / "LINK.TXT").c_str()), 0);
    Pc pc(In(dir));
    pc.Run("ARH<Enter>");  // LINK.TXT comes first
    OnDisk d = Disk(dir / "TARGET.TXT");
    EXPECT_EQ(d.attrib, "0x23");
    EXPECT_EQ(d.mode & 0222, 0u);
    struct stat ls{};
    ASSERT_EQ(lstat((dir / "LINK.TXT").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode)) << "the link stays a link";
}

// A link on D: into E:, mapped write-protected, and one to a file outside
// every drive: the dialog's change reaches neither file, and says so.
TEST(Attributes, ALinkOutOfBoundsChangesNothing) {
    TempDir dir, e, outside;
    MakeFile(e / "TARGET.TXT", "t");
    MakeFile(outside / "TARGET.TXT", "o");
    ASSERT_EQ(symlink((e / "TARGET.TXT").c_str(), (dir / "A.TXT").c_str()), 0);
    ASSERT_EQ(symlink((outside / "TARGET.TXT").c_str(), (dir / "B.TXT").c_str()), 0);
    const DiskImage dBefore = FullImageOf(dir.Path()), eBefore = FullImageOf(e.Path()),
                    outsideBefore = FullImageOf(outside.Path());
    PcOptions o = In(dir);
    o.drives.push_back(DriveMapping{'E', e.Path(), true, ""});
    Pc pc(o);
    pc.Run("ARH<Enter>");  // A.TXT
    EXPECT_EQ(pc.Text(21, 12, 39), Unable) << "into E:";
    pc.Run("<Enter><Right>ARH<Enter>");  // B.TXT
    EXPECT_EQ(pc.Text(21, 12, 39), Unable) << "outside the drives";
    pc.Run("<Enter>");
    EXPECT_EQ(FullImageOf(dir.Path()), dBefore);
    EXPECT_EQ(FullImageOf(e.Path()), eBefore);
    EXPECT_EQ(FullImageOf(outside.Path()), outsideBefore);
}

// A file system without user extended attributes (ramfs) in a private mount
// namespace: read-only alone is the write bit and works; hidden cannot be
// stored and fails with the file left exactly as it was.
TEST(Attributes, FileSystemWithoutUserAttributes) {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    } else {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no user and mount namespace for an ordinary user: " << std::strerror(errno);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "mounts cannot be made private here";
    TempDir dir;
    if (mount("none", dir.Path().c_str(), "ramfs", 0, "mode=0755") != 0)
        GTEST_SKIP() << "ramfs cannot be mounted here: " << std::strerror(errno);
    MakeFile(dir / "PLAIN.TXT", "plain");
    MakeFile(dir / "LOCKED.TXT", "locked");
    ASSERT_EQ(chmod((dir / "LOCKED.TXT").c_str(), 0444), 0);
    if (setxattr((dir / "PLAIN.TXT").c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0) {
        umount2(dir.Path().c_str(), MNT_DETACH);
        GTEST_SKIP() << "this kernel's ramfs keeps user extended attributes";
    }
    {
        Pc pc(In(dir));
        pc.Run("<Tab><Down>AR<Enter>");  // PLAIN.TXT: read-only alone
        EXPECT_EQ(Disk(dir / "PLAIN.TXT").mode, 0444u);
        EXPECT_EQ(Letters(pc, 4), "AR∙∙");
        pc.Run("AR<Enter>");
        EXPECT_EQ(Disk(dir / "PLAIN.TXT").mode, 0644u);
        const OnDisk plain = Disk(dir / "PLAIN.TXT");
        pc.Run("AH<Enter>");
        EXPECT_EQ(pc.Text(21, 12, 39), Unable);
        pc.Run("<Enter>");
        EXPECT_EQ(Disk(dir / "PLAIN.TXT"), plain);
        EXPECT_EQ(Letters(pc, 4), "A∙∙∙") << "the table as the disk";
        // Clearing read-only gives the write bit back first; when hidden
        // then fails, the bit is taken away again.
        const OnDisk locked = Disk(dir / "LOCKED.TXT");
        pc.Run("<Up>ARH<Enter>");
        EXPECT_EQ(pc.Text(21, 12, 39), Unable);
        pc.Run("<Enter>");
        EXPECT_EQ(Disk(dir / "LOCKED.TXT"), locked);
        EXPECT_EQ(Letters(pc, 3), "AR∙∙");
    }
    umount2(dir.Path().c_str(), MNT_DETACH);
}

// An ordinary user may set user.DOSATTRIB only while he may write the file:
// setting read-only and hidden together, and clearing them again, works.
TEST(Attributes, AnOrdinaryUserSetsAndClearsReadOnlyAndHiddenTogether) {
    std::string why;
    if (!CanRunUnprivileged(why)) GTEST_SKIP() << why;
    TempDir dir;
    MakeFile(dir / "MINE.TXT", "mine");
    ASSERT_EQ(chmod((dir / "MINE.TXT").c_str(), 0644), 0);
    GiveToNobody(dir);
    ReplayUnprivileged(dir, "ARH<Enter>");
    OnDisk d = Disk(dir / "MINE.TXT");
    EXPECT_EQ(d.mode, 0444u);
    EXPECT_EQ(d.attrib, "0x23");
    const std::string screen = ReplayUnprivileged(dir, "<Tab>ARH<Enter>");
    d = Disk(dir / "MINE.TXT");
    EXPECT_EQ(d.mode, 0644u);
    EXPECT_EQ(d.attrib, "0x20");
    EXPECT_EQ(screen.find("UNABLE"), std::string::npos) << screen;
    EXPECT_NE(ScreenRow(screen, 3).find("A∙∙∙"), std::string::npos) << screen;
}
