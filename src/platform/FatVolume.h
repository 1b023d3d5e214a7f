// FatVolume.h: a FAT12, FAT16 or FAT32 file system inside an image file (a
// floppy, a superfloppy, or the first FAT partition of an MBR disk image),
// read and written by the layer itself.
//
// Paths inside a volume are DOS paths without a drive letter, their
// components already in normalized 8.3 form: "", "\" (the root), "GAMES",
// "GAMES\DOOM.EXE"; "." and ".." are followed as the directory entries of
// those names are. Every operation answers a DOS error code (Dos.h).
//
// What holds on the image at every moment, whatever follows (a crash, a
// kill): data clusters are written before the FAT that gives them to a
// file, every copy of the FAT before the directory entry that points into
// it, and a shrink or a delete takes the entry back before it frees
// clusters; so an interruption leaves lost clusters at worst, never an
// entry over clusters that are free or another's. A new or growing file's
// directory entries, FAT and FSInfo are kept in memory and written together
// when it is closed, when the volume is synced or closed, and before any
// other change of the directories or the FAT: what was closed is on the
// image whole, a file still open as it stood at the last of those.
// Damage (a boot sector out of range, a chain that loops, ends in a free or
// bad cluster, leaves the disk or meets another chain, two entries that
// start at one cluster, a directory that never ends) answers 154 and is
// never written over: every walk of a chain is bounded by the cluster
// count. FATs that differ (what an update cut short between the copies
// leaves: the first is always written first) read by the first FAT, and
// the first change writes it over the others.
//
// Directories read are kept parsed in memory; the engine's own writes keep
// them true, and a change of the image file by anyone else (its size or
// its change time moved where the engine wrote nothing) drops them and
// reads the FAT again.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fat {

// One directory entry as found.
struct FatEntry {
    std::string Name;      // "NAME.EXT" as stored (blanks dropped), "." / ".."; a label's 11 characters
    std::string LongName;  // the VFAT long name in UTF-8; empty when there is none
    std::string HostName;  // the long name, else the 8.3 name in the case its case bits give
    uint8_t Attr = 0;
    uint32_t Time = 0;     // last write: packed DOS date (high word) and time (low word)
    uint32_t Size = 0;
    uint32_t Cluster = 0;  // first cluster; 0 for none (and for the root in "..")
    uint64_t Offset = 0;   // byte offset of the short entry in the image file
};

// An open file: where its directory entry lies and where the pointer stands.
// Copyable; it holds no pointers into the volume.
struct FatFile {
    uint64_t Offset = 0;   // the short entry
    uint32_t Pos = 0;
    bool Writable = false;
    bool Stamped = false;  // the time stamp was set; writes no longer move it
    // Where the last walk of the chain stood, valid while Generation holds.
    uint32_t WalkIndex = 0, WalkCluster = 0, WalkFirst = 0;
    uint64_t Generation = 0;
};

class FatVolume {
public:
    // Opens and locks the image. readOnly, a read-only image file (no owner
    // write permission) or one that cannot be opened for writing gives a
    // write-protected volume. A damaged boot sector answers 154, an image
    // locked by another program 5; `message` says which in words.
    static uint16_t Open(const std::string& imagePath, bool readOnly,
                         std::unique_ptr<FatVolume>& out, std::string& message);
    // Whether the file holds a FAT file system, by its boot sector (or the
    // MBR's first FAT partition), whatever its name.
    static bool Probe(const std::string& path);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    bool ReadOnly() const { return readOnly_; }
    int FatBits() const { return bits_; }              // 12, 16 or 32
    int64_t TotalBytes() const;                         // every data cluster
    int64_t FreeBytes() const;                          // the free ones
    uint32_t ClusterBytes() const { return clusterBytes_; }
    uint64_t VolumeOffset() const { return base_; }     // of the volume in the image file: 0 unless partitioned
    std::string Label();                                // the root's label entry, blanks trimmed; "" none
    uint16_t SetLabel(std::string_view label);          // "" removes it

    // Every entry of a directory in its order on disk, "." ".." and the
    // label included, deleted and long-name entries left out.
    uint16_t List(std::string_view dir, std::vector<FatEntry>& out);
    // Find first's rules over one directory: ordinary files always match,
    // hidden, system and directories only with their bit, a mask of exactly
    // 08h the label only; FCB wildcards on the 8.3 name. 18 when none, 3 when
    // the directory is missing.
    uint16_t Find(std::string_view pathWithMask, uint8_t attrMask, std::vector<FatEntry>& out);
    // The entry a path names; the root is a directory with an empty name.
    uint16_t Stat(std::string_view path, FatEntry& entry);

