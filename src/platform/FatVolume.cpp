// FatVolume.cpp: the boot sector and its BPB, the FATs, clusters,
// directories with their long names, and files of a FAT image. The image is
// read and written with pread/pwrite (never mapped, so a file that shrinks
// under us is an error, not a signal); the FAT and the directories read are
// held in memory, and what a growing file changes of the FAT and of its
// entry is written when it is closed (or before any other change).
#include "platform/FatVolume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Dos.h"
#include "platform/DosInternal.h"

namespace fat {

namespace {

// Short entries and long-name entries are the same size, so one slot index and one offset
// calculation serve both kinds.
constexpr uint32_t EntryBytes = 32;
// Times 32 bytes an entry this is 2097152 bytes, the size at which LoadDir refuses a chain and
// GrowDir stops lengthening one.
constexpr uint32_t MaxDirEntries = 65536;  // the most a FAT directory may hold
constexpr uint8_t AttrLongName = 0x0F;
constexpr uint8_t Deleted = 0xE5;
constexpr uint8_t LowerBase = 0x08, LowerExt = 0x10;  // case bits of byte 12

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
// Zero has to be turned away explicitly: 0 & (0 - 1) is 0 and would pass for a power of two, and
// ParseBpb divides by the values it checks here.
bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// ---- The boot sector -----------------------------------------------------------

struct Geometry {
    // Clusters counts the data clusters, which are numbered from 2, so the highest cluster number
    // is Clusters + 1. RootCluster stays 0 for FAT12/16, whose root is a fixed region, and FsInfo
    // 0 means there is no such sector to use.
    uint32_t SectorBytes = 0, ClusterSectors = 0, Reserved = 0, Fats = 0, RootEntries = 0;
    uint32_t TotalSectors = 0, FatSectors = 0, Clusters = 0, RootCluster = 0, FsInfo = 0;
    uint32_t ActiveFat = 0;
    bool Mirrored = true;
    int Bits = 12;
};

// The BPB of a boot sector checked against every rule that keeps the layout
// inside the volume; `why` names the first one broken.
bool ParseBpb(const uint8_t* s, uint64_t volumeBytes, Geometry& g, std::string& why) {
    // The fields of g are filled in as the checks go along, so after a false return it is only
    // partly set. The order matters too: the sector and cluster sizes are checked before anything
    // is divided by them.
    auto bad = [&](const char* reason) {
        why = reason;
        return false;
    };
    if (!(s[0] == 0xEB && s[2] == 0x90) && s[0] != 0xE9) return bad("no boot sector jump");
    if (s[510] != 0x55 || s[511] != 0xAA) return bad("no boot sector signature");
    g.SectorBytes = Get16(s + 11);
    if (g.SectorBytes < 512 || g.SectorBytes > 4096 || !PowerOfTwo(g.SectorBytes))
        return bad("bytes per sector out of range");
    g.ClusterSectors = s[13];
    if (!PowerOfTwo(g.ClusterSectors) || g.ClusterSectors * g.SectorBytes > 65536)
        return bad("sectors per cluster out of range");
    g.Reserved = Get16(s + 14);
    if (g.Reserved == 0) return bad("no reserved sectors");
    g.Fats = s[16];
    if (g.Fats < 1 || g.Fats > 2) return bad("number of FATs out of range");
    g.RootEntries = Get16(s + 17);
    uint8_t media = s[21];
    if (media != 0xF0 && media < 0xF8) return bad("media byte out of range");
    // The 16-bit sector count wins when it is not zero; otherwise the 32-bit one is taken.
    // FatSectors below is chosen the same way.
    g.TotalSectors = Get16(s + 19) ? Get16(s + 19) : Get32(s + 32);
    if (g.TotalSectors == 0) return bad("no sectors");
    if (uint64_t{g.TotalSectors} * g.SectorBytes > volumeBytes)
        return bad("the file system is larger than the image");
    uint32_t fat16 = Get16(s + 22);
    g.FatSectors = fat16 ? fat16 : Get32(s + 36);
    if (g.FatSectors == 0) return bad("no FAT sectors");
    // Rounded up to whole sectors, since the data area starts on a sector boundary. For 224 root
    // entries and 512-byte sectors: (7168 + 511) / 512 = 14.
    uint64_t rootSectors = (uint64_t{g.RootEntries} * EntryBytes + g.SectorBytes - 1) / g.SectorBytes;
    uint64_t meta = g.Reserved + uint64_t{g.Fats} * g.FatSectors + rootSectors;
    if (meta >= g.TotalSectors) return bad("no room for data clusters");
    // With 2880 sectors, 1 reserved, two FATs of 9 and a root of 14, meta is 33 and one-sector
    // clusters give 2847 of them. A remainder too small for a whole cluster is dropped by the
    // division.
    uint64_t clusters = (g.TotalSectors - meta) / g.ClusterSectors;
    if (clusters == 0) return bad("no data clusters");
    // The width of a FAT entry follows from the cluster count alone, as the FAT format defines it.
    // The type string a boot sector may carry is not looked at. 2847 clusters give 12 bits, 4085
    // give 16 and 65525 give 32.
    g.Bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (clusters > 0x0FFFFFF5) return bad("too many clusters");
    g.Clusters = static_cast<uint32_t>(clusters);
    // Entries 0 and 1 stand before the first cluster's, hence the + 2. The extra byte covers a
    // 12-bit entry that ends in the middle of a byte: 2849 * 12 / 8 + 1 = 4274 bytes for 2847
    // clusters, which nine 512-byte sectors hold.
    uint64_t fatBytesNeeded = (uint64_t{g.Clusters} + 2) * static_cast<uint32_t>(g.Bits) / 8 + 1;
    if (uint64_t{g.FatSectors} * g.SectorBytes < fatBytesNeeded) return bad("the FAT is too small for the disk");
    if (g.Bits == 32) {
        if (fat16 != 0 || g.RootEntries != 0) return bad("a FAT32 boot sector with FAT16 fields");
        g.RootCluster = Get32(s + 44);
        if (g.RootCluster < 2 || g.RootCluster > g.Clusters + 1) return bad("root cluster out of range");
        uint16_t flags = Get16(s + 40);
        // With the flag set only one FAT is kept up to date, and the low four bits name it. Parse
        // then reads that one and FlushFat writes no other.
        g.Mirrored = !(flags & 0x80);
        g.ActiveFat = g.Mirrored ? 0 : (flags & 0x0F);
        if (g.ActiveFat >= g.Fats) return bad("active FAT out of range");
        g.FsInfo = Get16(s + 48);
        // A sector outside the reserved area would lie in a FAT or in the data, where WriteFsInfo
        // would overwrite it. Such a number is not an error; the volume is used without FSInfo.
        if (g.FsInfo == 0 || g.FsInfo >= g.Reserved) g.FsInfo = 0;
    } else if (g.RootEntries == 0) {
        return bad("no root directory");
    }
    return true;
}

// Where the FAT volume of an image starts: 0 for a floppy or superfloppy,
// else the first FAT partition of its MBR.
bool FindVolume(int fd, uint64_t fileBytes, uint64_t& base, uint64_t& bytes, Geometry& g, std::string& why) {
    // g, base and bytes may be relied on only after a true return. On failure why holds the
    // reason; without a sector signature it is the one ParseBpb gave for sector 0.
    uint8_t s[512];
    if (fileBytes < 512 || pread(fd, s, 512, 0) != 512) {
        why = "the image is shorter than one sector";
        return false;
    }
    // Tried before the partition table, because a FAT boot sector ends in the same two signature
    // bytes as an MBR and could otherwise be read as one.
    if (ParseBpb(s, fileBytes, g, why)) {
        base = 0;
        bytes = fileBytes;
        return true;
    }
    if (s[510] != 0x55 || s[511] != 0xAA) return false;
    static constexpr uint8_t FatTypes[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* p = s + 446 + 16 * i;
        if (p[0] != 0x00 && p[0] != 0x80) continue;
        if (std::find(std::begin(FatTypes), std::end(FatTypes), p[4]) == std::end(FatTypes)) continue;
        // Partition entries are read in units of 512 bytes, whatever sector size the volume inside
        // names: a start of 63 gives byte 32256. The products are made in 64 bits, so neither they
        // nor their sum can overflow.
        uint64_t start = uint64_t{Get32(p + 8)} * 512, length = uint64_t{Get32(p + 12)} * 512;
        if (start == 0 || start + length > fileBytes || length < 512) {
            why = "the FAT partition lies outside the image";
            return false;
        }
        uint8_t v[512];
        if (pread(fd, v, 512, static_cast<off_t>(start)) != 512) {
            why = "the FAT partition cannot be read";
            return false;
        }
        // The first partition with a FAT type decides. If its boot sector does not pass, later
        // partitions are not tried. Passing length rather than the file size keeps the volume
        // inside its own partition.
        if (!ParseBpb(v, length, g, why)) return false;
        base = start;
        bytes = length;
        return true;
    }
    why = "neither a FAT boot sector nor a partition table with a FAT partition";
    return false;
}

// ---- Names -------------------------------------------------------------------------

// "NAME.EXT" (normalized) as the 11 bytes of a short entry; false for what
// cannot be one.
bool ToShort(std::string_view name, uint8_t out[11]) {
    // The bytes are copied as they come, without folding case, so the name must be upper-cased
    // beforehand. Lookup compares the result byte for byte, and a lower-case name would find
    // nothing.
    std::memset(out, ' ', 11);
    if (name.empty() || name == "." || name == ".." || dosimpl::HasWildcards(name)) return false;
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // A name with an empty stem such as ".TXT" fails here, and so does "A.B.C", whose extension
    // would hold a second dot. "NAME." passes and gets an extension of blanks.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos)
        return false;
    for (char c : name)
        if (c != '.' && !dosimpl::IsDosNameChar(static_cast<uint8_t>(c))) return false;
    std::memcpy(out, base.data(), base.size());
    if (!ext.empty()) std::memcpy(out + 8, ext.data(), ext.size());
    // A first byte of 0xE5 marks a deleted entry, so a name that really begins with that character
    // is stored with 0x05 in its place. FromShort turns it back.
    if (out[0] == Deleted) out[0] = 0x05;
    return true;
}

// The two flags only change how the name is shown. ParseEntries passes them for HostName, while
// Name, which lookups compare with, is made without them and keeps the stored case.
std::string FromShort(const uint8_t* raw, bool lowerBase = false, bool lowerExt = false) {
    auto field = [](const uint8_t* p, int n, bool lower) {
        std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (lower)
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    std::string base = field(raw, 8, lowerBase), ext = field(raw + 8, 3, lowerExt);
    if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(Deleted);
    return ext.empty() ? base : base + "." + ext;
}

// Takes what a long name on the disk may hold, broken pairs included, and still gives valid UTF-8.
// The unit 0x00E9 becomes C3 A9: 0xC0 | 0xE9 >> 6, then 0x80 | 0x29.
std::string Utf16ToUtf8(const std::u16string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            // A high and a low surrogate make one character: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The extra step of i skips the low half, which would otherwise
            // come out as a '?' of its own.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A host name as the UTF-16 of long-name entries; false when it is not
// UTF-8 or holds what a long name may not.
bool LongNameUnits(std::string_view in, std::u16string& out) {
    // Works one character at a time: the lead byte gives the length, the following bytes six bits
    // each. After a false return out may hold the part converted so far, so callers look at the
    // result first.
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        uint8_t b = static_cast<uint8_t>(in[i]);
        uint32_t c;
        int n;
        if (b < 0x80) c = b, n = 1;
        else if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 2;
        else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 3;
        else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 4;
        else return false;
        // A character cut off by the end of the name is refused before its following bytes are
        // read.
        if (i + static_cast<std::size_t>(n) > in.size()) return false;
        for (int k = 1; k < n; ++k) {
            uint8_t cb = static_cast<uint8_t>(in[i + static_cast<std::size_t>(k)]);
            if ((cb & 0xC0) != 0x80) return false;
            c = c << 6 | (cb & 0x3F);
        }
        i += static_cast<std::size_t>(n);
        // The control-character test has to come first: for a zero, strchr would find the string's
        // own terminator.
        if (c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<int>(c)))) return false;
        if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return false;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    // The limit counts UTF-16 units, so a character above 0xFFFF counts twice. 255 units need 20
    // entries of 13, the highest ordinal ParseEntries accepts.
    if (out.empty() || out.size() > 255 || out == u"." || out == u"..") return false;
    if (out.back() == u'.' || out.back() == u' ') return false;
    return true;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (dosimpl::FoldChar(static_cast<uint8_t>(a[i])) != dosimpl::FoldChar(static_cast<uint8_t>(b[i])))
            return false;
    return true;
}

// A packed value with the date in the upper 16 bits and the time in the lower ones, the layout
// Stamp takes apart and GetFileTime puts together again.
uint32_t Now() { return dosimpl::PackDosTime(static_cast<int64_t>(time(nullptr))); }

void Stamp(uint8_t* raw, uint32_t t) {
    Put16(raw + 22, t & 0xFFFF);
    Put16(raw + 24, t >> 16);
}

// Find first's attribute rule.
bool MaskAdmits(uint8_t attr, uint8_t mask) {
    // An entry is left out when it has one of these three bits and the mask lacks it. A hidden
    // directory therefore needs both bits in the mask, while read-only and archive never keep an
    // entry out.
    return (attr & (AttrHidden | AttrSystem | AttrDirectory) & ~mask) == 0;
}

}  // namespace

// Turns the sum right by one bit and adds the next byte, modulo 256. After 'A' the sum is 0x41; a
// following 'B' gives 0x80 + 0x20 + 0x42 = 0xE2. All 11 stored bytes count, blanks included, so it
// must be taken from the raw entry and not from "NAME.EXT".
uint8_t ShortNameChecksum(const uint8_t name[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
    return sum;
}

// ---- Directories in memory ------------------------------------------------------------

namespace {

// Long holds the places of the long-name entries that belong to Entry, so that RemoveEntry can
// mark them deleted along with it. It is empty when the entry has no valid long name.
struct Found {
    FatEntry Entry;
    std::vector<uint64_t> Long;
};

// Directory bytes the engine keeps at most; beyond them it starts again.
constexpr std::size_t MaxCachedBytes = 32u << 20;

}  // namespace

// A directory read whole: its bytes, and where each chunk of them lies in
// the image (the fixed root is one chunk, a chain one chunk per cluster).
struct FatVolume::DirBuf {
    uint32_t Cluster = 0;                // 0: the root
    bool Fixed = false;                  // the FAT12/16 root region
    std::vector<uint8_t> Bytes;
    // Offsets from the start of the volume, as ReadAt and WriteAt take them. Entry i of this list
    // describes the bytes from i * ChunkBytes on in Bytes, so both must grow together, as they do
    // in GrowDir.
    std::vector<uint64_t> Chunks;
    std::vector<uint32_t> Clusters;
    uint32_t ChunkBytes = 0;
    bool ParsedValid = false;            // Parsed answers Bytes
    std::vector<Found> Parsed;
    std::size_t Count() const { return Bytes.size() / EntryBytes; }
    // With chunks of 512 bytes entry 20 lies at byte 640 of the directory: chunk 1, 128 bytes in.
    // Chunks need not be neighbours on the disk, so the offset has to be worked out for each
    // entry.
    uint64_t OffsetOf(std::size_t i) const {
        return Chunks[i * EntryBytes / ChunkBytes] + (i * EntryBytes) % ChunkBytes;
    }
    const uint8_t* At(std::size_t i) const { return Bytes.data() + i * EntryBytes; }
};

// Where an entry lies: its short entry and the long-name entries before it.
struct FatVolume::Place {
    // Filled by Lookup and used by the calls that change an entry. Rename compares DirCluster with
    // the target's directory to tell a move from a new name; 0 stands for the root.
    uint32_t DirCluster = 0;
    uint64_t Offset = 0;
    std::vector<uint64_t> Long;
};

namespace {

// The live entries of a directory in order, each with its long name when
// the long-name entries before it are whole and carry its checksum.
template <typename Dir>
void ParseEntries(const Dir& dir, bool fat32, uint32_t rootCluster, std::vector<Found>& out) {
    // A small state machine over the slots. A two-entry name comes as 0x42, then 0x01: expect goes
    // 2, 1, 0 and is set to -1 for complete. Anything out of step drops expect to 0, and the short
    // entry that follows is then listed without a long name.
    std::u16string name;
    std::vector<uint64_t> longs;
    int expect = 0;  // the ordinal the next long-name entry must carry; 0: none pending
    uint8_t sum = 0;
    for (std::size_t i = 0; i < dir.Count(); ++i) {
        const uint8_t* e = dir.At(i);
        // A zero first byte ends the directory. Slots after it may hold old bytes and must not be
        // read as entries.
        if (e[0] == 0) break;
        if (e[0] == Deleted) {
            expect = 0;
            continue;
        }
        // Has to be tested before the volume label below, because the attribute value of a
        // long-name entry includes the label bit.
        if ((e[11] & 0x3F) == AttrLongName) {
            int ord = e[0] & 0x1F;
            if (e[0] & 0x40) {
                if (ord == 0 || ord > 20) {
                    expect = 0;
                    continue;
                }
                // The pieces come last one first, so the buffer is made at full size and each
                // piece put at its own place: ordinal 2 fills units 13 to 25. Unwritten units stay
                // zero, and the name is later cut at the first zero.
                name.assign(static_cast<std::size_t>(ord) * 13, u'\0');
                longs.clear();
                sum = e[13];
                expect = ord;
            } else if (expect == 0 || ord != expect || e[13] != sum) {
                expect = 0;
                continue;
            }
            static constexpr int Pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (int k = 0; k < 13; ++k)
                name[static_cast<std::size_t>((ord - 1) * 13 + k)] = static_cast<char16_t>(Get16(e + Pos[k]));
            longs.push_back(dir.OffsetOf(i));
            --expect;
            if (expect == 0) expect = -1;  // whole: waits for its short entry
            continue;
        }
        Found f;
        FatEntry& fe = f.Entry;
        fe.Attr = e[11];
        fe.Offset = dir.OffsetOf(i);
        fe.Time = static_cast<uint32_t>(Get16(e + 24)) << 16 | Get16(e + 22);
        fe.Size = Get32(e + 28);
        // Only FAT32 uses bytes 20 and 21 for the upper half of the cluster number. On FAT12/16
        // they are ignored, since they may hold something else.
        fe.Cluster = Get16(e + 26) | (fat32 ? static_cast<uint32_t>(Get16(e + 20)) << 16 : 0);
        if (fe.Attr & AttrVolume && !(fe.Attr & AttrDirectory)) {
            // A label is 11 characters in one run, so it gets no dot between the eighth and the
            // ninth. Find puts one in for its callers by way of LabelName.
            fe.Name.assign(reinterpret_cast<const char*>(e), 11);
            while (!fe.Name.empty() && fe.Name.back() == ' ') fe.Name.pop_back();
            fe.HostName = fe.Name;
        } else {
            fe.Name = FromShort(e);
            if (fe.Name == "." || fe.Name == "..") {
                // In memory the root is cluster 0 throughout. A ".." that names the FAT32 root by
                // its real number is mapped to 0, so that ResolveDir and the climb in Rename
                // recognize the root.
                if (fat32 && fe.Cluster == rootCluster) fe.Cluster = 0;
            } else if (expect == -1 && ShortNameChecksum(e) == sum) {
                // Reached only when the pieces are complete and their checksum fits this short
                // entry. A name of exactly 13 units, or a multiple of that, has no terminator and
                // is taken whole.
                std::u16string n = name;
                std::size_t end = n.find(u'\0');
                if (end != std::u16string::npos) n.resize(end);
                fe.LongName = Utf16ToUtf8(n);
                f.Long = longs;
            }
            fe.HostName = !fe.LongName.empty() ? fe.LongName : FromShort(e, e[12] & LowerBase, e[12] & LowerExt);
        }
        expect = 0;
        out.push_back(std::move(f));
    }
}

// A kept directory's entries, parsed again only after its bytes changed.
template <typename Dir>
const std::vector<Found>& EntriesOf(Dir& dir, bool fat32, uint32_t rootCluster) {
    // Patch clears ParsedValid when it changes bytes, and the next call here parses again. The
    // reference returned is good only while the directory stays in memory and its list is not made
    // anew.
    if (!dir.ParsedValid) {
        dir.Parsed.clear();
        ParseEntries(dir, fat32, rootCluster, dir.Parsed);
        dir.ParsedValid = true;
    }
    return dir.Parsed;
}

// FAT entry `c` of a FAT's bytes.
uint32_t EntryOf(const uint8_t* fat, int bits, uint32_t c) {
    if (bits == 12) {
        // Two 12-bit entries share three bytes. With 03 40 00 at offset 3, cluster 2 reads 0x4003
        // and keeps the low 12 bits, 3; cluster 3 reads 0x0040 at offset 4 and shifts it down to
        // 4.
        uint32_t v = Get16(fat + c + c / 2);
        return c & 1 ? v >> 4 : v & 0xFFF;
    }
    if (bits == 16) return Get16(fat + std::size_t{c} * 2);
    // The upper four bits of a FAT32 entry are not part of the cluster number. They are masked off
    // here and kept as they were by SetNext.
    return Get32(fat + std::size_t{c} * 4) & 0x0FFFFFFF;
}

// These two lead back to the directory itself and to its parent. CountHeads must pass over them,
// or every directory would seem to have several entries that start at its clusters.
bool IsDotEntry(const uint8_t* e) {
    return std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0;
}

}  // namespace

// ---- Opening ---------------------------------------------------------------------------

uint16_t FatVolume::Open(const std::string& imagePath, bool readOnly, std::unique_ptr<FatVolume>& out,
                         std::string& message) {
    // out is set only at the very end, so a failed call leaves it empty and message says why. The
    // half-built volume closes its descriptor when it goes out of scope.
    out.reset();
    struct stat st{};
    if (stat(imagePath.c_str(), &st) != 0) {
        message = imagePath + ": " + std::strerror(errno);
        return errno == ENOENT ? DosNotReady : DosAccessDenied;
    }
    if (!S_ISREG(st.st_mode)) {
        message = imagePath + ": not a disk image file";
        return DosAccessDenied;
    }
    std::unique_ptr<FatVolume> v(new FatVolume());
    v->readOnly_ = readOnly || !(st.st_mode & S_IWUSR);
    if (!v->readOnly_) {
        v->fd_ = open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
        // An image that cannot be opened for writing is opened read-only instead of failing, and
        // changes are then refused with DosWriteProtected.
        if (v->fd_ < 0) v->readOnly_ = true;
    }
    if (v->fd_ < 0) v->fd_ = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (v->fd_ < 0) {
        message = imagePath + ": " + std::strerror(errno);
        return DosAccessDenied;
    }
    // Readers share the lock, while a writer needs the image to itself. LOCK_NB makes the call
    // fail at once instead of waiting. The lock is advisory and holds only against programs that
    // take one too, which is why Check watches the file as well.
    if (flock(v->fd_, (v->readOnly_ ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        message = imagePath + ": the image is in use by another program";
        return DosAccessDenied;
    }
    std::string why;
    if (uint16_t err = v->Parse(why)) {
        message = imagePath + ": " + why;
        return err;
    }
    // Takes down the file's size, times and identity as they are now, the state that later calls
    // compare with.
    v->Check();
    out = std::move(v);
    return DosOk;
}

bool FatVolume::Probe(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a named pipe; the regular-file test
    // follows. No lock is taken and only the boot sector and partition table are looked at, so a
    // true answer does not promise that Open succeeds.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t base = 0, bytes = 0;
        Geometry g;
        std::string why;
        ok = FindVolume(fd, static_cast<uint64_t>(st.st_size), base, bytes, g, why);
    }
    close(fd);
    return ok;
}

// Writes what is still held, but a destructor has no way to report an error. A caller that has to
// know whether the writes worked calls Close or Sync beforehand.
FatVolume::~FatVolume() {
    if (fd_ < 0) return;
    if (!readOnly_) Commit();
    close(fd_);  // the lock goes with the descriptor
}

// Builds everything derived from the image: the layout, the FAT, the count of links into each
// cluster and the free count. With again set, a different layout is refused before a single member
// is changed, so the offsets in use stay consistent.
uint16_t FatVolume::Parse(std::string& why, bool again) {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return DosDataError;
    uint64_t base = 0, bytes = 0;
    Geometry g;
    if (!FindVolume(fd_, static_cast<uint64_t>(st.st_size), base, bytes, g, why)) return DosDataError;
    // Read again, only the same layout is taken; what is held stays as it is.
    if (again && (base != base_ || g.SectorBytes != sectorBytes_ || g.SectorBytes * g.ClusterSectors != clusterBytes_ ||
                  g.Reserved != reserved_ || g.Fats != fats_ || g.FatSectors != fatSectors_ ||
                  g.RootEntries != rootEntries_ || g.Clusters != clusters_ || g.RootCluster != rootCluster_ ||
                  g.ActiveFat != activeFat_ || g.Mirrored != mirrored_))
        return DosDataError;
    base_ = base;
    sectorBytes_ = g.SectorBytes;
    clusterBytes_ = g.SectorBytes * g.ClusterSectors;
    reserved_ = g.Reserved;
    fats_ = g.Fats;
    fatSectors_ = g.FatSectors;
    rootEntries_ = g.RootEntries;
    activeFat_ = g.ActiveFat;
    mirrored_ = g.Mirrored;
    bits_ = g.Bits;
    clusters_ = g.Clusters;
    // The highest valid cluster number, not a count. Loops over clusters run from 2 up to and
    // including it, and the arrays indexed by cluster have maxCluster_ + 1 elements.
    maxCluster_ = g.Clusters + 1;
    rootCluster_ = g.RootCluster;
    fsInfoSector_ = g.FsInfo;
    uint64_t fatStart = uint64_t{reserved_} * sectorBytes_;
    rootOffset_ = fatStart + uint64_t{fats_} * fatSectors_ * sectorBytes_;
    dataOffset_ = rootOffset_ + (uint64_t{rootEntries_} * EntryBytes + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
    // Only the part of the FAT that describes clusters is read.
    std::size_t fatBytes = static_cast<std::size_t>((uint64_t{maxCluster_} + 1) * static_cast<uint32_t>(bits_) / 8 + 2);
    fatBytes = std::min<std::size_t>(fatBytes, std::size_t{fatSectors_} * sectorBytes_);
    fat_.assign(fatBytes, 0);
    // How many FAT entries lead to each cluster, counted no further than 2. A chain's first
    // cluster has 0 and the others 1; a 2 means that chains cross, which Step and ChainOf report
    // as damage.
    inDegree_.assign(maxCluster_ + 1, 0);
    Forget();
    headsCounted_ = false;
    if (ReadAt(fatStart + uint64_t{activeFat_} * fatSectors_ * sectorBytes_, fat_.data(), fat_.size())) {
        why = "the FAT cannot be read";
        return DosDataError;
    }
    // Copies that differ from the FAT read: an update of the copies cut
    // short (a kill, a power cut) leaves the first one ahead, since it is
    // written first. Reading goes by it; the first change levels the rest.
    fatsDiffer_ = false;
    if (mirrored_) {
        std::vector<uint8_t> other(fat_.size());
        // Entries 0 and 1 belong to no cluster, so a difference there does not count. FAT12
        // entries do not end on byte boundaries and are compared one by one; for the wider ones a
        // single memcmp from entry 2 on will do.
        const std::size_t w = bits_ / 8u, from = bits_ == 12 ? 3 : 2 * w, to = (std::size_t{maxCluster_} + 1) * w;
        for (uint32_t i = 0; i < fats_ && !fatsDiffer_; ++i) {
            if (i == activeFat_) continue;
            if (ReadAt(fatStart + uint64_t{i} * fatSectors_ * sectorBytes_, other.data(), other.size())) {
                // A copy that cannot be read is treated like one that differs, and so it is
                // written afresh with the first change.
                fatsDiffer_ = true;
            } else if (bits_ == 12) {
                for (uint32_t c = 2; c <= maxCluster_ && !fatsDiffer_; ++c)
                    fatsDiffer_ = EntryOf(fat_.data(), 12, c) != EntryOf(other.data(), 12, c);
            } else {
                fatsDiffer_ = std::memcmp(fat_.data() + from, other.data() + from, to - from) != 0;
            }
        }
    }
    // Free clusters are counted from the FAT itself. The free count stored in FSInfo is not taken
    // over; it is only written, by WriteFsInfo.
    free_ = 0;
    for (uint32_t c = 2; c <= maxCluster_; ++c) {
        uint32_t v = Next(c);
        if (v == 0) ++free_;
        else if (IsCluster(v) && inDegree_[v] < 2) ++inDegree_[v];
    }
    if (fsInfoSector_) {
        uint8_t s[512];
        if (ReadAt(uint64_t{fsInfoSector_} * sectorBytes_, s, sizeof s) || Get32(s) != 0x41615252 ||
            Get32(s + 484) != 0x61417272 || Get32(s + 508) != 0xAA550000) {
            // Without all three signatures the sector is not taken for FSInfo, and a zero here
            // keeps WriteFsInfo from writing to it.
            fsInfoSector_ = 0;
        } else if (IsCluster(Get32(s + 492))) {
            // Only a starting point for Allocate, which checks each cluster it looks at. An
            // outdated value costs some searching and does no harm to the files.
            hint_ = Get32(s + 492);
        }
    }
    return DosOk;
}

// ---- The image's bytes -------------------------------------------------------------------

uint16_t FatVolume::ReadAt(uint64_t offset, void* data, std::size_t size) const {
    // Offsets count from the start of the volume; base_ adds the place of the partition. A short
    // read is continued, so success means that the whole range was filled.
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pread(fd_, p, size, static_cast<off_t>(base_ + offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return DosDataError;  // an error, or the image shrank under us
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return DosOk;
}

// Every change of the image passes through here, so this is where write protection, differing FAT
// copies and the kept directories are dealt with. It does not send out held entries first; callers
// for whom that order matters call Commit or WriteEntry.
uint16_t FatVolume::WriteAt(uint64_t offset, const void* data, std::size_t size) {
    if (uint16_t err = CanChange()) return err;
    if (fatsDiffer_) {
        // The whole first FAT (with what is held of it) over every copy
        // before anything else is written.
        fatsDiffer_ = false;
        dirtyLo_ = 0;
        dirtyHi_ = fat_.size();
        if (uint16_t err = FlushFat()) {
            fatsDiffer_ = true;
            return err;
        }
    }
    unsynced_ = true;
    ++writes_;
    wrote_ = true;
    // The kept directories get the new bytes too, so a directory in memory does not go on showing
    // an entry as it was before the write.
    Patch(offset, data, size);
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(base_ + offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return DosDataError;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return DosOk;
}

// Write protection is reported first. lost_ is set by Check when the image was changed from
// outside into something with another layout; reading goes on, but writing by the old offsets
// would damage the new contents.
uint16_t FatVolume::CanChange() const {
    if (readOnly_) return DosWriteProtected;
    return lost_ ? DosDataError : DosOk;
}

uint16_t FatVolume::Sync() {
    AfterChange seen(*this);
    Check();
    if (uint16_t err = Commit()) return err;
    if (fsync(fd_) != 0) return DosDataError;
    // Cleared only once fsync has succeeded, so after a failure the volume still counts as not
    // synced.
    unsynced_ = false;
    return DosOk;
}

// Everything held goes out, not only what belongs to this file, since the FAT changes of several
// open files are kept in one range. The handle itself is not altered.
uint16_t FatVolume::Close(FatFile&) {
    AfterChange seen(*this);
    return Commit();
}

// What is held goes out: every copy of the FAT, then the entries that
// point into it, then FSInfo.
uint16_t FatVolume::Commit() {
    // If the program ends between the steps, clusters may be marked used with no entry leading to
    // them. In the other order an entry could lead into clusters that the FAT still calls free,
    // and another file could be given them.
    if (uint16_t err = FlushFat()) return err;
    while (!pending_.empty()) {
        auto it = pending_.begin();
        // The entry leaves pending_ only after its write has succeeded. After a failure it is
        // still held, and the next Commit tries it again.
        if (uint16_t err = WriteAt(it->first, it->second.data(), it->second.size())) return err;
        fresh_.erase(it->first);
        pending_.erase(it);
    }
    if (fsInfoDirty_) {
        fsInfoDirty_ = false;
        if (uint16_t err = WriteFsInfo()) return err;
    }
    return DosOk;
}

// An entry written now: whatever is held goes first, so that the FAT it
// points into is on the image before it.
uint16_t FatVolume::WriteEntry(uint64_t offset, const uint8_t raw[32]) {
    // The new bytes replace a held version of the same entry. Left in pending_, the old version
    // would be written by the Commit just below and would stay the image's state if the write
    // after it failed.
    pending_.erase(offset);
    fresh_.erase(offset);
    if (uint16_t err = Commit()) return err;
    return WriteAt(offset, raw, 32);
}

// An entry that goes out with the next Commit; the directory kept in
// memory shows it at once.
void FatVolume::Hold(uint64_t offset, const uint8_t raw[32]) {
    // A second Hold for the same offset overwrites the first, so a file written in many small
    // steps costs one entry write at its close.
    std::memcpy(pending_[offset].data(), raw, 32);
    Patch(offset, raw, 32);
}

// Where the engine did not write since it last looked, a change of the
// image file's size, change or write time or identity is someone else's:
// what is kept of it is read again.
void FatVolume::Check() {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return;
    const int64_t change = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    const int64_t write = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    const bool same = st.st_size == seenSize_ && change == seenChange_ && write == seenWrite_ &&
                      static_cast<uint64_t>(st.st_ino) == seenInode_;
    // wrote_ marks changes made by the engine itself, and a negative seenSize_ means that nothing
    // was noted yet. Neither case is taken as a change from outside.
    const bool outside = !same && !wrote_ && seenSize_ >= 0;
    seenSize_ = st.st_size;
    seenChange_ = change;
    seenWrite_ = write;
    seenInode_ = static_cast<uint64_t>(st.st_ino);
    wrote_ = false;
    if (!outside) return;
    // Directories can be dropped even while entries are held: LoadDir reads them again and lays
    // the held entries over the bytes. The counts of chain starts are out of date too and are made
    // again by CountHeads.
    Forget();
    headsCounted_ = false;
    if (!pending_.empty() || dirtyLo_ < dirtyHi_) return;  // ours are written over theirs
    // Read again as far as it is still the same file system; where it is
    // not, reads go on as far as the bytes are there and changes are refused.
    std::string why;
    lost_ = Parse(why, true) != DosOk;
}

// The image as the engine's own writes left it, so that a change by
// anyone else after them is told from them at the next call.
void FatVolume::Saw() {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return;
    seenSize_ = st.st_size;
    seenChange_ = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    seenWrite_ = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    seenInode_ = static_cast<uint64_t>(st.st_ino);
    wrote_ = false;
}

// Frees every kept directory, so each DirBuf pointer and each list from EntriesOf obtained before
// is invalid afterwards. LoadDir may call this, so neither may be used across another LoadDir.
void FatVolume::Forget() const {
    dirs_.clear();
    chunks_.clear();
    cachedBytes_ = 0;
}

// Bytes written at `offset` into the directories kept.
void FatVolume::Patch(uint64_t offset, const void* data, std::size_t size) const {
    if (chunks_.empty() || size == 0) return;
    // chunks_ is ordered by offset, so the search starts at the last chunk that begins no later
    // than the final byte written and goes back until a chunk ends before the range. A large write
    // may touch several chunks.
    auto it = chunks_.upper_bound(offset + size - 1);
    while (it != chunks_.begin()) {
        --it;
        DirBuf& dir = *it->second.first;
        const uint64_t start = it->first, end = start + dir.ChunkBytes;
        if (end <= offset) break;
        const uint64_t lo = std::max(start, offset), hi = std::min(end, offset + size);
        // For a chunk at 20480 and 32 bytes written at 20544, lo - start is 64: the bytes go 64
        // into that chunk's part of Bytes. Only the overlap of the chunk and the write is copied.
        uint8_t* to = dir.Bytes.data() + it->second.second * dir.ChunkBytes + (lo - start);
        const uint8_t* from = static_cast<const uint8_t*>(data) + (lo - offset);
        // Writing the same bytes again leaves the parsed list valid and spares a new parse.
        if (std::memcmp(to, from, hi - lo) != 0) {
            std::memcpy(to, from, hi - lo);
            dir.ParsedValid = false;
        }
    }
}

// The kept directory one of whose chunks starts at the cluster, if any.
void FatVolume::DropDir(uint32_t cluster) const {
    auto it = chunks_.find(ClusterOffset(cluster));
    if (it == chunks_.end()) return;
    // The chunk records point at the DirBuf and must go before it does. The erase from dirs_ comes
    // last, because it destroys the buffer that the loop and the size are read from.
    DirBuf* dir = it->second.first;
    for (uint64_t c : dir->Chunks) chunks_.erase(c);
    cachedBytes_ -= dir->Bytes.size();
    dirs_.erase(dir->Cluster);
}

// ---- The FAT -------------------------------------------------------------------------------

uint32_t FatVolume::Next(uint32_t c) const { return EntryOf(fat_.data(), bits_, c); }

// Each width has a range of end marks, not a single value, so a chain closed by other software
// with 0xFF8 is recognized just as 0xFFF is.
bool FatVolume::IsEnd(uint32_t v) const {
    return bits_ == 12 ? v >= 0xFF8 : bits_ == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
}

void FatVolume::SetNext(uint32_t c, uint32_t v) {
    uint32_t old = Next(c);
    // A count of 1 can go back to 0, but one that has reached 2 stays there: 2 stands for two or
    // more, so how many links are left is not known. Only Parse counts afresh.
    if (IsCluster(old) && inDegree_[old] == 1) inDegree_[old] = 0;
    if (IsCluster(v) && inDegree_[v] < 2) ++inDegree_[v];
    if (old == 0 && v != 0) --free_;
    if (old != 0 && v == 0) ++free_;
    std::size_t off, len;
    if (bits_ == 12) {
        off = c + c / 2;
        len = 2;
        uint32_t w = Get16(&fat_[off]);
        // The other half of the shared byte belongs to the neighbouring cluster and must survive.
        // Setting cluster 3 to 5 keeps the low four bits of the word at offset 4, which are
        // cluster 2's, and puts 5 << 4 above them.
        w = c & 1 ? (w & 0x000F) | (v & 0xFFF) << 4 : (w & 0xF000) | (v & 0xFFF);
        Put16(&fat_[off], w);
    } else if (bits_ == 16) {
        off = std::size_t{c} * 2;
        len = 2;
        Put16(&fat_[off], v);
    } else {
        off = std::size_t{c} * 4;
        len = 4;
        Put32(&fat_[off], (Get32(&fat_[off]) & 0xF0000000) | (v & 0x0FFFFFFF));
    }
    // One range covers all changes since the last flush. Changes far apart make it include
    // unchanged bytes between them, which are then written again with the same values.
    dirtyLo_ = std::min(dirtyLo_, off);
    dirtyHi_ = std::max(dirtyHi_, off + len);
}

uint16_t FatVolume::FlushFat() {
    if (dirtyLo_ >= dirtyHi_) return DosOk;
    // Starts at a sector boundary but ends at the last changed byte: with 512-byte sectors,
    // changes in bytes 700 and 701 write bytes 512 to 701.
    std::size_t lo = dirtyLo_ / sectorBytes_ * sectorBytes_;
    std::size_t hi = std::min(fat_.size(), dirtyHi_);
    // Taken out before the writes, because WriteAt can come back into this function when the FAT
    // copies differ and then sets a range of its own.
    dirtyLo_ = SIZE_MAX;
    dirtyHi_ = 0;
    for (uint32_t i = 0; i < fats_; ++i) {
        if (!mirrored_ && i != activeFat_) continue;
        uint64_t at = (uint64_t{reserved_} + uint64_t{i} * fatSectors_) * sectorBytes_ + lo;
        if (uint16_t err = WriteAt(at, fat_.data() + lo, hi - lo)) return err;
    }
    return DosOk;
}

uint16_t FatVolume::WriteFsInfo() {
    // The free count and the next-cluster hint lie side by side at bytes 488 and 492. They are
    // written together, and the hint is the value Parse picks up when the image is next opened.
    if (!fsInfoSector_) return DosOk;
    uint8_t v[8];
    Put32(v, free_);
    Put32(v + 4, hint_);
    return WriteAt(uint64_t{fsInfoSector_} * sectorBytes_ + 488, v, sizeof v);
}

uint16_t FatVolume::Step(uint32_t c, uint32_t& next, bool& end) const {
    // On an end mark next is left untouched, so a caller has to look at end before using it.
    uint32_t v = Next(c);
    end = IsEnd(v);
    if (end) return DosOk;
    // A free or bad cluster, one off the disk, or one that another chain
    // also leads to: the chain is damaged.
    if (!IsCluster(v) || inDegree_[v] != 1) return DosDataError;
    next = v;
    return DosOk;
}

// Gives the clusters in file order, or an error for a damaged chain, in which case chain holds
// only the part walked so far. Calls that free clusters run this first, so that damage stops them
// before anything is changed.
uint16_t FatVolume::ChainOf(uint32_t first, std::vector<uint32_t>& chain) const {
    chain.clear();
    // A chain begins where no FAT entry leads and only one directory entry does.
    if (!IsCluster(first) || inDegree_[first] != 0 || (headsCounted_ && heads_[first] > 1)) return DosDataError;
    uint32_t c = first;
    for (;;) {
        chain.push_back(c);
        // No sound chain is longer than the disk has clusters, so this bounds the walk whatever
        // the FAT holds.
        if (chain.size() > clusters_) return DosDataError;
        bool end = false;
        if (uint16_t err = Step(c, c, end)) return err;
        if (end) return DosOk;
    }
}

// Only picks free clusters; nothing is marked until the caller links them with SetNext. It returns
// DosOk even when it finds fewer than asked, so callers have to check the size of got.
uint16_t FatVolume::Allocate(uint32_t count, std::vector<uint32_t>& got) {
    got.clear();
    if (count == 0) return DosOk;
    uint32_t c = IsCluster(hint_) ? hint_ : 2;
    for (uint32_t seen = 0; seen < clusters_ && got.size() < count; ++seen) {
        if (Next(c) == 0) got.push_back(c);
        // Wraps from the highest cluster to 2. With maxCluster_ 10, a hint of 9 and clusters 4, 9
        // and 10 free, a request for three gives 9, 10, 4 and leaves the hint at 5.
        c = c == maxCluster_ ? 2 : c + 1;
    }
    if (!got.empty()) hint_ = got.back() == maxCluster_ ? 2 : got.back() + 1;
    return DosOk;
}

uint16_t FatVolume::FreeChain(uint32_t first) {
    if (first == 0) return DosOk;
    std::vector<uint32_t> chain;
    // The whole chain is checked before the first link is cleared, so a damaged chain is left
    // exactly as found.
    if (uint16_t err = ChainOf(first, chain)) return err;
    SetHead(first, 0);
    for (uint32_t c : chain) {
        // A freed cluster may have held part of a directory. Its kept copy must go, or a later
        // owner's data written to that cluster would be patched into it.
        DropDir(c);
        SetNext(c, 0);
    }
    // Makes the walk position remembered in every file handle invalid, since it may name a cluster
    // that was just freed. ClusterAt compares the number and starts again from the first cluster.
    ++generation_;
    fsInfoDirty_ = true;
    return DosOk;
}

// Does nothing until CountHeads has run, because that will count the entries as they are by then.
void FatVolume::SetHead(uint32_t cluster, uint8_t count) {
    if (headsCounted_ && IsCluster(cluster)) heads_[cluster] = count;
}

// How many entries start at each cluster, over every directory that can be
// read from the root; a directory is followed once, however many entries
// lead to it. Damage met on the way is left for the calls that meet it.
uint16_t FatVolume::CountHeads() {
    if (headsCounted_) return DosOk;
    heads_.assign(std::size_t{maxCluster_} + 1, 0);
    // The FAT32 root has no directory entry of its own, so it is counted here. An entry that
    // claims the same cluster brings it to 2 and is thereby seen as damage.
    if (bits_ == 32 && IsCluster(rootCluster_)) heads_[rootCluster_] = 1;
    std::vector<uint32_t> todo{0};
    while (!todo.empty()) {
        const uint32_t cluster = todo.back();
        todo.pop_back();
        DirBuf* dir = nullptr;
        if (LoadDir(cluster, dir)) continue;
        for (std::size_t i = 0; i < dir->Count(); ++i) {
            const uint8_t* e = dir->At(i);
            if (e[0] == 0) break;
            if (e[0] == Deleted || (e[11] & 0x3F) == AttrLongName || IsDotEntry(e)) continue;
            if (e[11] & AttrVolume && !(e[11] & AttrDirectory)) continue;
            const uint32_t first = Get16(e + 26) | (bits_ == 32 ? static_cast<uint32_t>(Get16(e + 20)) << 16 : 0);
            if (!IsCluster(first)) continue;
            if (heads_[first] < 2) ++heads_[first];
            // Only the first entry found for a cluster adds it to the list. Directories that lead
            // back to each other therefore cannot keep the loop going.
            if (e[11] & AttrDirectory && heads_[first] == 1) todo.push_back(first);
        }
    }
    headsCounted_ = true;
    // A directory read before it was known to share its clusters is read
    // again, and so meets its damage.
    std::vector<uint32_t> shared;
    for (const auto& [first, dir] : dirs_)
        if (first && heads_[first] > 1) shared.push_back(first);
    // Collected first and dropped afterwards, because DropDir erases from dirs_, which the loop
    // above walks.
    for (uint32_t first : shared) DropDir(first);
    return DosOk;
}

uint64_t FatVolume::ClusterOffset(uint32_t c) const {
    // Data clusters are numbered from 2: with clusters of 2048 bytes, cluster 5 lies 6144 bytes
    // into the data area. A value below 2 would wrap around, so callers check the number first.
    return dataOffset_ + uint64_t{c - 2} * clusterBytes_;
}

int64_t FatVolume::TotalBytes() const { return int64_t{clusters_} * clusterBytes_; }
int64_t FatVolume::FreeBytes() const { return int64_t{free_} * clusterBytes_; }

// ---- Directories ---------------------------------------------------------------------------

// A directory as kept in memory, read first if it is not; entries held for
// writing show in it as they will be.
uint16_t FatVolume::LoadDir(uint32_t cluster, DirBuf*& out) const {
    // Gives the FAT32 root a single key in dirs_, whether it is asked for as 0 or by its real
    // number. The pointer handed out belongs to the cache and lasts until the directory is dropped
    // or everything is forgotten.
    if (cluster == 0 && bits_ == 32) cluster = rootCluster_;
    if (auto it = dirs_.find(cluster); it != dirs_.end()) {
        out = it->second.get();
        return DosOk;
    }
    auto made = std::make_unique<DirBuf>();
    DirBuf& dir = *made;
    dir.Cluster = cluster;
    if (cluster == 0) {
        dir.Fixed = true;
        // The fixed root is one continuous region, so it is a single chunk of RootEntries * 32
        // bytes and has no clusters: 224 entries make 7168 bytes.
        dir.ChunkBytes = rootEntries_ * EntryBytes;
        dir.Bytes.resize(dir.ChunkBytes);
        dir.Chunks.push_back(rootOffset_);
        if (uint16_t err = ReadAt(rootOffset_, dir.Bytes.data(), dir.Bytes.size())) return err;
    } else {
        if (uint16_t err = ChainOf(cluster, dir.Clusters)) return err;
        if (uint64_t{dir.Clusters.size()} * clusterBytes_ > uint64_t{MaxDirEntries} * EntryBytes)
            return DosDataError;  // a directory that never ends
        dir.ChunkBytes = clusterBytes_;
        dir.Bytes.resize(dir.Clusters.size() * clusterBytes_);
        for (std::size_t i = 0; i < dir.Clusters.size(); ++i) {
            dir.Chunks.push_back(ClusterOffset(dir.Clusters[i]));
            if (uint16_t err = ReadAt(dir.Chunks[i], dir.Bytes.data() + i * clusterBytes_, clusterBytes_)) return err;
        }
    }
    for (std::size_t i = 0; i < dir.Chunks.size(); ++i)
        for (auto p = pending_.lower_bound(dir.Chunks[i]); p != pending_.end() && p->first < dir.Chunks[i] + dir.ChunkBytes; ++p)
            std::memcpy(dir.Bytes.data() + i * dir.ChunkBytes + (p->first - dir.Chunks[i]), p->second.data(), 32);
    // Clears the whole cache instead of picking single directories to drop. It has to happen
    // before the new directory is registered, or its own chunk records would be lost.
    if (cachedBytes_ + dir.Bytes.size() > MaxCachedBytes) Forget();
    // dir stays valid after made is moved into dirs_ below, since moving the unique_ptr does not
    // move the object. The registration comes after all reads, so a directory that could not be
    // read in full is never kept.
    for (std::size_t i = 0; i < dir.Chunks.size(); ++i) chunks_[dir.Chunks[i]] = {&dir, i};
    cachedBytes_ += dir.Bytes.size();
    out = &dir;
    dirs_[cluster] = std::move(made);
    return DosOk;
}

// One cluster more for a directory: zeroed, then linked.
uint16_t FatVolume::GrowDir(DirBuf& dir) {
    // A fixed root has its size set by the boot sector and cannot grow. That, a directory at its
    // limit and a full disk all give the same error.
    if (dir.Fixed || dir.Bytes.size() + clusterBytes_ > std::size_t{MaxDirEntries} * EntryBytes)
        return DosAccessDenied;
    std::vector<uint32_t> got;
    Allocate(1, got);
    if (got.empty()) return DosAccessDenied;
    std::vector<uint8_t> zero(clusterBytes_, 0);
    // Zeroed while no chain leads to it, so that whatever the cluster held before is never read as
    // directory entries.
    if (uint16_t err = WriteAt(ClusterOffset(got[0]), zero.data(), zero.size())) return err;
    SetNext(got[0], 0x0FFFFFFF);
    SetNext(dir.Clusters.back(), got[0]);
    fsInfoDirty_ = true;
    // The link is on the image before any entry goes into the new cluster. The lists in memory are
    // lengthened only after that, and all of them together, because OffsetOf and Patch rely on
    // their matching.
    if (uint16_t err = Commit()) return err;
    dir.Clusters.push_back(got[0]);
    dir.Chunks.push_back(ClusterOffset(got[0]));
    dir.Bytes.insert(dir.Bytes.end(), zero.begin(), zero.end());
    chunks_[dir.Chunks.back()] = {&dir, dir.Chunks.size() - 1};
    cachedBytes_ += zero.size();
    return DosOk;
}

// Splits at either slash and follows all parts but the last, which is returned unresolved because
// it may be a mask or a name still to be created. "A\B\C.TXT" gives the cluster of B and "C.TXT".
// Empty parts are dropped, so "DIR\" leaves "DIR" as the last.
uint16_t FatVolume::ResolveDir(std::string_view path, uint32_t& cluster, std::string& last) const {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    last = parts.empty() ? std::string() : parts.back();
    if (!parts.empty()) parts.pop_back();
    cluster = 0;
    for (const std::string& p : parts) {
        if (p == ".") continue;
        // The root has no ".." entry, so going up from it stays there.
        if (p == ".." && cluster == 0) continue;
        FatEntry e;
        Place place;
        uint16_t err = Lookup(cluster, p, e, place);
        if (err == DosFileNotFound || (!err && !(e.Attr & AttrDirectory))) return DosPathNotFound;
        if (err) return err;
        cluster = e.Cluster;
        // Cluster 0 stands for the root, which only ".." may lead to. Taken from any other entry
        // it would make a damaged subdirectory show the root's contents.
        if (p != ".." && cluster == 0) return DosDataError;  // a subdirectory without clusters
    }
    return DosOk;
}

uint16_t FatVolume::Lookup(uint32_t dirCluster, std::string_view name, FatEntry& entry, Place& place) const {
    DirBuf* dir = nullptr;
    if (uint16_t err = LoadDir(dirCluster, dir)) return err;
    auto take = [&](const Found& f) {
        entry = f.Entry;
        place.DirCluster = dirCluster;
        place.Offset = entry.Offset;
        place.Long = f.Long;
        return DosOk;
    };
    uint8_t want[11];
    if (!ToShort(name, want)) {
        // For "." and ".." and for names ToShort refuses. These are compared with the parsed
        // names, so the directory is parsed in full if it was not already.
        for (const Found& f : EntriesOf(*dir, bits_ == 32, rootCluster_))
            if (!(f.Entry.Attr & AttrVolume && !(f.Entry.Attr & AttrDirectory)) && f.Entry.Name == name) return take(f);
        return DosFileNotFound;
    }
    // An 8.3 name is matched on the entries' bytes; only the one found is
    // parsed, with the long-name entries just before it.
    for (std::size_t i = 0; i < dir->Count(); ++i) {
        const uint8_t* e = dir->At(i);
        if (e[0] == 0) break;
        if (e[0] == Deleted || (e[11] & 0x3F) == AttrLongName || std::memcmp(e, want, 11) != 0) continue;
        if (e[11] & AttrVolume && !(e[11] & AttrDirectory)) continue;
        // Goes back over at most 20 long-name entries, as many as one name can have. If fewer of
        // them belong to this name, ParseEntries sorts that out by ordinal and checksum.
        std::size_t from = i;
        while (from > 0 && i - from < 20 && dir->At(from - 1)[0] != Deleted &&
               (dir->At(from - 1)[11] & 0x3F) == AttrLongName)
            --from;
        // Shows ParseEntries a slice of the directory as if it were a whole one. With the short
        // entry at slot 7 and its long-name entries at 5 and 6, From is 5 and N is 3, and offsets
        // still refer to the full directory.
        struct Window {
            const DirBuf& Dir;
            std::size_t From, N;
            std::size_t Count() const { return N; }
            const uint8_t* At(std::size_t k) const { return Dir.At(From + k); }
            uint64_t OffsetOf(std::size_t k) const { return Dir.OffsetOf(From + k); }
        } window{*dir, from, i + 1 - from};
        std::vector<Found> one;
        ParseEntries(window, bits_ == 32, rootCluster_, one);
        if (one.empty()) return DosDataError;
        return take(one.back());
    }
    return DosFileNotFound;
}

uint16_t FatVolume::AddEntry(uint32_t dirCluster, const uint8_t shortEntry[32], std::string_view longName,
                             uint64_t& offset, bool hold) {
    // What is held goes first: the new entry may point into it.
    if (uint16_t err = Commit()) return err;
    DirBuf* kept = nullptr;
    if (uint16_t err = LoadDir(dirCluster, kept)) return err;
    DirBuf& dir = *kept;
    std::u16string units;
    // A long name is stored only if it says something the short one does not. One that cannot be a
    // long name at all is dropped without an error, and the file then has its short name only.
    std::string shortName = FromShort(shortEntry);
    if (!longName.empty() && longName != shortName && LongNameUnits(longName, units)) {
        // A long name that another entry here already answers to is not given.
        for (const Found& f : EntriesOf(dir, bits_ == 32, rootCluster_))
            if (SameIgnoringCase(f.Entry.Name, longName) || SameIgnoringCase(f.Entry.LongName, longName)) {
                units.clear();
                break;
            }
    }
    // Each entry takes 13 units: a name of 14 needs two of them and a third slot for the short
    // entry. Without a long name this comes to 0 + 1. The slots must be consecutive, since the
    // parser ties the entries together by their order.
    const std::size_t longs = (units.size() + 12) / 13, need = longs + 1;
    std::size_t start = 0, run = 0, endIndex = dir.Count();
    for (std::size_t i = 0; i < dir.Count(); ++i)
        if (dir.At(i)[0] == 0) {
            endIndex = i;
            break;
        }
    for (;;) {
        bool found = false;
        for (std::size_t i = 0; i < dir.Count(); ++i) {
            run = i >= endIndex || dir.At(i)[0] == Deleted ? run + 1 : 0;
            if (run == need) {
                start = i + 1 - need;
                found = true;
                break;
            }
        }
        if (found) break;
        if (uint16_t err = GrowDir(dir)) return err;
    }
    // Entries past the end marker are free whatever they hold; the marker
    // moves on with a zero entry first, so that none of them comes to life.
    std::size_t after = start + need;
    // Matters when the new entries cover the end marker. With three slots from 5 on and the marker
    // at 6, slot 8 becomes the new end and must read as zero.
    if (start + need > endIndex && after < dir.Count() && dir.At(after)[0] != 0) {
        uint8_t zero[32] = {};
        if (uint16_t err = WriteAt(dir.OffsetOf(after), zero, sizeof zero)) return err;
    }
    // Held entries lie in slots that stay free on the image until written.
    auto put = [&](uint64_t at, const uint8_t* e) -> uint16_t {
        if (!hold) return WriteAt(at, e, 32);
        Hold(at, e);
        fresh_.insert(at);
        return DosOk;
    };
    const uint8_t sum = ShortNameChecksum(shortEntry);
    for (std::size_t k = 0; k < longs; ++k) {
        // Physically first is the last piece of the name.
        std::size_t piece = longs - k;  // 1-based
        uint8_t e[32];
        std::memset(e, 0, sizeof e);
        // The ordinals count down to 1 at the short entry, and 0x40 marks the piece stored first.
        // A name in two pieces has 0x42, then 0x01, the order ParseEntries insists on.
        e[0] = static_cast<uint8_t>(piece | (k == 0 ? 0x40 : 0));
        e[11] = AttrLongName;
        e[13] = sum;
        static constexpr int Pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int c = 0; c < 13; ++c) {
            std::size_t at = (piece - 1) * 13 + static_cast<std::size_t>(c);
            // One zero ends the name and 0xFFFF fills the rest. A name of 13 units fills its entry
            // exactly and gets neither.
            uint16_t u = at < units.size() ? units[at] : at == units.size() ? 0x0000 : 0xFFFF;
            Put16(e + Pos[c], u);
        }
        if (uint16_t err = put(dir.OffsetOf(start + k), e)) return err;
    }
    offset = dir.OffsetOf(start + longs);
    return put(offset, shortEntry);
}

// An entry never written is only taken back in memory: its slot is still
// free on the image.
uint16_t FatVolume::RemoveEntry(const Place& place) {
    const uint8_t mark = Deleted;
    auto remove = [&](uint64_t at) -> uint16_t {
        pending_.erase(at);
        if (!fresh_.erase(at)) return WriteAt(at, &mark, 1);
        Patch(at, &mark, 1);
        return DosOk;
    };
    // The short entry goes first. If only that much reaches the image, the long-name entries left
    // over have no matching short entry and are ignored when the directory is read.
    if (uint16_t err = remove(place.Offset)) return err;
    for (uint64_t o : place.Long)
        if (uint16_t err = remove(o)) return err;
    return DosOk;
}

uint16_t FatVolume::ReadEntry(uint64_t offset, uint8_t raw[32]) const {
    // Looks in order at the held entries, the kept directories and the image. The held version
    // must win, because the image does not have it yet.
    if (auto p = pending_.find(offset); p != pending_.end()) {
        std::memcpy(raw, p->second.data(), 32);
        return DosOk;
    }
    if (auto it = chunks_.upper_bound(offset); it != chunks_.begin()) {
        --it;
        const DirBuf& dir = *it->second.first;
        if (offset + 32 <= it->first + dir.ChunkBytes) {
            std::memcpy(raw, dir.Bytes.data() + it->second.second * dir.ChunkBytes + (offset - it->first), 32);
            return DosOk;
        }
    }
    return ReadAt(offset, raw, 32);
}

// Returns every live entry unfiltered, with "." and "..", hidden ones and labels. The "." added to
// the path takes the place of the last part, so that ResolveDir follows the whole of dirPath.
uint16_t FatVolume::List(std::string_view dirPath, std::vector<FatEntry>& out) {
    Check();
    out.clear();
    uint32_t cluster = 0;
    std::string last;
    if (uint16_t err = ResolveDir(std::string(dirPath) + "\\.", cluster, last)) return err;
    DirBuf* dir = nullptr;
    if (uint16_t err = LoadDir(cluster, dir)) return err;
    for (const Found& f : EntriesOf(*dir, bits_ == 32, rootCluster_)) out.push_back(f.Entry);
    return DosOk;
}

uint16_t FatVolume::Find(std::string_view pathWithMask, uint8_t attrMask, std::vector<FatEntry>& out) {
    // The parent path is resolved first and only the last part is used as the mask. Nothing found
    // is DosNoMoreFiles, while a missing directory on the way is still DosPathNotFound.
    Check();
    out.clear();
    uint32_t cluster = 0;
    std::string pattern;
    if (uint16_t err = ResolveDir(pathWithMask, cluster, pattern)) return err;
    while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
    if (pattern.empty()) return DosNoMoreFiles;
    // The label belongs to the disk: a search for it reads the root, from
    // whichever directory it was asked in.
    if (attrMask == AttrVolume) cluster = 0;
    uint8_t exact[11];
    if (attrMask != AttrVolume && ToShort(pattern, exact)) {
        // One name without wildcards: found the way a lookup finds it,
        // without parsing the whole directory.
        FatEntry e;
        Place place;
        uint16_t err = Lookup(cluster, pattern, e, place);
        if (err == DosFileNotFound || (!err && !MaskAdmits(e.Attr, attrMask))) return DosNoMoreFiles;
        if (err) return err;
        if (e.Attr & AttrDirectory) e.Size = 0;
        out.push_back(std::move(e));
        return DosOk;
    }
    DirBuf* dir = nullptr;
    if (uint16_t err = LoadDir(cluster, dir)) return err;
    dosimpl::FcbPattern fcb = dosimpl::MakePattern(pattern);
    // Compared as plain text, since neither name has the stem and extension that a pattern is
    // split into.
    bool dots = pattern == "." || pattern == "..";
    for (const Found& f : EntriesOf(*dir, bits_ == 32, rootCluster_)) {
        FatEntry e = f.Entry;
        bool label = e.Attr & AttrVolume && !(e.Attr & AttrDirectory);
        if (attrMask == AttrVolume) {
            if (!label) continue;
            e.Name = dosimpl::LabelName(e.Name);
        } else if (label || !MaskAdmits(e.Attr, attrMask)) {
            continue;
        }
        if (dots ? e.Name != pattern : !dosimpl::MatchPattern(fcb, e.Name)) continue;
        if (e.Attr & AttrDirectory) e.Size = 0;
        out.push_back(std::move(e));
        if (attrMask == AttrVolume) break;
    }
    return out.empty() ? DosNoMoreFiles : DosOk;
}

uint16_t FatVolume::Stat(std::string_view path, FatEntry& entry) {
    Check();
    uint32_t cluster = 0;
    std::string last;
    if (uint16_t err = ResolveDir(path, cluster, last)) return err;
    // The root has no entry of its own, so one is made up with just the directory attribute.
    // Elsewhere "." and ".." are real entries that Lookup finds.
    if (last.empty() || (cluster == 0 && (last == "." || last == ".."))) {
        entry = FatEntry{};
        entry.Attr = AttrDirectory;
        return DosOk;
    }
    Place place;
    return Lookup(cluster, last, entry, place);
}

std::string FatVolume::Label() {
    Check();
    DirBuf* dir = nullptr;
    if (LoadDir(0, dir)) return {};
    for (const Found& f : EntriesOf(*dir, bits_ == 32, rootCluster_))
        if (f.Entry.Attr & AttrVolume && !(f.Entry.Attr & AttrDirectory)) return f.Entry.Name;
    return {};
}

uint16_t FatVolume::SetLabel(std::string_view label) {
    AfterChange seen(*this);
    Check();
    // The length and every character are checked before the first write, so a label that is
    // refused changes nothing.
    if (uint16_t err = CanChange()) return err;
    uint8_t name[11];
    std::memset(name, ' ', sizeof name);
    if (label.size() > 11) return DosAccessDenied;
    for (std::size_t i = 0; i < label.size(); ++i) {
        uint8_t c = dosimpl::FoldChar(static_cast<uint8_t>(label[i]));
        if (c != ' ' && !dosimpl::IsDosNameChar(c)) return DosAccessDenied;
        name[i] = c;
    }
    DirBuf* dir = nullptr;
    if (uint16_t err = LoadDir(0, dir)) return err;
    // A copy, because the writes below change the root directory and so put its parsed list out of
    // date.
    const std::vector<Found> all = EntriesOf(*dir, bits_ == 32, rootCluster_);
    bool had = false;
    for (const Found& f : all) {
        if (!(f.Entry.Attr & AttrVolume) || f.Entry.Attr & AttrDirectory) continue;
        had = true;
        if (label.empty()) {
            Place p;
            p.Offset = f.Entry.Offset;
            if (uint16_t err = RemoveEntry(p)) return err;
        } else {
            uint8_t raw[32];
            // Read whole so that only the name and the time change and the entry's other bytes
            // stay as they are.
            if (uint16_t err = ReadEntry(f.Entry.Offset, raw)) return err;
            std::memcpy(raw, name, 11);
            Stamp(raw, Now());
            if (uint16_t err = WriteAt(f.Entry.Offset, raw, 32)) return err;
        }
        break;
    }
    if (!had && !label.empty()) {
        uint8_t raw[32] = {};
        std::memcpy(raw, name, 11);
        raw[11] = AttrVolume;
        Stamp(raw, Now());
        uint64_t at = 0;
        if (uint16_t err = AddEntry(0, raw, {}, at)) return err;
    }
    // The boot sector's copy, where it has the extended fields.
    uint8_t s[512];
    if (uint16_t err = ReadAt(0, s, sizeof s)) return err;
    // The extended fields lie further back on FAT32, hence the two pairs of offsets. They are
    // present only if the byte at sig is 0x29; otherwise the bytes at at are something else and
    // are left alone.
    const std::size_t sig = bits_ == 32 ? 66 : 38, at = bits_ == 32 ? 71 : 43;
    if (s[sig] == 0x29) {
        bool none = std::all_of(name, name + 11, [](uint8_t c) { return c == ' '; });
        if (none) std::memcpy(name, "NO NAME    ", 11);
        if (uint16_t err = WriteAt(at, name, 11)) return err;
    }
    return DosOk;
}

// ---- Entries by path ------------------------------------------------------------------------

uint16_t FatVolume::ForChange(std::string_view path, FatEntry& entry, Place& place) {
    // The common start of the calls that change an entry by path. Check comes first because it may
    // forget the counts and set lost_, which the next two lines depend on. The counts let ChainOf
    // refuse a chain that two entries share before anything of it is freed.
    Check();
    if (uint16_t err = CanChange()) return err;
    if (uint16_t err = CountHeads()) return err;
    uint32_t cluster = 0;
    std::string last;
    if (uint16_t err = ResolveDir(path, cluster, last)) return err;
    if (last.empty() || last == "." || last == "..") return DosAccessDenied;
    return Lookup(cluster, last, entry, place);
}

uint16_t FatVolume::GetAttr(std::string_view path, uint8_t& attr) {
    FatEntry e;
    if (uint16_t err = Stat(path, e)) return err;
    attr = e.Attr;
    return DosOk;
}

uint16_t FatVolume::SetAttr(std::string_view path, uint8_t attr) {
    AfterChange seen(*this);
    FatEntry e;
    Place place;
    if (uint16_t err = ForChange(path, e, place)) return err;
    uint8_t raw[32];
    if (uint16_t err = ReadEntry(place.Offset, raw)) return err;
    const uint8_t was = raw[11];
    // The directory and label bits say what the entry is and cannot be changed by a caller. Only
    // the four plain attributes are taken from attr.
    raw[11] = static_cast<uint8_t>((raw[11] & (AttrDirectory | AttrVolume)) |
                                   (attr & (AttrReadOnly | AttrHidden | AttrSystem | AttrArchive)));
    return raw[11] == was ? DosOk : WriteEntry(place.Offset, raw);
}

uint16_t FatVolume::SetTime(std::string_view path, uint32_t time) {
    AfterChange seen(*this);
    FatEntry e;
    Place place;
    if (uint16_t err = ForChange(path, e, place)) return err;
    uint8_t raw[32];
    if (uint16_t err = ReadEntry(place.Offset, raw)) return err;
    Stamp(raw, time);
    return WriteEntry(place.Offset, raw);
}

uint16_t FatVolume::Delete(std::string_view path) {
    AfterChange seen(*this);
    FatEntry e;
    Place place;
    if (uint16_t err = ForChange(path, e, place)) return err;
    if (e.Attr & (AttrDirectory | AttrVolume | AttrReadOnly)) return DosAccessDenied;
    std::vector<uint32_t> chain;
    if (e.Cluster)
        if (uint16_t err = ChainOf(e.Cluster, chain)) return err;  // damage is left as it is
    // The entry is marked deleted before its clusters are freed. Cut short between the two, the
    // disk has clusters nobody owns, not an entry whose clusters may be given to another file.
    if (uint16_t err = RemoveEntry(place)) return err;
    if (uint16_t err = FreeChain(e.Cluster)) return err;
    return Commit();
}

// Prepares the new directory's cluster and its FAT entry first and adds the name last, so that the
// name never leads to a cluster without "." and "..". A name that exists already, as a file or a
// directory, is refused.
uint16_t FatVolume::MakeDir(std::string_view path, std::string_view longName) {
    AfterChange seen(*this);
    Check();
    if (uint16_t err = CanChange()) return err;
    if (uint16_t err = CountHeads()) return err;
    uint32_t parent = 0;
    std::string last;
    if (uint16_t err = ResolveDir(path, parent, last)) return err;
    uint8_t raw[32] = {};
    if (!ToShort(last, raw)) return DosAccessDenied;
    FatEntry e;
    Place place;
    uint16_t err = Lookup(parent, last, e, place);
    if (err == DosOk) return DosAccessDenied;
    if (err != DosFileNotFound) return err;
    // Checked before anything is written: the parent must be able to take the entry.
    std::vector<uint32_t> got;
    Allocate(1, got);
    if (got.empty()) return DosAccessDenied;
    const uint32_t c = got[0], now = Now();
    std::vector<uint8_t> body(std::max<std::size_t>(clusterBytes_, 64), 0);
    auto dotEntry = [&](uint8_t* d, const char* name, uint32_t cluster) {
        std::memset(d, ' ', 11);
        std::memcpy(d, name, std::strlen(name));
        d[11] = AttrDirectory;
        Put16(d + 14, now & 0xFFFF);
        Put16(d + 16, now >> 16);
        Put16(d + 18, now >> 16);
        Stamp(d, now);
        Put16(d + 20, cluster >> 16);
        Put16(d + 26, cluster & 0xFFFF);
    };
    dotEntry(body.data(), ".", c);
    // For a parent that is the root this writes 0, on FAT32 as well, which matches the way
    // ParseEntries and Rename treat the root.
    dotEntry(body.data() + 32, "..", parent);
    if ((err = WriteAt(ClusterOffset(c), body.data(), clusterBytes_))) return err;
    // Must come before AddEntry: lengthening the parent allocates a cluster too and could
    // otherwise pick this same one.
    SetNext(c, 0x0FFFFFFF);
    fsInfoDirty_ = true;
    // Fills in attributes, times and cluster with a blank name; the ToShort after it puts in the
    // real name and touches only the first 11 bytes.
    dotEntry(raw, "", c);
    ToShort(last, raw);
    uint64_t at = 0;
    if ((err = AddEntry(parent, raw, longName, at))) {  // it writes the FAT first
        SetNext(c, 0);  // the directory that could not be entered goes back
        Commit();
        return err;
    }
    SetHead(c, 1);
    return Commit();
}

uint16_t FatVolume::RemoveDir(std::string_view path) {
    AfterChange seen(*this);
    FatEntry e;
    Place place;
    // A missing last part is reported as a missing path here, since the call names a directory and
    // not a file.
    if (uint16_t err = ForChange(path, e, place)) return err == DosFileNotFound ? DosPathNotFound : err;
    if (!(e.Attr & AttrDirectory)) return DosPathNotFound;
    if (e.Cluster == 0) return DosDataError;
    DirBuf* dir = nullptr;
    if (uint16_t err = LoadDir(e.Cluster, dir)) return err;
    // Only "." and ".." may be left. Hidden and system entries also count, so the directory is not
    // removed from under them.
    for (const Found& f : EntriesOf(*dir, bits_ == 32, rootCluster_))
        if (f.Entry.Name != "." && f.Entry.Name != "..") return DosAccessDenied;
    if (uint16_t err = RemoveEntry(place)) return err;
    if (uint16_t err = FreeChain(e.Cluster)) return err;  // the kept directory goes with it
    return Commit();
}

// Renames within a directory or moves to another one, for files and directories alike. An existing
// target is never replaced, and the file's clusters stay where they are: only entries are written.
uint16_t FatVolume::Rename(std::string_view from, std::string_view to, std::string_view newLongName) {
    AfterChange seen(*this);
    FatEntry e;
    Place place;
    if (uint16_t err = ForChange(from, e, place)) return err;
    if (e.Attr & AttrVolume && !(e.Attr & AttrDirectory)) return DosAccessDenied;
    uint32_t toDir = 0;
    std::string last;
    if (uint16_t err = ResolveDir(to, toDir, last)) return err;
    uint8_t raw[32];
    if (uint16_t err = ReadEntry(place.Offset, raw)) return err;
    uint8_t name[11];
    if (!ToShort(last, name)) return DosAccessDenied;
    FatEntry other;
    Place otherPlace;
    uint16_t err = Lookup(toDir, last, other, otherPlace);
    if (err == DosOk) return DosAccessDenied;
    if (err != DosFileNotFound) return err;
    const bool moves = toDir != place.DirCluster;
    if (e.Attr & AttrDirectory && moves) {
        // Never into itself: no directory above the target may be this one.
        uint32_t c = toDir;
        // Climbs from the target's directory by way of "..". Moving A into A\B starts at B,
        // reaches A's own cluster and is refused. The step count ends the climb when damaged ".."
        // entries form a circle.
        for (uint32_t steps = 0; c != 0; ++steps) {
            if (c == e.Cluster || steps > clusters_) return DosAccessDenied;
            FatEntry up;
            Place upPlace;
            if ((err = Lookup(c, "..", up, upPlace))) return err == DosFileNotFound ? DosDataError : err;
            c = up.Cluster;
        }
    }
    const bool sameName = std::memcmp(raw, name, 11) == 0;
    // A move that keeps the short name keeps the long one too. With a new short name the old long
    // name no longer fits, so it is dropped unless the caller gives another.
    std::string longName = !newLongName.empty() ? std::string(newLongName) : sameName ? e.LongName : std::string();
    std::memcpy(raw, name, 11);
    // Byte 12 tells which parts of the old short name were shown in lower case, which means
    // nothing for the new one.
    if (!sameName) raw[12] = 0;
    uint64_t at = 0;
    // The new entry is written before the old one is removed. An interruption leaves the file with
    // two names instead of none.
    if ((err = AddEntry(toDir, raw, longName, at))) return err;
    if ((err = RemoveEntry(place))) return err;
    if (e.Attr & AttrDirectory && moves && e.Cluster) {
        uint8_t dots[32];
        // ".." is the second entry of the directory's first cluster, hence + 32. It still names
        // the old parent after a move and has to be pointed at the new one.
        const uint64_t dotdot = ClusterOffset(e.Cluster) + 32;
        if ((err = ReadEntry(dotdot, dots))) return err;
        if (std::memcmp(dots, "..         ", 11) == 0) {
            Put16(dots + 20, toDir >> 16);
            Put16(dots + 26, toDir & 0xFFFF);
            if ((err = WriteAt(dotdot, dots, 32))) return err;
        }
    }
    return DosOk;
}

uint16_t FatVolume::Settle(std::string_view from, std::string_view to, uint8_t attr, bool replace,
                           std::string_view longName) {
    // Gives a finished file its final name. Without replace the target must not exist; with it the
    // target must be another plain file, whose entry takes over this file's clusters, time and
    // size.
    AfterChange seen(*this);
    FatEntry e, old;
    Place place, oldPlace;
    if (uint16_t err = ForChange(from, e, place)) return err;
    if (e.Attr & (AttrDirectory | AttrVolume)) return DosAccessDenied;
    uint32_t toDir = 0;
    std::string last;
    if (uint16_t err = ResolveDir(to, toDir, last)) return err;
    uint8_t name[11];
    if (!ToShort(last, name)) return DosAccessDenied;
    uint16_t err = Lookup(toDir, last, old, oldPlace);
    if (!replace && err == DosOk) return DosFileExists;
    if (replace && err == DosOk && (old.Attr & (AttrDirectory | AttrVolume) || old.Offset == e.Offset))
        return DosAccessDenied;
    // Any result other than the one this mode needs ends the call here, before a write: with
    // replace set and no target, that is DosFileNotFound.
    if (err != (replace ? DosOk : DosFileNotFound)) return err;
    std::vector<uint32_t> chain;
    if (replace && old.Cluster)
        if ((err = ChainOf(old.Cluster, chain))) return err;  // damage is left as it is
    uint8_t raw[32];
    // Has to be read before the entry is removed, because removal overwrites the first byte of the
    // name, in memory too.
    if ((err = ReadEntry(place.Offset, raw))) return err;
    raw[11] = static_cast<uint8_t>(attr & (AttrReadOnly | AttrHidden | AttrSystem | AttrArchive));
    // The file's own entry goes first: from here until the new one is
    // written its clusters are lost ones, never a second entry's.
    if ((err = RemoveEntry(place))) return err;
    if (!replace) {
        std::memcpy(raw, name, 11);
        raw[12] = 0;
        uint64_t at = 0;
        if ((err = AddEntry(toDir, raw, longName, at))) WriteAt(place.Offset, raw, 32);  // back as it was
        return err;
    }
    uint8_t target[32];
    if ((err = ReadEntry(oldPlace.Offset, target))) return err;
    // The target's entry keeps its place, its name and its long name. Only the attributes, the
    // cluster, the time and the size come from the new file.
    target[11] = raw[11];
    std::memcpy(target + 20, raw + 20, 2);   // first cluster, high word
    std::memcpy(target + 22, raw + 22, 10);  // time, date, first cluster, size
    if ((err = WriteEntry(oldPlace.Offset, target))) return err;  // after the FAT it points into
    // The old contents are freed only now that no entry leads to them any more.
    if ((err = FreeChain(old.Cluster))) return err;
    return Commit();
}

// ---- Files ---------------------------------------------------------------------------------

uint16_t FatVolume::FileEntry(const FatFile& file, uint8_t raw[32]) const {
    // A handle stores only where the entry lies, so size and first cluster are read anew for each
    // call and every handle on a file sees the same values. Offset 0 is the boot sector and can
    // serve as the mark of an unused handle; a deleted entry makes a handle invalid.
    if (file.Offset == 0) return DosInvalidHandle;
    if (uint16_t err = ReadEntry(file.Offset, raw)) return err;
    if (raw[0] == 0 || raw[0] == Deleted || raw[11] & (AttrDirectory | AttrVolume)) return DosInvalidHandle;
    return DosOk;
}

uint16_t FatVolume::OpenFile(std::string_view path, bool writable, FatFile& file) {
    if (writable && CanChange() == DosDataError) return DosDataError;  // a write-protected one fails at its writes
    if (uint16_t err = CountHeads()) return err;
    FatEntry e;
    if (uint16_t err = Stat(path, e)) return err;
    if (e.Attr & (AttrDirectory | AttrVolume)) return DosAccessDenied;
    if (writable && e.Attr & AttrReadOnly) return DosAccessDenied;
    if (e.Cluster) {
        std::vector<uint32_t> chain;
        if (uint16_t err = ChainOf(e.Cluster, chain)) return err;
        // The clusters must be enough for the size: three of 2048 bytes hold 6144, so a size of
        // 6145 is damage. More clusters than needed are accepted.
        if (uint64_t{chain.size()} * clusterBytes_ < e.Size) return DosDataError;
    } else if (e.Size) {
        return DosDataError;
    }
    file = FatFile{};
    file.Offset = e.Offset;
    file.Writable = writable;
    return DosOk;
}

uint16_t FatVolume::Create(std::string_view path, uint8_t attr, bool exclusive, FatFile& file,
                           std::string_view longName) {
    // An existing file is emptied in place and keeps its entry and long name; a missing one gets a
    // new entry. The archive attribute is set in both cases.
    AfterChange seen(*this);
    Check();
    if (uint16_t err = CanChange()) return err;
    if (uint16_t err = CountHeads()) return err;
    uint32_t dirCluster = 0;
    std::string last;
    if (uint16_t err = ResolveDir(path, dirCluster, last)) return err;
    uint8_t raw[32] = {};
    if (!ToShort(last, raw)) return DosAccessDenied;
    FatEntry e;
    Place place;
    uint16_t err = Lookup(dirCluster, last, e, place);
    const uint32_t now = Now();
    attr = static_cast<uint8_t>((attr & (AttrReadOnly | AttrHidden | AttrSystem)) | AttrArchive);
    file = FatFile{};
    file.Writable = true;
    if (err == DosOk) {
        if (exclusive) return DosFileExists;
        if (e.Attr & (AttrDirectory | AttrVolume | AttrReadOnly)) return DosAccessDenied;
        std::vector<uint32_t> chain;
        if (e.Cluster)
            if ((err = ChainOf(e.Cluster, chain))) return err;
        if ((err = ReadEntry(place.Offset, raw))) return err;
        raw[11] = attr;
        Stamp(raw, now);
        Put16(raw + 20, 0);
        Put16(raw + 26, 0);
        Put32(raw + 28, 0);
        // The entry with size 0 and no cluster reaches the image before the old clusters are
        // freed, so the image never shows the old size over clusters that are already free.
        if ((err = WriteEntry(place.Offset, raw))) return err;
        if ((err = FreeChain(e.Cluster)) || (err = Commit())) return err;
        file.Offset = place.Offset;
        return DosOk;
    }
    if (err != DosFileNotFound) return err;
    raw[11] = attr;
    Put16(raw + 14, now & 0xFFFF);
    Put16(raw + 16, now >> 16);
    Put16(raw + 18, now >> 16);
    Stamp(raw, now);
    // The new file's entries are held until it is closed: a file never
    // closed leaves nothing.
    return AddEntry(dirCluster, raw, longName, file.Offset, true);
}

uint16_t FatVolume::ClusterAt(FatFile& file, uint32_t first, uint32_t index, uint32_t& cluster,
                              bool& beyond) const {
    // Finds the cluster that holds a file's index-th block, counting from 0. If the chain is
    // shorter, beyond is set and cluster is the chain's last one, which Resize uses to add to it.
    beyond = false;
    uint32_t i = 0, c = first;
    // The handle remembers how far it last walked, so reading on in order takes one step per
    // cluster. A chain can only be followed forwards: going back to a lower index, or any
    // FreeChain since, starts again at the first cluster.
    if (file.Generation == generation_ && file.WalkFirst == first && file.WalkIndex <= index && file.WalkCluster) {
        i = file.WalkIndex;
        c = file.WalkCluster;
    } else if (!IsCluster(first) || inDegree_[first] != 0 || (headsCounted_ && heads_[first] > 1)) {
        return DosDataError;
    }
    while (i < index) {
        if (i > clusters_) return DosDataError;
        uint32_t next = 0;
        bool end = false;
        if (uint16_t err = Step(c, next, end)) return err;
        if (end) {
            beyond = true;
            break;
        }
        c = next;
        ++i;
    }
    file.Generation = generation_;
    file.WalkFirst = first;
    file.WalkIndex = i;
    file.WalkCluster = c;
    cluster = c;
    return DosOk;
}

// Reads no further than the file's end, so done may be less than count. At or past the end it is 0
// with DosOk.
uint16_t FatVolume::Read(FatFile& file, void* buffer, uint32_t count, uint32_t& done) {
    Check();
    done = 0;
    uint8_t raw[32];
    if (uint16_t err = FileEntry(file, raw)) return err;
    const uint32_t size = Get32(raw + 28);
    const uint32_t first = Get16(raw + 26) | (bits_ == 32 ? static_cast<uint32_t>(Get16(raw + 20)) << 16 : 0);
    if (file.Pos >= size) return DosOk;
    uint32_t want = std::min(count, size - file.Pos);
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < want) {
        uint32_t c = 0;
        bool beyond = false;
        uint16_t err = ClusterAt(file, first, file.Pos / clusterBytes_, c, beyond);
        if (!err && beyond) err = DosDataError;  // the chain ends before the file does
        if (!err) {
            // Clusters that follow one another on the disk are read at once.
            uint32_t in = file.Pos % clusterBytes_;
            uint32_t span = std::min(want - done, clusterBytes_ - in);
            while (done + span < want) {
                uint32_t next = 0;
                bool end = false;
                // The cluster of the last byte so far must lead to its direct neighbour. With
                // 2048-byte clusters, in 500 and span 1548, the test asks whether c leads to c +
                // 1: 2047 / 2048 is 0 and 2048 / 2048 is 1.
                if (Step(c + (span + in - 1) / clusterBytes_, next, end) || end ||
                    next != c + (span + in) / clusterBytes_)
                    break;
                span += std::min(want - done - span, clusterBytes_);
            }
            err = ReadAt(ClusterOffset(c) + in, out + done, span);
            if (!err) {
                done += span;
                file.Pos += span;
            }
        }
        // Bytes already read are reported as a success with a smaller done. A read that starts at
        // the damaged place returns the error itself.
        if (err) return done ? DosOk : err;
    }
    return DosOk;
}

uint16_t FatVolume::Write(FatFile& file, const void* buffer, uint32_t count, uint32_t& done) {
    AfterChange seen(*this);
    done = 0;
    Check();
    if (uint16_t err = CanChange()) return err;
    if (!file.Writable) return DosAccessDenied;
    if (uint16_t err = CountHeads()) return err;
    uint8_t raw[32];
    if (uint16_t err = FileEntry(file, raw)) return err;
    const uint32_t size = Get32(raw + 28);
    // As in DOS, writing zero bytes sets the file's size to the current position, which shortens
    // or lengthens it.
    if (count == 0) return Resize(file, raw, file.Pos, nullptr, file.Pos, 0, done);
    // Keeps the position plus count within 32 bits, the largest size an entry can hold.
    count = std::min<uint32_t>(count, 0xFFFFFFFFu - file.Pos);
    if (count == 0) return DosOk;
    // A write inside the file must not shorten it, so the new size is never below the old one.
    return Resize(file, raw, std::max(size, file.Pos + count), static_cast<const uint8_t*>(buffer), file.Pos, count,
                  done);
}

// Sets the file's size to newSize and writes `count` bytes of data at
// `from` (zeros from the old end to where data starts or the new end);
// raw is the file's entry as just read.
uint16_t FatVolume::Resize(FatFile& file, uint8_t raw[32], uint32_t newSize, const uint8_t* data, uint32_t from,
                           uint32_t count, uint32_t& done) {
    done = 0;
    const uint32_t size = Get32(raw + 28);
    uint32_t first = Get16(raw + 26) | (bits_ == 32 ? static_cast<uint32_t>(Get16(raw + 20)) << 16 : 0);
    // Clusters for a number of bytes, rounded up and worked out in 64 bits so that sizes near 4 GB
    // do not overflow. With 2048-byte clusters, 0 needs none, 2048 one and 2049 two.
    auto need = [&](uint32_t bytes) { return static_cast<uint32_t>((uint64_t{bytes} + clusterBytes_ - 1) / clusterBytes_); };
    uint32_t have = 0, last = 0;
    bool longer = false;  // the chain goes on past what newSize needs
    if (first) {
        // Found through a copy, so the handle's own walk stays where it writes.
        uint32_t want = need(newSize);
        bool beyond = false;
        FatFile probe = file;
        if (uint16_t err = ClusterAt(probe, first, want ? want - 1 : 0, last, beyond)) return err;
        // With newSize 5000 and 2048-byte clusters want is 3. A chain of two stops at index 1 with
        // beyond set, so have is 2, last is its final cluster and one more has to be allocated.
        have = beyond ? probe.WalkIndex + 1 : std::max<uint32_t>(want, 1);
        if (!beyond) {
            uint32_t next = 0;
            bool end = false;
            if (uint16_t err = Step(last, next, end)) return err;
            // For a new size of 0 even the first cluster is surplus, so longer is true although
            // the walk had to stop on that cluster.
            longer = !end || want == 0;
        }
    }
    const uint32_t now = Now();
    auto setEntry = [&](uint32_t newFirst, uint32_t sizeNow) {
        Put16(raw + 20, bits_ == 32 ? newFirst >> 16 : 0);
        Put16(raw + 26, newFirst & 0xFFFF);
        Put32(raw + 28, sizeNow);
        raw[11] |= AttrArchive;
        // A time set through SetFileTime stays; otherwise each write would replace it with the
        // current one.
        if (!file.Stamped) Stamp(raw, now);
    };
    if (newSize < size || (newSize == size && data == nullptr && longer)) {
        // Shrinking: the entry on the image first, then the clusters it no
        // longer holds.
        uint32_t keep = need(newSize);
        setEntry(keep ? first : 0, newSize);
        if (uint16_t err = WriteEntry(file.Offset, raw)) return err;
        if (longer) {
            uint32_t tail = first;
            if (keep) {
                bool end = false;
                if (uint16_t err = Step(last, tail, end)) return err;
                // Closes the part that is kept and at the same time takes away the only link to
                // tail. Without that ChainOf would refuse tail, as it accepts only a first cluster
                // that no FAT entry leads to.
                SetNext(last, 0x0FFFFFFF);
            }
            if (uint16_t err = FreeChain(tail)) return err;
            if (uint16_t err = Commit()) return err;
        }
        return DosOk;
    }
    // Growing: the clusters first, what fits of the data, then the FAT, the entry, FSInfo.
    std::vector<uint32_t> got;
    uint32_t want = need(newSize);
    if (want > have) Allocate(want - have, got);
    uint64_t room = (uint64_t{have} + got.size()) * clusterBytes_;
    // The disk is too full. With 2 clusters held, 1 found and 2048 bytes each, room is 6144: a
    // write of 5000 bytes at 4000 is cut to 2144, and the caller learns it from done.
    if (newSize > room) {
        newSize = static_cast<uint32_t>(room);
        if (data) {
            count = from < newSize ? std::min(count, newSize - from) : 0;
            if (count == 0) return DosOk;  // the disk is full
            newSize = std::max(size, from + count);
        }
        got.resize(need(newSize) > have ? need(newSize) - have : 0);
    }
    // Writes a range of the file, zeros when bytes is null. Blocks the file already has are found
    // through its chain; newer ones are taken from got, because they are not linked into the FAT
    // yet.
    auto put = [&](uint32_t pos, const uint8_t* bytes, uint32_t len) -> uint16_t {
        std::vector<uint8_t> zeros;
        while (len > 0) {
            uint32_t index = pos / clusterBytes_, in = pos % clusterBytes_;
            uint32_t c = 0;
            if (index < have) {
                bool beyond = false;
                if (uint16_t err = ClusterAt(file, first, index, c, beyond)) return err;
                if (beyond) return DosDataError;
            } else {
                c = got[index - have];
            }
            uint32_t span = std::min(len, clusterBytes_ - in);
            // Clusters that follow one another on the disk are written at once.
            for (uint32_t k = index + 1; span < len && k >= have && k - have < got.size() && got[k - have] == c + (k - index); ++k)
                span += std::min(len - span, clusterBytes_);
            if (!bytes && zeros.size() < span) zeros.assign(span, 0);
            if (uint16_t err = WriteAt(ClusterOffset(c) + in, bytes ? bytes : zeros.data(), span)) return err;
            if (bytes) bytes += span;
            pos += span;
            len -= span;
        }
        return DosOk;
    };
    // If the position lies beyond the old end, the gap is filled with zeros first, so that old
    // disk contents do not show up in the file. Without data the zeros go on to the new end.
    uint32_t dataStart = data ? from : newSize;
    if (dataStart > size)
        if (uint16_t err = put(size, nullptr, dataStart - size)) return err;
    if (data)
        if (uint16_t err = put(from, data, count)) return err;
    // The data is on the image; the FAT, the entry and FSInfo are held
    // until the file is closed (or anything else changes).
    if (!got.empty()) {
        // The new clusters are linked to each other here and joined to the chain just below. Had a
        // write failed before this point, the FAT would still show them free.
        for (std::size_t i = 0; i < got.size(); ++i) SetNext(got[i], i + 1 < got.size() ? got[i + 1] : 0x0FFFFFFF);
        if (have) {
            SetNext(last, got[0]);
        } else {
            first = got[0];
            SetHead(first, 1);
        }
        fsInfoDirty_ = true;
    }
    setEntry(first, std::max(size, newSize));
    // Held and not written, but a read through any handle sees the new size at once, since
    // ReadEntry looks at the held entries first.
    Hold(file.Offset, raw);
    if (data) {
        file.Pos = from + count;
        done = count;
    }
    return DosOk;
}

// Moves only the handle's position. It may go past the end, up to 0xFFFFFFFF; the file grows when
// something is written there. From the end of a 1000-byte file an offset of -10 gives 990.
uint16_t FatVolume::Seek(FatFile& file, int64_t offset, uint8_t origin, int64_t& position) {
    uint8_t raw[32];
    if (uint16_t err = FileEntry(file, raw)) return err;
    int64_t at = origin == 0 ? offset : origin == 1 ? int64_t{file.Pos} + offset : int64_t{Get32(raw + 28)} + offset;
    // Nothing is changed for an unknown origin or a result outside 32 bits, so the old position
    // still holds after an error.
    if (origin > 2 || at < 0 || at > 0xFFFFFFFFll) return DosAccessDenied;
    file.Pos = static_cast<uint32_t>(at);
    position = at;
    return DosOk;
}

uint16_t FatVolume::GetFileTime(const FatFile& file, uint32_t& time) {
    uint8_t raw[32];
    if (uint16_t err = FileEntry(file, raw)) return err;
    time = static_cast<uint32_t>(Get16(raw + 24)) << 16 | Get16(raw + 22);
    return DosOk;
}

uint16_t FatVolume::SetFileTime(FatFile& file, uint32_t time) {
    AfterChange seen(*this);
    if (uint16_t err = CanChange()) return err;
    uint8_t raw[32];
    if (uint16_t err = FileEntry(file, raw)) return err;
    Stamp(raw, time);
    // Tells Resize to leave the time alone in later writes through this handle, so that it
    // survives until the close.
    file.Stamped = true;
    Hold(file.Offset, raw);  // written with the file's close
    return DosOk;
}

// Takes the size from the entry, held or stored, so growth not yet written to the image is
// included.
uint16_t FatVolume::FileSize(const FatFile& file, uint32_t& size) {
    uint8_t raw[32];
    if (uint16_t err = FileEntry(file, raw)) return err;
    size = Get32(raw + 28);
    return DosOk;
}

}  // namespace fat
