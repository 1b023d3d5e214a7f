// DosScan.cpp: what the layer does for a scan of a whole drive. Between
// DosBeginScan and DosEndScan each directory is read once: its listing, the
// metadata of its entries and the results of each search are kept from the
// first search to the end of the scan, so the scan's restarted searches cost
// no disk work and a directory that changes meanwhile is neither doubled nor
// skipped. DosScanMayEnter tells the directories that a scan never goes
// into: symbolic links, directories that cannot be read, and pseudo and
// network file systems, which can be endless, slow or hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/DosInternal.h"

namespace dosimpl {

namespace {

struct ScanState {
    bool Active = false;
    std::unordered_map<std::string, ScanSnapshot> Dirs;
    std::unordered_map<dev_t, bool> Devtmpfs;  // by device, for the scan's length
    std::string HostCwd;  // where the process stands, "" when unknown
};

ScanState& Scan() {
    static ScanState s;
    return s;
}

// statfs magic numbers of the file systems a scan never enters.
constexpr unsigned long PseudoMagic[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0x62656570,  // configfs
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x0187,      // autofs
    0x42494e4d,  // binfmt_misc
    0x65735543,  // fusectl
    0x65735546,  // every FUSE mount (sshfs, ...)
    0x6969,      // nfs
    0xff534d42,  // cifs
    0xfe534d42,  // smb3
    0x517b,      // smb
};
constexpr unsigned long TmpfsMagic = 0x01021994;

// devtmpfs answers statfs as tmpfs does; only the mount table tells them apart.
bool IsDevtmpfs(dev_t dev) {
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return false;
    char want[32];
    std::snprintf(want, sizeof want, "%u:%u", major(dev), minor(dev));
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, f)) {
        char id[32], parent[32], devText[32];
        if (std::sscanf(line, "%31s %31s %31s", id, parent, devText) != 3 || std::strcmp(devText, want) != 0)
            continue;
        const char* sep = std::strstr(line, " - ");
        found = sep && std::strncmp(sep + 3, "devtmpfs ", 9) == 0;
    }
    std::fclose(f);
    return found;
}

// The mount table is read once per device during a scan: every directory of
// a tmpfs drive would read it again.
bool IsDevtmpfsDevice(dev_t dev) {
    if (!Scan().Active) return IsDevtmpfs(dev);
    auto [it, added] = Scan().Devtmpfs.try_emplace(dev, false);
    if (added) it->second = IsDevtmpfs(dev);
    return it->second;
}

}  // namespace

ScanSnapshot* ScanSnapshotFor(const std::string& hostDir) {
    if (!Scan().Active) return nullptr;
    return &Scan().Dirs[hostDir];
}

const EntryInfo& SnapshotInfo(ScanSnapshot& snap, std::size_t index) {
    if (!snap.Read[index]) {
        snap.Info[index] = EntryInfoOf(*snap.Listing, index);
        snap.Read[index] = true;
    }
    return snap.Info[index];
}

void SetHostCwd(const std::string& hostDir) { Scan().HostCwd = hostDir; }

const char* ScanRelative(const std::string& path) {
    const std::string& cwd = Scan().HostCwd;
    if (!Scan().Active || cwd.empty() || path.size() <= cwd.size() + 1) return path.c_str();
    if (path.compare(0, cwd.size(), cwd) != 0 || (cwd != "/" && path[cwd.size()] != '/')) return path.c_str();
    const std::size_t name = cwd == "/" ? 1 : cwd.size() + 1;
    return path.find('/', name) == std::string::npos ? path.c_str() + name : path.c_str();
}

void EndScanSnapshots() {
    Scan().Active = false;
    Scan().Dirs.clear();
    Scan().Devtmpfs.clear();
}

}  // namespace dosimpl

using namespace dosimpl;

void DosBeginScan() {
    DosCall call;
    EndScanSnapshots();
    Scan().Active = true;
}

void DosEndScan() {
    DosCall call;
    EndScanSnapshots();
}

bool DosScanMayEnter(std::string_view path) {
    DosCall call;
    if (bool dir = false; ImageIsDir(path, dir)) return dir;
    Target t;
    std::string host, hostName;
    if (ResolveExisting(path, t, host, hostName) != DosOk) return false;
    struct stat ls{};
    if (lstat(host.c_str(), &ls) != 0 || !S_ISDIR(ls.st_mode)) return false;  // links too
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statfs fs{};
    bool ok = fstatfs(fd, &fs) == 0 && faccessat(AT_FDCWD, host.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
    close(fd);
    if (!ok) return false;
    const auto magic = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
    for (unsigned long m : PseudoMagic)
        if (magic == m) return false;
    return !(magic == TmpfsMagic && IsDevtmpfsDevice(ls.st_dev));
}
