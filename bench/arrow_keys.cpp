// arrow_keys.cpp: how many arrow keys a second the real program handles in a
// 509-entry listing, on the headless machine (no terminal, so this measures
// the program's own work: the dispatch, the cursor step, the cell redraws
// and, at the panel's edge, rotating the table and redrawing the panel).
//
// Usage: arrow_keys DIR [KEYS]   (DIR holds the listing; KEYS per figure)
// Prints two lines, "moves <keys/s>" (Down inside the grid) and
// "scrolls <keys/s>" (Down on the last cell, each one a scroll); with
// --paging after DIR, two more: "end <ms>" (End from the first entry, Home
// in between untimed) and "pgdn <ms>" (PgDn page after page from the
// first), each the mean of KEYS keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "headless_run.h"

namespace {

// Runs the program over DIR: `setup` once it waits after start-up, then
// `keys` Down keys timed. Returns the keys handled per second.
double Measure(const std::string& dir, const std::string& setup, int keys) {
    const std::vector<ScriptEvent> down = Script("<Down>");
    const std::vector<ScriptEvent> timed(static_cast<std::size_t>(keys), down.front());
    const double ms = TimeScript(dir, setup, timed);
    return ms > 0 ? keys / (ms / 1000) : 0;
}

// The mean milliseconds of `timed` over `rounds` rounds, each typed once the
// program waits after `between` (untimed; none before the first round).
double MeanEach(const std::string& dir, const std::string& between, const std::string& timed, int rounds) {
    using Clock = std::chrono::steady_clock;
    struct Stop {};
    const std::vector<ScriptEvent> before = Script(between), key = Script(timed);
    HeadlessHost host;
    ResetMachine();
    SetHost(&host);
    State = ProgramState{};
    if (DosInit({DriveMapping{'D', dir, false, ""}}, dir, "D:\\") != 0) {
        std::fprintf(stderr, "cannot map %s as D:\n", dir.c_str());
        std::exit(2);
    }
    int phase = 0, done = 0;
    double total = 0;
    Clock::time_point begin{};
    host.SetIdleHandler([&] {
        if (phase == 2) {
            total += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            if (++done == rounds) throw Stop{};
            phase = before.empty() ? 1 : 0;
        }
        if (phase == 0) {
            host.Queue(before);
            phase = 1;
        } else {
            begin = Clock::now();
            host.Queue(key);
            phase = 2;
        }
    });
    const char* argv[] = {"korvanel"};
    try {
        ProgramMain(1, argv);
    } catch (const Stop&) {
    }
    SetHost(nullptr);
    return rounds > 0 ? total / rounds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: arrow_keys DIR [KEYS]\n");
        return 2;
    }
    const bool paging = argc > 2 && std::strcmp(argv[2], "--paging") == 0;
    const int keysAt = paging ? 3 : 2;
    const int keys = argc > keysAt ? std::atoi(argv[keysAt]) : 20000;
    // Column 1 from row 3: Down steps and wraps inside the column.
    const double moves = Measure(argv[1], "", keys);
    // The last cell, (4, 19), by a click: every Down scrolls by one entry.
    const double scrolls = Measure(argv[1], "<Click 42 19><Wait 300>", keys);
    std::printf("moves %.0f\nscrolls %.0f\n", moves, scrolls);
    if (paging) {
        // The first round of End starts at the first entry, as every later one
        // does after its untimed Home.
        std::printf("end %.3f\n", MeanEach(argv[1], "<Home>", "<End>", keys));
        std::printf("pgdn %.3f\n", MeanEach(argv[1], "", "<PgDn>", keys));
    }
    return 0;
}
