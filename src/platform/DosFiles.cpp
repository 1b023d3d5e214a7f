// DosFiles.cpp: DOS file handles over host descriptors, rename, and the
// question whether two paths name one file. Reads and writes of any size
// go through large host buffers. No error is lost: a write error met when a
// buffer is flushed (by a time stamp, a read, a close) stays on the handle
// and is reported by its next write and by its close; a read error met
// after some bytes is reported by the next read. Nothing here ever blocks
// on a file that is not regular: the type is checked before and after every
// open, and opens never wait. Creating never follows a symbolic link at the
// last component, create-new never touches an existing entry, and rename
// never replaces an existing target.
//
// A file created here whose every byte was written from the buffer of the
// read just before, at the same position, of one other open file is that
// file's copy: it gets the source's permission bits (under the umask), its
// exact modification time when the DOS stamp set on it is the one read from
// the source, and the holes of a sparse source stay holes. What every DOS
// call answers is the same as for any other file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/DosInternal.h"
#include "platform/Host.h"

namespace dosimpl {

namespace {

constexpr int FirstHandle = 5;             // 0-4 are the standard devices
constexpr int MaxHandles = 64;
constexpr std::size_t BufferSize = 256 * 1024;
constexpr int PipeWaitMs = 10'000;         // a printer command that takes no input fails
constexpr int KindFile = 0, KindNull = 1, KindPrinter = 2;

// A host buffer of BufferSize bytes. Its storage stays with the handle's
// slot from one file to the next and is never cleared before it is filled,
// so a run of many small files costs neither allocations nor page faults.
// Page-aligned: the kernel copies into a buffer that starts a few bytes
// into a page several times more slowly on some processors.
struct ByteBuffer {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> Store;
    std::size_t Len = 0;
    char* data() {
        if (!Store) {
            Store.reset(static_cast<char*>(std::aligned_alloc(4096, BufferSize)));
            if (!Store) std::abort();
        }
        return Store.get();
    }
    std::size_t size() const { return Len; }
    bool empty() const { return Len == 0; }
    void clear() { Len = 0; }
    void resize(std::size_t n) {  // n <= BufferSize; the new bytes are not cleared
        data();
        Len = n;
    }
    void append(const char* bytes, std::size_t n) {
        std::memcpy(data() + Len, bytes, n);
        Len += n;
    }
};

// Where the data of a file created through a handle came from.
constexpr uint8_t OriginNone = 0;     // nothing written yet
constexpr uint8_t OriginCopy = 1;     // every byte from one other handle, as it read them
constexpr uint8_t OriginMixed = 2;    // anything else

struct Origin {
    uint8_t Kind = OriginNone;
    uint64_t From = 0;         // the source handle's id
    int HoleFd = -1;           // a descriptor of our own on a sparse source, to find its holes
    mode_t Mode = 0;           // the source's permission bits
    bool ExactTime = false;    // the stamp set is the one read from the source
    struct timespec Mtime{};   // the source's exact modification time
};

struct Handle {
    bool Used = false;
    uint64_t Id = 0;           // unique for the run; a reused slot gets a new one
    int Fd = -1;
    uint8_t Mode = DosRead;
    bool DenyWrite = false;    // opened on a write-protected drive: writes answer 150
    int Kind = KindFile;
    int Pid = -1;              // a printer command reading this handle
    int64_t Pos = 0;           // the position DOS sees
    ByteBuffer Out;            // bytes written, not yet on the host
    ByteBuffer In;             // bytes read ahead
    std::size_t InPos = 0;
    int ReadErr = 0;           // errno met after some bytes; the next read reports it
    int WriteErr = 0;          // errno of a failed flush; every later write and the close report it
    bool TimeSet = false;      // a stamp to put back after the last flush
    uint32_t Time = 0;
    bool StampRead = false;    // DosGetFileTime answered StampPacked from StampExact
    uint32_t StampPacked = 0;
    struct timespec StampExact{};
    bool Created = false;      // made empty by create: its data may be a copy
    int64_t KnownSize = -1;    // the host file's length where this handle alone made it; -1 unknown
    bool Dirty = false;        // written since the stamp was last set
    bool CreatedReadOnly = false;
    mode_t CreatedMode = 0;    // the permission bits the file had once created
    Origin From;
    // A file opened by name: what it was then, to delete it only as that.
    bool Named = false;
    int Drive = 0;
    std::string HostPath, HostName, DirPath;
    struct stat Opened{};
    uint8_t CopyWaits = 0;       // a move's copy of it: CopyNamed, CopyPending or CopyFailed
    // A copy under a temporary name (DosCreateCopy): whole at its close, it
    // takes its real name at its commit (CommitCopies).
    struct {
        bool Active = false;
        uint8_t Flags = 0;
        uint8_t Attr = 0;
        // The source's descriptor: the source handle's own while that is
        // open (it is handed over when the source is closed first), else
        // one of the copy's own.
        int SrcFd = -1;
        bool SrcOwned = false;
        uint64_t SrcId = 0;      // the source handle
        struct stat Src{};       // the source as the copy began
        std::string SrcDir;      // the source's directory, which a move unlinks from
        std::string Dir, Temp, Final;
        dev_t Dev = 0;           // the file system of Dir
        struct stat Old{};       // the file a replacing copy takes the place of
        ImageMark SrcImage;      // a source on a disk image, as it was
        bool Started = false;
        int64_t WrittenBack = 0;  // the bytes whose writeback was started
        CopyRun Run;
    } Copy;
};

// What became of a move's copy, as its source handle keeps it.
constexpr uint8_t CopyNamed = 0;     // under its real name, or none made
constexpr uint8_t CopyPending = 1;   // whole under its temporary name, waiting for its commit
constexpr uint8_t CopyFailed = 2;    // it could not take its name: its source stays

// The last read of a file: which buffer it filled, from where.
struct ReadMark {
    uint64_t Id = 0;           // 0: none
    const void* Buffer = nullptr;
    uint32_t Done = 0;
    int64_t Offset = 0;
};

ReadMark& LastRead() {
    static ReadMark m;
    return m;
}

uint64_t NextId() {
    static uint64_t id = 0;
    return ++id;
}

// A slot made free or new again, keeping its buffers' storage.
void Reset(Handle& h) {
    if (h.Copy.SrcFd >= 0 && h.Copy.SrcOwned) close(h.Copy.SrcFd);
    ByteBuffer in = std::move(h.In), out = std::move(h.Out);
    h = Handle{};
    h.In = std::move(in);
    h.Out = std::move(out);
    h.In.clear();
    h.Out.clear();
}

// Files this run made and has not closed yet, by handle: a signal that ends
// the program removes them (DosRemoveUnfinished), so that no partial copy
// outlives it. A slot is filled before it is marked used and unmarked at the
// close, and holds no pointer, so a signal handler may read it at any time.
// One slot more than handles: the layer's own move across file systems;
// then one for each whole copy that waits for its commit.
constexpr int MovingSlot = MaxHandles;
constexpr int MaxPending = 256;
constexpr int FirstPendingSlot = MaxHandles + 1;
constexpr int SlotCount = FirstPendingSlot + MaxPending;
// The marks stand together, apart from the paths: a look at every slot
// reads a few cache lines, not a page of each path.
struct UnfinishedFiles {
    volatile sig_atomic_t Used[SlotCount] = {};
    char Path[SlotCount][4096] = {};
};
UnfinishedFiles Unfinished;

void MarkSlot(int slot, const std::string& path) {
    if (slot < 0 || slot >= SlotCount || path.size() >= sizeof Unfinished.Path[0]) return;
    Unfinished.Used[slot] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(Unfinished.Path[slot], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Unfinished.Used[slot] = 1;
}

void ClearSlot(int slot) {
    if (slot >= 0 && slot < SlotCount) Unfinished.Used[slot] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void MarkUnfinished(int handle, const std::string& path) { MarkSlot(handle - FirstHandle, path); }
void ClearUnfinished(int handle) { ClearSlot(handle - FirstHandle); }
bool IsUnfinished(int handle) {
    const int slot = handle - FirstHandle;
    return slot >= 0 && slot < MaxHandles && Unfinished.Used[slot];
}

// The table is made at its first use; until then there is nothing to close.
std::vector<Handle>* MadeHandles = nullptr;
std::vector<Handle>& Handles() {
    static std::vector<Handle> h(MaxHandles);
    MadeHandles = &h;
    return h;
}

Handle* Get(int handle) {
    int i = handle - FirstHandle;
    if (i < 0 || i >= MaxHandles || !Handles()[i].Used) return nullptr;
    return &Handles()[i];
}

Handle* ById(uint64_t id) {
    for (auto& h : Handles())
        if (h.Used && h.Id == id) return &h;
    return nullptr;
}

mode_t Umask() {
    static const mode_t mask = [] {
        mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

// Writes everything to fd, waiting at most PipeWaitMs for a full pipe.
// Returns 0 or the errno; `written` says how much went out.
int WriteAll(int fd, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p{fd, POLLOUT, 0};
            int r = poll(&p, 1, PipeWaitMs);
            if (r > 0) continue;
            return r == 0 ? EIO : errno;
        }
        return n == 0 ? EIO : errno;
    }
    return 0;
}

// A write to a printer command that has gone must not end the program.
int WriteAllNoSignal(int fd, const char* data, std::size_t size, std::size_t& written) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int err = WriteAll(fd, data, size, written);
    if (err == EPIPE) {
        struct timespec zero{0, 0};
        sigtimedwait(&block, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

bool AllZero(const char* p, std::size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// Writes data at the host position of a copy of a sparse file, leaving a
// hole wherever the source has one (and the bytes are zeros, as they are
// unless the source changed meanwhile).
int WriteKeepingHoles(Handle& h, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    off_t start = lseek(h.Fd, 0, SEEK_CUR);
    if (start < 0) return WriteAll(h.Fd, data, size, written);
    bool endsInHole = false;
    while (written < size) {
        off_t at = start + static_cast<off_t>(written);
        std::size_t rest = size - written;
        off_t dataAt = lseek(h.From.HoleFd, at, SEEK_DATA);
        if (dataAt < 0 && errno != ENXIO) {  // no hole information: write plainly
            std::size_t n = 0;
            int err = WriteAll(h.Fd, data + written, rest, n);
            written += n;
            return err;
        }
        if (dataAt < 0 || dataAt > at) {
            std::size_t hole = dataAt < 0 ? rest : std::min<std::size_t>(rest, static_cast<std::size_t>(dataAt - at));
            if (AllZero(data + written, hole)) {
                if (lseek(h.Fd, static_cast<off_t>(hole), SEEK_CUR) < 0) return errno;
                written += hole;
                endsInHole = true;
                continue;
            }
            dataAt = at;
        }
        off_t holeAt = lseek(h.From.HoleFd, at, SEEK_HOLE);
        std::size_t run = holeAt > at ? std::min<std::size_t>(rest, static_cast<std::size_t>(holeAt - at)) : rest;
        std::size_t n = 0;
        int err = WriteAll(h.Fd, data + written, run, n);
        written += n;
        if (err) return err;
        endsInHole = false;
    }
    // A hole at the end is made by the file's length.
    if (endsInHole && ftruncate(h.Fd, start + static_cast<off_t>(size)) != 0) return errno;
    return 0;
}

int WriteOut(Handle& h, const char* data, std::size_t size, std::size_t& written) {
    if (h.Kind == KindPrinter) return WriteAllNoSignal(h.Fd, data, size, written);
    if (h.From.Kind == OriginCopy && h.From.HoleFd >= 0) return WriteKeepingHoles(h, data, size, written);
    return WriteAll(h.Fd, data, size, written);
}

// Puts the bytes written so far on the host. A failure stays on the handle.
int Flush(Handle& h) {
    if (h.WriteErr) return h.WriteErr;
    if (h.Out.empty()) return 0;
    std::size_t written = 0;
    int err = WriteOut(h, h.Out.data(), h.Out.size(), written);
    h.Out.clear();
    h.WriteErr = err;
    return err;
}

// Drops bytes read ahead, putting the host position back where DOS stands.
void DropReadAhead(Handle& h) {
    if (h.InPos < h.In.size() && h.Kind == KindFile)
        lseek(h.Fd, -static_cast<off_t>(h.In.size() - h.InPos), SEEK_CUR);
    h.In.clear();
    h.InPos = 0;
}

uint16_t WriteError(int err) {
    if (err == ENOSPC) return DosAccessDenied;
    if (err == EPIPE) return DosAccessDenied;
    return FromErrno(err);
}

// The stamp set on a handle; the source's exact time for a copy stamped
// with the source's own stamp. Only the modification time changes.
void SetStamp(const Handle& h) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (h.From.Kind == OriginCopy && h.From.ExactTime) {
        times[1] = h.From.Mtime;
    } else {
        times[1].tv_sec = static_cast<time_t>(UnpackDosTime(h.Time));
        times[1].tv_nsec = 0;
    }
    futimens(h.Fd, times);
}

void ForgetOrigin(Handle& h) {
    if (h.From.HoleFd >= 0) close(h.From.HoleFd);
    h.From = Origin{};
}

// From here on the file is written like any other.
void BecomeMixed(Handle& h) {
    ForgetOrigin(h);
    h.From.Kind = OriginMixed;
}

// Called for every write of `count` bytes from `buffer` at the handle's
// position: the file stays a copy while each write hands on exactly what
// the last read of one and the same other file put into that buffer, read
// at the same position.
void FollowOrigin(Handle& h, const void* buffer, uint32_t count) {
    if (h.From.Kind == OriginMixed) return;
    const ReadMark r = LastRead();
    bool same = h.Created && r.Id != 0 && r.Id != h.Id && r.Buffer == buffer && r.Done == count &&
                r.Offset == h.Pos && (h.From.Kind == OriginNone || h.From.From == r.Id);
    Handle* source = same ? ById(r.Id) : nullptr;
    if (!source || source->Kind != KindFile) {
        BecomeMixed(h);
        return;
    }
    if (h.From.Kind == OriginNone) {
        struct stat st{};
        if (fstat(source->Fd, &st) != 0) {
            BecomeMixed(h);
            return;
        }
        h.From.Kind = OriginCopy;
        h.From.From = r.Id;
        h.From.Mode = st.st_mode & 0777;
        // A file with fewer blocks than its length has holes; a descriptor of
        // our own finds them without moving the source's position.
        if (st.st_blocks * 512 < st.st_size) {
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", source->Fd);
            h.From.HoleFd = open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        }
    }
}

// A source written to is no longer what its copies hold.
void SourceChanged(const Handle& source) {
    for (auto& h : Handles())
        if (h.Used && h.From.Kind == OriginCopy && h.From.From == source.Id) BecomeMixed(h);
    if (LastRead().Id == source.Id) LastRead() = ReadMark{};
}

// Before a handle's descriptor is closed: a copy still reading from it
// takes it over (another such copy gets a duplicate). True when taken, so
// the caller must not close it.
bool HandOverSource(Handle& source) {
    if (source.Fd < 0) return false;
    bool taken = false;
    for (auto& h : Handles()) {
        auto& c = h.Copy;
        if (!h.Used || !c.Active || c.SrcOwned || c.SrcId != source.Id || c.SrcFd != source.Fd) continue;
        c.SrcFd = taken ? fcntl(source.Fd, F_DUPFD_CLOEXEC, 0) : source.Fd;
        c.SrcOwned = c.SrcFd >= 0;
        taken = true;
    }
    return taken;
}

// The device a DOS name stands for: 0 none, 1 NUL, 2 the printer, 3 another.
int DeviceOf(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/:");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    std::string name;
    if (!NormalizeName(last, name)) return 0;
    std::string base = name.substr(0, name.find('.'));
    if (!IsReservedDevice(base)) return 0;
    if (base == "NUL") return 1;
    if (base == "PRN" || base == "LPT1") return 2;
    return 3;
}

uint16_t OpenDevice(int device, int& handle) {
    if (device == 2) return OpenPrinter(handle);
    if (device != 1) return DosAccessDenied;
    handle = AddHandle(-1, DosReadWrite, false, KindNull, -1);
    return handle < 0 ? DosTooManyFiles : DosOk;
}

int RenameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    struct stat st{};
    if (lstat(to, &st) == 0) return EEXIST;
    return rename(from, to) == 0 ? 0 : errno;
}

std::string ParentOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// Whole copies under their temporary names that wait for their commit, in
// the order they were closed: each still open (its lock held, so that no
// cleaning of left temporaries takes it) and marked for the signal handler.
struct PendingCopy {
    int Fd = -1;
    dev_t Dev = 0;
    bool Move = false, Replace = false;
    std::string Dir, Temp, TempName, Final;
    struct stat Old{};        // the file a replacing copy takes the place of
    HostStat Made;            // what the kept listing learns of it
    bool MadeKnown = false;
    uint64_t SrcId = 0;       // a move's source handle
    uint16_t Result = DosOk;
};

std::vector<PendingCopy>& Pending() {
    static std::vector<PendingCopy> copies;
    return copies;
}

// A copy of a large file starts the writeback of its bytes after each
// step of at least this much and at its close, so that the disk writes them
// while the next bytes are copied; after each step it waits for the
// writeback begun a step before, so that one file runs ahead of the disk by
// a step at most (the commit finds little of it left to wait for, and Esc
// is seen at once even on a slow disk). Smaller files are written by the
// commit's sync, all in one go.
constexpr int64_t WritebackFrom = 1 << 20;

void StartWriteback(int fd, int64_t from, int64_t to) {
    if (to > from) sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

// Waits for the writeback begun on the first `to` bytes (0: the whole file).
void AwaitWriteback(int fd, int64_t to) { sync_file_range(fd, 0, to, SYNC_FILE_RANGE_WAIT_BEFORE); }

// syncfs reports the write errors met on its file system only since Linux
// 5.8; before, only an fsync of each file tells them.
bool SyncfsTellsErrors() {
    static const bool tells = [] {
        struct utsname u{};
        int major = 0, minor = 0;
        return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return tells;
}

// Puts the data and metadata of every pending copy on the disk: one syncfs
// of each file system that holds two or more of them (one journal commit
// for them all, where an fsync of each small new file commits again), an
// fsync of a copy that is alone on its file system. 0 or the errno.
int MakeCopiesDurable(const std::vector<PendingCopy>& all) {
    std::vector<dev_t> done;
    for (const PendingCopy& p : all) {
        if (std::find(done.begin(), done.end(), p.Dev) != done.end()) continue;
        done.push_back(p.Dev);
        const auto shares = std::count_if(all.begin(), all.end(), [&](const PendingCopy& q) { return q.Dev == p.Dev; });
        if (shares > 1 && SyncfsTellsErrors()) {
            if (syncfs(p.Fd) != 0) return errno;
            continue;
        }
        for (const PendingCopy& q : all)
            if (q.Dev == p.Dev && fsync(q.Fd) != 0) return errno;
    }
    return 0;
}

// The commit of every pending copy: their data on the disk, then each takes
// its real name in turn (exclusively, or in the place of exactly the file it
// replaces), then each directory that took a move's copy is put on the disk,
// so that its source may go. A copy that cannot take its name is removed,
// and so is every copy after it, as a run ends at its first error; a move's
// source handle learns what became of its copy. The first error, or 0;
// `watched`, when given, gets the answer of the copy at index `watch`.
uint16_t CommitCopies(std::size_t watch = SIZE_MAX, uint16_t* watched = nullptr) {
    auto& all = Pending();
    if (all.empty()) return DosOk;
    uint16_t first = DosOk;
    if (int err = MakeCopiesDurable(all)) first = WriteError(err);
    std::vector<std::string> dirs;
    for (PendingCopy& p : all) {
        const std::string final = JoinHost(p.Dir, p.Final);
        if (first) {
            p.Result = first;
        } else if (p.Replace) {
            struct stat now{};
            if (lstat(final.c_str(), &now) != 0 || now.st_dev != p.Old.st_dev || now.st_ino != p.Old.st_ino)
                p.Result = DosAccessDenied;
            else if (rename(p.Temp.c_str(), final.c_str()) != 0)
                p.Result = FromErrno(errno);
        } else if (int err = RenameNoReplace(p.Temp.c_str(), final.c_str())) {
            p.Result = err == EEXIST ? DosFileExists : FromErrno(err);
        }
        if (!first) first = p.Result;
        if (p.Result) {
            if (unlink(p.Temp.c_str()) == 0) ListingRemoved(p.Dir, p.TempName);
        } else {
            if (p.Replace) ListingRemoved(p.Dir, p.Final);
            ListingMoved(p.Dir, p.TempName, p.Dir, p.Final, p.MadeKnown ? &p.Made : nullptr);
            if (p.Move && std::find(dirs.begin(), dirs.end(), p.Dir) == dirs.end()) dirs.push_back(p.Dir);
        }
        TemporaryEnds(p.TempName);
    }
    // A move's new name on the disk before its source goes: an fsync of each
    // such directory (a batch's copies share one), not a second syncfs.
    for (const std::string& dir : dirs)
        if (int err = SyncDirectory(dir)) {
            for (PendingCopy& p : all)
                if (p.Move && p.Dir == dir && !p.Result) p.Result = FromErrno(err);
            if (!first) first = FromErrno(err);
        }
    for (std::size_t i = 0; i < all.size(); ++i) {
        PendingCopy& p = all[i];
        if (close(p.Fd) != 0 && !p.Result) p.Result = WriteError(errno);
        if (Handle* source = p.Move ? ById(p.SrcId) : nullptr)
            source->CopyWaits = p.Result ? CopyFailed : CopyNamed;
        ClearSlot(FirstPendingSlot + static_cast<int>(i));
        if (i == watch && watched) *watched = p.Result;
    }
    all.clear();
    return first;
}

// How many copies may wait: each holds a descriptor, and a quarter of the
// process's descriptors at most go to them.
std::size_t PendingRoom() {
    static const std::size_t room = [] {
        struct rlimit r{};
        std::size_t n = MaxPending;
        if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            n = std::min<std::size_t>(n, static_cast<std::size_t>(r.rlim_cur / 4));
        return std::max<std::size_t>(n, 1);
    }();
    return room;
}

// A whole copy set aside for its commit, after a commit of the others when
// there is no more room. Its index among the pending copies.
std::size_t AddPending(PendingCopy&& p) {
    if (Pending().size() >= PendingRoom()) CommitCopies();
    const std::size_t i = Pending().size();
    MarkSlot(FirstPendingSlot + static_cast<int>(i), p.Temp);
    Pending().push_back(std::move(p));
    return i;
}

// Gives up every pending copy: the program ends before their commit.
void DropPending() {
    for (std::size_t i = 0; i < Pending().size(); ++i) {
        PendingCopy& p = Pending()[i];
        unlink(p.Temp.c_str());
        close(p.Fd);
        TemporaryEnds(p.TempName);
        ClearSlot(FirstPendingSlot + static_cast<int>(i));
    }
    Pending().clear();
}

// A move of a regular file to another host file system, as mv makes it: a
// copy under a temporary name next to the target with the source's holes,
// owner, extended attributes, mode and times, put on the disk, renamed into
// place (over `to` only when replace is set and `to` is still the file
// `old` says), and only then the source unlinked, if it is still the very
// file read, unchanged. Any failure before that leaves the source as it was
// and removes what was made; a signal that ends the program removes the
// temporary too.
int MoveAcross(const std::string& from, const std::string& to, const std::string& toDir, bool replace = false,
               const struct stat* old = nullptr) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (in < 0) return errno;
    struct stat st{};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return EACCES;
    }
    std::string tmp;
    int out = MakeTemporary(toDir, "move", tmp);
    if (out < 0) {
        int e = errno;
        close(in);
        return e;
    }
    MarkSlot(MovingSlot, tmp);
    CopyRun run;
    CopyBegin(run, in, out);
    int err = 0;
    for (bool end = false; !err && !end;) {
        int64_t done = 0;
        bool readSide = false;
        err = CopyStep(run, INT64_MAX, done, end, readSide);
    }
    if (!err) err = CopyOwnerAndXattrs(in, out, st);
    if (!err && fchmod(out, st.st_mode & 07777) != 0) err = errno;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err && futimens(out, times) != 0) err = errno;
    if (!err && fsync(out) != 0) err = errno;
    if (!err && (!SameSource(in, st) || !StillNamed(from, st))) err = EIO;  // changed while read
    if (!err) err = SourceRemovable(in, ParentOf(from));
    if (close(out) != 0 && !err) err = errno;
    if (!err) {
        if (replace && old) {
            struct stat now{};
            if (lstat(to.c_str(), &now) != 0 || now.st_dev != old->st_dev || now.st_ino != old->st_ino) err = EEXIST;
            else if (rename(tmp.c_str(), to.c_str()) != 0) err = errno;
        } else {
            err = RenameNoReplace(tmp.c_str(), to.c_str());
        }
    }
    if (err) {
        unlink(tmp.c_str());
        ClearSlot(MovingSlot);
        close(in);
        return err;
    }
    ClearSlot(MovingSlot);
    err = SyncDirectory(toDir);
    close(in);
    if (!err && unlink(from.c_str()) != 0) err = errno;
    if (err && !replace) unlink(to.c_str());  // the source stays: so does nothing else
    return err;
}

}  // namespace

int AddHandle(int fd, uint8_t mode, bool denyWrite, int kind, int pid) {
    auto& all = Handles();
    for (int i = 0; i < MaxHandles; ++i) {
        if (all[i].Used) continue;
        Reset(all[i]);
        all[i].Used = true;
        all[i].Id = NextId();
        all[i].Fd = fd;
        all[i].Mode = mode;
        all[i].DenyWrite = denyWrite;
        all[i].Kind = kind;
        all[i].Pid = pid;
        return FirstHandle + i;
    }
    return -1;
}

void CloseAllHandles() {
    CloseImageHandles();
    DropPending();
    for (auto& used : Unfinished.Used)
        if (used) used = 0;
    for (std::size_t i = 0; MadeHandles && i < MadeHandles->size(); ++i) {
        Handle& h = (*MadeHandles)[i];
        if (!h.Used) continue;
        if (h.Copy.Active) {
            unlink(h.Copy.Temp.c_str());
            TemporaryEnds(h.Copy.Temp.substr(h.Copy.Temp.rfind('/') + 1));
        }
        Flush(h);
        if (HandOverSource(h)) h.Fd = -1;
        if (h.Fd >= 0) close(h.Fd);
        if (h.Pid > 0) FinishPrinterJob(h.Pid);
        ForgetOrigin(h);
        Reset(h);
    }
}

}  // namespace dosimpl

using namespace dosimpl;

namespace {

// Create (3Ch) and create new (5Bh). An existing file is truncated by the
// first and left alone by the second (80); a symbolic link of that name is
// replaced by the first, never written through.
uint16_t CreateFile(std::string_view path, uint8_t attr, int& handle, bool exclusive) {
    handle = -1;
    if (int device = DeviceOf(path)) return OpenDevice(device, handle);
    Target t;
    if (uint16_t err = ResolveTarget(path, t)) return err;
    std::string name;
    ListingPtr l;
    if (uint16_t err = PrepareNewEntry(t, name, l)) return err;
    if (exclusive && FindEntry(*l, name)) return DosFileExists;
    if (!FindEntry(*l, name)) AdoptImageName(name);
    std::string hostName = HostNameForCreate(*l, name);
    std::string host = JoinHost(t.DirPath, hostName);
    struct stat ls{};
    bool existed = false;
    if (lstat(host.c_str(), &ls) == 0) {
        if (exclusive) return DosFileExists;
        if (S_ISLNK(ls.st_mode)) {
            // A link of that name is replaced, never written through.
            struct stat st{};
            if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DosAccessDenied;
            if (unlink(host.c_str()) != 0) return FromErrno(errno);
            ListingRemoved(t.DirPath, hostName);
        } else if (!S_ISREG(ls.st_mode)) {
            return DosAccessDenied;
        } else {
            existed = true;
        }
    }
    // O_EXCL: a file that appeared since the check above is never truncated
    // (and a new file cannot be anything that would block).
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (existed ? O_TRUNC | O_NONBLOCK : O_EXCL);
    int fd = open(host.c_str(), flags, 0666);
    if (fd < 0) return errno == EEXIST ? (exclusive ? DosFileExists : DosAccessDenied) : FromErrno(errno);
    l.reset();  // the kept listing is changed in place, not copied
    if (!existed) ListingAdded(t.DirPath, hostName);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return DosAccessDenied;
    }
    if (existed) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (existed || (attr & (AttrHidden | AttrSystem)))
        WriteAttributes(host, hostName, static_cast<uint8_t>((attr & ~AttrReadOnly) | AttrArchive));
    if (attr & AttrReadOnly) fchmod(fd, st.st_mode & 07555);
    handle = AddHandle(fd, DosReadWrite, false, KindFile, -1);
    if (handle < 0) {
        close(fd);
        if (!existed && unlink(host.c_str()) == 0) ListingRemoved(t.DirPath, hostName);
        return DosTooManyFiles;
    }
    if (!existed) MarkUnfinished(handle, host);
    Handle* h = Get(handle);
    h->Created = true;
    h->KnownSize = 0;
    h->CreatedReadOnly = (attr & AttrReadOnly) != 0;
    h->CreatedMode = st.st_mode & 07777;
    if (h->CreatedReadOnly) h->CreatedMode &= 07555;
    return DosOk;
}

// Reads and writes between two handles, one of them an image's.
uint16_t CopyPlainly(int source, int target, int64_t limit, int64_t& done, bool& end) {
    static std::vector<char> buffer(BufferSize);
    while (done < limit) {
        uint32_t got = 0, put = 0;
        const uint32_t ask = static_cast<uint32_t>(std::min<int64_t>(limit - done, BufferSize));
        if (uint16_t err = DosReadFile(source, buffer.data(), ask, got)) return err;
        if (got == 0) {
            end = true;
            return DosOk;
        }
        if (uint16_t err = DosWriteFile(target, buffer.data(), got, put)) return err;
        if (put != got) return DosAccessDenied;  // the disk is full
        done += got;
    }
    return DosOk;
}

// The identity of what a host path names: the entry itself, and what a
// link leads to.
struct Identity {
    bool Entry = false, Followed = false;
    dev_t EntryDev = 0, FollowedDev = 0;
    ino_t EntryIno = 0, FollowedIno = 0;
};

Identity IdentityOf(const std::string& host) {
    Identity id;
    struct stat st{};
    if (lstat(host.c_str(), &st) == 0) {
        id.Entry = true;
        id.EntryDev = st.st_dev;
        id.EntryIno = st.st_ino;
    }
    if (stat(host.c_str(), &st) == 0) {
        id.Followed = true;
        id.FollowedDev = st.st_dev;
        id.FollowedIno = st.st_ino;
    }
    return id;
}

// The close of a copy: when it is whole and its source unchanged, it waits
// for its commit under its temporary name (CommitCopies), or is committed
// at once; a move's copy also gets what mv keeps, and is only kept when
// its source may go afterwards.
uint16_t FinishCopy(int handle, Handle& h) {
    auto& c = h.Copy;
    const bool move = c.Flags & CopyMove;
    uint16_t result = DosOk;
    auto fail = [&](uint16_t code) {
        if (!result) result = code;
    };
    if (int err = Flush(h)) fail(WriteError(err));
    const bool host = c.SrcFd >= 0;  // else the source lies on a disk image
    // The copy as it stands: whole or not, its mode, and what the kept
    // listing learns of it when it takes its name.
    HostStat made;
    if (!result && (!StatHost(h.Fd, "", false, made, true) || (host && made.Size != c.Src.st_size)))
        fail(DosDataError);  // not whole
    // Changed while read: a move looks again before its source may go.
    if (!result && move && host && !SameSource(c.SrcFd, c.Src)) fail(DosDataError);
    if (!result && !host && (made.Size != c.SrcImage.Size || !ImageUnchanged(c.SrcImage)))
        fail(DosDataError);  // the image's file: not whole, or changed while read
    if (!result && move && host) {
        if (int err = CopyOwnerAndXattrs(c.SrcFd, h.Fd, c.Src)) fail(FromErrno(err));
    }
    if (!result && host) {
        const mode_t mode = move ? c.Src.st_mode & 07777 : (c.Src.st_mode & 0777 & ~Umask());
        if ((made.Mode & 07777) != mode || move) {
            if (fchmod(h.Fd, mode) == 0) made.Mode = (made.Mode & ~07777u) | mode;
            else if (move) fail(FromErrno(errno));
        }
    }
    bool madeKnown = true;
    if (!result) {
        // The DOS attributes before the real name; a move whose target
        // cannot hold them fails here, its source untouched.
        uint16_t err = DosOk;
        if (!WriteAttributesOfNew(h.Fd, c.Final, c.Attr, made.Mode, err)) {
            err = WriteAttributes(c.Temp, c.Final, c.Attr);
            madeKnown = false;
        }
        if (err && move) fail(err);
    }
    if (!result) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        if (move && host) {
            times[0] = c.Src.st_atim;
            times[1] = c.Src.st_mtim;
        } else if (h.From.Kind == OriginCopy && h.From.ExactTime) {
            times[1] = h.From.Mtime;
        } else if (h.TimeSet) {
            times[1].tv_sec = static_cast<time_t>(UnpackDosTime(h.Time));
            times[1].tv_nsec = 0;
        } else {
            times[1].tv_sec = 0;
            times[1].tv_nsec = UTIME_OMIT;
        }
        futimens(h.Fd, times);
        if (times[1].tv_nsec != UTIME_OMIT) made.Mtime = times[1].tv_sec;
    }
    if (!result && move && host) {
        if (int err = SourceRemovable(c.SrcFd, c.SrcDir)) fail(FromErrno(err));
    }
    if (!result && (host ? !SameSource(c.SrcFd, c.Src) : !ImageUnchanged(c.SrcImage))) fail(DosDataError);
    const std::string tempName = c.Temp.substr(c.Temp.rfind('/') + 1);
    ClearUnfinished(handle);
    if (result) {
        if (unlink(c.Temp.c_str()) == 0) ListingRemoved(c.Dir, tempName);
        TemporaryEnds(tempName);
        close(h.Fd);
        h.Fd = -1;
        ForgetOrigin(h);
        Reset(h);
        return result;
    }
    // Whole: it waits under its temporary name, its writeback begun, for
    // the commit of its batch, or of itself alone.
    if (!c.Run.Cloned && made.Size >= WritebackFrom) StartWriteback(h.Fd, c.WrittenBack, made.Size);
    PendingCopy p;
    p.Fd = h.Fd;
    h.Fd = -1;
    p.Dev = c.Dev;
    p.Move = move;
    p.Replace = c.Flags & CopyReplace;
    p.Dir = c.Dir;
    p.Temp = c.Temp;
    p.TempName = tempName;
    p.Final = c.Final;
    p.Old = c.Old;
    p.Made = made;
    p.MadeKnown = madeKnown;
    p.SrcId = c.SrcId;
    const bool alone = !(c.Flags & CopyInBatch);
    if (Handle* source = move ? ById(c.SrcId) : nullptr) source->CopyWaits = CopyPending;
    ForgetOrigin(h);
    Reset(h);
    const std::size_t index = AddPending(std::move(p));
    if (alone) CommitCopies(index, &result);
    return result;
}

}  // namespace

