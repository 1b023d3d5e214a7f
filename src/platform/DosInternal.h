// DosInternal.h: what the files of the DOS layer share among themselves and
// nothing else includes: the run's drives, the alias table, directory
// listings with their aliases, the one resolver from DOS names to host
// names, and the conversion of host metadata into attributes and stamps.
//
// Dos.cpp keeps drives, paths and the directory services, DosNames.cpp the
// 8.3 name rules, DosMeta.cpp attributes and time stamps, DosFiles.cpp the
// handles, DosExec.cpp the environment, child programs and the printer.
// Every public entry point takes Lock() first.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Dos.h"
#include "platform/NameTables.h"

namespace fat {
class FatVolume;
}

namespace dosimpl {

std::recursive_mutex& Lock();
// Entered by every DOS service: one service at a time, and the screen shown
// as it stands. On a PC what the program writes shows at once; long disk work
// (a copy, a delete of many files) must not keep its notices off the screen.
// The host limits how often a frame actually goes out.
// What one call found of the host's directories (a drive's readiness, a
// directory's identity) holds for the rest of that call: each is looked at
// once per call at most, and again after the layer changed a directory.
struct DosCall {
    explicit DosCall(bool fromMemory = false);  // fromMemory: answered without the disk
    ~DosCall();
    DosCall(const DosCall&) = delete;
    DosCall& operator=(const DosCall&) = delete;
    std::lock_guard<std::recursive_mutex> lock;
};
// Forgets what this call has seen of directories (after a change of its own).
void ForgetCallLooks();

// ---- Names (DosNames.cpp) -----------------------------------------------
uint8_t FoldChar(uint8_t c);                 // ASCII and CP437 letters upper-cased
std::string FoldText(std::string_view text);
bool IsDosNameChar(uint8_t c);               // the DOS set, CP437 letters included
bool IsReservedDevice(std::string_view upperBase);  // CON, PRN, AUX, NUL, COM1-9, LPT1-9
// The host name as DOS shows it when it is a valid 8.3 name once upper-cased
// (uniqueness in the directory is the listing's business); false otherwise.
bool PlainAlias(std::string_view hostName, std::string& alias);
// The stem and extension from which STEM~N.EXT aliases of a host name are
// made; of the stem only its first stemLength characters when given.
void AliasBase(std::string_view hostName, std::string& stem, std::string& ext,
               std::size_t stemLength = std::string::npos);
std::string MakeAlias(const std::string& stem, const std::string& ext, unsigned n);
// A DOS name component cleaned the way DOS does: trailing blanks gone, base
// cut to 8 and extension to 3, upper-cased. False when it cannot be a name
// (empty, more than one dot). "." and ".." pass unchanged.
bool NormalizeName(std::string_view in, std::string& out);
bool HasWildcards(std::string_view name);
// A normalized name that may be created: DOS characters only, no device name.
bool CreatableName(std::string_view name);
std::string DosNameToHost(std::string_view dosName);  // CP437 bytes to UTF-8
// FCB matching: an 11-character pattern ("????????TXT") and an alias.
struct FcbPattern {
    char c[11];
};
FcbPattern MakePattern(std::string_view dosPattern);
bool MatchPattern(const FcbPattern& pattern, std::string_view alias);
// The volume label as find first returns it: "DATADISK.1" for 11 characters.
std::string LabelName(std::string_view label);

// ---- The alias table (Dos.cpp) -------------------------------------------
struct AliasTable {
    NameMap HostToAlias;  // the first alias given
    NameMap AliasToHost;  // every alias given
    std::unordered_map<std::string, unsigned> NextNumber;      // per "STEMXX.EXT": where to go on
};
AliasTable& Aliases();

// ---- Drives and paths (Dos.cpp) ------------------------------------------
struct Drive {
    bool Mapped = false;
    std::string Root;                    // host directory, no trailing slash ("/" stays)
    bool ReadOnly = false;
    std::string Label;
    int64_t SizeBytes = -1, FreeBytes = -1;  // fixed disk figures, -1: the host's
    std::vector<std::string> Cwd;        // host names below the root
    std::vector<std::string> CwdAliases; // what DOS saw of them, for a vanished path
    bool CwdViaLink = false;             // a symbolic link lies on the way to Cwd
    DriveKind Kind = DriveKind::Directory;
    bool FileSystemLabel = false;        // without Label: the file system's own
    // A medium: mounted at Root, its root then on device Dev; the mount's
    // device as the mount table names it.
    bool Mounted = false;
    dev_t Dev = 0;
    dev_t MountDevice = 0;
    std::string MountSource;
    // The file system's label as last read, from the root on LabelDev.
    bool LabelRead = false;
    dev_t LabelDev = 0;
    std::string FsLabel;
    std::string ImageFile;               // a FAT image file served as the drive; empty: a host directory
    std::shared_ptr<fat::FatVolume> Volume;  // that image, open and locked once it could be
    std::string ImageProblem;            // why the image could not be opened, for the user
};
Drive& DriveAt(int index);               // 0 = A
int CurrentDriveIndex();
void SelectDrive(int index);             // the current drive, without touching the host's
std::string JoinHost(const std::string& root, const std::vector<std::string>& parts);
std::string JoinHost(const std::string& dir, std::string_view name);

// ---- Where drives come from and whether they answer (DosDrives.cpp) --------
// Starts watching the mount table for media in these directories, and the
// user's own (see DriveSetup) when usersMedia is set (none: stops), and
// gives the media mounted there now their letters.
void StartMedia(const std::vector<std::string>& roots, bool usersMedia = false);
// 0 when the drive answers (rootStat: its root), 3 when it is not mapped,
// 152 when it is not ready. An unmapped letter, or a medium that does not
// answer as it did, looks at the mount table when that changed.
uint16_t DriveState(int index, struct stat& rootStat);
bool DriveReady(int index);
bool DriveMapped(int index);
// The drive's volume label: its label= option, else (where the drive asks
// for it) its file system's, upper case, at most 11 characters; empty: none.
// rootStat: the root's stat when the caller has it.
std::string VolumeLabel(int index, const struct stat* rootStat = nullptr);

// What one statx of an entry gave, followed or not.
struct HostStat {
    bool Ok = false;
    uint32_t Mode = 0;
    int64_t Size = 0;
    int64_t Mtime = 0;       // seconds
    int64_t Ctime = 0;       // nanoseconds: any change of the inode moves it
    uint64_t Ino = 0;
    uint32_t Links = 1;
    bool HasBirth = false;
    int64_t Birth = 0;       // nanoseconds
};
// statx of `path` (relative to dirFd), falling back to fstatat on hosts without it.
// emptyPath: of dirFd itself, with path "".
bool StatHost(int dirFd, const char* path, bool follow, HostStat& out, bool emptyPath = false);

// What a search returns of one entry.
// The flags in one byte: a big listing holds one of these per entry.
struct EntryInfo {
    bool Exists : 1 = false;     // lstat succeeded
    bool Link : 1 = false;       // a symbolic link
    bool Dangling : 1 = false;   // a link that leads nowhere
    bool Dir : 1 = false;        // a directory (followed)
    bool Regular : 1 = false;    // a regular file (followed)
    bool OwnerExec : 1 = false;  // a regular file its owner may execute
    uint8_t Attr = 0;
    uint32_t Time = 0;
    int64_t Size = 0;
};

// One directory as DOS sees it: entries in the stable order, each with its
// alias, and what a search returns of each.
struct ListEntry {
    HostText Host;
    PString<12> Alias;
    bool HasInfo = false;    // Info holds what a search returns
    HostStat Own;            // the entry itself (not followed), as last read
    uint64_t OwnSearch = 0;  // the search during which Own was read
    int64_t OwnSeen = 0;     // when
    EntryInfo Info;          // as a search returns it, of Own as it stands
};
struct Listing {
    std::string HostDir;
    bool Root = false;
    bool Watched = false;    // the host reports every change made to the directory
    bool ByBirth = true;     // ordered by birth time, else by inode
    std::vector<ListEntry> Entries;      // "." and ".." first in a subdirectory
    std::unordered_set<std::string> Changed;  // entries reported changed since their Info
    // What the aliases were given from, so that one entry more or less is
    // named as a fresh read would name it, without naming them all again.
    NameCounts Counts;  // per 8.3 name: entries of that plain name, and aliases given it here
    bool Counted = true;   // Counts holds them (else made when first needed)
    bool AllKnown = true;  // every aliased entry carries the alias the table gave it first
    uint64_t Version = 0;  // new with every change of the entries' names or identities
    // Positions in Entries ordered by alias and by host name, made when a
    // big listing is first searched by name, each for the Version it was
    // made at (or kept fitting at): one of another version is made again.
    mutable std::vector<uint32_t> ByAlias, ByHost;
    mutable uint64_t ByAliasVersion = 0, ByHostVersion = 0;

