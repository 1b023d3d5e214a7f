// transfer_xfs_test.cpp: Copy Tagged and Move Tagged onto an xfs loop image
// mounted in a private mount namespace of a child process (skipped with
// the reason where the kernel or the machine refuses): a copy on xfs
// shares the source's extents and takes no new blocks, and a move onto xfs
// whose file system is shut down right after it (a crash, as far as the
// disk can tell) leaves the moved file whole once the image is mounted
// again, since the source went only after the copy and its directory were
// on the disk.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ProgramState.h"
#include "support/Harness.h"
#include "transfer_support.h"
#include "tree_support.h"

using namespace treetest;

namespace {

bool Shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// The target as Change Target leaves it; set while the program waits.
void SetTarget(const char* dir) { State.TargetDir = dir; }

// An xfs image of 512 MB (sparse: its log and metadata take about 70 MB of
// the disk) in `dir`, with shared extents, mounted at `dir`/mnt in a mount
// namespace of this process's own. Empty when done, else why not.
std::string MountXfs(const TempDir& dir) {
    if (geteuid() != 0) return "mounting loop images needs root";
    if (!Shell("command -v mkfs.xfs && command -v xfs_io")) return "mkfs.xfs or xfs_io missing (tools/setup-deps.sh test)";
    struct statvfs room{};
    if (statvfs(dir.Path().c_str(), &room) == 0 && room.f_bavail * room.f_frsize < 300ull << 20)
        return "less than 300 MB free for the image in " + dir.Path();
    if (std::string why = EnterPrivateMountNamespace(); !why.empty()) return why;
    const std::string image = dir / "xfs.img";
    if (!Shell("truncate -s 512M " + image + " && mkfs.xfs -q -m reflink=1 " + image))
        return "mkfs.xfs -m reflink=1 refused";
    MakeDir(dir / "mnt");
    if (!Shell("mount -o loop " + image + " " + (dir / "mnt"))) return "the kernel refuses a loop mount of an xfs image";
    return {};
}

constexpr int MiB = 1024;  // in KiB

// `kib` KiB of bytes that differ from block to block (and from `seed` to
// seed), written to the disk.
void MakeData(const std::string& path, int kib, int seed = 0) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::string block(1 << 20, ' ');
    for (int i = 0; i * MiB < kib; ++i) {
        for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(k * 13 + i * 7 + k / 4096 + seed * 101);
        const std::size_t n = std::min<std::size_t>(block.size(), static_cast<std::size_t>(kib - i * MiB) << 10);
        ASSERT_EQ(write(fd, block.data(), n), static_cast<ssize_t>(n));
    }
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
}

DriveMapping At(char letter, const std::string& dir) {
    DriveMapping m{letter, dir, false, ""};
    m.SizeBytes = 8 * GiB;
    m.FreeBytes = 4 * GiB;
    return m;
}

// The program in D:\ with D: and E: over `d` and `e`: `tag` the file below
// the top of the panel, E:\ the target, then `command`.
void TransferOne(const std::string& d, const std::string& e, const char* command) {
    PcOptions o;
    o.drives = {At('D', d), At('E', e)};
    Pc pc(o);
    pc.Run("T");
    SetTarget("E:\\");
    pc.Run(command);
    EXPECT_EQ(Message(pc), "");
}

// The file's extents as FIEMAP tells them: how many, and how many shared.
void Extents(const std::string& path, int& count, int& shared) {
    count = shared = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    constexpr int Room = 256;
    std::vector<char> buffer(sizeof(fiemap) + Room * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = Room;
    ASSERT_EQ(ioctl(fd, FS_IOC_FIEMAP, map), 0) << path;
    close(fd);
    count = static_cast<int>(map->fm_mapped_extents);
    for (int i = 0; i < count; ++i)
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) ++shared;
}

int64_t FreeBytes(const std::string& dir) {
    sync();
    struct statvfs fs{};
    statvfs(dir.c_str(), &fs);
    return static_cast<int64_t>(fs.f_bfree) * static_cast<int64_t>(fs.f_frsize);
}

// The xfs at `mnt` shut down at once by `shutdown` (xfs_io's command:
// "shutdown -f" flushes the log first, "shutdown" does not; whatever the
// page cache holds is never written), then mounted again from its image.
void ShutDownAndRemount(const TempDir& work, const std::string& shutdown) {
    const std::string mnt = work / "mnt";
    ASSERT_TRUE(Shell("xfs_io -x -c '" + shutdown + "' " + mnt)) << "xfs_io " << shutdown << " failed";
    ASSERT_TRUE(Shell("umount " + mnt));
    ASSERT_TRUE(Shell("mount -o loop " + (work / "xfs.img") + " " + mnt));
}

}  // namespace

