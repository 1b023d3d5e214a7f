// DosMeta.cpp: DOS attributes and time stamps of host files. Read-only is
// the owner's write permission; archive, hidden and system live in the
// extended attribute user.DOSATTRIB, as "0x" and lower-case hex, or inside
// the binary form another file server may have left there, which is read
// and updated in place. Stamps are the local time of the modification
// time, packed the DOS way and clamped to the years DOS can hold.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/DosInternal.h"

namespace dosimpl {

namespace {

constexpr const char* AttribName = "user.DOSATTRIB";
constexpr uint32_t StoredBits = AttrHidden | AttrSystem | AttrArchive;
constexpr uint32_t ValidAttribFlag = 0x00000001;  // "attrib is valid" in the binary form
// The packed stamps of 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
constexpr uint32_t EarliestStamp = (0u << 25 | 1u << 21 | 1u << 16);
constexpr uint32_t LatestStamp = (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);

uint16_t Le16(std::string_view v, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(v[at]) | static_cast<uint8_t>(v[at + 1]) << 8);
}
uint32_t Le32(std::string_view v, std::size_t at) {
    uint32_t r = 0;
    for (int i = 3; i >= 0; --i) r = r << 8 | static_cast<uint8_t>(v[at + i]);
    return r;
}
void PutLe32(std::string& v, std::size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(x >> (8 * i) & 0xFF);
}

// Where the pieces of a binary value lie: after the NUL of the hex text,
// the version (aligned to 2), the same number again as the level of the
// record that follows (aligned to 4), then the record (aligned to 4).
struct BinaryLayout {
    bool Valid = false;
    std::size_t HexEnd = 0;      // the NUL of the hex text
    uint16_t Version = 0;
    std::size_t Info = 0;        // start of the record
    std::size_t AttribAt = 0;    // the 32-bit attribute field
    bool HasFlags = false;       // versions 3 and up: a valid-flags word first
};

constexpr std::size_t Align(std::size_t at, std::size_t to) { return (at + to - 1) & ~(to - 1); }

BinaryLayout Layout(std::string_view v) {
    BinaryLayout l;
    std::size_t nul = v.find('\0');
    if (nul == std::string_view::npos) return l;
    std::size_t at = Align(nul + 1, 2);
    if (at + 2 > v.size()) return l;
    l.HexEnd = nul;
    l.Version = Le16(v, at);
    std::size_t level = Align(at + 2, 4);
    if (level + 2 > v.size() || Le16(v, level) != l.Version) return l;
    l.Info = Align(level + 2, 4);
    switch (l.Version) {
    case 1: l.AttribAt = l.Info; break;
    case 2: l.AttribAt = l.Info + 4; break;
    case 3: case 4: case 5: l.AttribAt = l.Info + 4; l.HasFlags = true; break;
    default: return l;
    }
    l.Valid = l.AttribAt + 4 <= v.size();
    return l;
}

bool ParseHex(std::string_view text, uint32_t& value) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0 || i > 9) return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

std::string Hex(uint32_t attr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", attr);
    return buf;
}

// The raw value of the attribute; false when there is none.
bool ReadRaw(const std::string& path, std::string& value) {
    char buf[512];
    ssize_t n = getxattr(ScanRelative(path), AttribName, buf, sizeof buf);
    if (n < 0) return false;
    value.assign(buf, static_cast<std::size_t>(n));
    return true;
}

// getxattrat(2) (Linux 6.13): the attribute of `name` looked up from the
// directory's descriptor, one component, links followed as getxattr does.
#if defined(__NR_getxattrat)
constexpr long GetXattrAtCall = __NR_getxattrat;
#elif defined(__x86_64__) || defined(__aarch64__) || (defined(__riscv) && __riscv_xlen == 64)
constexpr long GetXattrAtCall = 464;  // the number every architecture of the common table shares
#else
constexpr long GetXattrAtCall = -1;
#endif

struct XattrArgs {
    uint64_t Value;
    uint32_t Size;
    uint32_t Flags;
};

// Set once the kernel has refused getxattrat; written only by the thread
// that runs the DOS calls, read by the threads that read for it too.
std::atomic<bool> XattrAtMissing{GetXattrAtCall < 0};

long GetXattrAt(int dirFd, const char* name, char* buf, std::size_t size) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
    return syscall(GetXattrAtCall, dirFd, name, 0, AttribName, &args, sizeof args);
}

