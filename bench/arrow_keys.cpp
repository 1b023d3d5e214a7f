// arrow_keys.cpp: how many arrow keys a second the real program handles in a
// 509-entry listing, on the headless machine (no terminal, so this measures
// the program's own work: the dispatch, the cursor step, the cell redraws
// and, at the panel's edge, rotating the table and redrawing the panel).
//
// Usage: arrow_keys DIR [KEYS]   (DIR holds the listing; KEYS per figure)
// Prints two lines, "moves <keys/s>" (Down inside the grid) and
// "scrolls <keys/s>" (Down on the last cell, each one a scroll).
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

// Runs the program over DIR: `setup` once it waits after start-up, then
// `keys` timed. Returns the keys handled per second.
double Measure(const std::string& dir, const std::string& setup, int keys) {
    HeadlessHost host;
    ResetMachine();
    SetHost(&host);
    State = ProgramState{};
    std::vector<DriveMapping> drives{DriveMapping{'D', dir, false, ""}};
    if (DosInit(drives, dir, "D:\\") != 0) {
        std::fprintf(stderr, "arrow_keys: cannot map %s as D:\n", dir.c_str());
        std::exit(2);
    }
    std::vector<ScriptEvent> down;
    ParseScript("<Down>", down, nullptr);
    std::vector<ScriptEvent> timed;
    for (int i = 0; i < keys; ++i) timed.push_back(down.front());

    int phase = 0;
    Clock::time_point start{}, end{};
    host.SetIdleHandler([&] {
        if (phase == 0) {
            host.Queue(setup);
        } else if (phase == 1) {
            start = Clock::now();
            host.Queue(timed);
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
    const double seconds = std::chrono::duration<double>(end - start).count();
    return seconds > 0 ? keys / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: arrow_keys DIR [KEYS]\n");
        return 2;
    }
    const int keys = argc > 2 ? std::atoi(argv[2]) : 20000;
    // Column 1 from row 3: Down steps and wraps inside the column.
    const double moves = Measure(argv[1], "", keys);
    // The last cell, (4, 19), by a click: every Down scrolls by one entry.
    const double scrolls = Measure(argv[1], "<Click 42 19><Wait 300>", keys);
    std::printf("moves %.0f\nscrolls %.0f\n", moves, scrolls);
    return 0;
}
