// tree_scan.cpp: the directory tree of a generated drive on the headless
// machine, from Ctrl-S to the first tree page: the scan of every directory
// (each one's search restarted once per subdirectory and served from the
// layer's snapshot of it) and the drawing of the page.
//
// Usage: tree_scan --make DIR DIRS FILES   (generates the drive)
//        tree_scan DIR [RUNS]              (prints "ms <median>" and "nodes <n>")
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "headless_run.h"
#include "platform/Headless.h"

namespace {

// DIRS directories, eight below each (breadth first), and FILES files of
// 0 to 8191 bytes (sparse) spread over the root and every directory.
void MakeDrive(const std::string& root, int dirs, int files) {
    std::vector<std::string> paths{root};
    for (int i = 0; i < dirs; ++i) {
        const std::string& parent = paths[static_cast<std::size_t>(i < 8 ? 0 : (i - 8) / 8 + 1)];
        char name[16];
        std::snprintf(name, sizeof name, "/DIR%03d", i);
        paths.push_back(parent + name);
        mkdir(paths.back().c_str(), 0755);
    }
    unsigned seed = 12345;
    for (int i = 0; i < files; ++i) {
        char name[20];
        std::snprintf(name, sizeof name, "/F%05d.DAT", i);
        const std::string p = paths[static_cast<std::size_t>(i) % paths.size()] + name;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        seed = seed * 1103515245 + 12345;
        if (fd >= 0) {
            if (ftruncate(fd, (seed >> 8) % 8192) != 0) std::perror(p.c_str());
            close(fd);
        }
    }
}

// One run: the program started in D:\, then Ctrl-S timed until the tree
// waits for a key on its first page.
double Measure(const std::string& dir, std::string& nodes) {
    return TimeScript(dir, "", Script("<Ctrl-S>"), [&] { nodes = TextAt(71, 12, 9); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--make") {
        MakeDrive(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: tree_scan --make DIR DIRS FILES | tree_scan DIR [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<double> ms;
    std::string nodes;
    for (int i = 0; i < runs; ++i) ms.push_back(Measure(argv[1], nodes));
    std::sort(ms.begin(), ms.end());
    std::printf("ms %.1f\nnodes %s\n", ms[ms.size() / 2], nodes.c_str());
}
