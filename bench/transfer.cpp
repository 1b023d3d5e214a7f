// transfer.cpp: how long the real program takes to copy every file of a
// directory into another one, on the headless machine: start-up in the
// source directory, tag all (Ctrl-T), the target set as Change Target
// leaves it, then the timed C key until the program waits again.
//
// Usage: transfer TARGET SOURCE...   (each SOURCE is one run of the
// program; at most 510 entries each). Prints the seconds of the copies,
// summed over the sources.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"

namespace {

struct Stop {};

using Clock = std::chrono::steady_clock;

double CopyAll(const std::string& source, const std::string& target) {
    HeadlessHost host;
    ResetMachine();
    SetHost(&host);
    State = ProgramState{};
    std::vector<DriveMapping> drives{DriveMapping{'D', source, false, ""}, DriveMapping{'E', target, false, ""}};
    if (DosInit(drives, source, "D:\\") != 0) {
        std::fprintf(stderr, "transfer: cannot map %s as D: and %s as E:\n", source.c_str(), target.c_str());
        std::exit(2);
    }
    int phase = 0;
    Clock::time_point start{}, end{};
    host.SetIdleHandler([&] {
        if (phase == 0) {
            host.Queue("<Ctrl-T>");
        } else if (phase == 1) {
            State.TargetDir = "E:\\";
            start = Clock::now();
            host.Queue("C");
        } else {
            end = Clock::now();
            throw Stop{};
        }
        ++phase;
    });
    const char* argv[] = {"korvanel"};
    try {
        ProgramMain(1, argv);
    } catch (const Stop&) {
    }
    SetHost(nullptr);
    if (State.TaggedCount == 0) {
        std::fprintf(stderr, "transfer: nothing was tagged in %s\n", source.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: transfer TARGET SOURCE...\n");
        return 2;
    }
    double seconds = 0;
    for (int i = 2; i < argc; ++i) seconds += CopyAll(argv[i], argv[1]);
    std::printf("%.3f\n", seconds);
    return 0;
}
