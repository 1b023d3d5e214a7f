// faults_test.cpp: copy and move against the faults of a real system: a
// disk that fills up, a drive remounted read-only part-way, a source or a
// target directory taken away while the run waits, files that cannot be
// read, FIFOs and sockets among the tagged files. Each case names what the
// user sees and checks, byte for byte, that every source is still there,
// or whole at its target after a completed move, and that no partial copy
// is left behind.
//
// Cases that need a small disk or a remount run in a child process with a
// private mount namespace (unshare; as a user namespace when not root) and
// a tmpfs of a given size; where the kernel refuses that, they are skipped.
// Cases about permissions run their child as an unprivileged user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Harness.h"
#include "tree_support.h"

namespace {

// ---- Files and their bytes -------------------------------------------------------------

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Distinct bytes of a given size, so that any torn or mixed-up copy shows.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Regular files of a directory (not below it): name -> bytes.
std::map<std::string, std::string> FilesIn(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file(ec) && !e.is_symlink(ec)) out[e.path().filename()] = Bytes(e.path());
    return out;
}

// Every source file still holds its bytes where it was, or (moved) at the
// target; every file in the target holds the bytes of a source or of what
// was there before: nothing lost, nothing torn, no partial copy.
void ExpectNothingLost(const std::map<std::string, std::string>& sources, const std::string& sourceDir,
                       const std::map<std::string, std::string>& targetBefore, const std::string& targetDir) {
    const auto nowSource = FilesIn(sourceDir), nowTarget = FilesIn(targetDir);
    for (const auto& [name, bytes] : sources) {
        auto s = nowSource.find(name), t = nowTarget.find(name);
        const bool kept = s != nowSource.end() && s->second == bytes;
        const bool moved = t != nowTarget.end() && t->second == bytes;
        EXPECT_TRUE(kept || moved) << name << " lost: neither in its place nor whole at the target";
    }
    for (const auto& [name, bytes] : nowTarget) {
        bool known = false;
        for (const auto& [n, b] : sources) known = known || b == bytes;
        auto old = targetBefore.find(name);
        known = known || (old != targetBefore.end() && old->second == bytes);
        EXPECT_TRUE(known) << "the target holds a torn or partial " << name << " (" << bytes.size() << " bytes)";
        EXPECT_NE(name, "KORVANEL.WPT") << "the write test file is left on the target";
    }
}

// ---- A child process with its own mounts or user ------------------------------------------

struct Isolation {
    std::vector<std::pair<std::string, std::string>> tmpfs;  // mount point, size= option
    bool unprivileged = false;                               // run as uid/gid 65534
};

