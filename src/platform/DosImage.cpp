// DosImage.cpp: the DOS services on a drive whose host path is a FAT image
// file, served by the FAT engine (FatVolume). Each public service hands a
// path on such a drive, or a handle of one of its files, to the function of
// the same job here before it looks at the host; so a service never asks
// which kind of drive it serves beyond that one call. An image's names are
// already 8.3: no alias table, no resolver.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/DosInternal.h"
#include "platform/FatVolume.h"

namespace dosimpl {

namespace {

constexpr int FirstImageHandle = 0x100;  // beyond the host's handles
constexpr int MaxImageHandles = 64;

// A copy being written under a temporary name (ImageCreateCopy).
struct PendingCopy {
    bool Active = false;
    std::string Temp, Final;  // paths inside the volume
    uint8_t Attr = 0;
    bool Replace = false;
    uint64_t OldOffset = 0;   // the file a replacing copy takes the place of
    uint32_t OldCluster = 0;
    ImageCopyFrom From;
};

struct ImageHandle {
    bool Used = false;
    std::shared_ptr<fat::FatVolume> Volume;  // kept while the handle is open
    fat::FatFile File;
    uint8_t Mode = DosRead;
    ImageMark Opened;  // the file as it was at the open
    PendingCopy Copy;
};
// The table is made at its first use; until then there is nothing to close.
std::array<ImageHandle, MaxImageHandles>* MadeHandles = nullptr;
std::array<ImageHandle, MaxImageHandles>& Handles() {
    static std::array<ImageHandle, MaxImageHandles> all;
    MadeHandles = &all;
    return all;
}
ImageHandle* HandleOf(int handle) {
    int i = handle - FirstImageHandle;
    if (i < 0 || i >= MaxImageHandles || !Handles()[static_cast<std::size_t>(i)].Used) return nullptr;
    return &Handles()[static_cast<std::size_t>(i)];
}

// A copy's temporary entry as a signal handler can take it back: the image
// file and where the entry's first byte lies in it. Set while the temporary
// exists and nothing else can be written at that place; cleared before it
// takes its real name or goes. The marks stand apart from the entries, so
// that clearing every handle's reads a few cache lines, not a page of each.
struct UnfinishedEntry {
    char Image[4096] = {};
    off_t At = 0;
};
UnfinishedEntry Unfinished[MaxImageHandles];
volatile sig_atomic_t UnfinishedUsed[MaxImageHandles] = {};

void ClearUnfinished(int handle) {
    const int i = handle - FirstImageHandle;
    if (i >= 0 && i < MaxImageHandles && UnfinishedUsed[i]) UnfinishedUsed[i] = 0;
}

// A copy's temporary name: "~K", the process id in six hex digits, ".T" and
// two more of a count, so that one left by a process that has gone (killed)
// is known as such and removed by the next copy into its directory.
std::string TemporaryName(unsigned count) {
    char name[16];
    std::snprintf(name, sizeof name, "~K%06X.T%02X", static_cast<unsigned>(getpid()) & 0xFFFFFF, count & 0xFF);
    return name;
}

bool LeftByAGoneProcess(const fat::FatEntry& e) {
    const std::string& n = e.Name;
    if (!(e.Attr & AttrHidden) || n.size() != 12 || n.compare(0, 2, "~K") != 0 || n.compare(8, 2, ".T") != 0)
        return false;
    for (std::size_t i : {2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u})
        if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return false;
    const pid_t pid = static_cast<pid_t>(std::stoul(n.substr(2, 6), nullptr, 16));
    return pid != (getpid() & 0xFFFFFF) && kill(pid, 0) != 0 && errno == ESRCH;
}

// How often each file (by its entry) has been written through a handle, so
// that a source written through another handle is no longer the one read.
uint64_t& WrittenCount(int drive, uint64_t offset) {
    static std::map<std::pair<int, uint64_t>, uint64_t> counts;
    return counts[{drive, offset}];
}

// Searches in progress on image drives, by record.
std::unordered_map<const SearchRec*, std::pair<std::vector<SearchRec>, std::size_t>>& Searches() {
    static std::unordered_map<const SearchRec*, std::pair<std::vector<SearchRec>, std::size_t>> all;
    return all;
}

// A DOS path on an image drive: the drive and the path inside the volume.
struct ImageTarget {
    int Drive = -1;
    fat::FatVolume* Volume = nullptr;
    std::vector<std::string> Parts;  // "." and ".." folded away except in the last
    uint16_t Error = 0;              // 15, 152: the drive cannot serve it
    std::string Path() const {
        std::string p;
        for (const auto& s : Parts) p += "\\" + s;
        return p.empty() ? "\\" : p;
    }
};

// False when the path is on a host drive (the caller serves it).
bool OnImage(std::string_view path, ImageTarget& t, bool foldLast = false) {
    std::size_t nul = path.find('\0');
    if (nul != std::string_view::npos) path = path.substr(0, nul);
    int drive = CurrentDriveIndex();
    if (path.size() >= 2 && path[1] == ':') {
        char l = static_cast<char>(FoldChar(static_cast<uint8_t>(path[0])));
        if (l < 'A' || l > 'Z') return false;
        drive = l - 'A';
        path.remove_prefix(2);
    }
    Drive& d = DriveAt(drive);
    if (!d.Mapped || d.ImageFile.empty()) return false;
    t.Drive = drive;
    if (!ImageDriveReady(drive)) {
        t.Error = DosNotReady;
        return true;
    }
    t.Volume = d.Volume.get();
    bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (!absolute) t.Parts = d.CwdAliases;
    std::vector<std::string> given;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) given.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) given.push_back(part);
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::string name = given[i];
        bool last = i + 1 == given.size();
        if (!last || foldLast) {
            if (name == ".") continue;
            if (name == "..") {
                if (!t.Parts.empty()) t.Parts.pop_back();
                continue;
            }
        }
        std::string norm;
        if (!HasWildcards(name) && NormalizeName(name, norm)) name = norm;
        t.Parts.push_back(name);
    }
    return true;
}

