// transfer.cpp: how long the real program takes to copy every file of a
// directory into another one, on the headless machine: start-up in the
// source directory, tag all (Ctrl-T), the target set as Change Target
// leaves it, then the timed C key until the program waits again.
//
// Usage: transfer TARGET SOURCE...   (each SOURCE is one run of the
// program; at most 510 entries each). Prints the seconds of the copies,
// summed over the sources.
#include <cstdio>
#include <string>
#include <vector>

#include "headless_run.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: transfer TARGET SOURCE...\n");
        return 2;
    }
    double ms = 0;
    for (int i = 2; i < argc; ++i) {
        const std::vector<DriveMapping> drives{{'D', argv[i], false, ""}, {'E', argv[1], false, ""}};
        bool tagged = false;
        ms += TimeScript(drives, "<Ctrl-T>", Script("C"), [&] { tagged = State.TaggedCount > 0; },
                         [] { State.TargetDir = "E:\\"; });
        if (!tagged) {
            std::fprintf(stderr, "transfer: nothing was tagged in %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("%.3f\n", ms / 1000);
    return 0;
}