// The same read from the entry's directory when the kernel has the call;
// otherwise by the whole path. A kernel without it answers ENOSYS, a
// sandbox that filters unknown calls EPERM: both fall back for the run.
bool ReadRawAt(int dirFd, const char* name, const std::string& path, std::string& value) {
    if (dirFd == AT_FDCWD || XattrAtMissing) return ReadRaw(path, value);
    char buf[512];
    const long n = GetXattrAt(dirFd, name, buf, sizeof buf);
    if (n >= 0) {
        value.assign(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (errno != ENOSYS && errno != EPERM) return false;
    XattrAtMissing = true;
    return ReadRaw(path, value);
}

}  // namespace

bool ParseDosAttrib(std::string_view v, uint32_t& attr) {
    BinaryLayout l = Layout(v);
    if (l.Valid) {
        uint32_t flags = l.HasFlags ? Le32(v, l.Info) : ValidAttribFlag;
        if (flags & ValidAttribFlag) {
            attr = Le32(v, l.AttribAt);
            return true;
        }
    }
    std::size_t nul = v.find('\0');
    return ParseHex(v.substr(0, nul), attr);
}

std::string EncodeDosAttrib(std::string_view old, uint32_t attr) {
    BinaryLayout l = Layout(old);
    if (!l.Valid) return Hex(attr);
    std::string hex = l.HexEnd == 0 ? std::string() : Hex(attr);
    std::string out = hex;
    out.push_back('\0');
    while (out.size() % 2) out.push_back('\0');
    for (int word = 0; word < 2; ++word) {  // the version, then the level
        out.push_back(static_cast<char>(l.Version & 0xFF));
        out.push_back(static_cast<char>(l.Version >> 8));
        while (out.size() % 4) out.push_back('\0');
    }
    std::size_t info = out.size();
    out.append(old.substr(l.Info));
    PutLe32(out, info + (l.AttribAt - l.Info), attr);
    if (l.HasFlags) PutLe32(out, info, Le32(out, info) | ValidAttribFlag);
    return out;
}

namespace {

uint32_t PackDosTimeOf(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm{};
    if (!localtime_r(&t, &tm)) return seconds < 0 ? EarliestStamp : LatestStamp;
    int64_t year = int64_t{tm.tm_year} + 1900;
    if (year < 1980) return EarliestStamp;
    if (year > 2107) return LatestStamp;
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    uint32_t clock = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | sec / 2);
    return date << 16 | clock;
}

}  // namespace

uint32_t PackDosTime(int64_t seconds) {
    // The files of a directory often share their second: the last answer is
    // kept (the zone it was made in holds for the run: nothing changes TZ).
    static int64_t lastSeconds = INT64_MIN;
    static uint32_t lastPacked = 0;
    if (seconds != lastSeconds) {
        lastPacked = PackDosTimeOf(seconds);
        lastSeconds = seconds;
    }
    return lastPacked;
}

int64_t UnpackDosTime(uint32_t packed) {
    struct tm tm{};
    uint32_t date = packed >> 16, clock = packed & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) + 80);
    tm.tm_mon = static_cast<int>(((date >> 5) & 15)) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(clock >> 11);
    tm.tm_min = static_cast<int>((clock >> 5) & 63);
    tm.tm_sec = static_cast<int>((clock & 31) * 2);
    if (tm.tm_mon < 0) tm.tm_mon = 0;
    if (tm.tm_mday < 1) tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

namespace {
int64_t Nanoseconds(int64_t seconds, int64_t nanoseconds) { return seconds * 1'000'000'000 + nanoseconds; }
}  // namespace

bool StatHost(int dirFd, const char* path, bool follow, HostStat& out, bool emptyPath) {
    out = HostStat{};
    struct statx sx{};
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (emptyPath ? AT_EMPTY_PATH : 0);
    if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        out = HostStat{true, sx.stx_mode, static_cast<int64_t>(sx.stx_size), sx.stx_mtime.tv_sec,
                       Nanoseconds(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec), sx.stx_ino, sx.stx_nlink,
                       (sx.stx_mask & STATX_BTIME) != 0, Nanoseconds(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)};
        return true;
    }
    if (errno != ENOSYS) return false;  // a host without statx answers ENOSYS
    struct stat st{};
    if (fstatat(dirFd, path, &st, flags) != 0) return false;
    out = HostStat{true, st.st_mode, static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec,
                   Nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec), st.st_ino,
                   static_cast<uint32_t>(st.st_nlink), false, 0};
    return true;
}