// The file last opened for reading, which a copy's target is created from
// next: the DOS name it was opened by and its name on its own drive (the
// host name, or an image file's long name).
struct CopySource {
    std::string DosName;
    std::string Name;
    bool FromImage = false;
};
CopySource& LastRead() {
    static CopySource s;
    return s;
}

// The name a target created as dosName takes from the copy's source; empty
// when the last file read was not opened by that name or has no other.
std::string SourceNameFor(std::string_view dosName) {
    CopySource s = LastRead();
    LastRead() = CopySource{};
    std::string norm;
    if (!NormalizeName(dosName, norm) || s.DosName != norm || s.Name == norm) return {};
    return s.Name;
}

SearchRec RecordOf(const fat::FatEntry& e) {
    SearchRec r;
    r.Attr = e.Attr;
    r.Time = e.Time;
    r.Size = e.Attr & AttrDirectory ? 0 : e.Size;
    r.Name = e.Name;
    return r;
}

uint16_t NewHandle(int drive, const fat::FatFile& file, uint8_t mode, int& handle) {
    for (int i = 0; i < MaxImageHandles; ++i) {
        ImageHandle& h = Handles()[static_cast<std::size_t>(i)];
        if (h.Used) continue;
        h = ImageHandle{};
        h.Used = true;
        h.Volume = DriveAt(drive).Volume;
        h.File = file;
        h.Opened.Drive = drive;
        h.Mode = mode;
        handle = FirstImageHandle + i;
        return DosOk;
    }
    return DosTooManyFiles;
}

// The file a path names as it is now, for a later ImageUnchanged.
uint16_t Mark(const ImageTarget& t, ImageMark& m) {
    fat::FatEntry e;
    if (uint16_t err = t.Volume->Stat(t.Path(), e)) return err;
    m = ImageMark{};
    m.Drive = t.Drive;
    m.Path = t.Path();
    m.HostName = e.HostName;
    m.Offset = e.Offset;
    m.Cluster = e.Cluster;
    m.Size = e.Size;
    m.Time = e.Time;
    m.Attr = e.Attr;
    m.Writes = t.Volume->Writes();
    m.Written = WrittenCount(t.Drive, e.Offset);
    if (stat(DriveAt(t.Drive).ImageFile.c_str(), &m.Image) != 0) m.Image = {};
    return DosOk;
}

