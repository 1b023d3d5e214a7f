// transfer_support.h: the drives of the copy and move suites, and what the
// message box says.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/Harness.h"

constexpr int64_t GiB = 1024LL * 1024 * 1024;

// `mib` MiB with 4 KiB of its own data at the start of each MiB, holes
// between: big files for the copy's chunks and clock that cost no disk.
inline void MakeIslands(const std::string& path, int mib, char seed = 0) {
    constexpr off_t MiB = 1024 * 1024;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::string island(4096, ' ');
    for (int i = 0; i < mib; ++i) {
        for (std::size_t k = 0; k < island.size(); ++k) island[k] = static_cast<char>(seed + i * 31 + k * 7);
        ASSERT_EQ(pwrite(fd, island.data(), island.size(), i * MiB), static_cast<ssize_t>(island.size()));
    }
    ASSERT_EQ(ftruncate(fd, mib * MiB), 0);
    close(fd);
}

// A drive over `dir` with fixed disk figures (8 GiB, `free` free).
inline DriveMapping Drive(char letter, const TempDir& dir, bool readOnly = false, int64_t free = 4 * GiB) {
    DriveMapping m{letter, dir.Path(), readOnly, ""};
    m.SizeBytes = 8 * GiB;
    m.FreeBytes = free;
    return m;
}

// D: the source tree, E: the target tree; the program starts in D:\.
inline PcOptions TwoDrives(const TempDir& d, const TempDir& e, bool eReadOnly = false) {
    PcOptions o = In(d);
    o.drives.push_back(Drive('E', e, eReadOnly));
    return o;
}

// The text of the message box, blanks around it dropped; empty when none is up.
inline std::string Message(const Pc& pc) {
    if (pc.Attr(21, 12) != 0x31 || pc.Attr(59, 12) != 0x31) return {};
    std::string s = pc.Text(21, 12, 39);
    std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
