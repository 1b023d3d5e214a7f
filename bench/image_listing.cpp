// image_listing.cpp: how long the real program takes to read the listing of
// a drive's root on the headless machine: the drive (a directory or a FAT
// image file) mapped as D:, the program started in D:\, then Log in Disk D
// timed until the program waits again.
//
// Usage: image_listing DRIVE [RUNS]   (prints "ms <median>" and "entries <n>")
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "headless_run.h"
#include "platform/Headless.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: image_listing DRIVE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> ms;
    std::string entries;
    for (int i = 0; i < runs; ++i)
        ms.push_back(TimeScript(argv[1], "", Script("LD"), [&] { entries = TextAt(59, 15, 8); }));
    std::sort(ms.begin(), ms.end());
    std::printf("ms %.2f\nentries %s\n", ms[ms.size() / 2], entries.c_str());
}