    uint16_t OpenFile(std::string_view path, bool writable, FatFile& file);
    // Create (3Ch, truncates) or create new (5Bh, 80 when it exists).
    // longName, when not empty and not the 8.3 name itself, is kept in
    // VFAT entries with it.
    uint16_t Create(std::string_view path, uint8_t attr, bool exclusive, FatFile& file,
                    std::string_view longName = {});
    uint16_t Read(FatFile& file, void* buffer, uint32_t count, uint32_t& done);
    // A full disk is a short count. A count of 0 sets the size to where
    // the pointer stands (truncating or extending with zeros).
    uint16_t Write(FatFile& file, const void* buffer, uint32_t count, uint32_t& done);
    uint16_t Seek(FatFile& file, int64_t offset, uint8_t origin, int64_t& position);
    uint16_t GetFileTime(const FatFile& file, uint32_t& time);
    uint16_t SetFileTime(FatFile& file, uint32_t time);
    uint16_t FileSize(const FatFile& file, uint32_t& size);

    uint16_t Delete(std::string_view path);
    // Within a directory or across directories; never over an existing
    // entry (5), never a directory into itself. The long name goes with
    // the entry unless newLongName gives another ("" keeps none when the
    // 8.3 name changes).
    uint16_t Rename(std::string_view from, std::string_view to, std::string_view newLongName = {});
    uint16_t MakeDir(std::string_view path, std::string_view longName = {});
    // The file written under `from` (a temporary name) takes the name `to`
    // with the attributes `attr`: as a new entry with longName (80 when `to`
    // exists), or with replace in the place of the file `to` names, whose
    // names it keeps and whose clusters are freed afterwards (5 for a
    // directory). `from`'s entry goes first, so an
    // interruption leaves lost clusters at worst: never two entries over one
    // chain, never `to` without a whole file.
    uint16_t Settle(std::string_view from, std::string_view to, uint8_t attr, bool replace,
                    std::string_view longName = {});
    uint16_t RemoveDir(std::string_view path);        // 5 unless empty
    uint16_t GetAttr(std::string_view path, uint8_t& attr);
    uint16_t SetAttr(std::string_view path, uint8_t attr);  // read-only, hidden, system, archive
    uint16_t SetTime(std::string_view path, uint32_t time);
    // The file is done with: its FAT, entry and FSInfo go to the image.
    uint16_t Close(FatFile& file);
    // Writes what is held and the image through to the disk (before a move
    // deletes its source).
    uint16_t Sync();
    bool Unsynced() const { return unsynced_ || !pending_.empty() || dirtyLo_ < dirtyHi_; }  // since the last Sync
    // The FATs differ: the volume reads by its first FAT until its first
    // change makes the others the same.
    bool FatsDiffer() const { return fatsDiffer_; }
    uint64_t Writes() const { return writes_; }   // how many writes this volume has made to the image

private:
    FatVolume() = default;
    struct DirBuf;
    struct Place;
    uint16_t CanChange() const;
    void Check();
    void Saw();
    // Ends a call that may write: what the image looks like after it is noted.
    struct AfterChange {
        FatVolume& V;
        explicit AfterChange(FatVolume& v) : V(v) {}
        ~AfterChange() {
            if (V.wrote_) V.Saw();
        }
    };
    void Forget() const;
    void Patch(uint64_t offset, const void* data, std::size_t size) const;
    void DropDir(uint32_t firstCluster) const;
    uint16_t Commit();
    uint16_t WriteEntry(uint64_t offset, const uint8_t raw[32]);
    void Hold(uint64_t offset, const uint8_t raw[32]);
    uint16_t CountHeads();
    void SetHead(uint32_t cluster, uint8_t count);
    uint16_t ReadAt(uint64_t offset, void* data, std::size_t size) const;
    uint16_t WriteAt(uint64_t offset, const void* data, std::size_t size);
    uint16_t Parse(std::string& message, bool again = false);
    uint32_t Next(uint32_t cluster) const;
    void SetNext(uint32_t cluster, uint32_t value);
    bool IsEnd(uint32_t value) const;
    bool IsCluster(uint32_t value) const { return value >= 2 && value <= maxCluster_; }
    uint16_t Step(uint32_t cluster, uint32_t& next, bool& end) const;
    uint16_t ChainOf(uint32_t first, std::vector<uint32_t>& chain) const;
    uint16_t FlushFat();
    uint16_t WriteFsInfo();
    uint16_t Allocate(uint32_t count, std::vector<uint32_t>& got);
    uint16_t FreeChain(uint32_t first);
    uint64_t ClusterOffset(uint32_t cluster) const;
    uint16_t LoadDir(uint32_t cluster, DirBuf*& dir) const;
    uint16_t GrowDir(DirBuf& dir);
    uint16_t ResolveDir(std::string_view path, uint32_t& cluster, std::string& last) const;
    uint16_t Lookup(uint32_t dirCluster, std::string_view name, FatEntry& entry, Place& place) const;
    uint16_t AddEntry(uint32_t dirCluster, const uint8_t shortEntry[32], std::string_view longName,
                      uint64_t& offset, bool hold = false);
    uint16_t RemoveEntry(const Place& place);
    uint16_t ReadEntry(uint64_t offset, uint8_t raw[32]) const;
    uint16_t FileEntry(const FatFile& file, uint8_t raw[32]) const;
    uint16_t ClusterAt(FatFile& file, uint32_t first, uint32_t index, uint32_t& cluster, bool& beyond) const;
    uint16_t Resize(FatFile& file, uint8_t raw[32], uint32_t newSize, const uint8_t* data, uint32_t from,
                    uint32_t count, uint32_t& done);
    uint16_t ForChange(std::string_view path, FatEntry& entry, Place& place);

