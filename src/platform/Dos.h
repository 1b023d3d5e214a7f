// Dos.h: the DOS file and disk services the program calls, served over the
// host's file system. Drives are host directories; DOS sees 8.3 upper-case
// names (aliases where the host name does not fit), attribute bits, packed
// date/time and DOS error codes. Every name the program passes goes through
// one resolver (Dos.cpp), so the exists check, open, create, rename and
// delete always meet the same host file.
//
// Every operation returns its DOS error code: 0 for success, else
//   2 file not found, 3 path not found, 4 too many open files, 5 access
//   denied, 6 invalid handle, 15 invalid drive, 16 the current directory
//   cannot be removed, 17 not the same drive (rename), 18 no more entries,
//   80 the file exists (create new), and the critical errors 150 write-protected, 152 drive not ready, 154
//   data error.
// Paths are CP437 bytes: "NAME.EXT", "SUB\NAME", "\", "..", "D:\X\Y", with
// or without wildcards where the operation takes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/PString.h"

constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrHidden = 0x02;
constexpr uint8_t AttrSystem = 0x04;
constexpr uint8_t AttrVolume = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrArchive = 0x20;

constexpr uint16_t DosOk = 0;
constexpr uint16_t DosFileNotFound = 2;
constexpr uint16_t DosPathNotFound = 3;
constexpr uint16_t DosTooManyFiles = 4;
constexpr uint16_t DosAccessDenied = 5;
constexpr uint16_t DosInvalidHandle = 6;
constexpr uint16_t DosInvalidDrive = 15;
constexpr uint16_t DosCurrentDirectory = 16;
constexpr uint16_t DosNotSameDevice = 17;
constexpr uint16_t DosNoMoreFiles = 18;
constexpr uint16_t DosFileExists = 80;
constexpr uint16_t DosWriteProtected = 150;
constexpr uint16_t DosNotReady = 152;
constexpr uint16_t DosDataError = 154;

// The result of find first / find next. Searches in progress are kept by
// the layer per record; a record holds no pointers.
struct SearchRec {
    uint8_t Attr = 0;
    uint32_t Time = 0;      // packed DOS date (high word) and time (low word)
    int64_t Size = 0;       // bytes; true 64-bit size of the host file
    PString<12> Name;       // "NAME.EXT" as DOS shows it
    uint8_t HostExecutable = 0;  // a regular host file with its owner's execute bit
};

// ---- Configuration (called by the entry points, not by the program) ------
// What serves a drive. Every kind answers through the same services.
enum class DriveKind : uint8_t {
    Directory,  // a host directory: ready while it is there
    Medium,     // a file system mounted in a media directory: ready while mounted there
};
struct DriveMapping {
    char Letter = 'C';
    std::string HostDir;    // the drive's root on the host
    bool ReadOnly = false;  // every write answers 150
    std::string Label;      // volume label; empty: none
    // Fixed figures reported instead of the host's (size=BYTES, free=BYTES),
    // for repeatable screens; -1: the host file system's own.
    int64_t SizeBytes = -1;
    int64_t FreeBytes = -1;
    DriveKind Kind = DriveKind::Directory;
    // Without a Label, the label the file system gives itself; else none
    // (a test's drives stay the same on every machine).
    bool FileSystemLabel = false;
};
// Drives from KORVANEL_DRIVES ("D=/mnt/usb;E=/srv/archive,ro,label=ARCHIVE").
// An entry that cannot be parsed is skipped and named in `errors`, with why.
std::vector<DriveMapping> ParseDriveList(std::string_view spec, std::string* errors = nullptr);
// The drives file: one drive a line, written like a KORVANEL_DRIVES entry,
// '#' to the end of a line a comment, blank lines ignored. Its drives are
// appended to `out`; a missing file adds none. False, with "FILE:LINE:
// reason" (or "FILE: reason") in `error`, for a line that cannot be used.
bool ReadDrivesFile(const std::string& path, std::vector<DriveMapping>& out, std::string& error);
// $XDG_CONFIG_HOME/korvanel/drives, else ~/.config/korvanel/drives.
std::string DrivesFilePath();
struct DriveSetup {
    std::vector<DriveMapping> Drives;     // in order: a later one replaces a letter
    // Directories whose mounts are drives, each the next free letter from D:
    // in the order it was mounted; empty: none.
    std::vector<std::string> MediaRoots;
    // Also /media/NAME and /run/media/NAME, NAME the user's as the user
    // database gives it, looked up once the start's listing is being read.
    bool UsersMedia = false;
};
// The product's drives, from its environment: C: (the host's /), the drives
// file, KORVANEL_DRIVES over it (bad entries named in `warnings`), and the
// media directories /media/$USER and /run/media/$USER (without USER, those
// of the user the program runs as: UsersMedia); every drive without
// label= shows its file system's label. False with `error` for a bad line
// of the drives file.
bool ProductDrives(DriveSetup& setup, std::string& error, std::string& warnings);
// The drive table as korvanel --drives prints it: a heading, then one line
// per drive: letter, host directory, label, options.
std::string DosDriveTable();
// Sets up the drives and the start directory. startDos is a DOS path
// ("D:\SUB") or empty: then the host directory startHost is used, mapped as
// the first free letter from D: when its DOS path would exceed 67
// characters. Returns 0 or a DOS error when the start cannot be reached.
uint16_t DosInit(const std::vector<DriveMapping>& drives, const std::string& startHost,
                 std::string_view startDos = {});
