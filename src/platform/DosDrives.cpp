// DosDrives.cpp: where the drives come from and whether they answer. The
// product's drives are C: (the host's /), the lines of the drives file,
// KORVANEL_DRIVES over them, and every file system mounted in a media
// directory (/media/USER, /run/media/USER), each the next free letter from
// D: in the order it was mounted. A medium keeps its letter for the run:
// unmounted it is a drive that is not ready, mounted there again it answers.
//
// The mount table is read again only when the kernel says it changed (poll
// on /proc/self/mountinfo), and looked at only when a drive's own stat does
// not answer as it did: an unmapped letter, or a medium whose root is not
// on the device it was mounted from. A drive that answers costs nothing
// more than the stat of its root that every service takes anyway.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Cp437.h"
#include "platform/DosInternal.h"

namespace dosimpl {

namespace {

// ---- Removable media ----------------------------------------------------------

struct MediaWatch {
    int Fd = -1;                         // /proc/self/mountinfo, -1: media are not looked for
    std::vector<std::string> Roots;      // the media directories, no trailing slash
};

MediaWatch& Media() {
    static MediaWatch m;
    return m;
}

// One mount of the mount table, as far as a medium needs it.
struct Mount {
    std::string Point;
    dev_t Device = 0;     // major:minor as the table gives it
    std::string Source;   // the mounted device, e.g. /dev/sdb1
};

// The table's fields escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// What is left to read of fd, up to its end or a failed read (its errno in
// `error` when given).
std::string ReadRest(int fd, int* error = nullptr) {
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && error) *error = errno;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::string ReadAll(int fd) { return lseek(fd, 0, SEEK_SET) == 0 ? ReadRest(fd) : std::string(); }

// The next line of `rest` into `line`, as getline splits a text: up to a
// newline, the last one also without one, none after a final newline. (No
// stream here: the first one made costs a start a fraction of a millisecond.)
bool NextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t newline = rest.find('\n');
    line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    return true;
}

// The mounts directly inside a media directory, in the order they were
// mounted (the table's order); a point mounted over again counts once, at
// its first place, with what is on top.
std::vector<Mount> MediaMounts(const std::string& table, const std::vector<std::string>& roots) {
    std::vector<Mount> out;
    std::string_view lines = table, line;
    while (NextLine(lines, line)) {
        std::vector<std::string_view> f;
        std::string_view rest = line;
        while (!rest.empty()) {
            std::size_t sp = rest.find(' ');
            f.push_back(rest.substr(0, sp));
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        }
        if (f.size() < 5) continue;
        Mount m;
        m.Point = Unescape(f[4]);
        const std::size_t slash = m.Point.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == m.Point.size()) continue;
        if (std::find(roots.begin(), roots.end(), m.Point.substr(0, slash)) == roots.end()) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(std::string(f[2]).c_str(), "%u:%u", &major, &minor) == 2) m.Device = makedev(major, minor);
        for (std::size_t i = 5; i + 2 < f.size(); ++i)
            if (f[i] == "-") {
                m.Source = Unescape(f[i + 2]);
                break;
            }
        auto same = std::find_if(out.begin(), out.end(), [&](const Mount& o) { return o.Point == m.Point; });
        if (same != out.end()) *same = m;
        else out.push_back(m);
    }
    return out;
}

// Gives every medium of the table its drive: a medium seen before is
// mounted again, a new one takes the next free letter from D:, one whose
// mount point a drive already has as its directory is that drive.
void ApplyMounts(const std::vector<Mount>& mounts) {
    for (int i = 0; i < 26; ++i) {
        Drive& d = DriveAt(i);
        if (d.Mapped && d.Kind == DriveKind::Medium) d.Mounted = false;
        d.LabelRead = false;  // what was mounted may have changed
    }
    for (const auto& m : mounts) {
        int letter = -1;
        bool taken = false;
        for (int i = 0; i < 26; ++i) {
            const Drive& d = DriveAt(i);
            if (!d.Mapped || d.Root != m.Point) continue;
            if (d.Kind == DriveKind::Medium) letter = i;
            else taken = true;
        }
        if (taken) continue;
        if (letter < 0) {
            for (int i = 3; i < 26 && letter < 0; ++i)
                if (!DriveAt(i).Mapped) letter = i;
            if (letter < 0) continue;  // no letter left
            Drive& d = DriveAt(letter);
            d = Drive{};
            d.Mapped = true;
            d.Kind = DriveKind::Medium;
            d.Root = m.Point;
            d.FileSystemLabel = true;
        }
        Drive& d = DriveAt(letter);
        struct stat st{};
        d.Mounted = stat(m.Point.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        d.Dev = st.st_dev;
        d.MountDevice = m.Device;
        d.MountSource = m.Source;
    }
}

// Reads the mount table again when the kernel reported a change since the
// last reading; true when it did.
bool RefreshMedia() {
    MediaWatch& w = Media();
    if (w.Fd < 0) return false;
    struct pollfd p{w.Fd, POLLPRI, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLPRI | POLLERR)) == 0) return false;
    ApplyMounts(MediaMounts(ReadAll(w.Fd), w.Roots));
    return true;
}

