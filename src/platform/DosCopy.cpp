// DosCopy.cpp: the host's own file copy, shared by the copy handles of
// DosFiles.cpp and the layer's move across host file systems. Bytes go the
// fastest way the host offers: the file system shares the extents (FICLONE),
// else the kernel copies (copy_file_range, in large chunks), else large
// reads and writes; holes of the source stay holes. A copy is made under a
// hidden temporary name in its target directory, so a copy cut short by
// anything is never mistaken for a whole file.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/DosInternal.h"

namespace dosimpl {

namespace {

constexpr std::size_t PlainBuffer = 1024 * 1024;
constexpr int64_t KernelChunk = 64LL * 1024 * 1024;  // one copy_file_range at most

int WriteFully(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return n == 0 ? ENOSPC : errno;
    }
    return 0;
}

// What a kernel copy answers when it cannot serve this pair of files at all.
bool KernelCannot(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == ETXTBSY || err == EPERM;
}

bool IsWriteSide(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

// Devices whose file system answered that it cannot share extents: their
// files are not asked again. Only a missing feature is kept, never an
// error of one file.
std::vector<dev_t>& NoClone() {
    static std::vector<dev_t> devices;
    return devices;
}

void CopyBegin(CopyRun& run, int in, int out, const struct stat* source, int64_t inPos, int64_t outPos) {
    run = CopyRun{};
    run.In = in;
    run.Out = out;
    struct stat st{};
    if (source) st = *source;
    if (source || fstat(in, &st) == 0) {
        run.Size = st.st_size;
        run.Sparse = st.st_blocks * 512 < st.st_size;
        run.InDev = st.st_dev;
    }
    run.Pos = inPos >= 0 ? inPos : lseek(in, 0, SEEK_CUR);
    if (run.Pos < 0) run.Pos = 0;
    run.OutStart = outPos;
}

int CopyStep(CopyRun& run, int64_t limit, int64_t& done, bool& end, bool& readSide) {
    done = 0;
    end = false;
    readSide = false;
    // The whole file at once where the file system shares extents.
    const auto& noClone = NoClone();
    if (!run.TriedClone && run.Pos == 0 && run.Size > 0 &&
        std::find(noClone.begin(), noClone.end(), run.InDev) == noClone.end() &&
        (run.OutStart >= 0 ? run.OutStart : lseek(run.Out, 0, SEEK_CUR)) == 0) {
        run.TriedClone = true;
        if (ioctl(run.Out, FICLONE, run.In) == 0) {
            lseek(run.In, run.Size, SEEK_SET);
            lseek(run.Out, run.Size, SEEK_SET);
            done = run.Size;
            run.Pos = run.Size;
            run.Cloned = true;
            end = true;
            return 0;
        }
        // Sharing is within one file system: one that lacks it lacks it
        // for every pair of its files.
        if ((errno == EOPNOTSUPP || errno == ENOTTY) && run.InDev != 0) NoClone().push_back(run.InDev);
    }
    std::vector<char> buffer;
    while (done < limit) {
        if (run.Pos >= run.Size) {
            end = true;
            break;
        }
        int64_t want = std::min<int64_t>({limit - done, KernelChunk, run.Size - run.Pos});
        if (run.Sparse) {
            off_t data = lseek(run.In, run.Pos, SEEK_DATA);
            if (data < 0 && errno == ENXIO) data = run.Size;  // a hole to the end
            if (data > run.Pos) {
                // A hole is skipped on both sides; the length makes a hole at the end.
                const int64_t to = std::min<int64_t>(data, run.Size);
                if (lseek(run.In, to, SEEK_SET) < 0 || lseek(run.Out, to, SEEK_SET) < 0) return errno;
                done += to - run.Pos;
                run.Pos = to;
                if (run.Pos >= run.Size && ftruncate(run.Out, run.Size) != 0) return errno;
                continue;
            }
            if (data < 0) {
                run.Sparse = false;  // no hole information: copied as it is
            } else {
                off_t hole = lseek(run.In, run.Pos, SEEK_HOLE);
                lseek(run.In, run.Pos, SEEK_SET);
                if (hole > run.Pos) want = std::min<int64_t>(want, hole - run.Pos);
            }
        }
        ssize_t n = -1;
        int err = 0;
        if (!run.Plain) {
            n = copy_file_range(run.In, nullptr, run.Out, nullptr, static_cast<std::size_t>(want), 0);
            if (n < 0) {
                err = errno;
                if (err == EINTR) continue;
                // Nothing moved: the plain way takes over where it stands.
                if (KernelCannot(err)) run.Plain = true;
                else {
                    readSide = !IsWriteSide(err);
                    return err;
                }
                continue;
            }
            if (n == 0) {
                // A kernel copy that yields nothing short of the size: some
                // files (pseudo files, some network ones) only read plainly.
                run.Plain = true;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(PlainBuffer);
            const std::size_t ask = static_cast<std::size_t>(std::min<int64_t>(want, PlainBuffer));
            n = read(run.In, buffer.data(), ask);
            if (n < 0) {
                if (errno == EINTR) continue;
                readSide = true;
                return errno;
            }
            if (n == 0) {
                // Shorter than it was at the start: what was read is not the file.
                readSide = true;
                return EIO;
            }
            if (int e = WriteFully(run.Out, buffer.data(), static_cast<std::size_t>(n))) return e;
        }
        done += n;
        run.Pos += n;
    }
    if (run.Pos >= run.Size) end = true;
    return 0;
}

bool SameSource(int fd, const struct stat& start) {
    struct stat now{};
    if (fstat(fd, &now) != 0) return false;
    return now.st_dev == start.st_dev && now.st_ino == start.st_ino && now.st_size == start.st_size &&
           now.st_mtim.tv_sec == start.st_mtim.tv_sec && now.st_mtim.tv_nsec == start.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == start.st_ctim.tv_sec && now.st_ctim.tv_nsec == start.st_ctim.tv_nsec;
}

bool StillNamed(const std::string& path, const struct stat& start) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return false;
    return st.st_dev == start.st_dev && st.st_ino == start.st_ino;
}

namespace {

// This process's id, as the names of its temporaries tell it: asked once,
// and again in a child forked from it.
std::atomic<int> OwnPid{0};

int Pid() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { OwnPid = static_cast<int>(getpid()); });
        OwnPid = static_cast<int>(getpid());
        return true;
    }();
    (void)registered;
    return OwnPid;
}

}  // namespace

