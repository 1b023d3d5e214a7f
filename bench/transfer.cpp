// transfer.cpp: how long the real program takes to copy (or move) every
// file of a directory into another one, on the headless machine: start-up
// in the source directory, tag all (Ctrl-T), the target set as Change
// Target leaves it, then the timed C (or V, Move Tagged) key until the program waits
// again.
//
// Usage: transfer [-m] TARGET SOURCE...   (each SOURCE is one run of the
// program; -m moves instead of copying). Prints the seconds of the runs,
// summed over the sources.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "headless_run.h"

int main(int argc, char** argv) {
    int first = 1;
    const bool move = argc > 1 && std::strcmp(argv[1], "-m") == 0;
    if (move) ++first;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: transfer [-m] TARGET SOURCE...\n");
        return 2;
    }
    double ms = 0;
    for (int i = first + 1; i < argc; ++i) {
        const std::vector<DriveMapping> drives{{'D', argv[i], false, ""}, {'E', argv[first], false, ""}};
        bool tagged = false;
        ms += TimeScript(drives, "<Ctrl-T>", Script(move ? "V" : "C"), {}, [&] {
            tagged = State.TaggedCount > 0;
            State.TargetDir = "E:\\";
        });
        if (!tagged) {
            std::fprintf(stderr, "transfer: nothing was tagged in %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("%.6f\n", ms / 1000);
    return 0;
}