bool RootAnswers(const Drive& d, struct stat& st) {
    if (stat(d.Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return d.Kind != DriveKind::Medium || (d.Mounted && st.st_dev == d.Dev);
}

// ---- Labels ----------------------------------------------------------------------

// A file system's label as a volume label: CP437 where it has the
// character, upper case, at most 11 characters, and '_' for what a DOS
// label cannot hold.
std::string DosLabel(std::string_view raw) {
    std::string out;
    for (std::size_t pos = 0; pos < raw.size() && out.size() < 11;) {
        uint32_t cp = 0;
        std::size_t len = DecodeUtf8(raw, pos, cp);
        int c = len ? UnicodeToCp437(cp) : static_cast<uint8_t>(raw[pos]);
        pos += len ? len : 1;
        const uint8_t b = static_cast<uint8_t>(c < 0 ? '_' : c);
        out.push_back(static_cast<char>(b == ' ' || IsDosNameChar(b) ? FoldChar(b) : '_'));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

// The names under /dev/disk/by-label escape bytes as \xNN.
std::string UnescapeHex(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<uint8_t>(name[i + 2])) &&
            std::isxdigit(static_cast<uint8_t>(name[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// The name under /dev/disk/by-label of a block device: the device number
// or the mounted device's path; empty when none is there.
std::string LabelByDevice(dev_t dev, const std::string& source) {
    DIR* dir = opendir("/dev/disk/by-label");
    if (!dir) return {};
    dev_t sourceDev = 0;
    struct stat ss{};
    if (!source.empty() && stat(source.c_str(), &ss) == 0 && S_ISBLK(ss.st_mode)) sourceDev = ss.st_rdev;
    std::string found;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st{};
        if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode)) continue;
        if (st.st_rdev == dev || (sourceDev != 0 && st.st_rdev == sourceDev)) {
            found = UnescapeHex(e->d_name);
            break;
        }
    }
    closedir(dir);
    return found;
}

// The label the file system holding `root` gives itself, empty when none.
std::string FileSystemLabelOf(const std::string& root, dev_t dev, dev_t mountDevice, const std::string& source) {
    std::string label;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        char buf[FSLABEL_MAX + 1] = {};
        if (ioctl(fd, FS_IOC_GETFSLABEL, buf) == 0) label.assign(buf, strnlen(buf, FSLABEL_MAX));
        close(fd);
    }
    if (label.empty()) label = LabelByDevice(mountDevice ? mountDevice : dev, source);
    return label;
}

// ---- The drives file and KORVANEL_DRIVES ---------------------------------------

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A byte count of a drive option: decimal digits, at most 18 of them.
bool ParseBytes(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// One drive, "D=/mnt/usb,ro,label=USB"; false with the reason why not.
bool ParseDriveEntry(std::string_view entry, DriveMapping& m, std::string& reason) {
    m = DriveMapping{};
    const char letter = entry.empty() ? 0 : static_cast<char>(FoldChar(static_cast<uint8_t>(entry[0])));
    if (entry.size() < 2 || entry[1] != '=' || letter < 'A' || letter > 'Z') {
        reason = "not a drive letter and '=' (X=/DIRECTORY[,options])";
        return false;
    }
    m.Letter = letter;
    std::string_view rest = entry.substr(2);
    std::size_t comma = rest.find(',');
    m.HostDir = std::string(Trim(rest.substr(0, comma)));
    if (m.HostDir.empty() || m.HostDir[0] != '/') {
        reason = m.HostDir.empty() ? "no directory after '='" : "'" + m.HostDir + "' is not an absolute directory";
        return false;
    }
    while (comma != std::string_view::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        std::string_view opt = Trim(rest.substr(0, comma));
        bool ok = true;
        if (opt == "ro") m.ReadOnly = true;
        else if (opt.substr(0, 6) == "label=") m.Label = FoldText(opt.substr(6, 11));
        else if (opt.substr(0, 5) == "size=") ok = ParseBytes(opt.substr(5), m.SizeBytes);
        else if (opt.substr(0, 5) == "free=") ok = ParseBytes(opt.substr(5), m.FreeBytes);
        else {
            reason = "unknown option '" + std::string(opt) + "' (ro, label=NAME, size=BYTES, free=BYTES)";
            return false;
        }
        if (!ok) {
            reason = "'" + std::string(opt) + "' is not a number of bytes";
            return false;
        }
    }
    while (m.HostDir.size() > 1 && m.HostDir.back() == '/') m.HostDir.pop_back();
    return true;
}

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const struct passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::vector<std::string> MediaRootsOf(const std::string& user) { return {"/media/" + user, "/run/media/" + user}; }

}  // namespace

// ---- Shared with Dos.cpp -----------------------------------------------------------

void StartMedia(const std::vector<std::string>& given, bool usersMedia) {
    MediaWatch& w = Media();
    if (w.Fd >= 0) close(w.Fd);
    w = MediaWatch{};
    std::vector<std::string> roots = given;
    if (const struct passwd* pw = usersMedia ? getpwuid(geteuid()) : nullptr; pw && pw->pw_name && pw->pw_name[0])
        for (auto& r : MediaRootsOf(pw->pw_name)) roots.push_back(r);
    if (roots.empty()) return;
    for (const auto& r : roots) {
        std::string root = r;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        w.Roots.push_back(root);
    }
    w.Fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Nothing is mounted inside a media directory that is not there (a
    // mount point keeps its parent), and the kernel reports a change of the
    // table to the descriptor opened above: the table is read when it can
    // hold a medium.
    const bool anyRoot = std::any_of(w.Roots.begin(), w.Roots.end(), [](const std::string& root) {
        struct stat st{};
        return stat(root.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    });
    if (w.Fd >= 0) ApplyMounts(anyRoot ? MediaMounts(ReadAll(w.Fd), w.Roots) : std::vector<Mount>{});
}

uint16_t DriveState(int index, struct stat& rootStat) {
    if (index < 0 || index >= 26) return DosPathNotFound;
    if (!DriveAt(index).Mapped && !(RefreshMedia() && DriveAt(index).Mapped)) return DosPathNotFound;
    if (!DriveAt(index).ImageFile.empty()) return ImageDriveReady(index) ? DosOk : DosNotReady;
    if (RootAnswers(DriveAt(index), rootStat)) return DosOk;
    // A medium that does not answer as it did: the table may say why.
    if (DriveAt(index).Kind == DriveKind::Medium && RefreshMedia() && RootAnswers(DriveAt(index), rootStat))
        return DosOk;
    return DosNotReady;
}

bool DriveReady(int index) {
    struct stat st{};
    return DriveState(index, st) == DosOk;
}

bool DriveMapped(int index) {
    if (index < 0 || index >= 26) return false;
    if (DriveAt(index).Mapped) return true;
    return RefreshMedia() && DriveAt(index).Mapped;
}

std::string VolumeLabel(int index, const struct stat* rootStat) {
    Drive& d = DriveAt(index);
    if (!d.ImageFile.empty()) return d.Label.empty() && ImageDriveReady(index) ? ImageLabel(index) : d.Label;
    if (!d.Label.empty() || !d.FileSystemLabel) return d.Label;
    struct stat st{};
    if (rootStat) st = *rootStat;
    else if (stat(d.Root.c_str(), &st) != 0) return {};
    if (!d.LabelRead || d.LabelDev != st.st_dev) {
        const bool medium = d.Kind == DriveKind::Medium;
        d.FsLabel = DosLabel(FileSystemLabelOf(d.Root, st.st_dev, medium ? d.MountDevice : 0,
                                               medium ? d.MountSource : std::string()));
        d.LabelRead = true;
        d.LabelDev = st.st_dev;
    }
    return d.FsLabel;
}

}  // namespace dosimpl

using namespace dosimpl;

// ---- Configuration ------------------------------------------------------------------

std::vector<DriveMapping> ParseDriveList(std::string_view spec, std::string* errors) {
    std::vector<DriveMapping> out;
    while (!spec.empty()) {
        const std::size_t semi = spec.find(';');
        const std::string_view entry = Trim(spec.substr(0, semi));
        spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
        if (entry.empty()) continue;
        DriveMapping m;
        std::string reason;
        if (ParseDriveEntry(entry, m, reason)) {
            out.push_back(m);
        } else if (errors) {
            if (!errors->empty()) *errors += "; ";
            *errors += "cannot use \"" + std::string(entry) + "\": " + reason;
        }
    }
    return out;
}

bool ReadDrivesFile(const std::string& path, std::vector<DriveMapping>& out, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;  // no file: no drives from it
        error = path + ": " + std::strerror(errno);
        return false;
    }
    int readError = 0;
    const std::string all = ReadRest(fd, &readError);
    close(fd);
    // A read that failed ends the file after its last whole line.
    std::string_view lines = all, line;
    if (readError) lines = lines.substr(0, lines.rfind('\n') + 1);
    for (int number = 1; NextLine(lines, line); ++number) {
        std::string_view text = line;
        if (std::size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        text = Trim(text);
        if (text.empty()) continue;
        DriveMapping m;
        std::string reason;
        if (!ParseDriveEntry(text, m, reason)) {
            error = path + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
        out.push_back(m);
    }
    if (readError) {
        error = path + ": " + std::strerror(readError);
        return false;
    }
    return true;
}

std::string DrivesFilePath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/korvanel/drives";
    const std::string home = HomeDir();
    return home.empty() ? std::string() : home + "/.config/korvanel/drives";
}

bool ProductDrives(DriveSetup& setup, std::string& error, std::string& warnings) {
    setup = DriveSetup{};
    setup.Drives.push_back(DriveMapping{'C', "/", false, ""});
    if (const std::string file = DrivesFilePath(); !file.empty())
        if (!ReadDrivesFile(file, setup.Drives, error)) return false;
    if (const char* spec = std::getenv("KORVANEL_DRIVES")) {
        std::string errors;
        for (auto& d : ParseDriveList(spec, &errors)) setup.Drives.push_back(d);
        if (!errors.empty()) warnings = "KORVANEL_DRIVES: " + errors;
    }
    for (auto& d : setup.Drives) d.FileSystemLabel = true;
    // The user database (NSS) is asked only when USER is not set, and then
    // once the start's listing is being read.
    if (const char* user = std::getenv("USER"); user && user[0] && !std::strchr(user, '/'))
        setup.MediaRoots = MediaRootsOf(user);
    else
        setup.UsersMedia = true;
    return true;
}

std::string DosDriveTable() {
    DosCall call;
    RefreshMedia();
    struct Row {
        std::string Letter, Dir, Label, Options;
    };
    std::vector<Row> rows{{"Drive", "Directory", "Label", "Options"}};
    for (int i = 0; i < 26; ++i) {
        const Drive& d = DriveAt(i);
        if (!d.Mapped) continue;
        Row r;
        r.Letter = std::string(1, static_cast<char>('A' + i)) + ":";
        r.Dir = d.Root;
        struct stat st{};
        const bool ready = DriveState(i, st) == DosOk;
        const std::string label = ready ? VolumeLabel(i, &st) : d.Label;
        r.Label = label.empty() ? (ready ? "UNLABELLED" : "-") : Cp437StringToUtf8(label);
        std::vector<std::string> opts;
        if (d.ReadOnly) opts.push_back("ro");
        if (d.SizeBytes >= 0) opts.push_back("size=" + std::to_string(d.SizeBytes));
        if (d.FreeBytes >= 0) opts.push_back("free=" + std::to_string(d.FreeBytes));
        if (d.Kind == DriveKind::Medium) opts.push_back("removable");
        if (!d.ImageFile.empty()) opts.push_back("image");
        if (!ready) opts.push_back(d.ImageProblem.empty() ? "not ready" : "not ready (" + d.ImageProblem + ")");
        for (std::size_t k = 0; k < opts.size(); ++k) r.Options += (k ? "," : "") + opts[k];
        rows.push_back(r);
    }
    std::size_t dirWidth = 0, labelWidth = 0;
    for (const auto& r : rows) {
        dirWidth = std::max(dirWidth, r.Dir.size());
        labelWidth = std::max<std::size_t>(labelWidth, r.Label == "Label" ? 5 : 11);
    }
    std::string text;
    for (const auto& r : rows) {
        std::string line = r.Letter + std::string(7 - r.Letter.size(), ' ') + r.Dir +
                           std::string(dirWidth - r.Dir.size() + 2, ' ') + r.Label;
        if (!r.Options.empty()) {
            // Pad by the glyphs shown, not by the bytes of a UTF-8 label.
            std::size_t shown = 0;
            for (unsigned char c : r.Label) shown += (c & 0xC0) != 0x80;
            line += std::string(labelWidth - std::min(labelWidth, shown) + 2, ' ') + r.Options;
        }
        text += line + "\n";
    }
    return text;
}