// The handle of a read or a write: 6 for none, 5 for the wrong direction.
uint16_t ForTransfer(int handle, bool write, ImageHandle*& h) {
    h = HandleOf(handle);
    if (!h) return DosInvalidHandle;
    if (h->Mode == (write ? DosRead : DosWrite)) return DosAccessDenied;
    return DosOk;
}

// The path inside a volume as a DOS path of its drive.
std::string DosPathOf(int drive, const std::string& path) {
    return std::string(1, static_cast<char>('A' + drive)) + ":" + path;
}

// A copy at its close: whole, its source unchanged, it takes its name.
uint16_t Settle(ImageHandle& h) {
    PendingCopy& c = h.Copy;
    fat::FatVolume& v = *h.Volume;
    uint32_t size = 0;
    if (uint16_t err = v.FileSize(h.File, size)) return err;
    if (c.From.OnImage) {
        if (size != c.From.Image.Size || !ImageUnchanged(c.From.Image)) return DosDataError;
    } else if (c.From.HostFd >= 0) {
        if (size != c.From.Host.st_size || !SameSource(c.From.HostFd, c.From.Host)) return DosDataError;
    }
    if (c.Replace) {
        // Over exactly the file the caller named, or not at all.
        fat::FatEntry old;
        if (v.Stat(c.Final, old) || old.Offset != c.OldOffset || old.Cluster != c.OldCluster) return DosAccessDenied;
    }
    return v.Settle(c.Temp, c.Final, c.Attr, c.Replace, c.Replace ? std::string() : c.From.Name);
}

void EndCopy(ImageHandle& h) {
    ClearUnfinished(static_cast<int>(&h - Handles().data()) + FirstImageHandle);
    if (h.Copy.From.HostFd >= 0) close(h.Copy.From.HostFd);
    h = ImageHandle{};
}

}  // namespace

void NoteReadOpen(std::string_view dosName, const std::string& name, bool fromImage) {
    CopySource& s = LastRead();
    s = CopySource{};
    if (!NormalizeName(dosName, s.DosName)) return;
    s.Name = name;
    s.FromImage = fromImage;
}

void AdoptImageName(std::string_view dosName) {
    const bool fromImage = LastRead().FromImage;
    const std::string dos(dosName), name = fromImage ? SourceNameFor(dosName) : std::string();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
    AliasTable& t = Aliases();
    if (t.AliasToHost.Has(dos) || t.HostToAlias.Has(name)) return;
    t.AliasToHost.Insert(dos, name);
    t.HostToAlias.Insert(name, dos);
}

bool IsImageFile(const std::string& hostPath) {
    struct stat st{};
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ImageDriveReady(int index) {
    Drive& d = DriveAt(index);
    if (d.Volume) return true;
    std::unique_ptr<fat::FatVolume> v;
    if (fat::FatVolume::Open(d.ImageFile, d.ReadOnly, v, d.ImageProblem)) return false;
    d.ImageProblem.clear();
    d.Volume = std::move(v);
    return true;
}

uint16_t SyncImages() {
    for (int i = 0; i < 26; ++i) {
        Drive& d = DriveAt(i);
        if (d.Volume && d.Volume->Unsynced())
            if (uint16_t err = d.Volume->Sync()) return err;
    }
    return DosOk;
}

void CloseImageHandles() {
    for (std::size_t i = 0; MadeHandles && i < MadeHandles->size(); ++i) {
        ImageHandle& h = (*MadeHandles)[i];
        if (h.Used) h.Volume->Close(h.File);
        if (h.Used && h.Copy.Active) h.Volume->Delete(h.Copy.Temp);  // a copy given up
        EndCopy(h);
    }
    Searches().clear();
}

// ---- Searches ----------------------------------------------------------------------------

bool ImageFindFirst(std::string_view path, uint8_t attrMask, SearchRec& rec, uint16_t& err) {
    Searches().erase(&rec);
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if ((err = t.Error)) return true;
    std::vector<fat::FatEntry> found;
    if ((err = t.Volume->Find(t.Path(), attrMask, found))) return true;
    std::vector<SearchRec> recs;
    for (const auto& e : found) recs.push_back(RecordOf(e));
    rec = recs[0];
    Searches()[&rec] = {std::move(recs), 1};
    return true;
}

bool ImageFindNext(SearchRec& rec, uint16_t& err) {
    auto it = Searches().find(&rec);
    if (it == Searches().end()) return false;
    auto& [recs, next] = it->second;
    if (next >= recs.size()) {
        Searches().erase(it);
        err = DosNoMoreFiles;
        return true;
    }
    rec = recs[next++];
    err = DosOk;
    return true;
}

// ---- Directories and entries ----------------------------------------------------------------

bool ImageChangeDir(std::string_view path, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t, true)) return false;
    if ((err = t.Error)) return true;
    fat::FatEntry e;
    err = t.Volume->Stat(t.Path(), e);
    if (err == DosFileNotFound || (!err && !(e.Attr & AttrDirectory))) err = DosPathNotFound;
    if (err) return true;
    std::string text = std::string(1, static_cast<char>('A' + t.Drive)) + ":" + t.Path();
    if (text.size() > 67) {
        err = DosPathNotFound;
        return true;
    }
    Drive& d = DriveAt(t.Drive);
    d.Cwd = t.Parts;
    d.CwdAliases = t.Parts;
    SelectDrive(t.Drive);
    return true;
}