int MakeTemporary(const std::string& dir, const char* kind, std::string& path) {
    static std::atomic<unsigned> counter{0};
    const int pid = Pid();
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char name[96];
        std::snprintf(name, sizeof name, ".korvanel-%s-%d-%u-%lx", kind, pid,
                      counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec) & 0xFFFFF);
        path = JoinHost(dir, std::string_view(name));
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Held while the file lives, so no other program takes it for one a
        // killed copy left (LookAtTemporary); the kernel drops it with us.
        if (fd >= 0) (void)!flock(fd, LOCK_EX | LOCK_NB);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool IsTemporaryName(const char* name) {
    return std::strncmp(name, ".korvanel-copy-", 15) == 0 || std::strncmp(name, ".korvanel-move-", 15) == 0;
}

namespace {

// The process a temporary's name tells of has ended, as far as this
// namespace can tell.
bool OwnerEnded(const char* name) {
    const char* pidText = name + 15;
    char* end = nullptr;
    const long pid = std::strtol(pidText, &end, 10);
    if (end == pidText || *end != '-' || pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

LeftOver LookAtTemporary(int dirFd, const char* name, bool mayRemove) {
    if (!IsTemporaryName(name)) return LeftOver::Listed;
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return LeftOver::Listed;
    struct stat st{}, now{};
    LeftOver what = LeftOver::Listed;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) what = LeftOver::InUse;  // a copy runs on it
        } else if (mayRemove && OwnerEnded(name) && std::time(nullptr) - st.st_ctime >= LeftTemporaryAge &&
                   fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                   now.st_ino == st.st_ino && unlinkat(dirFd, name, 0) == 0) {
            what = LeftOver::Removed;
        }
    }
    close(fd);
    return what;
}

int CopyOwnerAndXattrs(int in, int out, const struct stat& st) {
    // Owner and group where this process may give them, as mv does.
    if (fchown(out, st.st_uid, st.st_gid) != 0) (void)!fchown(out, static_cast<uid_t>(-1), st.st_gid);
    ssize_t len = flistxattr(in, nullptr, 0);
    if (len <= 0) return 0;
    std::vector<char> names(static_cast<std::size_t>(len) + 1);
    len = flistxattr(in, names.data(), names.size());
    if (len <= 0) return 0;
    std::vector<char> value;
    for (ssize_t i = 0; i < len;) {
        const char* name = names.data() + i;
        i += static_cast<ssize_t>(std::strlen(name)) + 1;
        ssize_t n = fgetxattr(in, name, nullptr, 0);
        if (n < 0) continue;
        value.resize(static_cast<std::size_t>(n) + 1);
        n = fgetxattr(in, name, value.data(), value.size());
        if (n < 0) continue;
        if (fsetxattr(out, name, value.data(), static_cast<std::size_t>(n), 0) != 0 &&
            std::strcmp(name, "user.DOSATTRIB") == 0)
            return errno == ENOTSUP ? EOPNOTSUPP : errno;  // the DOS attributes cannot go
    }
    return 0;
}

int SourceRemovable(int fd, const std::string& dir) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) return EPERM;
    // A read-only disk is the write-protect test's to ask about.
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && errno != EROFS) return errno;
    return 0;
}

int SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return err == EINVAL ? 0 : err;
}

}  // namespace dosimpl
