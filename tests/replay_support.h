// replay_support.h: the real program run as a separate process, for cases
// that the test process cannot play itself: the replay tool run as an
// unprivileged user (permissions mean nothing to root, and CI runs as root).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Harness.h"

constexpr uid_t NobodyId = 65534;

// The replay tool beside the test executable.
inline std::string ReplayBinary() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "korvanel-replay").string();
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// std::system from "/": the test's own directory may have gone.
inline int RunShell(const std::string& cmd) {
    if (chdir("/") != 0) return -1;
    return std::system(cmd.c_str());
}

// Whether the subject can run as an ordinary user: always when the tests do
// not run as root, else through setpriv. `why` says what is missing.
inline bool CanRunUnprivileged(std::string& why) {
    if (!std::filesystem::exists(ReplayBinary())) {
        why = "the replay tool is not built beside the tests";
        return false;
    }
    if (geteuid() != 0) return true;
    if (RunShell("setpriv --help >/dev/null 2>&1") != 0) {
        why = "running as root and setpriv is not available to drop to an ordinary user";
        return false;
    }
    return true;
}

// Hands `dir` and everything in it to the ordinary user the subject runs as.
inline void GiveToNobody(const TempDir& dir) {
    if (geteuid() != 0) return;
    std::string cmd = "chown -R " + std::to_string(NobodyId) + ":" + std::to_string(NobodyId) + " " + Quote(dir.Path());
    ASSERT_EQ(RunShell(cmd), 0) << cmd;
}

// Runs the replay over `dir` as drive D: with the key script, as an ordinary
// user; returns the screen it prints (25 rows) and the extra arguments'
// effect (--env ...). The script is handed over on standard input.
inline std::string ReplayUnprivileged(const TempDir& dir, const std::string& keys,
                                      const std::vector<std::string>& extra = {}) {
    TempDir io;  // owned by the test: the shell opens these before dropping privileges
    { std::ofstream(io / "keys") << keys; }
    std::string cmd;
    if (geteuid() == 0)
        cmd += "setpriv --reuid=" + std::to_string(NobodyId) + " --regid=" + std::to_string(NobodyId) +
              " --clear-groups ";
    cmd += Quote(ReplayBinary()) + " --drive " + Quote("D=" + dir.Path()) + " --cwd 'D:\\'";
    for (const auto& e : extra) cmd += " " + Quote(e);
    cmd += " < " + Quote(io / "keys") + " > " + Quote(io / "screen") + " 2>&1";
    EXPECT_EQ(RunShell(cmd), 0) << cmd;
    std::ifstream in(io / "screen");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Row `row` (1-based) of a screen printed by the replay.
inline std::string ScreenRow(const std::string& screen, int row) {
    std::istringstream in(screen);
    std::string line;
    for (int i = 1; std::getline(in, line); ++i)
        if (i == row) return line;
    return {};
}