uint16_t DosInit(const DriveSetup& setup, const std::string& startHost, std::string_view startDos = {});
// Removes every file this run created and has not closed yet: a partial
// copy must not outlive a signal that ends the program. Async-signal-safe.
void DosRemoveUnfinished();
// The DOS environment: "NAME=value" strings. COMSPEC is added when absent
// unless addComspec is false (a replay's environment holds only what it is given).
void DosSetEnvironment(const std::vector<std::string>& env, bool addComspec = true);

// ---- Directory search ------------------------------------------------------
uint16_t DosFindFirst(std::string_view pathWithMask, uint8_t attrMask, SearchRec& rec);
uint16_t DosFindNext(SearchRec& rec);
// `count` find-next calls at once, answered as the last of them would be
// (DosOk for a count of 0): a search started again skips what it had seen.
uint16_t DosFindSkip(SearchRec& rec, int32_t count);

// ---- Scans of a whole drive ---------------------------------------------------
// From DosBeginScan to DosEndScan each directory is read once: its first
// search takes a snapshot that answers every later search and change of
// directory there, so restarting a search costs no disk work, and a
// directory that changes meanwhile is neither doubled nor skipped.
void DosBeginScan();
void DosEndScan();
// Whether a scan goes into the directory named by path: never into a
// symbolic link, a directory that cannot be read, or a pseudo or network
// file system (proc, sysfs, devtmpfs, cgroup, FUSE, NFS, SMB, ...).
bool DosScanMayEnter(std::string_view path);

// ---- Current drive and directory ------------------------------------------
char DosCurrentDrive();                               // 'C'
uint16_t DosGetCurrentDir(char drive, PString<67>& path);  // 0 = default drive; "C:\X\Y"
uint16_t DosChangeDir(std::string_view path);         // a drive letter also selects it (15)
uint16_t DosMakeDir(std::string_view path);         // 3 when its DOS path would pass 67 characters
uint16_t DosRemoveDir(std::string_view path);
bool DosDriveExists(char drive);
// A host file that holds a FAT image (by its boot sector, whatever its
// name) mapped as a drive: the letter it already has, else the first free
// of A:, B:, then from D:. 2 when it holds no FAT image, 15 when no letter
// is free, 152 (unmapped again) when it cannot be opened or is locked.
uint16_t DosMapImage(std::string_view path, char& letter);

// ---- Files -------------------------------------------------------------------
uint16_t DosGetAttr(std::string_view path, uint8_t& attr);
uint16_t DosSetAttr(std::string_view path, uint8_t attr);
uint16_t DosDelete(std::string_view path);
uint16_t DosRename(std::string_view from, std::string_view to);  // never overwrites (5)
// Whether two DOS paths of existing entries name one host file (same device
// and inode, of the entries or of what links lead to): through a link, a
// hard link, "C:\\X" beside "C:\X", two drive letters over one directory.
// Errors as for an open of either path; `same` is false then.
uint16_t DosSameFile(std::string_view a, std::string_view b, bool& same);
// Removes a symbolic link as itself, whatever the attributes of the file it
// leads to (which stays as it is); 5 for anything that is not a link to a
// file, so a plain delete's refusals still hold for everything else.
uint16_t DosDeleteLink(std::string_view path);
// The host's own name (its bytes as they are, up to 255) of the existing
// entry that a DOS path names, found as every other call finds it: the file
// behind an alias, or behind a name that differs from it only in case.
uint16_t DosGetHostName(std::string_view path, PString<255>& hostName);

// The device names LPT1 and PRN (any extension) open the printer, NUL a
// handle that takes everything and reads nothing; other devices answer 5.
// Create never writes through a symbolic link: a link of that name is
// replaced by the new file. On a write-protected drive an open for reading
// and writing succeeds and its writes answer 150; an open for writing alone
// answers 150 at once.
// A write error found when a buffer is flushed (by a time stamp, a read, a
// close) is answered by every later write of that handle (a full disk as a
// short count) and by its close; a read that met an error after some bytes
// returns those bytes and the next read answers the error.
// A file created here and written only with what reads of one other file
// put into the same buffer, at the same positions (a copy loop), gets that
// file's permission bits under the umask, its exact modification time when
// it is stamped with the stamp read from it, and its holes.
constexpr uint8_t DosRead = 0, DosWrite = 1, DosReadWrite = 2;
uint16_t DosCreate(std::string_view path, uint8_t attr, int& handle);     // truncates
uint16_t DosCreateNew(std::string_view path, uint8_t attr, int& handle);  // 80 when it exists
uint16_t DosOpen(std::string_view path, uint8_t mode, int& handle);
uint16_t DosReadFile(int handle, void* buffer, uint32_t count, uint32_t& done);
uint16_t DosWriteFile(int handle, const void* buffer, uint32_t count, uint32_t& done);
uint16_t DosClose(int handle);
// Move file pointer (42h): from the start (0), the current position (1) or
// the end (2); `position` is where it stands afterwards.
uint16_t DosSeek(int handle, int64_t offset, uint8_t origin, int64_t& position);
// Moves the file pointer of a file opened for reading over a hole that
// begins where it stands (a hole reads as zero bytes, so a reader that only
// looks for other bytes misses nothing); `position` is where it stands
// afterwards. Where the host tells no hole there, the pointer stays.
uint16_t DosSkipHole(int handle, int64_t& position);
uint16_t DosGetFileTime(int handle, uint32_t& time);
uint16_t DosSetFileTime(int handle, uint32_t time);