uint16_t DosCreateCopy(std::string_view target, int source, uint8_t attr, uint8_t flags, int& handle) {
    DosCall call;
    handle = -1;
    Handle* s = Get(source);
    ImageMark mark;
    const bool imageSource = ImageMarkOf(source, mark);
    if (!s && !imageSource) return DosInvalidHandle;
    if (s && (s->Kind != KindFile || !s->Named || s->Mode == DosWrite)) return DosAccessDenied;
    if (imageSource && mark.Path.empty()) return DosAccessDenied;  // not opened by name
    ImageCopyFrom from;
    from.OnImage = imageSource;
    from.Image = mark;
    from.Name = s ? s->HostName : mark.HostName;
    // A source this handle cannot have changed is what it was when opened.
    const bool asOpened = s && s->Mode == DosRead && !s->TimeSet;
    if (asOpened) from.Host = s->Opened;
    else if (s && fstat(s->Fd, &from.Host) != 0) return DosAccessDenied;
    from.HostFd = s ? s->Fd : -1;
    if (uint16_t err = 0; ImageCreateCopy(target, attr, flags, from, handle, err)) return err;
    const std::string imageName = mark.HostName;
    Target t;
    if (uint16_t err = ResolveTarget(target, t)) return err;
    std::string name;
    ListingPtr l;
    if (uint16_t err = PrepareNewEntry(t, name, l)) return err;
    const ListEntry* e = s ? FindTargetEntry(*l, name, s->HostName) : FindEntry(*l, name);
    std::string final;
    struct stat old{};
    if (!e) flags &= static_cast<uint8_t>(~CopyReplace);
    if (flags & CopyReplace) {
        final = e->Host;
        if (lstat(JoinHost(t.DirPath, final).c_str(), &old) != 0) return FromErrno(errno);
        if (S_ISDIR(old.st_mode)) return DosAccessDenied;
        // Never over the source itself, whatever name leads to it.
        if (s && old.st_dev == from.Host.st_dev && old.st_ino == from.Host.st_ino) return DosAccessDenied;
    } else {
        if (e) return DosFileExists;
        // The copy is named as its source is, whatever spelling of that
        // name another directory showed first.
        final = s ? s->HostName : imageName;
        // A watched listing knows every name of the directory; the real name
        // is only ever taken exclusively, whatever came meanwhile.
        if (l->Watched ? EntryByHostName(*l, final) != nullptr
                       : lstat(JoinHost(t.DirPath, final).c_str(), &old) == 0)
            return DosFileExists;
    }
    l.reset();
    std::string temp;
    int fd = MakeTemporary(t.DirPath, "copy", temp);
    if (fd < 0) return FromErrno(errno);
    const std::string tempName = temp.substr(temp.rfind('/') + 1);
    TemporaryBegins(tempName);
    // The source as it was opened (as it is now, if this handle could have
    // changed it since): the copy is kept only if it is still that.
    const bool borrow = asOpened;
    const struct stat st = from.Host;
    const int srcFd = !s ? -1 : borrow ? s->Fd : fcntl(s->Fd, F_DUPFD_CLOEXEC, 0);
    if (s && srcFd < 0) {
        close(fd);
        unlink(temp.c_str());
        ListingRemoved(t.DirPath, tempName);
        TemporaryEnds(tempName);
        return DosTooManyFiles;
    }
    handle = AddHandle(fd, DosReadWrite, false, KindFile, -1);
    if (handle < 0) {
        if (!borrow) close(srcFd);
        close(fd);
        unlink(temp.c_str());
        ListingRemoved(t.DirPath, tempName);
        TemporaryEnds(tempName);
        return DosTooManyFiles;
    }
    MarkUnfinished(handle, temp);
    Handle* h = Get(handle);
    h->Created = true;
    h->KnownSize = 0;
    if (s) {
        h->From.Kind = OriginCopy;
        h->From.From = s->Id;
        h->From.Mode = st.st_mode & 0777;
    }
    auto& c = h->Copy;
    c.Active = true;
    c.Flags = flags;
    c.Attr = attr;
    c.SrcFd = srcFd;
    c.SrcOwned = !borrow;
    if (s) c.SrcId = s->Id;
    c.Src = st;
    if (s) c.SrcDir = s->DirPath;
    c.SrcImage = mark;
    c.Dir = t.DirPath;
    c.Dev = t.DirStat.st_dev;
    c.Temp = temp;
    c.Final = final;
    c.Old = old;
    return DosOk;
}

