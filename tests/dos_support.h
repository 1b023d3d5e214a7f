// dos_support.h: small helpers for the suites of the DOS layer: a
// temporary directory, files in it, and DOS searches and reads as text.
// They stand apart from the program harness so that the layer's suites
// depend on nothing but the layer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Dos.h"
#include "support/Harness.h"

namespace dostest {

namespace fs = std::filesystem;

// A temporary directory, removed with everything in it when it goes.
using Scratch = TempDir;

inline std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names find first / find next return, in their order.
inline std::vector<std::string> Find(std::string_view pattern, uint8_t mask) {
    std::vector<std::string> names;
    SearchRec r;
    for (uint16_t err = DosFindFirst(pattern, mask, r); err == DosOk; err = DosFindNext(r))
        names.emplace_back(r.Name.View());
    return names;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

inline std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

inline std::string ReadDos(std::string_view path) {
    int h = -1;
    if (DosOpen(path, DosRead, h) != DosOk) return "<cannot open>";
    std::string out;
    char buf[100];
    uint32_t done = 0;
    while (DosReadFile(h, buf, sizeof buf, done) == DosOk && done > 0) out.append(buf, done);
    DosClose(h);
    return out;
}

inline uint16_t WriteDos(std::string_view path, std::string_view content) {
    int h = -1;
    if (uint16_t err = DosCreate(path, 0, h)) return err;
    uint32_t done = 0;
    uint16_t err = DosWriteFile(h, content.data(), static_cast<uint32_t>(content.size()), done);
    uint16_t closeErr = DosClose(h);
    return err ? err : closeErr;
}

// Creation order is what listings follow; the host's clock for birth times
// may tick only every few milliseconds.
inline void Tick() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }

// A fixture with D: mapped to a fresh directory and the start in D:\.
struct DriveD : ::testing::Test {
    Scratch dir;
    void SetUp() override { Start(); }
    void Start(std::vector<DriveMapping> more = {}) {
        std::vector<DriveMapping> drives{DriveMapping{'D', dir.Path(), false, ""}};
        for (auto& m : more) drives.push_back(m);
        ASSERT_EQ(DosInit(drives, dir.Path(), "D:\\"), DosOk);
    }
};

}  // namespace dostest