bool ImageMakeDir(std::string_view path, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if (!(err = t.Error)) err = t.Path().size() + 2 > 67 ? DosPathNotFound : t.Volume->MakeDir(t.Path());
    return true;
}

bool ImageRemoveDir(std::string_view path, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t, true)) return false;
    if ((err = t.Error)) return true;
    const Drive& d = DriveAt(t.Drive);
    if (d.CwdAliases.size() >= t.Parts.size() && std::equal(t.Parts.begin(), t.Parts.end(), d.CwdAliases.begin())) {
        err = t.Parts.empty() ? DosAccessDenied : DosCurrentDirectory;
        return true;
    }
    err = t.Volume->RemoveDir(t.Path());
    return true;
}

bool ImageGetAttr(std::string_view path, uint8_t& attr, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if (!(err = t.Error)) err = t.Volume->GetAttr(t.Path(), attr);
    return true;
}

bool ImageSetAttr(std::string_view path, uint8_t attr, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if (!(err = t.Error)) err = t.Volume->SetAttr(t.Path(), attr);
    return true;
}

bool ImageDelete(std::string_view path, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if (!(err = t.Error)) err = t.Volume->Delete(t.Path());
    return true;
}

bool ImageRename(std::string_view from, std::string_view to, uint16_t& err) {
    ImageTarget a, b;
    bool fromImage = OnImage(from, a), toImage = OnImage(to, b);
    if (!fromImage && !toImage) return false;
    if (!fromImage || !toImage || a.Drive != b.Drive) err = DosNotSameDevice;
    else if (!(err = a.Error)) err = a.Volume->Rename(a.Path(), b.Path());
    return true;
}

bool ImageSameFile(std::string_view a, std::string_view b, bool& same, uint16_t& err) {
    ImageTarget x, y;
    bool ax = OnImage(a, x), by = OnImage(b, y);
    if (!ax && !by) return false;
    same = false;
    fat::FatEntry ex, ey;
    for (auto* t : {&x, &y}) {
        if (t->Drive < 0) continue;
        if ((err = t->Error)) return true;
    }
    if (ax && (err = x.Volume->Stat(x.Path(), ex))) return true;
    if (by && (err = y.Volume->Stat(y.Path(), ey))) return true;
    err = DosOk;
    same = ax && by && x.Drive == y.Drive && ex.Offset == ey.Offset;
    return true;
}

bool ImageHostName(std::string_view path, std::string& hostName, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    fat::FatEntry e;
    if (!(err = t.Error) && !(err = t.Volume->Stat(t.Path(), e))) hostName = e.HostName;
    return true;
}

bool ImageIsDir(std::string_view path, bool& dir) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    fat::FatEntry e;
    dir = !t.Error && !t.Volume->Stat(t.Path(), e) && (e.Attr & AttrDirectory);
    return true;
}

// ---- Files ------------------------------------------------------------------------------------

bool ImageCreate(std::string_view path, uint8_t attr, bool exclusive, int& handle, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if ((err = t.Error)) return true;
    fat::FatFile f;
    const std::string longName = t.Parts.empty() ? std::string() : SourceNameFor(t.Parts.back());
    if ((err = t.Volume->Create(t.Path(), attr, exclusive, f, longName))) return true;
    ++WrittenCount(t.Drive, f.Offset);  // truncated, if it was there
    err = NewHandle(t.Drive, f, DosReadWrite, handle);
    return true;
}

