// FuzzSupport.h: what the fuzz targets share. A property that does not hold
// ends the run with abort(), so libFuzzer keeps the input as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <string_view>

inline void Require(bool holds, const char* property, std::string_view detail = {}) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail:");
        for (unsigned char c : detail) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? " %c" : " %02x", c);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

// A directory of the run's own below TMPDIR (or /tmp), made at the first
// call and removed with all it holds when the run ends.
inline std::string FuzzDirectory(const char* name) {
    static std::string made;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    made = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return pattern;
}
