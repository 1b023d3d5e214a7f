// arrow_keys.cpp: how many arrow keys a second the real program handles in a
// 509-entry listing, on the headless machine (no terminal, so this measures
// the program's own work: the dispatch, the cursor step, the cell redraws
// and, at the panel's edge, rotating the table and redrawing the panel).
//
// Usage: arrow_keys DIR [KEYS]   (DIR holds the listing; KEYS per figure)
// Prints two lines, "moves <keys/s>" (Down inside the grid) and
// "scrolls <keys/s>" (Down on the last cell, each one a scroll).
#include <cstdio>
#include <cstdlib>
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