void ReadEntryInfo(const std::string& path, std::string_view hostName, bool dotEntry,
                   EntryInfo& info) {
    HostStat own;
    StatHost(AT_FDCWD, path.c_str(), false, own);
    EntryInfoFrom(AT_FDCWD, path.c_str(), path, hostName, dotEntry, own, info);
}

uint8_t ReadStoredAttribAt(int dirFd, const char* name) {
    if (dirFd == AT_FDCWD || XattrAtMissing) return AttribUnread;
    char buf[512];
    const long n = GetXattrAt(dirFd, name, buf, sizeof buf);
    // A refused call is left to the reader that falls back by the path.
    if (n < 0) return errno == ENOSYS || errno == EPERM ? AttribUnread : AttribAbsent;
    uint32_t stored = 0;
    if (!ParseDosAttrib(std::string_view(buf, static_cast<std::size_t>(n)), stored)) return AttribAbsent;
    return static_cast<uint8_t>(AttribFound | (stored & StoredBits));
}

namespace {
unsigned SpreadThreads = 0;
}  // namespace

namespace {

// The processors this process may use but the calling thread's; false when there is no other.
bool OtherProcessors(cpu_set_t& cpus) {
    CPU_ZERO(&cpus);
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof cpus, &cpus) != 0 || !CPU_ISSET(here, &cpus) || CPU_COUNT(&cpus) < 2)
        return false;
    CPU_CLR(here, &cpus);
    return true;
}

}  // namespace

void AwayFromHere(pthread_attr_t& attr) {
    cpu_set_t cpus;
    if (OtherProcessors(cpus)) pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus);
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void SetSpreadThreads(unsigned threads) { SpreadThreads = threads; }

void SpreadOver(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    // Fewer entries: the threads save less than a busy machine may keep one
    // of them waiting. Small ranges: a helper held up holds up little.
    constexpr std::size_t SpreadFrom = 2048;
    constexpr std::size_t Chunk = 16;
    constexpr unsigned MaxThreads = 4;
    static const unsigned machine = std::thread::hardware_concurrency();  // a read of /sys each time
    const unsigned threads = SpreadThreads ? SpreadThreads : std::min(MaxThreads, machine);
    if (count < SpreadFrom || threads < 2) {
        work(0, count);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (;;) {
            const std::size_t from = next.fetch_add(Chunk);
            if (from >= count) return;
            work(from, std::min(from + Chunk, count));
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    {
        SignalsHeld quiet;
        cpu_set_t away;
        const bool elsewhere = OtherProcessors(away);
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(run);
            } catch (const std::system_error&) {
                break;  // no thread to be had: the others, or this one alone, do it all
            }
            if (elsewhere) pthread_setaffinity_np(helpers.back().native_handle(), sizeof away, &away);
        }
    }
    run();
    for (std::thread& h : helpers) h.join();
}

void EntryInfoFrom(int dirFd, const char* at, const std::string& path, std::string_view hostName,
                   bool dotEntry, const HostStat& own, EntryInfo& info, uint8_t knownAttrib) {
    info = EntryInfo{};
    if (!own.Ok) return;
    info.Exists = true;
    info.Link = S_ISLNK(own.Mode);
    HostStat st = own;
    if (info.Link && !StatHost(dirFd, at, true, st)) {
        info.Dangling = true;
        info.Attr = AttrArchive;
        info.Time = PackDosTime(own.Mtime);
        if (!hostName.empty() && hostName[0] == '.') info.Attr |= AttrHidden;
        return;
    }
    info.Dir = S_ISDIR(st.Mode);
    info.Regular = S_ISREG(st.Mode);
    info.OwnerExec = info.Regular && (st.Mode & S_IXUSR) != 0;
    info.Time = PackDosTime(st.Mtime);
    info.Size = info.Regular ? st.Size : 0;
    if (dotEntry) {
        info.Attr = AttrDirectory;
        return;
    }
    uint32_t stored = 0;
    std::string raw;
    const bool found = knownAttrib != AttribUnread
                           ? (knownAttrib & AttribFound) != 0
                           : ReadRawAt(dirFd, at, path, raw) && ParseDosAttrib(raw, stored);
    if (knownAttrib != AttribUnread) stored = knownAttrib & StoredBits;
    if (found) {
        info.Attr = static_cast<uint8_t>(stored & StoredBits);
    } else {
        // Only files take hidden from a leading dot: .config is listed
        // like any directory.
        info.Attr = info.Dir ? 0 : AttrArchive;
        if (!info.Dir && !hostName.empty() && hostName[0] == '.') info.Attr |= AttrHidden;
    }
    if (info.Dir) info.Attr |= AttrDirectory;
    else if (!(st.Mode & S_IWUSR)) info.Attr |= AttrReadOnly;
    if (!info.Dir && !info.Regular) info.Attr |= AttrSystem;
}

