// Where the drives come from: the drives file (comments, bad lines),
// KORVANEL_DRIVES over it, and removable media: real ext4 and xfs images
// with labels, mounted in a media directory of a private mount namespace,
// taking letters in mount order, going away while the program runs (not
// ready; the disk prompt where the program shows it, INVALID DRIVE LETTER
// from Log in Disk) and answering again when mounted there again.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dos.h"
#include "support/Harness.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The environment variables a case sets, put back as they were afterwards.
class ScopedEnv {
public:
    void Set(const char* name, const std::string& value) {
        Save(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Save(name);
        unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }
private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    void Save(const char* name) {
        const char* v = std::getenv(name);
        saved_.push_back({name, v ? v : "", v != nullptr});
    }
    std::vector<Saved> saved_;
};

std::string Describe(const DriveMapping& d) {
    std::string s = std::string(1, d.Letter) + "=" + d.HostDir;
    if (d.ReadOnly) s += ",ro";
    if (!d.Label.empty()) s += ",label=" + d.Label;
    if (d.SizeBytes >= 0) s += ",size=" + std::to_string(d.SizeBytes);
    if (d.FreeBytes >= 0) s += ",free=" + std::to_string(d.FreeBytes);
    return s;
}

// ---- The drives file ---------------------------------------------------------------

TEST(DrivesFile, CommentsAndBlankLinesThenKorvanelDrivesOverIt) {
    TempDir home;
    ScopedEnv env;
    env.Unset("XDG_CONFIG_HOME");
    env.Set("HOME", home.Path());
    MakeDir(home / ".config/korvanel");
    WriteText(home / ".config/korvanel/drives",
              "# the drives of this machine\n"
              "\n"
              "   \t\n"
              "D=/mnt/usb,ro   # the stick\n"
              "  e=/srv/archive/ , label=old archive,size=1000\r\n"
              "F=/srv/f#no blank before the comment\n");
    env.Set("KORVANEL_DRIVES", "E=/data,label=new;G=/g;X");
    DriveSetup setup;
    std::string error, warnings;
    ASSERT_TRUE(ProductDrives(setup, error, warnings)) << error;
    std::vector<std::string> got;
    for (const auto& d : setup.Drives) got.push_back(Describe(d));
    // In order: C:, the file's lines, then the variable's entries, whose E
    // replaces the file's when the drives are set up.
    EXPECT_EQ(got, (std::vector<std::string>{"C=/", "D=/mnt/usb,ro", "E=/srv/archive,label=OLD ARCHIVE,size=1000",
                                             "F=/srv/f", "E=/data,label=NEW", "G=/g"}));
    EXPECT_EQ(warnings, "KORVANEL_DRIVES: cannot use \"X\": not a drive letter and '=' (X=/DIRECTORY[,options])");
    for (const auto& d : setup.Drives) EXPECT_TRUE(d.FileSystemLabel) << d.Letter;

    // XDG_CONFIG_HOME, when set, is where the file is; no file there: no drives from it.
    TempDir xdg;
    env.Set("XDG_CONFIG_HOME", xdg.Path());
    env.Unset("KORVANEL_DRIVES");
    EXPECT_EQ(DrivesFilePath(), xdg / "korvanel/drives");
    ASSERT_TRUE(ProductDrives(setup, error, warnings)) << error;
    ASSERT_EQ(setup.Drives.size(), 1u);
    EXPECT_EQ(setup.Drives[0].HostDir, "/");
    // A relative XDG_CONFIG_HOME is not a place: the one under HOME is used.
    env.Set("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(DrivesFilePath(), home / ".config/korvanel/drives");
}

TEST(DrivesFile, ABadLineStopsWithFileLineAndReason) {
    TempDir dir;
    const std::string file = dir / "drives";
    struct Case {
        std::string text, error;
    } cases[] = {
        {"D=/a\n\n# fine so far\nE=relative\n", ":4: 'relative' is not an absolute directory"},
        {"D=/a\nDD=/b\n", ":2: not a drive letter and '=' (X=/DIRECTORY[,options])"},
        {"1=/a\n", ":1: not a drive letter and '=' (X=/DIRECTORY[,options])"},
        {"D=\n", ":1: no directory after '='"},
        {"D=/a,rw\n", ":1: unknown option 'rw' (ro, label=NAME, size=BYTES, free=BYTES)"},
        {"# x\nD=/a,size=12k\n", ":2: 'size=12k' is not a number of bytes"},
    };
    for (const auto& c : cases) {
        WriteText(file, c.text);
        std::vector<DriveMapping> out;
        std::string error;
        EXPECT_FALSE(ReadDrivesFile(file, out, error)) << c.text;
        EXPECT_EQ(error, file + c.error) << c.text;
    }
    // A file that is there but cannot be read stops the start too.
    MakeDir(dir / "adir");
    std::vector<DriveMapping> out;
    std::string error;
    EXPECT_FALSE(ReadDrivesFile(dir / "adir", out, error));
    EXPECT_EQ(error.rfind(dir / "adir: ", 0), 0u) << error;
}

// ---- Removable media -------------------------------------------------------------------

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void InMountNamespace(const std::function<void()>& body) { RunInChild(EnterPrivateMountNamespace, body); }

class Media : public ::testing::Test {
protected:
    TempDir images;
    std::string ext4, xfs;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting loop images needs root";
        if (!Shell("command -v mkfs.ext4") || !Shell("command -v mkfs.xfs"))
            GTEST_SKIP() << "mkfs.ext4 or mkfs.xfs missing (tools/setup-deps.sh test installs them)";
        // The xfs image takes about 65 MB of the disk (its log), the ext4 one 5 MB.
        struct statvfs room{};
        if (statvfs(images.Path().c_str(), &room) == 0 && room.f_bavail * room.f_frsize < 150ull << 20)
            GTEST_SKIP() << "less than 150 MB free for the images in " << images.Path();
        ext4 = images / "album.img";
        xfs = images / "backup.img";
        // Sparse: a few MB on the disk; 300 MB is the smallest xfs.
        ASSERT_TRUE(Shell("truncate -s 32M " + ext4 + " && mkfs.ext4 -q -L 'Holiday Pics' " + ext4));
        ASSERT_TRUE(Shell("truncate -s 300M " + xfs + " && mkfs.xfs -q -L backup " + xfs));
    }
};

// The media directory of user kvtest, on a tmpfs of the namespace's own
// (/media where the host has it, else /run/media), so the host's stay as they are.
std::string PrivateMediaRoot() {
    std::string base = "/media";
    struct stat st{};
    if (stat("/media", &st) != 0 || !S_ISDIR(st.st_mode)) {
        base = "/run/media";
        if (mount("tmpfs", "/run", "tmpfs", 0, "size=4m") != 0) return {};
    } else if (mount("tmpfs", "/media", "tmpfs", 0, "size=4m") != 0) {
        return {};
    }
    const std::string root = base + "/kvtest";
    MakeDir(root);
    return root;
}

bool MountImage(const std::string& image, const std::string& at) {
    MakeDir(at);
    return Shell("mount -o loop '" + image + "' '" + at + "'");
}

TEST_F(Media, LettersInMountOrderLabelsGoneAndBackAndNewMounts) {
    InMountNamespace([&] {
        const std::string media = PrivateMediaRoot();
        ASSERT_FALSE(media.empty()) << "no tmpfs for the media directory: " << std::strerror(errno);
        // Mounted in this order: BACKUP (xfs) first, then the album (ext4),
        // so their letters follow the mounts, not the names; the album's
        // mount point has a blank, as a desktop names it after a label.
        const std::string album = media + "/My Album";
        if (!MountImage(xfs, media + "/BACKUP") || !MountImage(ext4, album)) {
            std::printf("skipped: the kernel refuses loop mounts here\n");
            return;
        }
        MakeFile(media + "/BACKUP/notes.txt", "notes");
        MakeFile(album + "/photo1.jpg", "jpeg");

        TempDir work;
        MakeFile(work / "c/readme.txt", "c");
        MakeFile(work / "e/e-file.txt", "e");
        MakeFile(work / "g/archive.txt", "g");
        MakeDir(work / "cfg/korvanel");
        WriteText(work / "cfg/korvanel/drives",
                  "# drives for the test\n\n"
                  "C=" + work / "c" + ",label=system   # the system\n"
                  "E=" + work / "e" + "\n");
        ScopedEnv env;
        env.Set("USER", "kvtest");
        env.Set("XDG_CONFIG_HOME", work / "cfg");
        env.Set("KORVANEL_DRIVES", "E=" + work / "g" + ",ro,label=archive");
        DriveSetup setup;
        std::string error, warnings;
        ASSERT_TRUE(ProductDrives(setup, error, warnings)) << error;
        PcOptions o;
        o.drives = setup.Drives;
        o.mediaRoots = setup.MediaRoots;
        o.cwd = "C:\\";
        Pc pc(o);

        // E: is taken by the file (and replaced by KORVANEL_DRIVES), so the
        // media are D: and F:; labels upper case, cut to 11.
        const std::string dirWidth(std::max(album.size(), (work / "g").size()), ' ');
        auto row = [&](const std::string& letter, const std::string& dir, const std::string& label,
                       const std::string& options) {
            std::string line = letter + "     " + dir + std::string(dirWidth.size() - dir.size() + 2, ' ') + label;
            if (!options.empty()) line += std::string(11 - label.size() + 2, ' ') + options;
            return line + "\n";
        };
        const std::string header = "Drive  Directory" + std::string(dirWidth.size() - 9 + 2, ' ') + "Label        Options\n";
        EXPECT_EQ(DosDriveTable(), header + row("C:", work / "c", "SYSTEM", "") +
                                       row("D:", media + "/BACKUP", "BACKUP", "removable") +
                                       row("E:", work / "g", "ARCHIVE", "ro") +
                                       row("F:", album, "HOLIDAY PIC", "removable"));

        pc.Run("LF");
        EXPECT_NE(pc.Screen().find("PHOTO1  .JPG"), std::string::npos) << pc.Screen();
        EXPECT_NE(pc.Screen().find("HOLIDAY PIC"), std::string::npos) << "the label on the panel\n" << pc.Screen();
        pc.Run("LD");
        EXPECT_NE(pc.Screen().find("NOTES   .TXT"), std::string::npos) << pc.Screen();
        EXPECT_NE(pc.Screen().find("BACKUP"), std::string::npos) << pc.Screen();

        // The album goes: its mount point stays, empty, but F: is not ready, not that empty directory.
        ASSERT_EQ(umount(album.c_str()), 0) << std::strerror(errno);
        SearchRec rec;
        EXPECT_EQ(DosFindFirst("F:\\*.*", 0x3F, rec), DosNotReady);
        EXPECT_EQ(DosDiskFree(6), -1);
        pc.Run("LF");
        EXPECT_NE(pc.Screen().find("INVALID DRIVE LETTER"), std::string::npos)
            << "Log in Disk answers without the disk prompt\n" << pc.Screen();
        EXPECT_EQ(pc.Screen().find("Insert disk"), std::string::npos) << pc.Screen();
        pc.Run("<Enter><Wait 400>");
        EXPECT_NE(pc.Screen().find("NOTES   .TXT"), std::string::npos) << "still on D:\n" << pc.Screen();
        EXPECT_EQ(pc.Screen().find("INVALID DRIVE LETTER"), std::string::npos) << pc.Screen();
        EXPECT_NE(DosDriveTable().find(row("F:", album, "-", "removable,not ready")), std::string::npos)
            << DosDriveTable();

        // Mounted there again, F: answers under the same letter.
        ASSERT_TRUE(MountImage(ext4, album));
        pc.Run("LF");
        EXPECT_NE(pc.Screen().find("PHOTO1  .JPG"), std::string::npos) << pc.Screen();

        // Gone while the program stands on it (here in the tree): leaving
        // the tree finds F: not answering and brings up the disk prompt,
        // which answers once the medium is back.
        pc.Run("<Ctrl-S>");
        EXPECT_NE(pc.Screen().find("Directory Tree"), std::string::npos) << pc.Screen();
        ASSERT_EQ(umount2(album.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        pc.Run("X");
        EXPECT_NE(pc.Screen().find("Insert disk into drive F:"), std::string::npos) << pc.Screen();
        pc.Run("x<Wait 400>");
        EXPECT_NE(pc.Screen().find("Insert disk into drive F:"), std::string::npos) << "still not there\n" << pc.Screen();
        ASSERT_TRUE(MountImage(ext4, album));
        pc.Run("x<Wait 400>");
        EXPECT_EQ(pc.Screen().find("Insert disk"), std::string::npos) << pc.Screen();
        EXPECT_NE(pc.Screen().find("PHOTO1  .JPG"), std::string::npos) << pc.Screen();

        // A medium mounted while the program runs is the next free letter as soon as it is asked for.
        MakeDir(media + "/NEW");
        ASSERT_EQ(mount("tmpfs", (media + "/NEW").c_str(), "tmpfs", 0, "size=1m"), 0);
        MakeFile(media + "/NEW/fresh.txt", "new");
        pc.Run("LG");
        EXPECT_NE(pc.Screen().find("FRESH   .TXT"), std::string::npos) << pc.Screen();
        EXPECT_NE(pc.Screen().find("UNLABELLED"), std::string::npos) << "a tmpfs has no label\n" << pc.Screen();
    });
}

// A media directory that is not there at the start leaves the mount table
// unread then, and still gives a medium mounted in it later its drive.
TEST(MediaDirectory, MadeAfterTheStartItsMediumIsADrive) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    InMountNamespace([&] {
        const std::string media = PrivateMediaRoot();
        ASSERT_FALSE(media.empty()) << "no tmpfs for the media directory: " << std::strerror(errno);
        const std::string late = media + "-late";
        TempDir work;
        PcOptions o = In(work);
        o.mediaRoots = {late};
        Pc pc(o);
        MakeDir(late + "/STICK");
        ASSERT_EQ(mount("tmpfs", (late + "/STICK").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        MakeFile(late + "/STICK/fresh.txt", "new");
        pc.Run("LE");
        EXPECT_NE(pc.Screen().find("FRESH   .TXT"), std::string::npos) << pc.Screen();
    });
}

// Without USER the media directories are those of the user the program runs
// as, from the user database.
TEST(MediaDirectory, WithoutUserTheUserDatabaseNamesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    const struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string name = pw->pw_name;
    InMountNamespace([&] {
        const std::string media = PrivateMediaRoot();
        ASSERT_FALSE(media.empty()) << "no tmpfs for the media directory: " << std::strerror(errno);
        const std::string stick = media.substr(0, media.rfind('/') + 1) + name + "/STICK";
        MakeDir(stick);
        ASSERT_EQ(mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        TempDir work;
        ScopedEnv env;
        env.Unset("USER");
        env.Set("XDG_CONFIG_HOME", work.Path());
        env.Unset("KORVANEL_DRIVES");
        DriveSetup setup;
        std::string error, warnings;
        ASSERT_TRUE(ProductDrives(setup, error, warnings)) << error;
        ASSERT_EQ(DosInit(setup, work.Path()), DosOk);
        EXPECT_NE(DosDriveTable().find(stick), std::string::npos) << DosDriveTable();
    });
}

// A file system without a label query of its own (squashfs) gets its label
// from the name under /dev/disk/by-label that leads to its device; the
// namespace's own /dev (a tmpfs) holds that name as udev writes it.
TEST(MediaLabel, FromDevDiskByLabelWhenTheFileSystemHasNoLabelQuery) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting loop images needs root";
    if (!Shell("command -v mksquashfs")) GTEST_SKIP() << "mksquashfs missing (tools/setup-deps.sh test installs squashfs-tools)";
    TempDir dir;
    MakeFile(dir / "tree/song.mp3", "la");
    ASSERT_TRUE(Shell("mksquashfs " + dir / "tree" + " " + dir / "sq.img" + " -quiet -noappend"));
    InMountNamespace([&] {
        const std::string media = PrivateMediaRoot();
        ASSERT_FALSE(media.empty()) << std::strerror(errno);
        if (!MountImage(dir / "sq.img", media + "/MUSIC")) {
            std::printf("skipped: the kernel refuses a squashfs loop mount here\n");
            return;
        }
        // The loop device the image sits on, as the mount table names it.
        std::string device;
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; std::getline(table, line);)
            if (line.find(" " + media + "/MUSIC ") != std::string::npos) device = line.substr(line.rfind(" - ") + 3);
        device = device.substr(device.find(' ') + 1);
        device = device.substr(0, device.find(' '));
        ASSERT_EQ(device.rfind("/dev/loop", 0), 0u) << device;
        struct stat node{};
        ASSERT_EQ(stat(device.c_str(), &node), 0);
        ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(mknod(device.c_str(), S_IFBLK | 0600, node.st_rdev), 0) << std::strerror(errno);
        MakeDir("/dev/disk/by-label");
        ASSERT_EQ(symlink(("../.." + device.substr(4)).c_str(), "/dev/disk/by-label/Road\\x20trip"), 0);

        DriveSetup setup;
        setup.Drives = {DriveMapping{'C', "/", false, "SYSTEM"}};
        setup.MediaRoots = {media};
        ASSERT_EQ(DosInit(setup, "/"), DosOk);
        SearchRec rec;
        ASSERT_EQ(DosFindFirst("D:\\SONG.MP3", 0x3F, rec), DosOk) << "the medium is D:";
        ASSERT_EQ(DosFindFirst("D:\\*.*", AttrVolume, rec), DosOk);
        EXPECT_EQ(std::string(rec.Name.View()), "ROAD TRI.P") << "the name under by-label, \\x20 a blank";
    });
}

}  // namespace
