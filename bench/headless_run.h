// headless_run.h: the real program on the headless machine for the
// benchmarks: a host directory mapped as D:, the program started in D:\, a
// script typed untimed the first time it waits and another timed from then
// until it waits again.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"

// Milliseconds from typing `timed` until the program waits again, over the
// given drives (the program starts in the first one's root). `beforeTimed`
// runs just before the timed script is typed, untimed; `look` runs after it,
// before the machine goes, to read the screen.
inline double TimeScript(const std::vector<DriveMapping>& drives, const std::string& untimed,
                         const std::vector<ScriptEvent>& timed, const std::function<void()>& look = {},
                         const std::function<void()>& beforeTimed = {}) {
    using Clock = std::chrono::steady_clock;
    struct Stop {};
    HeadlessHost host;
    ResetMachine();
    SetHost(&host);
    State = ProgramState{};
    std::string start = "D:\\";
    start[0] = drives.front().Letter;
    if (DosInit(drives, drives.front().HostDir, start) != 0) {
        std::fprintf(stderr, "cannot map %s as %c:\n", drives.front().HostDir.c_str(), drives.front().Letter);
        std::exit(2);
    }
    int phase = 0;
    Clock::time_point begin{}, end{};
    host.SetIdleHandler([&] {
        if (phase == 0) {
            host.Queue(untimed);
        } else if (phase == 1) {
            if (beforeTimed) beforeTimed();
            begin = Clock::now();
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
    if (look) look();
    SetHost(nullptr);
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

// The same with `dir` as D:.
inline double TimeScript(const std::string& dir, const std::string& untimed,
                         const std::vector<ScriptEvent>& timed, const std::function<void()>& look = {}) {
    return TimeScript({DriveMapping{'D', dir, false, ""}}, untimed, timed, look);
}

inline std::vector<ScriptEvent> Script(const std::string& text) {
    std::vector<ScriptEvent> events;
    std::string error;
    if (!ParseScript(text, events, &error)) {
        std::fprintf(stderr, "bad script %s: %s\n", text.c_str(), error.c_str());
        std::exit(2);
    }
    return events;
}