    Listing() = default;
    Listing(const Listing&) = default;
    Listing& operator=(const Listing&) = delete;
    ~Listing();  // the names shown of it that are still to be written down are written first
};
// Called before a listing's entries change in place (their names, or the
// files under them): the names shown of it as it stood are written down.
void ListingChanges(const Listing& listing);
using ListingPtr = std::shared_ptr<const Listing>;
// A directory is read once and kept while it does not change. A watched one
// (a local file system) is told of every change, its own and another
// process's; the others are checked by their stamp as they are used.
// `known`: the directory's stat, taken by the same call a moment ago.
// pathOnly: read only to name a directory below it; such a listing is
// checked by its stamp, never watched (a first watch on a directory costs a
// walk of everything the kernel has cached of it, milliseconds in a busy
// /tmp), and is read again with a watch when it is listed for itself.
// forSearch: a search of it follows within the same call (a fresh read
// then takes each entry's attributes with its statx).
uint16_t ListDirectory(const std::string& hostDir, bool root, ListingPtr& out,
                       const struct stat* known = nullptr, bool pathOnly = false, bool forSearch = false);
// After the layer itself made or removed `name` in hostDir: a kept listing
// of hostDir follows in place instead of being read again.
void ListingAdded(const std::string& hostDir, const std::string& name);
void ListingRemoved(const std::string& hostDir, const std::string& name);
// toStat: the moved entry as the caller has just seen it, else it is looked at.
void ListingMoved(const std::string& fromDir, const std::string& fromName, const std::string& toDir,
                  const std::string& toName, const HostStat* toStat = nullptr);
// A hidden temporary the layer writes under `name` and will itself rename
// or remove: what is reported of it until then changes no listing.
void TemporaryBegins(const std::string& name);
void TemporaryEnds(const std::string& name);
// The entry of a listing with exactly this host name; nullptr for none.
const ListEntry* EntryByHostName(const Listing& listing, const std::string& hostName);
// Called by each search before it looks at entries.
void SearchBegins();
// The listing's entry i as a search returns it: read once, then again only
// when it changed.
const EntryInfo& EntryInfoOf(const Listing& listing, std::size_t i);
void ForgetListing(const std::string& hostDir);  // after the layer changed that directory
void ForgetListingsBelow(const std::string& hostDir);  // a directory moved or removed
void ForgetAllListings();  // the start directory's read ahead too
// The start directory's listing read on a thread of its own, taken by the
// first read of that directory if nothing changed it meanwhile.
void StartReadAhead(const std::string& hostDir);
// Joins that thread, giving up what it read: before a child is started,
// and wherever nothing may run beside the DOS calls' thread.
void EndReadAhead();
// How many read aheads a read has taken so far (tests tell one from a fresh read).
uint64_t ReadAheadsTaken();

// The resolver: the entry that a normalized DOS name means in a directory.
const ListEntry* FindEntry(const Listing& listing, std::string_view dosName);
// The entry a file of host name `sourceHost` copied or moved in as dosName
// meets: of case twins, the one spelt as the source is.
const ListEntry* FindTargetEntry(const Listing& listing, std::string_view dosName, const std::string& sourceHost);
// The host name that creating dosName in that directory makes (or meets).
std::string HostNameForCreate(const Listing& listing, std::string_view dosName);

// A DOS path resolved up to its last component.
struct Target {
    int Drive = 0;
    std::vector<std::string> DirParts;   // host names of the directory below the root
    std::string DirPath;                 // host path of that directory
    struct stat DirStat{};               // its stat, taken as it was resolved
    bool DirIsRoot = true;
    bool ViaLink = false;                // a symbolic link lies on the way to the directory
    bool LastIsLink = false;             // ResolveExisting: the entry found is a symbolic link
    // ResolveExisting: the entry as its listing holds it (not followed), and
    // whether that listing is told of every change of the directory.
    HostStat LastOwn;
    bool LastWatched = false;
    bool LastCurrent = false;            // LastOwn is known to hold now (its mode too)
    std::string Last;                    // the last component as given (may hold wildcards)
};
// Errors: 3 unmapped drive or missing directory, 152 drive not ready, 5 unreadable.
uint16_t ResolveTarget(std::string_view path, Target& target);
// The host path of an existing entry named by the DOS path; 2/3/152 otherwise.
// With forChange (a change of the entry itself: delete, rename, remove), a
// write-protected drive answers 150 before anything else, and a directory
// reached through a link must lie where WriteBounds allows.
uint16_t ResolveExisting(std::string_view path, Target& target, std::string& hostPath,
                         std::string& hostName, bool forChange = false);
// Whether a change may land where a resolved path leads: 150 on a
// write-protected drive, 5 outside every drive, else 0. followsLast: the
// change goes through the entry at hostPath when it is a link (attributes,
// an open for writing); otherwise only the directory counts. Only a path
// with a link on it costs a look at the host.
uint16_t WriteBounds(const Target& target, const std::string& hostPath, bool followsLast);
// For an entry about to be made at `target`: 150 on a write-protected drive,
// 5 for a name DOS cannot create or a directory out of WriteBounds; else the directory's listing and the name
// in DOS form.
uint16_t PrepareNewEntry(const Target& target, std::string& name, ListingPtr& listing);
// The DOS path ("C:\X\Y") of a host path on one of the drives; false when
// no drive holds it or a component cannot be listed.
bool HostToDosPath(const std::string& hostPath, std::string& dosPath);
uint16_t FromErrno(int err);

// ---- Attributes and time stamps (DosMeta.cpp) -----------------------------
// hostName is only used for the dot-name rule; path is the entry's host path.
void ReadEntryInfo(const std::string& path, std::string_view hostName, bool dotEntry,
                   EntryInfo& info);
// What a read of user.DOSATTRIB found, in one byte (ReadStoredAttribAt).
constexpr uint8_t AttribUnread = 0;
constexpr uint8_t AttribAbsent = 1;
constexpr uint8_t AttribFound = 0x80;  // | the stored bits
// The same from the entry's own (not followed) statx, already taken; what
// else it reads goes by `at` relative to dirFd (the entry's name from its
// directory's descriptor, or the path itself with AT_FDCWD). knownAttrib:
// what ReadStoredAttribAt found for it a moment ago, or AttribUnread to
// read it here.
void EntryInfoFrom(int dirFd, const char* at, const std::string& path, std::string_view hostName,
                   bool dotEntry, const HostStat& own, EntryInfo& info, uint8_t knownAttrib = AttribUnread);
// What user.DOSATTRIB holds for `name` in the directory dirFd, in one byte:
// AttribFound with the stored archive, hidden and system bits, AttribAbsent
// (none, unreadable, or not a DOS value), or AttribUnread where only the
// reader by the path can tell. Any thread may call it.
uint8_t ReadStoredAttribAt(int dirFd, const char* name);
// While it lives, this thread takes no signal, and neither does any thread
// it starts: a reader's helpers leave every handler to the thread that
// runs the DOS calls.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};
// A thread started with attr runs on any processor this process may use
// but the calling thread's: the scheduler would otherwise queue it behind
// the caller, which keeps its processor busy, until the caller waits.
void AwayFromHere(pthread_attr_t& attr);
// Runs work over [0, count) in ranges, on up to four threads for a big
// count (the calling one among them), and returns when all are done. The
// ranges are disjoint; work must touch nothing but its own range's data.
void SpreadOver(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work);
// The threads SpreadOver may use, the calling one included; 0: as many as
// the machine has, up to four. Tests compare one with several.
void SetSpreadThreads(unsigned threads);
uint16_t WriteAttributes(const std::string& path, std::string_view hostName, uint8_t attr);
// The same for a regular file the layer has just made through fd, which
// holds no DOS attributes yet and has the permission bits `mode`: without a
// look at it. False when it needs the general way (its write bit changes).
bool WriteAttributesOfNew(int fd, std::string_view hostName, uint8_t attr, uint32_t mode, uint16_t& err);
uint32_t PackDosTime(int64_t unixSeconds);
int64_t UnpackDosTime(uint32_t packed);  // local time to Unix seconds
// The value of user.DOSATTRIB decoded; false when absent or unreadable.
bool ParseDosAttrib(std::string_view value, uint32_t& attr);
// A new value of the attribute: the old binary form updated in place, or "0x..".
std::string EncodeDosAttrib(std::string_view old, uint32_t attr);

// ---- Tree scans (DosScan.cpp) ---------------------------------------------
// While a tree scan runs, each directory is read once: its listing, what
// its entries were found to be and the results of each search are kept from
// the first search to the end of the scan, so that every search there sees
// the same entries.
struct ScanSnapshot {
    ListingPtr Listing;
    std::vector<EntryInfo> Info;  // parallel to Listing->Entries, taken when first asked for
    std::vector<bool> Read;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<SearchRec>>> Results;  // by mask and pattern
};
// The snapshot of a host directory, made on first use; nullptr outside a scan.
ScanSnapshot* ScanSnapshotFor(const std::string& hostDir);
const EntryInfo& SnapshotInfo(ScanSnapshot& snapshot, std::size_t index);
void EndScanSnapshots();
// During a scan, the path of an entry of the host's working directory as its
// bare name (a lookup of one component instead of the whole path); else path.
const char* ScanRelative(const std::string& path);
// The host directory the process stands in, after each change (empty when
// the change failed).
void SetHostCwd(const std::string& hostDir);

// ---- Files (DosFiles.cpp) ---------------------------------------------------
void CloseAllHandles();
// A handle on an already opened descriptor; kind 0 file, 1 null device, 2 printer.
int AddHandle(int fd, uint8_t mode, bool denyWrite, int kind, int pid);

// ---- Image drives (DosImage.cpp) ---------------------------------------------
// Each public service first offers its call here: true when the path (or
// handle) is on an image drive and the call was served, its answer in err.
bool IsImageFile(const std::string& hostPath);  // a regular file: a drive of the image kind
bool ImageDriveReady(int index);                // opens and locks the image on first use
void CloseImageHandles();
// Every image written since it was last synced goes to the disk: a move
// deletes its source only after its copy on an image is there.
uint16_t SyncImages();
bool ImageFindFirst(std::string_view path, uint8_t attrMask, SearchRec& rec, uint16_t& err);
bool ImageFindNext(SearchRec& rec, uint16_t& err);
bool ImageChangeDir(std::string_view path, uint16_t& err);
bool ImageMakeDir(std::string_view path, uint16_t& err);
bool ImageRemoveDir(std::string_view path, uint16_t& err);
bool ImageGetAttr(std::string_view path, uint8_t& attr, uint16_t& err);
bool ImageSetAttr(std::string_view path, uint8_t attr, uint16_t& err);
bool ImageDelete(std::string_view path, uint16_t& err);
bool ImageRename(std::string_view from, std::string_view to, uint16_t& err);
bool ImageSameFile(std::string_view a, std::string_view b, bool& same, uint16_t& err);
bool ImageHostName(std::string_view path, std::string& hostName, uint16_t& err);
bool ImageIsDir(std::string_view path, bool& dir);
bool ImageCreate(std::string_view path, uint8_t attr, bool exclusive, int& handle, uint16_t& err);
bool ImageOpen(std::string_view path, uint8_t mode, int& handle, uint16_t& err);
bool ImageRead(int handle, void* buffer, uint32_t count, uint32_t& done, uint16_t& err);
bool ImageWrite(int handle, const void* buffer, uint32_t count, uint32_t& done, uint16_t& err);
bool ImageClose(int handle, uint16_t& err);
bool ImageSeek(int handle, int64_t offset, uint8_t origin, int64_t& position, uint16_t& err);
bool ImageGetFileTime(int handle, uint32_t& time, uint16_t& err);
bool ImageSetFileTime(int handle, uint32_t time, uint16_t& err);
// A file opened for reading on an image as it was at its open: its entry,
// and the image file with how many writes this process had made to it, so
// that a copy or a move tells whether the source is still the file it read.
struct ImageMark {
    int Drive = -1;
    std::string Path, HostName;  // inside the volume; the file's long name, else its 8.3 name
    uint64_t Offset = 0, Writes = 0, Written = 0;
    uint32_t Cluster = 0, Size = 0, Time = 0;
    uint8_t Attr = 0;
    struct stat Image{};
};
bool ImageMarkOf(int handle, ImageMark& mark);  // false: not a handle of an image
bool IsImageHandle(int handle);
// Whether the file is still as marked: the same entry, never written through
// another handle, and the image file touched by nobody else meanwhile (as
// far as that can be told: another program may write the image without a
// lock; whenever this process has not written to it, any change shows).
bool ImageUnchanged(const ImageMark& mark);
// What a copy onto an image checks at its close: its source as it was.
struct ImageCopyFrom {
    int HostFd = -1;             // a host source: its descriptor (duplicated), as it was
    struct stat Host{};
    bool OnImage = false;        // else the source is an image file, as marked
    ImageMark Image;
    std::string Name;            // the source's own name, the copy's long name
};
// The copy services onto an image: DosCreateCopy's target there is written
// under a hidden temporary name in its directory and takes its name at the
// close, when whole and its source unchanged (in one directory-entry step,
// over the old file with CopyReplace); a discarded copy leaves nothing.
bool ImageCreateCopy(std::string_view target, uint8_t attr, uint8_t flags, const ImageCopyFrom& from, int& handle,
                     uint16_t& err);
bool ImageDiscard(int handle);
// Takes back the temporary entry of every copy onto an image in progress
// that has reached the image (a signal handler's call: it only opens,
// reads and writes one byte and closes).
void ImageRemoveUnfinished();
bool ImageDeleteSource(int handle, uint16_t& err);
bool ImageMoveFile(std::string_view from, std::string_view to, bool replace, uint16_t& err);
// A program on an image drive, as DOSBox is told where to find it.
struct ImageProgram {
    int Drive = -1;
    std::string ImageFile, Name;        // Name: its 8.3 name
    std::vector<std::string> DirParts;  // its directory inside the volume
    uint64_t ImageBytes = 0;
    bool Partitioned = false;           // the volume is a partition of an MBR disk image
};
bool ImageProgramOf(std::string_view dosPath, ImageProgram& program, uint16_t& err);
// While another program (DOSBox) writes to an image: what this process
// wrote goes to the disk before, and nothing it read is trusted after (its
// handles there are closed, the image is read afresh). The lock stays.
uint16_t ImageBeforeChild(int drive);
void ImageAfterChild(int drive);
bool ImageDiskFigure(int index, bool free, int64_t& bytes);
bool ImageProtected(int index, uint16_t& err);
std::string ImageLabel(int index);              // the image's own label; "" none
// A copy between kinds keeps the source's own name: the host name becomes
// an image file's long name, an image file's long name the host name.
void NoteReadOpen(std::string_view dosName, const std::string& name, bool fromImage);
// Before a host file is created as dosName: when the copy's source is an
// image file with another name, the alias table is told that name.
void AdoptImageName(std::string_view dosName);

// ---- The host's file copy (DosCopy.cpp) ----------------------------------------
// One source descriptor copied into one target descriptor from where both
// stand: shared extents, else the kernel's copy, else reads and writes.
struct CopyRun {
    int In = -1, Out = -1;
    int64_t Pos = 0;       // where both stand
    int64_t Size = 0;      // the source's size at the start: the copy ends there
    bool Sparse = false;   // holes are looked for and kept
    bool TriedClone = false, Cloned = false;
    bool Plain = false;    // the kernel's copy does not serve this pair
    dev_t InDev = 0;
    int64_t OutStart = -1; // where the target stands at the start; -1: ask the host
};
// source: the source's stat when the caller has it; inPos and outPos where
// both stand when the caller knows it (else -1: the host is asked).
void CopyBegin(CopyRun& run, int in, int out, const struct stat* source = nullptr, int64_t inPos = -1,
               int64_t outPos = -1);
// Up to `limit` bytes more; `end` once the source's size is reached. 0 or
// the errno; readSide tells a failure of the source from one of the target.
int CopyStep(CopyRun& run, int64_t limit, int64_t& done, bool& end, bool& readSide);
// The source still as it was at the start: device, inode, size,
// modification and change time.
bool SameSource(int fd, const struct stat& start);
// The host path still names that file (what a link there leads to counts).
bool StillNamed(const std::string& path, const struct stat& start);
// A new hidden file ".korvanel-KIND-..." in dir, opened for writing; -1 and errno.
int MakeTemporary(const std::string& dir, const char* kind, std::string& path);
// The name of such a file, made for a copy or a move.
bool IsTemporaryName(const char* name);
// What a listing makes of `name` in the directory open on dirFd: a
// temporary whose copy runs (some process holds its lock) is passed over;
// one a killed program left, with mayRemove, is removed: the process its
// name tells of is not running, no process holds its lock, and it has not
// changed for LeftTemporaryAge seconds; anything else is listed.
enum class LeftOver { Listed, InUse, Removed };
constexpr long LeftTemporaryAge = 5;
LeftOver LookAtTemporary(int dirFd, const char* name, bool mayRemove);
// Owner and group where permitted, and every extended attribute; an error
// only when the DOS attributes (user.DOSATTRIB) cannot be stored.
int CopyOwnerAndXattrs(int in, int out, const struct stat& st);
// 0 when the file may be unlinked from dir (neither immutable nor
// append-only, the directory writable); else the errno the unlink would meet.
int SourceRemovable(int fd, const std::string& dir);
int SyncDirectory(const std::string& dir);

// ---- Environment, programs, printer (DosExec.cpp) ----------------------------
bool EnvValue(std::string_view upperName, std::string& value);
uint16_t OpenPrinter(int& handle);
// Waits for a printer command after its input was closed; false on failure.
bool FinishPrinterJob(int pid);

}  // namespace dosimpl