uint16_t DosCopyData(int source, int target, int64_t limit, int64_t& done, bool& end) {
    DosCall call;
    done = 0;
    end = false;
    LastRead() = ReadMark{};
    Handle* s = Get(source);
    Handle* t = Get(target);
    if (IsImageHandle(source) || IsImageHandle(target)) {
        const uint16_t err = CopyPlainly(source, target, limit, done, end);
        MachineNoteCopied(done);
        return err;
    }
    if (!s || !t) return DosInvalidHandle;
    if (!t->Copy.Active || t->Copy.Run.Cloned || t->From.From != s->Id) return DosAccessDenied;
    if (int err = Flush(*t)) return WriteError(err);
    if (int err = s->ReadErr) {
        s->ReadErr = 0;
        return err == EIO ? DosDataError : FromErrno(err);
    }
    DropReadAhead(*s);
    if (!t->Copy.Started) {
        CopyBegin(t->Copy.Run, s->Fd, t->Fd, &t->Copy.Src, s->Pos, t->Pos);
        t->Copy.Started = true;
    }
    bool readSide = false;
    const int err = CopyStep(t->Copy.Run, limit, done, end, readSide);
    s->Pos += done;
    t->Pos += done;
    t->KnownSize = t->Pos;
    // The disk writes what is copied while the copy goes on (the close
    // starts the rest), a step behind (WritebackFrom).
    if (!err && !end && !t->Copy.Run.Cloned && t->Pos - t->Copy.WrittenBack >= WritebackFrom) {
        StartWriteback(t->Fd, t->Copy.WrittenBack, t->Pos);
        if (t->Copy.WrittenBack > 0) AwaitWriteback(t->Fd, t->Copy.WrittenBack);
        t->Copy.WrittenBack = t->Pos;
    }
    MachineNoteCopied(done);
    if (!err) return DosOk;
    if (readSide) return err == EIO ? DosDataError : FromErrno(err);
    return WriteError(err);
}