    int fd_ = -1;
    bool readOnly_ = false;
    uint64_t base_ = 0;           // byte offset of the volume in the image file
    uint32_t sectorBytes_ = 512;
    uint32_t clusterBytes_ = 0;
    uint32_t reserved_ = 0, fats_ = 2, fatSectors_ = 0, rootEntries_ = 0;
    uint32_t activeFat_ = 0;      // the FAT read; every copy is written unless mirroring is off
    bool mirrored_ = true;
    uint64_t rootOffset_ = 0;     // FAT12/16: the fixed root region
    uint64_t dataOffset_ = 0;
    uint32_t clusters_ = 0, maxCluster_ = 0;  // data clusters are 2 .. maxCluster_
    uint32_t rootCluster_ = 0;    // FAT32
    uint32_t fsInfoSector_ = 0;   // FAT32, 0 when there is none
    int bits_ = 12;
    std::vector<uint8_t> fat_;    // the FAT's bytes
    std::vector<uint8_t> inDegree_;  // per cluster: how many FAT entries lead to it (saturated at 2)
    std::size_t dirtyLo_ = SIZE_MAX, dirtyHi_ = 0;
    uint32_t free_ = 0;
    uint32_t hint_ = 2;
    uint64_t generation_ = 1;     // moves whenever clusters are freed
    bool unsynced_ = false;
    uint64_t writes_ = 0;
    bool fatsDiffer_ = false;
    bool fsInfoDirty_ = false;
    std::map<uint64_t, std::array<uint8_t, 32>> pending_;  // entries not yet written, by offset
    std::set<uint64_t> fresh_;    // of them, those in slots still free on the image
    // Per cluster: how many directory entries start there (saturated at 2),
    // counted over the whole tree before the first open or change.
    std::vector<uint8_t> heads_;
    bool headsCounted_ = false;
    // Directories read, by first cluster (0: the fixed root), and where
    // each of their chunks lies in the image.
    mutable std::unordered_map<uint32_t, std::unique_ptr<DirBuf>> dirs_;
    mutable std::map<uint64_t, std::pair<DirBuf*, std::size_t>> chunks_;
    mutable std::size_t cachedBytes_ = 0;
    // The image file as last seen, and whether the engine wrote it since.
    int64_t seenSize_ = -1, seenChange_ = 0, seenWrite_ = 0;
    uint64_t seenInode_ = 0;
    bool wrote_ = false;
    bool lost_ = false;           // changed outside into another layout or none: changes are refused
};

// The VFAT checksum of an 11-byte short name, as its long-name entries carry it.
uint8_t ShortNameChecksum(const uint8_t name[11]);

}  // namespace fat
