// delete_tagged.cpp: Delete Tagged of 500 files in one directory, on the
// headless machine (the real program: the confirmation, a write test of the
// drive before every file, the search and the delete of each, and the
// re-read of the listing at the end), against rm of the same 500 files,
// started as a process, in the same run. Each round makes the files afresh,
// first for Korvanel, then for rm.
//
// Usage: delete_tagged [ROUNDS] [FILES]
// Prints "korvanel_ms <median>", "rm_ms <median>" and "ratio <k/rm>".
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "delete_tagged: %s\n", what.c_str());
    std::exit(2);
}

std::vector<std::string> MakeFiles(const fs::path& dir, int files) {
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 1; i <= files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%03d.txt", i);
        const fs::path p = dir / name;
        std::ofstream(p) << "file " << i << "\n";
        paths.push_back(p.string());
    }
    return paths;
}

void ExpectEmpty(const fs::path& dir, const char* who) {
    if (!fs::is_empty(dir)) Fail(std::string(who) + " left files in " + dir.string());
}

double KorvanelMs(const fs::path& dir) {
    // Tagging all is not timed; the command and its answer are.
    const double ms = TimeScript(dir.string(), "<Ctrl-T>", Script("<Ctrl-D>Y"));
    ExpectEmpty(dir, "Korvanel");
    return ms;
}

double RmMs(const std::vector<std::string>& paths, const fs::path& dir) {
    std::vector<char*> args{const_cast<char*>("rm"), const_cast<char*>("--")};
    for (const auto& p : paths) args.push_back(const_cast<char*>(p.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, args.data(), environ) != 0) Fail("cannot start rm");
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("rm failed");
    ExpectEmpty(dir, "rm");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int files = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 509) : 500;
    char pattern[] = "/tmp/kvdelete.XXXXXX";
    const char* base = mkdtemp(pattern);
    if (base == nullptr) Fail("cannot make a temporary directory");
    const fs::path work(base);
    std::vector<double> korvanel, rm;
    for (int r = 0; r < rounds; ++r) {
        const fs::path kdir = work / ("k" + std::to_string(r)), rdir = work / ("r" + std::to_string(r));
        MakeFiles(kdir, files);
        korvanel.push_back(KorvanelMs(kdir));
        const auto paths = MakeFiles(rdir, files);
        rm.push_back(RmMs(paths, rdir));
    }
    fs::remove_all(work);
    const double k = Median(korvanel), m = Median(rm);
    std::printf("korvanel_ms %.1f\nrm_ms %.1f\nratio %.2f\n", k, m, m > 0 ? k / m : 0.0);
    return 0;
}