bool WriteAttributesOfNew(int fd, std::string_view hostName, uint8_t attr, uint32_t mode, uint16_t& err) {
    err = DosOk;
    // What a file without the attribute reads as, and what is asked.
    uint8_t now = AttrArchive;
    if (!hostName.empty() && hostName[0] == '.') now |= AttrHidden;
    const bool readOnly = (attr & AttrReadOnly) != 0;
    // A change of the write bit goes the general way, in its careful order.
    if (readOnly != !(mode & S_IWUSR)) return false;
    const uint8_t want = attr & StoredBits;
    if ((now & StoredBits) == want) return true;
    const std::string enc = EncodeDosAttrib({}, want | (readOnly ? AttrReadOnly : 0));
    if (fsetxattr(fd, AttribName, enc.data(), enc.size(), 0) != 0)
        err = errno == EROFS ? DosWriteProtected : DosAccessDenied;
    return true;
}

// Archive, hidden and system go into user.DOSATTRIB, read-only into the
// owner's write bit. The attribute is written only when one of its bits
// changes, or when it is there already and its read-only bit would no longer
// match (a file server that stores DOS attributes reads read-only from it),
// while the owner may still write the file (before the write bit is taken
// away, after it is given back), since an ordinary user may not set a user
// attribute on a file he cannot write. When the second step fails the first
// is undone, so a failure leaves the file as it was.
uint16_t WriteAttributes(const std::string& path, std::string_view hostName, uint8_t attr) {
    EntryInfo info;
    HostStat own;
    StatHost(AT_FDCWD, path.c_str(), false, own);
    EntryInfoFrom(AT_FDCWD, path.c_str(), path, hostName, false, own, info);
    if (!info.Exists) return DosFileNotFound;
    if (info.Dangling) return DosAccessDenied;
    uint8_t want = attr & StoredBits;
    if (!info.Dir && !info.Regular) want |= AttrSystem;

    std::string raw;
    const bool had = ReadRaw(path, raw);
    std::string enc;
    uint32_t old = 0;
    const bool stored = had && ParseDosAttrib(raw, old);
    const bool readOnly = !info.Dir && (attr & AttrReadOnly);
    const bool staleReadOnly = stored && !info.Dir && ((old & AttrReadOnly) != 0) != readOnly;
    if ((info.Attr & StoredBits) != want || staleReadOnly) {
        if (!stored) old = info.Dir ? AttrDirectory : 0;
        uint32_t value = (old & ~(StoredBits | AttrReadOnly)) | want;
        if (info.Dir) value |= AttrDirectory;
        else if (readOnly) value |= AttrReadOnly;
        enc = EncodeDosAttrib(had ? std::string_view(raw) : std::string_view(), value);
    }
    auto storeAttr = [&]() -> uint16_t {
        if (enc.empty() || setxattr(path.c_str(), AttribName, enc.data(), enc.size(), 0) == 0) return DosOk;
        int e = errno;
        return e == EROFS ? DosWriteProtected : e == ENOENT ? DosFileNotFound : DosAccessDenied;
    };

    mode_t mode = 0, next = 0;
    if (!info.Dir) {
        // The mode as just read, or what the link leads to.
        struct stat st{};
        if (!S_ISLNK(own.Mode)) st.st_mode = own.Mode;
        else if (stat(path.c_str(), &st) != 0) return FromErrno(errno);
        mode = st.st_mode & 07777;
        next = (attr & AttrReadOnly) ? (mode & ~mode_t{0222}) : (mode & S_IWUSR) ? mode : (mode | S_IWUSR);
    }
    if (next == mode) return storeAttr();
    if (next & S_IWUSR) {  // the write bit is given back first
        if (chmod(path.c_str(), next) != 0) return FromErrno(errno);
        uint16_t err = storeAttr();
        if (err) chmod(path.c_str(), mode);
        return err;
    }
    if (uint16_t err = storeAttr()) return err;
    if (chmod(path.c_str(), next) != 0) {
        int e = errno;
        if (!enc.empty()) {
            if (had) setxattr(path.c_str(), AttribName, raw.data(), raw.size(), 0);
            else removexattr(path.c_str(), AttribName);
        }
        return FromErrno(e);
    }
    return DosOk;
}

}  // namespace dosimpl
