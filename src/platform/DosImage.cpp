// DosImage.cpp: the DOS services on a drive whose host path is a FAT image
// file, served by the FAT engine (FatVolume). Each public service hands a
// path on such a drive, or a handle of one of its files, to the function of
// the same job here before it looks at the host; so a service never asks
// which kind of drive it serves beyond that one call. An image's names are
// already 8.3: no alias table, no resolver.
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <unordered_map>

#include "platform/DosInternal.h"
#include "platform/FatVolume.h"

namespace dosimpl {

namespace {

constexpr int FirstImageHandle = 0x100;  // beyond the host's handles
constexpr int MaxImageHandles = 64;

struct ImageHandle {
    bool Used = false;
    std::shared_ptr<fat::FatVolume> Volume;  // kept while the handle is open
    fat::FatFile File;
    uint8_t Mode = DosRead;
};
std::array<ImageHandle, MaxImageHandles>& Handles() {
    static std::array<ImageHandle, MaxImageHandles> all;
    return all;
}
ImageHandle* HandleOf(int handle) {
    int i = handle - FirstImageHandle;
    if (i < 0 || i >= MaxImageHandles || !Handles()[static_cast<std::size_t>(i)].Used) return nullptr;
    return &Handles()[static_cast<std::size_t>(i)];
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

uint16_t NewHandle(const std::shared_ptr<fat::FatVolume>& volume, const fat::FatFile& file, uint8_t mode,
                   int& handle) {
    for (int i = 0; i < MaxImageHandles; ++i) {
        ImageHandle& h = Handles()[static_cast<std::size_t>(i)];
        if (h.Used) continue;
        h = ImageHandle{true, volume, file, mode};
        handle = FirstImageHandle + i;
        return DosOk;
    }
    return DosTooManyFiles;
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
    if (t.AliasToHost.count(dos) || t.HostToAlias.count(name)) return;
    t.AliasToHost[dos] = name;
    t.HostToAlias[name] = dos;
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
    for (auto& h : Handles()) h = ImageHandle{};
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
    err = NewHandle(DriveAt(t.Drive).Volume, f, DosReadWrite, handle);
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
    err = NewHandle(DriveAt(t.Drive).Volume, f, mode, handle);
    fat::FatEntry e;
    if (!err && mode == DosRead && !t.Volume->Stat(t.Path(), e)) NoteReadOpen(t.Parts.back(), e.HostName, true);
    return true;
}

bool ImageRead(int handle, void* buffer, uint32_t count, uint32_t& done, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    done = 0;
    ImageHandle* h = HandleOf(handle);
    if (!h) err = DosInvalidHandle;
    else if (h->Mode == DosWrite) err = DosAccessDenied;
    else err = h->Volume->Read(h->File, buffer, count, done);
    return true;
}

bool ImageWrite(int handle, const void* buffer, uint32_t count, uint32_t& done, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    done = 0;
    ImageHandle* h = HandleOf(handle);
    if (!h) err = DosInvalidHandle;
    else if (h->Mode == DosRead) err = DosAccessDenied;
    else err = h->Volume->Write(h->File, buffer, count, done);
    return true;
}

bool ImageClose(int handle, uint16_t& err) {
    if (handle < FirstImageHandle) return false;
    ImageHandle* h = HandleOf(handle);
    if (!h) {
        err = DosInvalidHandle;
        return true;
    }
    *h = ImageHandle{};
    err = DosOk;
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
    return true;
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