uint16_t DosCommitCopies() {
    DosCall call;
    return CommitCopies();
}

uint16_t DosDiscard(int handle) {
    DosCall call;
    if (ImageDiscard(handle)) return DosOk;
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (LastRead().Id == h->Id) LastRead() = ReadMark{};
    const bool made = IsUnfinished(handle);
    std::string path = h->Copy.Active ? h->Copy.Temp : made ? std::string(Unfinished.Path[handle - FirstHandle]) : "";
    if (HandOverSource(*h)) h->Fd = -1;
    if (h->Fd >= 0) close(h->Fd);
    if (!path.empty() && unlink(path.c_str()) == 0) {
        std::string dir = ParentOf(path);
        ListingRemoved(dir, path.substr(path.rfind('/') + 1));
    }
    if (h->Copy.Active) TemporaryEnds(path.substr(path.rfind('/') + 1));
    ClearUnfinished(handle);
    if (h->Pid > 0) FinishPrinterJob(h->Pid);
    ForgetOrigin(*h);
    Reset(*h);
    return DosOk;
}

uint16_t DosDeleteSource(int handle) {
    DosCall call;
    // A copy onto a disk image is on the disk before its source goes.
    if (uint16_t err = SyncImages()) return err;
    if (uint16_t err = 0; ImageDeleteSource(handle, err)) return err;
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (!h->Named) return DosAccessDenied;
    if (DriveAt(h->Drive).ReadOnly) return DosWriteProtected;
    // Its copy under its real name and on the disk first, with every other
    // copy that waits; a source whose copy could not take its name stays.
    if (h->CopyWaits == CopyPending) CommitCopies();
    if (h->CopyWaits == CopyFailed) return DosAccessDenied;
    // Only the file that was read, as it was read: not a file saved under
    // its name meanwhile, not one written to since.
    if (!SameSource(h->Fd, h->Opened) || !StillNamed(h->HostPath, h->Opened)) return DosAccessDenied;
    // The name goes; the file's mode and attributes stay as they are for
    // any other name it has.
    if (unlink(h->HostPath.c_str()) != 0) return FromErrno(errno);
    ListingRemoved(h->DirPath, h->HostName);
    return DosOk;
}

