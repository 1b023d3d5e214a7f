// The image-drive benchmark, beside mtools in the same run:
//  1. 200 files of 20 KB copied from a host drive into a FAT16 image through
//     the DOS layer (open, create new, the 5000-byte read/write loop, the
//     stamp, close: what Copy Tagged does), and the same files by mcopy into
//     an image of its own;
//  2. a FAT32 image of 2 GiB holding 5 000 files in 300 directories, walked
//     whole by find first / find next (what the tree and the listing read),
//     and by `mdir -/`.
// Usage: korvanel-bench-fat [WORK_DIR]  (default: a directory under /tmp)
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dos.h"
#include "platform/FatVolume.h"
#include "support/DosCopy.h"

namespace {

double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Sh(const std::string& command) { return system(command.c_str()); }

int Walk(const std::string& dir) {
    int n = 0;
    std::vector<std::string> subdirs;
    SearchRec rec;
    for (uint16_t err = DosFindFirst(dir + "\\*.*", 0x16, rec); !err; err = DosFindNext(rec)) {
        std::string name(rec.Name.View());
        if (name == "." || name == "..") continue;
        ++n;
        if (rec.Attr & AttrDirectory) subdirs.push_back(dir + "\\" + name);
    }
    for (const auto& s : subdirs) n += Walk(s);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::string work = argc > 1 ? argv[1] : "/tmp/korvanel-bench-fat";
    fs::remove_all(work);
    fs::create_directories(work + "/host");
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    for (int i = 0; i < 200; ++i) {
        std::ofstream out(work + "/host/F" + std::to_string(i) + ".DAT", std::ios::binary);
        std::string data(20 * 1024, static_cast<char>('a' + i % 26));
        out << data;
    }
    const std::string k16 = work + "/k16.img", m16 = work + "/m16.img";
    if (Sh("mkfs.fat -C -F 16 " + k16 + " 65536 >/dev/null && mkfs.fat -C -F 16 " + m16 + " 65536 >/dev/null")) {
        std::fprintf(stderr, "mkfs.fat failed\n");
        return 1;
    }
    std::vector<DriveMapping> drives(2);
    drives[0].Letter = 'A';
    drives[0].HostDir = k16;
    drives[1].Letter = 'D';
    drives[1].HostDir = work + "/host";
    DosInit(drives, "", "D:\\");
    int failed = 0;
    double ours = Seconds([&] {
        for (int i = 0; i < 200; ++i) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            failed += dostest::CopyByHandles("D:\\" + name, "A:\\" + name, true) != 0;
        }
    });
    DosInit(std::vector<DriveMapping>{}, "/");
    double theirs = Seconds([&] { Sh("mcopy -m -i " + m16 + " " + work + "/host/*.DAT ::/"); });
    std::printf("200 files of 20 KB into FAT16: Korvanel %.3f s (%d failed), mcopy %.3f s\n", ours, failed, theirs);

    // A 2 GiB FAT32 image of 5 000 files in 300 directories, written by the engine.
    const std::string k32 = work + "/k32.img";
    if (Sh("truncate -s 2G " + k32 + " && mkfs.fat -F 32 " + k32 + " >/dev/null")) return 1;
    {
        std::unique_ptr<fat::FatVolume> v;
        std::string message;
        if (fat::FatVolume::Open(k32, false, v, message)) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
        int files = 0;
        for (int d = 0; d < 300; ++d) {
            std::string dir = d < 20 ? "D" + std::to_string(d) : "D" + std::to_string(d % 20) + "\\S" + std::to_string(d);
            v->MakeDir(dir);
            for (int f = 0; f < (d < 200 ? 17 : 16) && files < 5000; ++f, ++files) {
                fat::FatFile file;
                v->Create(dir + "\\F" + std::to_string(f) + ".TXT", 0, true, file);
                uint32_t done = 0;
                v->Write(file, "some text\r\n", 11, done);
            }
        }
    }
    drives.resize(1);
    drives[0].HostDir = k32;
    int seen = 0;
    DosInit(drives, "", "A:\\");
    double walk = Seconds([&] { seen = Walk("A:"); });
    DosInit(std::vector<DriveMapping>{}, "/");
    double mdir = Seconds([&] { Sh("mdir -/ -i " + k32 + " ::/ >/dev/null"); });
    std::printf("2 GiB FAT32, %d entries: Korvanel walk %.3f s, mdir -/ %.3f s\n", seen, walk, mdir);
    fs::remove_all(work);
    return failed != 0;
}