// 64 MiB copied between two drives on one xfs: the same bytes, every extent
// of the copy shared with the source's, and no 64 MiB taken from the free
// space.
TEST(TransferXfs, ACopySharesTheExtentsAndTakesNoBlocks) {
    TempDir work;
    RunInChild([&] { return MountXfs(work); }, [&] {
        const std::string d = work / "mnt/d", e = work / "mnt/e";
        MakeDir(d);
        MakeDir(e);
        MakeData(d + "/BIG.BIN", 64 * MiB);
        const Snapshot d0 = Snap(d), e0 = Snap(e);
        const int64_t free0 = FreeBytes(work / "mnt");
        TransferOne(d, e, "C");
        const int64_t used = free0 - FreeBytes(work / "mnt");
        const Snapshot e1 = Snap(e);
        EXPECT_EQ(Changes(d0, Snap(d)), std::vector<std::string>{});
        EXPECT_EQ(Changes(e0, e1), std::vector<std::string>{"+BIG.BIN"});
        EXPECT_TRUE(SameBytes(d0, "BIG.BIN", e1, "BIG.BIN"));
        int count = 0, shared = 0;
        Extents(e + "/BIG.BIN", count, shared);
        EXPECT_GT(count, 0);
        EXPECT_EQ(shared, count) << "extents of the copy not shared with the source";
        EXPECT_LT(used, 1 << 20) << "the copy took " << used << " bytes of the free space";
        std::printf("xfs: the copy of 64 MiB has %d extents, %d shared; free space down by %lld bytes\n", count,
                    shared, static_cast<long long>(used));
    });
}

// A move from the host's disk onto xfs of more files than one batch holds
// (small enough that only the commit's sync writes them), and the xfs shut
// down at once (its log flushed, the page cache never written), unmounted
// and mounted again: every moved file is there whole, and its source gone.
TEST(TransferXfs, MovedFilesAreWholeAfterAShutdownRightAfterTheMove) {
    TempDir work, source;
    RunInChild([&] { return MountXfs(work); }, [&] {
        const std::string mnt = work / "mnt", e = work / "mnt/e";
        MakeDir(e);
        // More files than one batch holds, and one larger file.
        std::vector<std::string> names{"MOVED.BIN"}, gone, came;
        MakeData(source / "MOVED.BIN", 16 * MiB);
        for (int i = 0; i < 60; ++i) {
            const std::string name = "M" + std::to_string(10 + i) + ".BIN";
            MakeData(source / name, 64, i);
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            gone.push_back("-" + name);
            came.push_back("+" + name);
        }
        const Snapshot s0 = Snap(source.Path()), e0 = Snap(e);
        {
            // The program's directory is D:, off the image.
            PcOptions o;
            o.drives = {At('D', source.Path()), At('E', e)};
            Pc pc(o);
            pc.Run("<Ctrl-T>");
            SetTarget("E:\\");
            pc.Run("V");
            EXPECT_EQ(Message(pc), "");
        }
        ShutDownAndRemount(work, "shutdown -f");
        const Snapshot e1 = Snap(e);
        EXPECT_EQ(Changes(s0, Snap(source.Path())), gone);
        EXPECT_EQ(Changes(e0, e1), came);
        for (const auto& name : names)
            EXPECT_TRUE(SameBytes(s0, name, e1, name))
                << "after the shutdown " << name << " holds " << (e1.count(name) ? e1.at(name).Size : -1) << " bytes";
        EXPECT_TRUE(Shell("umount " + mnt));
    });
}

// A copy from the host's disk onto xfs of more files than one batch holds
// (all but one small enough that only the commit's sync writes them), one
// of them over an old file after Y, and the xfs shut down right after the
// command returns: every file under a real name is whole (the old one
// replaced whole, or still the old one whole), whatever else is left is a
// hidden temporary, and where the log was flushed every file is there.
TEST(TransferXfs, CopiedFilesAreWholeOrAbsentAfterAShutdownRightAfterTheCopy) {
    TempDir work, source;
    RunInChild([&] { return MountXfs(work); }, [&] {
        std::vector<std::string> names{"A.BIN", "B.BIN"};
        MakeData(source / "A.BIN", 200, 1);
        MakeData(source / "B.BIN", 16 * MiB, 2);
        for (int i = 0; i < 300; ++i) {
            names.push_back("C" + std::to_string(100 + i) + ".BIN");
            MakeData(source / names.back(), 12, 3 + i);
        }
        const Snapshot s0 = Snap(source.Path());
        for (const std::string shutdown : {"shutdown -f", "shutdown"}) {
            SCOPED_TRACE(shutdown);
            const std::string e = work / ("mnt/" + std::to_string(shutdown.size()));
            MakeDir(e);
            MakeData(e + "/A.BIN", 100, 99);  // the old file, on the disk
            const Snapshot e0 = Snap(e);
            {
                PcOptions o;
                o.drives = {At('D', source.Path()), At('E', e)};
                Pc pc(o);
                pc.Run("<Ctrl-T>");
                SetTarget("E:\\");
                pc.Run("C");
                ASSERT_EQ(pc.Text(1, 25, 49), " A.BIN already exists!         Overwrite Y/N? [ ]");
                pc.Run("Y");
                EXPECT_EQ(Message(pc), "");
            }
            ShutDownAndRemount(work, shutdown);
            const Snapshot e1 = Snap(e);
            int there = 0;
            for (const auto& [path, state] : e1) {
                if (path.rfind(".korvanel-copy-", 0) == 0) continue;
                const bool whole = SameBytes(s0, path, e1, path) || (path == "A.BIN" && SameBytes(e0, path, e1, path));
                EXPECT_TRUE(whole) << "after the shutdown " << path << " holds " << state.Size << " bytes";
                there += SameBytes(s0, path, e1, path);
            }
            std::printf("xfs %s right after the copy: %d of %zu files there whole\n", shutdown.c_str(), there,
                        names.size());
            if (shutdown == "shutdown -f") {
                EXPECT_EQ(there, static_cast<int>(names.size()));
            }
        }
        EXPECT_TRUE(Shell("umount " + (work / "mnt")));
    });
}