uint16_t DosMoveFile(std::string_view from, std::string_view to, bool replace) {
    DosCall call;
    if (uint16_t err = 0; ImageMoveFile(from, to, replace, err)) return err;
    Target src;
    std::string srcHost, srcName;
    if (uint16_t err = ResolveExisting(from, src, srcHost, srcName, true)) return err;
    Target dst;
    if (uint16_t err = ResolveTarget(to, dst)) return err;
    std::string name;
    ListingPtr l;
    if (uint16_t err = PrepareNewEntry(dst, name, l)) return err;
    const ListEntry* e = FindTargetEntry(*l, name, srcName);
    if (e && !replace) return DosAccessDenied;
    const std::string dstName = e ? std::string(e->Host) : srcName;
    const std::string dstHost = JoinHost(dst.DirPath, dstName);
    struct stat old{}, self{};
    const bool over = e != nullptr;
    if (over) {
        if (lstat(dstHost.c_str(), &old) != 0) return FromErrno(errno);
        if (S_ISDIR(old.st_mode)) return DosAccessDenied;
        if (lstat(srcHost.c_str(), &self) == 0 && self.st_dev == old.st_dev && self.st_ino == old.st_ino)
            return DosAccessDenied;  // one file: nothing to move
    } else if (lstat(dstHost.c_str(), &old) == 0) {
        return DosAccessDenied;
    }
    l.reset();
    int err = over ? (rename(srcHost.c_str(), dstHost.c_str()) == 0 ? 0 : errno)
                   : RenameNoReplace(srcHost.c_str(), dstHost.c_str());
    if (err == EXDEV) {
        if (dst.Drive != src.Drive) return DosNotSameDevice;  // the caller copies
        struct stat ls{};
        if (lstat(srcHost.c_str(), &ls) != 0) return FromErrno(errno);
        if (!S_ISREG(ls.st_mode)) return DosAccessDenied;
        err = MoveAcross(srcHost, dstHost, dst.DirPath, over, &old);
    }
    if (err) {
        ForgetListing(src.DirPath);
        ForgetListing(dst.DirPath);
        return FromErrno(err);
    }
    ForgetListingsBelow(srcHost);
    if (over) ListingRemoved(dst.DirPath, dstName);
    ListingMoved(src.DirPath, srcName, dst.DirPath, dstName);
    return DosOk;
}

