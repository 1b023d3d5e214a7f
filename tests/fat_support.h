// fat_support.h: FAT images made and checked by tools nobody here wrote
// (mkfs.fat, sfdisk, mtools, fsck.fat), for the suites of the image drives.
// Every tool runs with its output captured; a suite skips with a message
// where the tools are missing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/FatVolume.h"
#include "support/Harness.h"

namespace fattest {

struct ToolRun {
    int Status = -1;
    std::string Out;  // stdout and stderr together
};

// A shell command (its words quoted by the caller) with its output.
inline ToolRun Sh(const std::string& command) {
    ToolRun r;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) r.Out.append(buf, n);
    int st = pclose(p.release());
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string Q(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool ToolsPresent() {
    return Sh("command -v mkfs.fat && command -v mcopy && command -v fsck.fat && command -v mtype").Status == 0;
}

#define SKIP_WITHOUT_FAT_TOOLS() \
    if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing (tools/setup-deps.sh test)"

// The kinds of image the suites run over.
enum class Kind { Floppy12, Fat16, Fat32, Mbr16 };
inline const char* KindName(Kind k) {
    return k == Kind::Floppy12 ? "FAT12 floppy" : k == Kind::Fat16 ? "FAT16" : k == Kind::Fat32 ? "FAT32" : "FAT16 in an MBR partition";
}

// An image made by mkfs.fat, and how mtools and fsck.fat reach its volume.
struct Image {
    std::string Path;
    std::string Mtools;        // "-i PATH" or "-i PATH@@OFFSET"
    uint64_t Offset = 0;       // of the volume in the file
    std::string Mt(const std::string& dosPath) const { return Mtools + " " + Q("::" + dosPath); }
};

inline Image MakeImage(const TempDir& dir, Kind kind, const std::string& label = "KORVTEST",
                       const std::string& name = "disk.img") {
    Image img;
    img.Path = dir / name;
    img.Mtools = "-i " + Q(img.Path);
    const std::string lab = label.empty() ? "" : " -n " + Q(label);
    ToolRun r;
    switch (kind) {
    case Kind::Floppy12: r = Sh("mkfs.fat -C -F 12" + lab + " " + Q(img.Path) + " 1440"); break;
    case Kind::Fat16: r = Sh("mkfs.fat -C -F 16" + lab + " " + Q(img.Path) + " 16384"); break;
    case Kind::Fat32: r = Sh("mkfs.fat -C -F 32 -s 1" + lab + " " + Q(img.Path) + " 40000"); break;
    case Kind::Mbr16:
        img.Offset = 2048 * 512;
        img.Mtools = "-i " + Q(img.Path + "@@1M");
        r = Sh("truncate -s 20M " + Q(img.Path) + " && echo 'start=2048, type=6' | sfdisk -q " + Q(img.Path) +
               " && mkfs.fat --offset=2048 -F 16" + lab + " " + Q(img.Path) + " 19456");
        break;
    }
    EXPECT_EQ(r.Status, 0) << r.Out;
    return img;
}

// fsck.fat -n over the image's volume: empty when clean, else its report.
inline std::string FsckProblems(const Image& img) {
    std::string target = img.Path;
    if (img.Offset) {
        target = img.Path + ".part";
        Sh("dd if=" + Q(img.Path) + " of=" + Q(target) + " bs=1M skip=" + std::to_string(img.Offset >> 20) +
           " status=none");
    }
    ToolRun r = Sh("fsck.fat -n " + Q(target));
    if (img.Offset) std::remove(target.c_str());
    if (r.Status == 0 && r.Out.find("differ") == std::string::npos &&
        r.Out.find("Free cluster summary") == std::string::npos)
        return {};
    return r.Out.empty() ? "fsck.fat failed" : r.Out;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes that differ from one file offset to the next, so a misplaced
// cluster shows.
inline std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A volume's file read whole through the engine.
inline uint16_t ReadAll(fat::FatVolume& v, const std::string& path, std::string& out) {
    out.clear();
    fat::FatFile f;
    if (uint16_t err = v.OpenFile(path, false, f)) return err;
    char buf[7000];  // not a multiple of any cluster size
    for (;;) {
        uint32_t done = 0;
        if (uint16_t err = v.Read(f, buf, sizeof buf, done)) return err;
        if (done == 0) return 0;
        out.append(buf, done);
    }
}

inline uint16_t WriteAll(fat::FatVolume& v, const std::string& path, const std::string& data,
                         const std::string& longName = {}) {
    fat::FatFile f;
    if (uint16_t err = v.Create(path, 0, false, f, longName)) return err;
    std::size_t at = 0;
    while (at < data.size()) {
        uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(5000, data.size() - at)), done = 0;
        if (uint16_t err = v.Write(f, data.data() + at, n, done)) return err;
        if (done != n) return 0xFFFF;  // short: the disk is full
        at += done;
    }
    return 0;
}

inline std::unique_ptr<fat::FatVolume> OpenOrFail(const std::string& path, bool readOnly = false) {
    std::unique_ptr<fat::FatVolume> v;
    std::string message;
    uint16_t err = fat::FatVolume::Open(path, readOnly, v, message);
    EXPECT_EQ(err, 0) << message;
    return v;
}

// Little-endian fields of an image's bytes.
inline uint32_t Get16(const std::string& b, std::size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
inline void Put16(std::string& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A FAT16 image written by mtools: A.TXT and B.TXT in the root, SUB\C.TXT;
// its bytes as written, where the files' clusters are, and how to change
// both FATs.
struct Fat16Sample {
    TempDir Dir;
    Image Img;
    std::string Clean;
    uint32_t A = 0, B = 0, Sub = 0, Clusters = 0;  // first clusters; the cluster count
    uint64_t BEntry = 0;                           // where B.TXT's directory entry lies
    std::size_t FatAt = 0, FatBytes = 0;           // the first FAT
    Fat16Sample() {
        Img = MakeImage(Dir, Kind::Fat16);
        MakeFile(Dir / "a.txt", Pattern(9000, 5));
        MakeFile(Dir / "b.txt", Pattern(9000, 6));
        MakeFile(Dir / "c.txt", "in sub");
        ToolRun r = Sh("cd " + Q(Dir.Path()) + " && mcopy " + Img.Mtools + " a.txt b.txt ::/ && mmd " + Img.Mt("/SUB") +
                       " && mcopy " + Img.Mtools + " c.txt ::/SUB/");
        EXPECT_EQ(r.Status, 0) << r.Out;
        {
            auto v = OpenOrFail(Img.Path);
            fat::FatEntry e;
            v->Stat("A.TXT", e);
            A = e.Cluster;
            v->Stat("B.TXT", e);
            B = e.Cluster;
            BEntry = e.Offset;
            v->Stat("SUB", e);
            Sub = e.Cluster;
            Clusters = static_cast<uint32_t>(v->TotalBytes() / v->ClusterBytes());
        }
        Clean = FileBytes(Img.Path);
        FatAt = Get16(Clean, 14) * Get16(Clean, 11);
        FatBytes = Get16(Clean, 22) * Get16(Clean, 11);
    }
    // Sets a FAT entry in both FATs.
    void SetFat(std::string& image, uint32_t cluster, uint32_t value) const {
        Put16(image, FatAt + cluster * 2, value);
        Put16(image, FatAt + FatBytes + cluster * 2, value);
    }
    uint32_t NextOf(const std::string& image, uint32_t cluster) const { return Get16(image, FatAt + cluster * 2); }
};

}  // namespace fattest
