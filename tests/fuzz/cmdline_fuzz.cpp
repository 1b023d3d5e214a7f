// The command line: arguments (the input cut at NUL bytes) go through the
// option reader. It either ends the process with 0 (help, version) or 2
// (a wrong option), asks for the drive table (--drives), or runs the program with the arguments after the
// options; the wildcard the program then starts with has 1 to 12
// characters, no lower-case letter and no path character, is the start of
// the argument's last part, and is "*.*" without one.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "fuzz/FuzzSupport.h"
#include "platform/CommandLine.h"

namespace {

// What the reader prints goes nowhere while it runs.
struct Quiet {
    int out = dup(1), err = dup(2);
    Quiet() {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet() {
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"korvanel"};
    std::string cur;
    for (std::size_t i = 0; i < size && args.size() < 8; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && args.size() < 8) args.push_back(cur);
    std::string all;
    for (const auto& a : args) all += a + " ";

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> programArgs;
    int status;
    {
        Quiet quiet;
        std::fflush(stdout);
        status = ReadKorvanelCommandLine(static_cast<int>(args.size()), argv.data(), programArgs);
        std::fflush(stdout);
    }
    if (status == CommandLineDrives) {
        Require(all.find(" --d") != std::string::npos, "only --drives asks for the drive table", all);
        return 0;
    }
    if (status != CommandLineRuns) {
        Require(status == 0 || status == CommandLineWrong, "the reader ends with 0 or 2", all);
        return 0;
    }
    Require(!programArgs.empty() && programArgs[0] == "korvanel", "the program keeps its name", all);
    Require(programArgs.size() <= args.size(), "no argument is made up", all);

    std::vector<const char*> programArgv;
    for (const auto& a : programArgs) programArgv.push_back(a.c_str());
    programArgv.push_back(nullptr);
    TakeWildcardArgument(static_cast<int>(programArgs.size()), programArgv.data());
    const std::string_view w = State.Wildcard.View();
    Require(!w.empty() && w.size() <= 12, "the wildcard has 1 to 12 characters", all);
    if (programArgs.size() < 2 || programArgs[1].empty()) Require(w == "*.*", "no argument is *.*", all);
    for (char c : w) Require(!(c >= 'a' && c <= 'z'), "the wildcard is upper case", all);
    Require(w.find_first_of("\\/:") == std::string_view::npos, "the wildcard holds no path", all);
    if (programArgs.size() >= 2) {
        std::string last = programArgs[1].substr(programArgs[1].find_last_of("\\/:") + 1);
        for (char& c : last)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!last.empty()) Require(last.substr(0, 12) == w, "the wildcard is the argument's last part", all);
    }
    return 0;
}