uint16_t DosCreate(std::string_view path, uint8_t attr, int& handle) {
    DosCall call;
    if (uint16_t err = 0; ImageCreate(path, attr, false, handle, err)) return err;
    return CreateFile(path, attr, handle, false);
}

uint16_t DosCreateNew(std::string_view path, uint8_t attr, int& handle) {
    DosCall call;
    if (uint16_t err = 0; ImageCreate(path, attr, true, handle, err)) return err;
    return CreateFile(path, attr, handle, true);
}

uint16_t DosSameFile(std::string_view a, std::string_view b, bool& same) {
    DosCall call;
    if (uint16_t err = 0; ImageSameFile(a, b, same, err)) return err;
    same = false;
    Target ta, tb;
    std::string hostA, nameA, hostB, nameB;
    if (uint16_t err = ResolveExisting(a, ta, hostA, nameA)) return err;
    if (uint16_t err = ResolveExisting(b, tb, hostB, nameB)) return err;
    Identity x = IdentityOf(hostA), y = IdentityOf(hostB);
    same = (x.Entry && y.Entry && x.EntryDev == y.EntryDev && x.EntryIno == y.EntryIno) ||
           (x.Followed && y.Followed && x.FollowedDev == y.FollowedDev && x.FollowedIno == y.FollowedIno);
    return DosOk;
}