bool ImageCreateCopy(std::string_view target, uint8_t attr, uint8_t flags, const ImageCopyFrom& from, int& handle,
                     uint16_t& err) {
    ImageTarget t;
    if (!OnImage(target, t)) return false;
    handle = -1;
    if ((err = t.Error)) return true;
    if (t.Parts.empty()) {
        err = DosAccessDenied;
        return true;
    }
    fat::FatVolume& v = *t.Volume;
    PendingCopy c;
    c.Final = t.Path();
    c.Attr = attr;
    c.From = from;
    fat::FatEntry old;
    err = v.Stat(c.Final, old);
    if (err && err != DosFileNotFound) return true;
    c.Replace = !err && (flags & CopyReplace);
    if (!err && !c.Replace) {
        err = DosFileExists;
        return true;
    }
    if (c.Replace && old.Attr & (AttrDirectory | AttrVolume)) {
        err = DosAccessDenied;
        return true;
    }
    c.OldOffset = old.Offset;
    c.OldCluster = old.Cluster;
    // What copies killed here left goes first.
    const std::string dir = c.Final.substr(0, c.Final.rfind('\\') + 1);
    std::vector<fat::FatEntry> left;
    if (!v.Find(dir + "~K*.T*", AttrHidden, left))
        for (const auto& e : left)
            if (LeftByAGoneProcess(e)) v.Delete(dir + e.Name);
    // A hidden name of its own beside the target, never one in use.
    static unsigned counter = 0;
    fat::FatFile f;
    for (int attempt = 0;; ++attempt) {
        c.Temp = dir + TemporaryName(counter++);
        err = v.Create(c.Temp, AttrHidden, true, f);
        if (err != DosFileExists || attempt == 255) break;
    }
    if (err) return true;
    if ((err = NewHandle(t.Drive, f, DosReadWrite, handle))) {
        v.Delete(c.Temp);
        return true;
    }
    UnfinishedEntry& u = Unfinished[handle - FirstImageHandle];
    const std::string& image = DriveAt(t.Drive).ImageFile;
    if (image.size() < sizeof u.Image) {
        std::memcpy(u.Image, image.c_str(), image.size() + 1);
        u.At = static_cast<off_t>(v.VolumeOffset() + f.Offset);
        UnfinishedUsed[handle - FirstImageHandle] = 1;
    }
    c.Active = true;
    if (c.From.HostFd >= 0) c.From.HostFd = fcntl(c.From.HostFd, F_DUPFD_CLOEXEC, 0);
    HandleOf(handle)->Copy = std::move(c);
    return true;
}

bool ImageDiscard(int handle) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    if (!h) return true;
    ClearUnfinished(handle);
    if (h->Copy.Active) h->Volume->Delete(h->Copy.Temp);
    EndCopy(*h);
    return true;
}

bool ImageOpen(std::string_view path, uint8_t mode, int& handle, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(path, t)) return false;
    if ((err = t.Error)) return true;
    if (mode == DosWrite && t.Volume->ReadOnly()) {
        err = DosWriteProtected;
        return true;
    }
    fat::FatFile f;
    if ((err = t.Volume->OpenFile(t.Path(), mode != DosRead, f))) return true;
    ImageMark mark;
    if ((err = Mark(t, mark))) return true;
    if ((err = NewHandle(t.Drive, f, mode, handle))) return true;
    HandleOf(handle)->Opened = mark;
    if (mode == DosRead) NoteReadOpen(t.Parts.back(), mark.HostName, true);
    return true;
}

bool ImageMarkOf(int handle, ImageMark& mark) {
    ImageHandle* h = HandleOf(handle);
    if (!h) return false;
    mark = h->Opened;
    return true;
}

