// Harness.h: the whole program on the headless machine over real files in
// temporary directories. A Pc starts the program on its own thread, lets it
// run until it waits for input with the script used up, and then shows what
// a user would see.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dos.h"
#include "platform/Headless.h"

// A temporary directory, removed with everything in it when it goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    const std::string& Path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
private:
    std::string path_;
};

// Files and directories for a fixture: names ending in "/" are directories,
// "a/b.txt" makes the parent too; files hold `content`.
void MakeFile(const std::string& path, std::string_view content = {});
void MakeDir(const std::string& path);
// The host time of a local date and time.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
// Sets a file's modification time (local time).
void SetFileTime(const std::string& path, int year, int month, int day, int hour, int minute, int second);
TempDir Fixture(std::initializer_list<std::string> names);

// Takes this process into a mount namespace of its own whose mounts are
// private (in a user namespace of its own too when it is not root), so a
// test may mount a tmpfs. Empty when that worked, else why not.
std::string EnterPrivateMountNamespace();

// Runs `body` in a forked child process after `isolate`, which sets the
// child apart (a mount namespace, another user) and returns why it could
// not, or nothing. The case fails when anything failed in the child, and is
// skipped, with that reason, when the isolation could not be had.
void RunInChild(const std::function<std::string()>& isolate, const std::function<void()>& body);

struct PcOptions {
    std::vector<DriveMapping> drives;  // empty: D = the start directory
    std::vector<std::string> mediaRoots;  // directories whose mounts are drives
    std::string cwd = "D:\\";
    std::vector<std::string> args;     // program arguments after argv[0]
    std::vector<std::string> env;      // the DOS environment
    bool mouse = true;
};

class Pc {
public:
    explicit Pc(const PcOptions& options);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Types the script and returns when the program waits again with the
    // script used up, or has ended. CheckInvariants() is asserted each time.
    void Run(std::string_view script);
    // Keys put straight into the keyboard buffer, as if typed ahead.
    void TypeAhead(std::string_view keys);

    std::string Text(int column, int row, int length) const;
    std::string Row(int row) const;
    uint8_t Attr(int column, int row) const;
    std::string Screen() const;   // 25 lines
    std::string Attrs() const;    // 25 lines of hex attributes
    bool Exited() const { return exited_; }
    int ExitCode() const { return exitCode_; }
    uint64_t Clock() const;
    // Called on the program's thread for each <Screen> of a script, where
    // the program looks for a key (also in the middle of a long copy).
    void OnScreen(std::function<void()> handler);
    int Tones() const;

private:
    struct Impl;
    Impl* impl_;
    bool exited_ = false;
    int exitCode_ = -1;
    friend struct Impl;
};

// A fresh machine for tests that call the program's operations directly on
// the test thread: `host` installed, the program state at its start values,
// the mouse reset and its pointer shown.
void StartHeadless(Host& host);

// D: is `dir` with fixed disk figures (8 GiB, 4 GiB free), the program
// starts in D:\ with the given arguments.
PcOptions In(const TempDir& dir, std::vector<std::string> args = {});