uint16_t DosDeleteLink(std::string_view path) {
    DosCall call;
    if (bool dir = false; ImageIsDir(path, dir)) return DosAccessDenied;  // an image holds no links
    Target t;
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName, true)) return err;
    struct stat ls{}, st{};
    if (lstat(host.c_str(), &ls) != 0) return FromErrno(errno);
    if (!S_ISLNK(ls.st_mode) || (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return DosAccessDenied;
    if (unlink(host.c_str()) != 0) return FromErrno(errno);
    ListingRemoved(t.DirPath, hostName);
    return DosOk;
}

uint16_t DosOpen(std::string_view path, uint8_t mode, int& handle) {
    DosCall call;
    handle = -1;
    mode &= 7;
    if (mode > DosReadWrite) return DosAccessDenied;
    if (int device = DeviceOf(path)) return OpenDevice(device, handle);
    if (uint16_t err = 0; ImageOpen(path, mode, handle, err)) return err;
    Target t;
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName)) return err;
    struct stat st{};
    // A plain file of a watched listing is known to be one: it is opened
    // without following a link, and must be the very file listed. Anything
    // else is looked at first, so that no device or pipe is ever opened.
    const bool plain = t.LastWatched && t.LastOwn.Ok && S_ISREG(t.LastOwn.Mode);
    if (!plain) {
        if (stat(host.c_str(), &st) != 0) {
            struct stat ls{};
            return lstat(host.c_str(), &ls) == 0 ? DosAccessDenied : FromErrno(errno);
        }
        if (!S_ISREG(st.st_mode)) return DosAccessDenied;
    }
    // Where no change may land, reading works and every write (a time
    // stamp too, even through a handle opened for reading) answers 150.
    bool deny = false;
    if (uint16_t err = WriteBounds(t, host, true)) {
        if (mode == DosWrite || (mode == DosReadWrite && err != DosWriteProtected)) return err;
        deny = true;
    }
    int flags = deny || mode == DosRead ? O_RDONLY : mode == DosWrite ? O_WRONLY : O_RDWR;
    const int extra = O_NONBLOCK | O_CLOEXEC | (plain ? O_NOFOLLOW : 0);
    int fd = open(host.c_str(), flags | extra);
    if (fd < 0 && errno == EROFS && mode == DosReadWrite) {
        deny = true;
        fd = open(host.c_str(), O_RDONLY | extra);
    }
    if (fd < 0) return plain && errno == ELOOP ? DosFileNotFound : FromErrno(errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return DosAccessDenied;
    }
    if (plain && st.st_ino != t.LastOwn.Ino) {
        // Another file took the name since it was listed; unless the name
        // still leads to the file listed, and only the descriptor tells its
        // number otherwise (as some stacked file systems did).
        struct stat named{};
        if (stat(host.c_str(), &named) != 0 || named.st_ino != t.LastOwn.Ino) {
            close(fd);
            return DosFileNotFound;
        }
    }
    // A file opened for reading alone stays non-blocking: a pseudo file that
    // has nothing to give yet (in /proc or a trace file system) ends its data
    // there instead of holding the program. Ordinary files are not affected.
    if (flags != O_RDONLY) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle = AddHandle(fd, mode, deny, KindFile, -1);
    if (handle < 0) {
        close(fd);
        return DosTooManyFiles;
    }
    if (mode == DosRead) NoteReadOpen(t.Last, hostName, false);
    Handle* h = Get(handle);
    h->Named = true;
    h->Drive = t.Drive;
    h->HostPath = host;
    h->HostName = hostName;
    h->DirPath = t.DirPath;
    h->Opened = st;
    return DosOk;
}