void ImageRemoveUnfinished() {
    for (int i = 0; i < MaxImageHandles; ++i) {
        if (!UnfinishedUsed[i]) continue;
        UnfinishedUsed[i] = 0;
        const UnfinishedEntry& u = Unfinished[i];
        const int fd = open(u.Image, O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        // Only an entry that has reached the image (its name begins "~K"):
        // one still held in memory has left nothing there to take back.
        unsigned char first = 0;
        if (pread(fd, &first, 1, u.At) == 1 && first == '~') {
            const unsigned char deleted = 0xE5;
            ssize_t n = pwrite(fd, &deleted, 1, u.At);
            (void)n;
        }
        close(fd);
    }
}

bool IsImageHandle(int handle) { return HandleOf(handle) != nullptr; }

bool ImageUnchanged(const ImageMark& m) {
    if (m.Drive < 0 || m.Path.empty()) return false;
    Drive& d = DriveAt(m.Drive);
    if (!d.Volume || WrittenCount(m.Drive, m.Offset) != m.Written) return false;
    if (d.Volume->Writes() == m.Writes) {
        // Nothing of this process has gone to the image since: any change
        // to the image file is another program's.
        struct stat now{};
        if (stat(d.ImageFile.c_str(), &now) != 0 || now.st_dev != m.Image.st_dev || now.st_ino != m.Image.st_ino ||
            now.st_size != m.Image.st_size || now.st_mtim.tv_sec != m.Image.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != m.Image.st_mtim.tv_nsec || now.st_ctim.tv_sec != m.Image.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != m.Image.st_ctim.tv_nsec)
            return false;
    }
    fat::FatEntry e;
    return !d.Volume->Stat(m.Path, e) && e.Offset == m.Offset && e.Cluster == m.Cluster && e.Size == m.Size &&
           e.Time == m.Time && e.Attr == m.Attr;
}

bool ImageDeleteSource(int handle, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    if (!h || h->Opened.Path.empty()) {
        err = h ? DosAccessDenied : DosInvalidHandle;
        return true;
    }
    // Only the file that was read, as it was read.
    if (!ImageUnchanged(h->Opened)) {
        err = DosAccessDenied;
        return true;
    }
    // An image file has one name: its attributes go with it.
    const std::string path = DosPathOf(h->Opened.Drive, h->Opened.Path);
    if (ImageSetAttr(path, 0, err) && !err) ImageDelete(path, err);
    return true;
}

bool ImageMoveFile(std::string_view from, std::string_view to, bool replace, uint16_t& err) {
    ImageTarget a, b;
    const bool fromImage = OnImage(from, a), toImage = OnImage(to, b);
    if (!fromImage && !toImage) return false;
    if (!fromImage || !toImage || a.Drive != b.Drive) err = DosNotSameDevice;
    else if ((err = a.Error)) return true;
    else if (!replace) err = a.Volume->Rename(a.Path(), b.Path());
    else {
        // In the old file's place in one step: it stays whole until then.
        fat::FatEntry e, old;
        if (!(err = a.Volume->Stat(a.Path(), e)) && !(err = a.Volume->Stat(b.Path(), old)))
            err = a.Volume->Settle(a.Path(), b.Path(), e.Attr, true);
        if (!err) ++WrittenCount(b.Drive, old.Offset);
    }
    return true;
}

bool ImageRead(int handle, void* buffer, uint32_t count, uint32_t& done, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    done = 0;
    ImageHandle* h = nullptr;
    if (!(err = ForTransfer(handle, false, h))) err = h->Volume->Read(h->File, buffer, count, done);
    return true;
}

bool ImageWrite(int handle, const void* buffer, uint32_t count, uint32_t& done, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    done = 0;
    ImageHandle* h = nullptr;
    if ((err = ForTransfer(handle, true, h))) return true;
    err = h->Volume->Write(h->File, buffer, count, done);
    ++WrittenCount(h->Opened.Drive, h->File.Offset);
    return true;
}

bool ImageClose(int handle, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    if (!h) {
        err = DosInvalidHandle;
        return true;
    }
    err = DosOk;
    if (h->Copy.Active) {
        ClearUnfinished(handle);  // from here the entry's place may go to the file's real name
        err = Settle(*h);
        if (err) h->Volume->Delete(h->Copy.Temp);  // nothing of it stays
        else if (h->Copy.Replace) ++WrittenCount(h->Opened.Drive, h->Copy.OldOffset);
    }
    // What the file changed goes to the image.
    if (uint16_t closed = h->Volume->Close(h->File); !err) err = closed;
    EndCopy(*h);
    return true;
}

bool ImageSeek(int handle, int64_t offset, uint8_t origin, int64_t& position, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    err = h ? h->Volume->Seek(h->File, offset, origin, position) : DosInvalidHandle;
    return true;
}

bool ImageGetFileTime(int handle, uint32_t& time, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    err = h ? h->Volume->GetFileTime(h->File, time) : DosInvalidHandle;
    return true;
}

bool ImageSetFileTime(int handle, uint32_t time, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    err = h ? h->Volume->SetFileTime(h->File, time) : DosInvalidHandle;
    if (h && !err) ++WrittenCount(h->Opened.Drive, h->File.Offset);
    return true;
}

// ---- Programs ---------------------------------------------------------------------------------

bool ImageProgramOf(std::string_view dosPath, ImageProgram& program, uint16_t& err) {
    ImageTarget t;
    if (!OnImage(dosPath, t)) return false;
    if ((err = t.Error)) return true;
    fat::FatEntry e;
    if ((err = t.Volume->Stat(t.Path(), e))) return true;
    if (t.Parts.empty() || e.Attr & (AttrDirectory | AttrVolume)) {
        err = DosFileNotFound;
        return true;
    }
    program = ImageProgram{};
    program.Drive = t.Drive;
    program.ImageFile = DriveAt(t.Drive).ImageFile;
    program.Name = e.Name;
    program.DirParts.assign(t.Parts.begin(), t.Parts.end() - 1);
    struct stat st{};
    if (stat(program.ImageFile.c_str(), &st) == 0) program.ImageBytes = static_cast<uint64_t>(st.st_size);
    program.Partitioned = t.Volume->VolumeOffset() != 0;
    return true;
}

uint16_t ImageBeforeChild(int drive) {
    Drive& d = DriveAt(drive);
    return d.Volume && d.Volume->Unsynced() ? d.Volume->Sync() : DosOk;
}

void ImageAfterChild(int drive) {
    Drive& d = DriveAt(drive);
    if (!d.Volume) return;
    for (auto& h : Handles())
        if (h.Used && h.Volume == d.Volume) EndCopy(h);
    d.Volume.reset();  // unlocked for as long as it takes to open it again
    ImageDriveReady(drive);
}

// ---- Disks ------------------------------------------------------------------------------------

bool ImageDiskFigure(int index, bool free, int64_t& bytes) {
    Drive& d = DriveAt(index);
    if (d.ImageFile.empty()) return false;
    bytes = !ImageDriveReady(index) ? -1 : free ? d.Volume->FreeBytes() : d.Volume->TotalBytes();
    return true;
}

bool ImageProtected(int index, uint16_t& err) {
    Drive& d = DriveAt(index);
    if (d.ImageFile.empty()) return false;
    err = !ImageDriveReady(index) ? DosNotReady : d.Volume->ReadOnly() ? DosWriteProtected : DosOk;
    return true;
}

std::string ImageLabel(int index) {
    Drive& d = DriveAt(index);
    return ImageDriveReady(index) ? d.Volume->Label() : std::string();
}

}  // namespace dosimpl

using namespace dosimpl;

uint16_t DosMapImage(std::string_view path, char& letter) {
    DosCall call;
    ImageTarget it;
    if (OnImage(path, it)) return DosFileNotFound;  // an image inside an image stays a file
    Target t;
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName)) return err;
    char* resolved = realpath(host.c_str(), nullptr);
    if (!resolved) return DosFileNotFound;
    const std::string real = resolved;
    free(resolved);
    if (!fat::FatVolume::Probe(real)) return DosFileNotFound;
    for (int i = 0; i < 26; ++i) {
        if (!DriveAt(i).Mapped || DriveAt(i).ImageFile != real) continue;
        letter = static_cast<char>('A' + i);
        return ImageDriveReady(i) ? DosOk : DosNotReady;
    }
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}) {
        if (DriveMapped(i)) continue;
        Drive& d = DriveAt(i);
        d = Drive{};
        d.Mapped = true;
        d.Root = real;
        d.ImageFile = real;
        if (!ImageDriveReady(i)) {
            d = Drive{};
            return DosNotReady;
        }
        letter = static_cast<char>('A' + i);
        return DosOk;
    }
    return DosInvalidDrive;
}