// In the child: the isolation asked for, or a reason why it cannot be had.
std::string Isolate(const Isolation& iso) {
    if (!iso.tmpfs.empty()) {
        if (std::string why = EnterPrivateMountNamespace(); !why.empty()) return why;
        for (const auto& [at, size] : iso.tmpfs)
            if (mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
                return "cannot mount a tmpfs at " + at + ": " + std::strerror(errno);
    }
    if (iso.unprivileged) {
        if (geteuid() != 0) return {};  // already an ordinary user
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return std::string("cannot become uid 65534: ") + std::strerror(errno);
    }
    return {};
}

// Runs `body` in a child with that isolation. Its assertions print as usual;
// the test fails when any failed there, and is skipped when the isolation
// cannot be had.
void RunIsolated(const Isolation& iso, const std::function<void()>& body) {
    RunInChild([&] { return Isolate(iso); }, body);
}

// The program over D: (the sources) and E: (the target), in D:\.
PcOptions Drives(const std::string& d, const std::string& e, int64_t targetFree = -1) {
    PcOptions o;
    o.drives = {DriveMapping{'D', d, false, "", 8589934592, 4294967296},
                DriveMapping{'E', e, false, "", targetFree < 0 ? -1 : 8589934592, targetFree}};
    o.cwd = "D:\\";
    return o;
}

// A temporary directory holding the two drives' directories d and e.
struct TwoDrives {
    TempDir top;
    std::string d = top / "d", e = top / "e";
    TwoDrives() {
        MakeDir(d);
        MakeDir(e);
    }
};

bool Shows(const Pc& pc, std::string_view text) { return pc.Screen().find(text) != std::string::npos; }

constexpr const char* DiskIoError = "DISK I/O ERROR";
constexpr const char* WriteProtected = "write protected";
constexpr const char* Exchange = "Please exchange disks then";

// ---- Disk full ---------------------------------------------------------------------------------

// A target of 1 MiB. The free space the program asks for is either the real
// one (the exchange request comes before the file that does not fit) or
// a figure far above it, as when another program fills the disk meanwhile
// (the write runs short part-way).
TEST(Faults, DiskFullDuringCopyAndMove) {
    const struct {
        const char* what;
        const char* command;  // C copy, V move
        int64_t free;         // what DOS reports; -1 the real free space
        const char* sees;     // what the user sees
    } cases[] = {
        {"copy, the disk fills during the write", "C", 64 << 20, DiskIoError},
        {"move, the disk fills during the write", "V", 64 << 20, DiskIoError},
        {"copy, the next file does not fit", "C", -1, Exchange},
        {"move, the next file does not fit", "V", -1, Exchange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TwoDrives drives;
        const std::string &d = drives.d, &e = drives.e;
        // Names sort the small one first: it fits, the large one does not.
        const std::map<std::string, std::string> sources = {
            {"A1.BIN", Pattern(300'000, 1)}, {"B2.BIN", Pattern(2'000'000, 2)}, {"C3.BIN", Pattern(100'000, 3)}};
        for (const auto& [name, bytes] : sources) MakeFile(d + "/" + name, bytes);
        RunIsolated({{{e, "1m"}}, false}, [&] {
            Pc pc(Drives(d, e, c.free));
            pc.Run(std::string("<Ctrl-T><Ctrl-C>E<Enter>") + c.command);
            EXPECT_TRUE(Shows(pc, c.sees)) << pc.Screen();
            pc.Run("<Esc>");  // ends the exchange request, or closes the message box
            const auto target = FilesIn(e);
            EXPECT_EQ(target.count("A1.BIN"), 1u) << "the file that fitted was not transferred";
            EXPECT_EQ(target.count("B2.BIN"), 0u) << "a partial copy of the large file is left";
            ExpectNothingLost(sources, d, {}, e);
            if (std::string(c.command) == "V") {
                EXPECT_EQ(FilesIn(d).count("B2.BIN"), 1u) << "a source was deleted";
            }
        });
    }
}

// ---- A drive remounted read-only part-way ------------------------------------------------------

// The run waits at the overwrite question of its second file; meanwhile a
// drive becomes read-only. Yes then meets the write-protect box, and Abort
// ends the run: the first file is done, the others are where they were.
TEST(Faults, DriveRemountedReadOnlyDuringAMove) {
    const struct {
        const char* what;
        bool sourceDrive;  // remount the sources' drive, else the target's
    } cases[] = {
        {"the target drive", false},
        {"the source drive (the copy is made, the source cannot be deleted)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TwoDrives drives;
        const std::string &d = drives.d, &e = drives.e;
        const std::map<std::string, std::string> sources = {
            {"A1.TXT", Pattern(70'000, 4)}, {"B2.TXT", Pattern(80'000, 5)}, {"C3.TXT", Pattern(90'000, 6)}};
        RunIsolated({{{d, "16m"}, {e, "16m"}}, false}, [&] {
            for (const auto& [name, bytes] : sources) MakeFile(d + "/" + name, bytes);
            MakeFile(e + "/B2.TXT", "an older B2\n");
            const auto targetBefore = FilesIn(e);
            Pc pc(Drives(d, e));
            pc.Run("<Ctrl-T><Ctrl-C>E<Enter>V");
            ASSERT_TRUE(Shows(pc, "B2.TXT already exists!")) << pc.Screen();
            const std::string& dir = c.sourceDrive ? d : e;
            ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
            pc.Run("y");
            EXPECT_TRUE(Shows(pc, WriteProtected)) << pc.Screen();
            // Abort: the box comes again for each file that would go to a
            // read-only target; at most once more here.
            for (int i = 0; i < 3 && Shows(pc, WriteProtected); ++i) pc.Run("a");
            EXPECT_FALSE(Shows(pc, WriteProtected)) << pc.Screen();
            EXPECT_EQ(Bytes(e + "/A1.TXT"), sources.at("A1.TXT")) << "the first file was not moved";
            ExpectNothingLost(sources, d, targetBefore, e);
            if (!c.sourceDrive) {
                EXPECT_EQ(Bytes(e + "/B2.TXT"), "an older B2\n") << "the old target was lost";
            }
        });
    }
}

// ---- Things taken away while the run waits ----------------------------------------------------------

// The run waits at the overwrite question of B2; meanwhile its source is
// removed or truncated, or the whole target directory is removed.
TEST(Faults, SourceOrTargetTakenAwayDuringACopy) {
    const struct {
        const char* what;
        std::function<void(const std::string& d, const std::string& target)> fault;
        const char* sees;
    } cases[] = {
        {"the source is removed", [](const std::string& d, const std::string&) { unlink((d + "/B2.TXT").c_str()); },
         DiskIoError},
        {"the source is truncated",
         [](const std::string& d, const std::string&) { truncate((d + "/B2.TXT").c_str(), 10); }, nullptr},
        {"the target directory is removed",
         [](const std::string&, const std::string& target) { std::filesystem::remove_all(target); }, DiskIoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d, e;
        const std::string target = e / "out";
        MakeDir(target);
        std::map<std::string, std::string> sources = {
            {"A1.TXT", Pattern(20'000, 7)}, {"B2.TXT", Pattern(30'000, 8)}, {"C3.TXT", Pattern(40'000, 9)}};
        for (const auto& [name, bytes] : sources) MakeFile(d / name, bytes);
        MakeFile(target + "/B2.TXT", "an older B2\n");
        Pc pc(Drives(d.Path(), e.Path()));
        pc.Run("<Ctrl-T><Ctrl-C>EOUT<Enter>C");
        ASSERT_TRUE(Shows(pc, "B2.TXT already exists!")) << pc.Screen();
        c.fault(d.Path(), target);
        if (std::string(c.what) == "the source is truncated") sources["B2.TXT"] = sources["B2.TXT"].substr(0, 10);
        if (std::string(c.what) == "the source is removed") sources.erase("B2.TXT");
        pc.Run("y");
        if (c.sees) {
            EXPECT_TRUE(Shows(pc, c.sees)) << pc.Screen();
        } else {
            EXPECT_FALSE(Shows(pc, DiskIoError)) << pc.Screen();
        }
        pc.Run("<Enter>");
        std::error_code ec;
        if (std::filesystem::exists(target, ec)) {
            ExpectNothingLost(sources, d.Path(), {{"B2.TXT", "an older B2\n"}}, target);
            EXPECT_EQ(Bytes(target + "/A1.TXT"), sources.at("A1.TXT"));
            // Y replaces the old file only with a whole copy.
            if (c.sees) {
                EXPECT_EQ(Bytes(target + "/B2.TXT"), "an older B2\n") << "the old target was lost";
            }
        }
        for (const auto& [name, bytes] : sources) EXPECT_EQ(Bytes(d / name), bytes) << name << " changed";
    }
}

// ---- Files that cannot be copied among the tagged ones ------------------------------------------------

// Tagged in the order of their names: the odd file stops the run with the
// disk error; the files before it are copied whole, nothing waits or blocks.
TEST(Faults, UnreadableFifoAndSocketAmongTaggedFiles) {
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
        bool unprivileged;
    } cases[] = {
        {"a file of mode 000", [](const std::string& p) { MakeFile(p, "secret\n"), chmod(p.c_str(), 0); }, true},
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, false},
        {"a socket",
         [](const std::string& p) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
             bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
             close(s);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TwoDrives drives;
        const std::string &d = drives.d, &e = drives.e;
        const std::map<std::string, std::string> sources = {{"A1.TXT", Pattern(9'000, 10)}, {"C3.TXT", Pattern(7'000, 11)}};
        for (const auto& [name, bytes] : sources) MakeFile(d + "/" + name, bytes);
        c.make(d + "/B2.TXT");
        if (c.unprivileged) {
            chown(drives.top.Path().c_str(), 65534, 65534);
            for (const auto& p : {d, e, d + "/A1.TXT", d + "/B2.TXT", d + "/C3.TXT"}) chown(p.c_str(), 65534, 65534);
        }
        RunIsolated({{}, c.unprivileged}, [&] {
            Pc pc(Drives(d, e));
            pc.Run("<Ctrl-T><Ctrl-C>E<Enter>C");
            EXPECT_TRUE(Shows(pc, DiskIoError)) << pc.Screen();
            pc.Run("<Enter>");
            EXPECT_EQ(Bytes(e + "/A1.TXT"), sources.at("A1.TXT")) << "the file before it was not copied";
            EXPECT_EQ(FilesIn(e).count("B2.TXT"), 0u) << "something of the odd file was made";
            ExpectNothingLost(sources, d, {}, e);
        });
    }
}

}  // namespace

namespace {

// ---- A signal that ends the program ------------------------------------------------------------

// What the terminal's handler of SIGTERM, SIGHUP and the crash signals
// calls before the signal takes its course: the files this run made and
// has not closed are removed, nothing else.
TEST(Faults, EndingSignalRemovesOnlyTheUnfinishedCopy) {
    TempDir dir;
    MakeFile(dir / "old.txt", "made by someone else\n");
    ASSERT_EQ(DosInit({DriveMapping{'D', dir.Path(), false, ""}}, dir.Path(), "D:\\"), DosOk);
    int part = -1, done = -1, old = -1;
    uint32_t put = 0;
    const std::string bytes = Pattern(100'000, 12);
    ASSERT_EQ(DosCreateNew("PART.BIN", 0, part), DosOk);
    ASSERT_EQ(DosWriteFile(part, bytes.data(), static_cast<uint32_t>(bytes.size()), put), DosOk);
    ASSERT_EQ(DosCreateNew("DONE.BIN", 0, done), DosOk);
    ASSERT_EQ(DosWriteFile(done, bytes.data(), static_cast<uint32_t>(bytes.size()), put), DosOk);
    ASSERT_EQ(DosClose(done), DosOk);
    ASSERT_EQ(DosOpen("OLD.TXT", DosReadWrite, old), DosOk);
    DosRemoveUnfinished();
    EXPECT_EQ(Bytes(dir / "PART.BIN"), "<missing>") << "the partial copy outlived the signal";
    EXPECT_EQ(Bytes(dir / "DONE.BIN"), bytes) << "a finished copy was taken";
    EXPECT_EQ(Bytes(dir / "old.txt"), "made by someone else\n") << "a file the run did not make was taken";
    DosClose(part);
    DosClose(old);
}

}  // namespace

namespace {

// ---- A source truncated while its data is being copied -----------------------------------------------

// The copy runs on its own thread; once its target holds part of the data,
// the source is cut to 1000 bytes. The copy must not pass off the bytes it
// had read so far as the file: the user sees the disk error and no torn
// copy is left on the target.
TEST(Faults, SourceTruncatedWhileItIsCopied) {
    TempDir d, e;
    const std::size_t size = 256u << 20;
    const std::string bytes = Pattern(size, 13);
    MakeFile(d / "BIG.BIN", bytes);
    Pc pc(Drives(d.Path(), e.Path()));
    pc.Run("<Down>t<Ctrl-C>E<Enter>");
    std::atomic<bool> done{false};
    std::thread copy([&] {
        pc.Run("c");
        done = true;
    });
    // The copy grows under a hidden name of its own; once it is part-way,
    // the source is cut.
    bool cut = false;
    while (!done && !cut) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(e.Path(), ec)) {
            struct stat st{};
            if (stat(entry.path().c_str(), &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) < size) {
                ASSERT_EQ(truncate((d / "BIG.BIN").c_str(), 1000), 0);
                cut = true;
                break;
            }
        }
        usleep(50);
    }
    copy.join();
    if (!cut) GTEST_SKIP() << "the copy was never seen part-way";
    EXPECT_TRUE(Shows(pc, DiskIoError)) << pc.Screen();
    EXPECT_EQ(treetest::Changes({}, treetest::Snap(e.Path())), std::vector<std::string>{}) << "no copy, torn or hidden, is left";
    EXPECT_EQ(Bytes(d / "BIG.BIN"), bytes.substr(0, 1000));
}

}  // namespace

namespace {

// ---- Moves across two host file systems -----------------------------------------------------------

// Waits, while `running`, until a hidden copy in dir holds part of `size`
// bytes; then runs `act` once. True when that was in time: the copy was
// still unfinished after the act (with keepsTemp; else just before it).
// On a loaded machine the copy may end first: the caller tries again.
bool WhenPartWay(const std::string& dir, std::size_t size, const std::atomic<bool>& running,
                 const std::function<void()>& act, bool keepsTemp = true) {
    while (running) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            struct stat st{};
            if (entry.path().filename().string().rfind(".korvanel-", 0) == 0 &&
                stat(entry.path().c_str(), &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) < size) {
                act();
                return !keepsTemp || lstat(entry.path().c_str(), &st) == 0;
            }
        }
        usleep(20);
    }
    return false;
}

// A race tried up to three times until it is won; said so when never.
void Race(const char* what, const std::function<bool()>& attempt) {
    for (int i = 0; i < 3; ++i)
        if (attempt()) return;
    std::printf("skip: %s: the copy ended before the change every time\n", what);
}

// The source of a move to a drive on another file system is replaced by a
// new version (mv new BIG.BIN), or written in place, while it is copied:
// both stay, the new version at the source, nothing at the target, and the
// user sees the disk error.
TEST(Faults, AMoveNeverDeletesASourceThatChangedWhileCopied) {
    const struct {
        const char* what;
        void (*change)(const std::string& d);
    } cases[] = {
        {"a new version is renamed over it",
         [](const std::string& d) {
             std::ofstream(d + "/NEW.TMP") << "the version saved meanwhile";
             rename((d + "/NEW.TMP").c_str(), (d + "/BIG.BIN").c_str());
         }},
        {"it is written in place",
         [](const std::string& d) {
             int fd = open((d + "/BIG.BIN").c_str(), O_WRONLY);
             if (fd >= 0 && pwrite(fd, "saved", 5, 0) == 5) close(fd);
         }},
    };
    for (const auto& c : cases) Race(c.what, [&] {
        SCOPED_TRACE(c.what);
        TwoDrives drives;
        const std::string &d = drives.d, &e = drives.e;
        const std::size_t size = 192u << 20;
        MakeFile(d + "/BIG.BIN", Pattern(size, 21));
        const std::string lost = drives.top / "lost";  // the child says so when its race was lost
        RunIsolated({{{e, "256m"}}, false}, [&] {
            const treetest::Snapshot e0 = treetest::Snap(e);
            Pc pc(Drives(d, e));
            pc.Run("<Ctrl-T><Ctrl-C>E<Enter>");
            std::atomic<bool> running{true};
            std::thread move([&] {
                pc.Run("V");
                running = false;
            });
            const bool inTime = WhenPartWay(e, size, running, [&] { c.change(d); });
            move.join();
            if (!inTime) {
                MakeFile(lost, "");
                return;
            }
            EXPECT_TRUE(Shows(pc, DiskIoError)) << pc.Screen();
            EXPECT_EQ(treetest::Changes(e0, treetest::Snap(e)), std::vector<std::string>{}) << "a copy was kept";
            struct stat st{};
            EXPECT_EQ(stat((d + "/BIG.BIN").c_str(), &st), 0) << "the changed source was deleted";
        });
        return !std::filesystem::exists(lost);
    });
}

// A read-only, hidden file with a second hard link, moved to another file
// system: the name goes, the other name keeps its mode and attributes; the
// copy has the owner, mode, times and every extended attribute.
TEST(Faults, AMoveAcrossFileSystemsKeepsWhatMvKeepsAndTouchesNoOtherName) {
    TwoDrives drives;
    const std::string &d = drives.d, &e = drives.e;
    const std::string other = drives.top / "other";
    MakeDir(other);
    MakeFile(d + "/A.TXT", Pattern(200'000, 22));
    ASSERT_EQ(link((d + "/A.TXT").c_str(), (other + "/KEEP.TXT").c_str()), 0);
    ASSERT_EQ(chown((d + "/A.TXT").c_str(), 4321, 4322), 0);
    setxattr((d + "/A.TXT").c_str(), "user.origin", "kept", 4, 0);
    setxattr((d + "/A.TXT").c_str(), "user.DOSATTRIB", "0x23", 4, 0);  // read-only, hidden, archive
    chmod((d + "/A.TXT").c_str(), 0444);
    const treetest::Snapshot d0 = treetest::Snap(d), o0 = treetest::Snap(other);
    RunIsolated({{{e, "16m"}}, false}, [&] {
        Pc pc(Drives(d, e));
        pc.Run("<Ctrl-T><Ctrl-C>E<Enter>V");
        EXPECT_FALSE(Shows(pc, DiskIoError)) << pc.Screen();
        EXPECT_EQ(treetest::Changes({}, treetest::Snap(d)), std::vector<std::string>{});
        EXPECT_EQ(treetest::Changes(o0, treetest::Snap(other)), std::vector<std::string>{})
            << "the other name lost its protection";
        const treetest::Snapshot e1 = treetest::Snap(e);
        ASSERT_EQ(e1.count("A.TXT"), 1u);
        treetest::EntryState want = d0.at("A.TXT");
        want.Inode = e1.at("A.TXT").Inode;  // another file system, another inode
        EXPECT_TRUE(e1.at("A.TXT") == want) << "content, mode, owner, time or an attribute was not kept";
    });
}

// The layer's own rename inside one drive, into a directory that is
// another file system: holes stay holes, owner and every extended
// attribute arrive; a source cut while it is copied stays, with no copy.
TEST(Faults, ARenameAcrossFileSystemsInsideADriveKeepsHolesOwnerAndAttributes) {
    TwoDrives drives;
    const std::string &d = drives.d;
    const std::string mnt = d + "/MNT";
    MakeDir(mnt);
    const std::size_t size = 128u << 20;
    {
        int fd = open((d + "/SPARSE.BIN").c_str(), O_WRONLY | O_CREAT, 0640);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "tail", 4, static_cast<off_t>(size) - 4), 4);
        close(fd);
    }
    ASSERT_EQ(chown((d + "/SPARSE.BIN").c_str(), 4321, 4322), 0);
    setxattr((d + "/SPARSE.BIN").c_str(), "user.origin", "kept", 4, 0);
    const treetest::Snapshot d0 = treetest::Snap(d);
    RunIsolated({{{mnt, "256m"}}, false}, [&] {
        ASSERT_EQ(DosInit({DriveMapping{'D', d, false, ""}}, d, "D:\\"), DosOk);
        ASSERT_EQ(DosRename("D:\\SPARSE.BIN", "D:\\MNT\\SPARSE.BIN"), DosOk);
        struct stat st{};
        ASSERT_EQ(stat((mnt + "/SPARSE.BIN").c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were filled in";
        const treetest::Snapshot m1 = treetest::Snap(mnt);
        treetest::EntryState want = d0.at("SPARSE.BIN");
        want.Inode = m1.at("SPARSE.BIN").Inode;
        EXPECT_TRUE(m1.at("SPARSE.BIN") == want) << "content, mode, owner, time or an attribute was not kept";

        Race("a source cut while the rename copies it", [&] {
            const std::size_t size = 160u << 20;
            MakeFile(d + "/CUT.BIN", Pattern(size, 23));
            std::atomic<bool> running{true};
            uint16_t err = 0;
            std::thread rename([&] {
                err = DosRename("D:\\CUT.BIN", "D:\\MNT\\CUT.BIN");
                running = false;
            });
            bool cut = false;  // the source was still there to cut: the rename had not ended
            WhenPartWay(mnt, size, running, [&] { cut = truncate((d + "/CUT.BIN").c_str(), 1000) == 0; }, false);
            rename.join();
            if (!cut) {
                unlink((mnt + "/CUT.BIN").c_str());
                unlink((d + "/CUT.BIN").c_str());
                return false;
            }
            EXPECT_NE(err, DosOk);
            EXPECT_EQ(Bytes(d + "/CUT.BIN"), Pattern(size, 23).substr(0, 1000)) << "the source went";
            EXPECT_EQ(treetest::Changes(m1, treetest::Snap(mnt)), std::vector<std::string>{}) << "a torn copy was kept";
            return true;
        });
    });
}

// The rename's temporary copy goes with the program: what an ending signal
// removes includes it, and the source stays.
TEST(Faults, AnEndingSignalRemovesTheRenamesTemporaryCopy) {
    TwoDrives drives;
    const std::string &d = drives.d;
    const std::string mnt = d + "/MNT";
    MakeDir(mnt);
    const std::string bytes = Pattern(96u << 20, 24);
    MakeFile(d + "/BIG.BIN", bytes);
    RunIsolated({{{mnt, "256m"}}, false}, [&] {
        ASSERT_EQ(DosInit({DriveMapping{'D', d, false, ""}}, d, "D:\\"), DosOk);
        std::atomic<bool> running{true};
        std::thread rename([&] {
            DosRename("D:\\BIG.BIN", "D:\\MNT\\BIG.BIN");
            running = false;
        });
        const bool seen = WhenPartWay(mnt, bytes.size(), running, [] { DosRemoveUnfinished(); }, false);
        rename.join();
        if (!seen || Bytes(d + "/BIG.BIN") == "<missing>") {
            std::printf("skip: the rename ended before the signal\n");
            return;
        }
        EXPECT_EQ(treetest::Changes({}, treetest::Snap(mnt)), std::vector<std::string>{}) << "its temporary stayed";
        EXPECT_EQ(Bytes(d + "/BIG.BIN"), bytes);
    });
}

}  // namespace