namespace {
// A regular file whose size is now below the host position of its reader.
bool ShrankBelowItsReader(const dosimpl::Handle& h) {
    struct stat st{};
    if (fstat(h.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t at = lseek(h.Fd, 0, SEEK_CUR);
    return at > st.st_size;
}
}  // namespace

uint16_t DosReadFile(int handle, void* buffer, uint32_t count, uint32_t& done) {
    DosCall call;
    done = 0;
    if (uint16_t err = 0; ImageRead(handle, buffer, count, done, err)) return err;
    LastRead() = ReadMark{};
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (h->Kind == KindNull) return DosOk;
    if (h->Kind != KindFile || h->Mode == DosWrite) return DosAccessDenied;
    if (int err = Flush(*h)) return WriteError(err);
    if (int err = h->ReadErr) {
        h->ReadErr = 0;
        return err == EIO ? DosDataError : FromErrno(err);
    }
    char* out = static_cast<char*>(buffer);
    while (done < count) {
        if (h->InPos < h->In.size()) {
            std::size_t n = std::min<std::size_t>(count - done, h->In.size() - h->InPos);
            std::memcpy(out + done, h->In.data() + h->InPos, n);
            h->InPos += n;
            done += static_cast<uint32_t>(n);
            continue;
        }
        bool direct = count - done >= BufferSize;
        if (!direct) {
            h->In.resize(BufferSize);
            h->InPos = 0;
        }
        ssize_t n = direct ? read(h->Fd, out + done, count - done) : read(h->Fd, h->In.data(), BufferSize);
        if (n < 0 && errno == EINTR) {
            if (!direct) h->In.clear();
            continue;
        }
        if (n == 0 && ShrankBelowItsReader(*h)) {
            // Cut below what was read already (another program truncated
            // it): the bytes read are no longer the file, so the end of the
            // file is answered as a data error, never as a short file.
            if (!direct) h->In.clear();
            if (done == 0) return DosDataError;
            h->ReadErr = EIO;
            break;
        }
        if (n <= 0) {
            int e = errno;
            if (!direct) h->In.clear();
            // What would block counts as the end of the data.
            if (n < 0 && e != EAGAIN && e != EWOULDBLOCK) {
                // The bytes before the error are this read's answer; the
                // error is the next one's, so the end of the file is never
                // taken for what was an error.
                if (done == 0) return e == EIO ? DosDataError : FromErrno(e);
                h->ReadErr = e;
            }
            break;
        }
        if (direct) done += static_cast<uint32_t>(n);
        else h->In.resize(static_cast<std::size_t>(n));
    }
    LastRead() = ReadMark{h->Id, buffer, done, h->Pos};
    h->Pos += done;
    return DosOk;
}

uint16_t DosWriteFile(int handle, const void* buffer, uint32_t count, uint32_t& done) {
    DosCall call;
    done = 0;
    if (uint16_t err = 0; ImageWrite(handle, buffer, count, done, err)) return err;
    Handle* h = Get(handle);
    if (!h) {
        LastRead() = ReadMark{};
        return DosInvalidHandle;
    }
    if (h->Kind == KindNull) {
        done = count;
        return DosOk;
    }
    if (h->Mode == DosRead) return DosAccessDenied;
    if (h->DenyWrite) return DosWriteProtected;
    // A write after a failed flush writes nothing: the bytes the flush lost
    // lie before it. A full disk answers with the short count, as ever.
    if (h->WriteErr) return h->WriteErr == ENOSPC ? DosOk : WriteError(h->WriteErr);
    if (h->Kind == KindFile) {
        FollowOrigin(*h, buffer, count);
        SourceChanged(*h);
    }
    LastRead() = ReadMark{};
    DropReadAhead(*h);
    h->Dirty = true;
    if (count == 0) {
        // DOS cuts the file at the current position on a write of no bytes.
        if (int err = Flush(*h)) return err == ENOSPC ? DosOk : WriteError(err);
        if (h->Kind == KindFile && h->KnownSize != h->Pos) {
            off_t pos = lseek(h->Fd, 0, SEEK_CUR);
            if (pos >= 0 && ftruncate(h->Fd, pos) != 0) return FromErrno(errno);
            if (h->KnownSize >= 0) h->KnownSize = pos;
        }
        return DosOk;
    }
    const char* in = static_cast<const char*>(buffer);
    if (h->Out.size() + count > BufferSize) {
        if (int err = Flush(*h)) return err == ENOSPC ? DosOk : WriteError(err);
    }
    if (count >= BufferSize) {
        std::size_t written = 0;
        int err = WriteOut(*h, in, count, written);
        done = static_cast<uint32_t>(written);
        if (err) h->WriteErr = err;
        if (err && err != ENOSPC) return WriteError(err);
    } else {
        h->Out.append(in, count);
        done = count;
    }
    h->Pos += done;
    if (h->KnownSize >= 0 && h->Pos > h->KnownSize) h->KnownSize = h->Pos;
    return DosOk;
}

uint16_t DosClose(int handle) {
    DosCall call;
    if (uint16_t err = 0; ImageClose(handle, err)) return err;
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (LastRead().Id == h->Id) LastRead() = ReadMark{};
    if (h->Copy.Active) return FinishCopy(handle, *h);
    int err = Flush(*h);
    if (h->Fd >= 0 && h->From.Kind == OriginCopy) {
        mode_t mode = h->From.Mode & ~Umask();
        if (h->CreatedReadOnly) mode &= ~mode_t{0222};
        if (mode != h->CreatedMode) fchmod(h->Fd, mode);
    }
    // Bytes flushed after the stamp was set moved the modification time.
    if (h->TimeSet && h->Dirty && h->Fd >= 0) SetStamp(*h);
    if (HandOverSource(*h)) h->Fd = -1;
    if (h->Fd >= 0 && close(h->Fd) != 0 && !err) err = errno;
    ClearUnfinished(handle);  // done with, well or badly: the caller decides on a failed one
    bool jobOk = h->Pid > 0 ? FinishPrinterJob(h->Pid) : true;
    ForgetOrigin(*h);
    Reset(*h);
    if (err) return WriteError(err);
    return jobOk ? DosOk : DosAccessDenied;
}

uint16_t DosSeek(int handle, int64_t offset, uint8_t origin, int64_t& position) {
    DosCall call;
    position = 0;
    if (uint16_t err = 0; ImageSeek(handle, offset, origin, position, err)) return err;
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (h->Kind != KindFile) return DosOk;
    if (origin > 2) return DosAccessDenied;
    if (int err = Flush(*h)) return WriteError(err);
    // The bytes read ahead stand between the host position and the DOS one.
    const off_t ahead = static_cast<off_t>(h->In.size() - h->InPos);
    h->In.clear();
    h->InPos = 0;
    off_t base = origin == 1 ? -ahead : 0;
    off_t at = lseek(h->Fd, static_cast<off_t>(offset) + base, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    if (at < 0) return FromErrno(errno);
    position = static_cast<int64_t>(at);
    h->Pos = position;
    // Written out of order, a file is no longer a plain copy (its holes
    // could stand where it already holds data).
    if (h->Created && h->From.Kind != OriginMixed) BecomeMixed(*h);
    return DosOk;
}

uint16_t DosSkipHole(int handle, int64_t& position) {
    DosCall call;
    position = 0;
    if (uint16_t err = 0; ImageSeek(handle, 0, 1, position, err)) return err;  // an image tells no holes
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (h->Kind != KindFile || h->Mode == DosWrite) return DosAccessDenied;
    position = h->Pos;
    const off_t host = lseek(h->Fd, 0, SEEK_CUR);
    if (host < 0) return DosOk;
    off_t data = lseek(h->Fd, static_cast<off_t>(h->Pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = lseek(h->Fd, 0, SEEK_END);  // only a hole follows
    if (data <= static_cast<off_t>(h->Pos)) {  // data here, or no answer: nothing moves
        lseek(h->Fd, host, SEEK_SET);
        return DosOk;
    }
    // The bytes read ahead lie in the hole too.
    h->In.clear();
    h->InPos = 0;
    h->Pos = position = static_cast<int64_t>(data);
    return DosOk;
}

uint16_t DosGetFileTime(int handle, uint32_t& time) {
    DosCall call;
    if (uint16_t err = 0; ImageGetFileTime(handle, time, err)) return err;
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (h->TimeSet) {
        time = h->Time;
        return DosOk;
    }
    struct stat st{};
    // A file opened for reading alone keeps the stamp it had when opened,
    // as a DOS handle does; a copy of it is only kept if that still holds.
    if (h->Named && h->Mode == DosRead) st = h->Opened;
    else if (h->Fd < 0 || fstat(h->Fd, &st) != 0) {
        time = PackDosTime(std::time(nullptr));
        return DosOk;
    }
    if (!h->Out.empty()) {
        time = PackDosTime(std::time(nullptr));
        return DosOk;
    }
    time = PackDosTime(st.st_mtim.tv_sec);
    h->StampRead = true;
    h->StampPacked = time;
    h->StampExact = st.st_mtim;
    return DosOk;
}

uint16_t DosSetFileTime(int handle, uint32_t time) {
    DosCall call;
    if (uint16_t err = 0; ImageSetFileTime(handle, time, err)) return err;
    Handle* h = Get(handle);
    if (!h) return DosInvalidHandle;
    if (h->Kind != KindFile) return DosOk;
    if (h->DenyWrite) return DosWriteProtected;
    if (int err = Flush(*h)) return WriteError(err);
    h->TimeSet = true;
    h->Time = time;
    h->Dirty = false;
    h->From.ExactTime = false;
    if (h->From.Kind == OriginCopy) {
        const Handle* source = ById(h->From.From);
        if (source && source->StampRead && source->StampPacked == time) {
            h->From.ExactTime = true;
            h->From.Mtime = source->StampExact;
        }
    }
    // A copy under its temporary name is stamped as it takes its real one.
    if (!h->Copy.Active) SetStamp(*h);
    return DosOk;
}

uint16_t DosRename(std::string_view from, std::string_view to) {
    DosCall call;
    if (uint16_t err = 0; ImageRename(from, to, err)) return err;
    Target src;
    std::string srcHost, srcName;
    if (uint16_t err = ResolveExisting(from, src, srcHost, srcName, true)) return err;
    Target dst;
    if (uint16_t err = ResolveTarget(to, dst)) return err;
    if (dst.Drive != src.Drive) return DosNotSameDevice;
    std::string name;
    ListingPtr l;
    if (uint16_t err = PrepareNewEntry(dst, name, l)) return err;
    if (FindEntry(*l, name)) return DosAccessDenied;  // never replaces
    const std::string dstName = HostNameForCreate(*l, name);
    std::string dstHost = JoinHost(dst.DirPath, dstName);
    int err = RenameNoReplace(srcHost.c_str(), dstHost.c_str());
    if (err == EXDEV) {
        struct stat ls{};
        if (lstat(srcHost.c_str(), &ls) != 0) return FromErrno(errno);
        if (S_ISREG(ls.st_mode)) {
            err = MoveAcross(srcHost, dstHost, dst.DirPath);
        } else if (S_ISLNK(ls.st_mode)) {
            std::vector<char> link(4096);
            ssize_t n = readlink(srcHost.c_str(), link.data(), link.size() - 1);
            if (n < 0) return FromErrno(errno);
            link[static_cast<std::size_t>(n)] = 0;
            err = symlink(link.data(), dstHost.c_str()) == 0 ? 0 : errno;
            if (!err && unlink(srcHost.c_str()) != 0) {
                err = errno;
                unlink(dstHost.c_str());
            }
        } else {
            return DosAccessDenied;
        }
    }
    if (err) {
        // A move across file systems that failed half-way may have left
        // either directory changed.
        ForgetListing(src.DirPath);
        ForgetListing(dst.DirPath);
        return FromErrno(err);
    }
    l.reset();
    ForgetListingsBelow(srcHost);
    ListingMoved(src.DirPath, srcName, dst.DirPath, dstName);
    return DosOk;
}

void DosRemoveUnfinished() {
    ImageRemoveUnfinished();
    for (int i = 0; i < SlotCount; ++i)
        if (Unfinished.Used[i]) {
            unlink(Unfinished.Path[i]);
            Unfinished.Used[i] = 0;
        }
}