// ---- Copies ------------------------------------------------------------------
// A copy of the file open on `source` (opened by name, for reading) is made
// under a hidden temporary name in the directory of `target` and takes its
// real name only when it is whole, stamped, its source unchanged (size,
// modification and change time as at the create; else the close answers
// 154 and nothing is left) and its data on the disk: at its close, or with
// CopyInBatch at the next DosCommitCopies. Its host name is the source's
// own; with CopyReplace, it goes atomically in the place of the file that
// `target` names now (and fails, 5, if another file has taken that name by
// then); without it, it never replaces anything (80). The close also gives
// it `attr`, the source's permission bits (under the umask) and, when
// stamped with the stamp read from the source, its exact modification
// time. With CopyMove it gets what a move keeps (owner and group where
// permitted, every extended attribute, mode, both times; a target that
// cannot store the DOS attributes fails), its directory is put on the disk
// too once it has its name, and the close fails unless the source may then
// be deleted (DosDeleteSource). A copy that is given up (DosDiscard), or a
// program ended by a signal, leaves nothing behind.
constexpr uint8_t CopyReplace = 1, CopyMove = 2, CopyInBatch = 4;
uint16_t DosCreateCopy(std::string_view target, int source, uint8_t attr, uint8_t flags, int& handle);
// Copies up to `limit` bytes of the source from where it stands into the
// copy, the host's fastest way (shared extents, a kernel copy, large
// buffers), holes kept; `end` once the source's size at the create is
// reached. Errors as the reads and writes of the same bytes would answer.
uint16_t DosCopyData(int source, int target, int64_t limit, int64_t& done, bool& end);
// Every copy closed with CopyInBatch since the last commit takes its real
// name: their data put on the disk in one step for each host file system
// (a file system's sync, or an fsync of a copy alone on it), then each
// renamed in turn, then each directory that took a move's copy put on the
// disk, so that a crash at any moment leaves a real name on nothing but a
// whole file. A copy that cannot take its name, and every copy after it, is
// removed, and a move's source whose copy is not named is not deleted. The
// first error, or 0. DosDeleteSource commits a source's copy by itself.
uint16_t DosCommitCopies();
// Closes a handle without keeping what it made: a copy's temporary file, or
// a file that create made, is removed.
uint16_t DosDiscard(int handle);
// Deletes the file open on `handle` by the name it was opened with, as a
// name: only while that name still leads to that file and the file is
// unchanged since the open (else 5), and only once its copy has its real
// name (a copy that waits is committed first; one that could not take its
// name keeps its source: 5); its permissions and attributes are not
// touched, so its other names keep them. 150 on a write-protected drive.
uint16_t DosDeleteSource(int handle);
// Moves a file to another directory, of this drive or of another drive
// letter over the same host file system, keeping its host name; with
// replace, over the file that `to` names (never over anything without it:
// 5). 17 when the drives lie on two host file systems: the caller copies.
uint16_t DosMoveFile(std::string_view from, std::string_view to, bool replace);

// ---- Disks ---------------------------------------------------------------------
// Bytes; -1 when the drive cannot be read. drive 0 = default, 1 = A, ...
int64_t DosDiskFree(uint8_t drive);
int64_t DosDiskSize(uint8_t drive);
// Whether a drive takes writes, asked without writing: 150 when it is
// write-protected (mapped read-only, or its file system mounted read-only),
// 152 when it is not ready, 15 when the letter is not mapped, else 0.
uint16_t DosDriveProtected(char drive);

// ---- Programs, environment, printer ------------------------------------------
// Empty when absent. The name is upper-cased before matching.
void DosGetEnv(std::string_view name, PString<127>& value);
// Execute (4Bh): the program's DOS path and its command tail. The terminal
// is handed to the child for its run. Returns 0 when it was started.
uint16_t DosExecute(std::string_view program, std::string_view tail);
// LPT1: output of one print job goes to the host printer.
uint16_t DosPrinterOpen(int& handle);  // then DosWriteFile / DosClose
bool DosPrinterReady();                // what the status port reads as DFh
// True when LPT1 is a host file and the DOS path names that same file: a
// job printing it would read its own output without end.
bool DosPrinterIsFile(std::string_view path);
