// Main.cpp: Korvanel in the real terminal. C: is the host's root, further
// drives come from the drives file, KORVANEL_DRIVES and the removable media
// mounted for the user; the DOS environment is the host's, and the program
// starts in the host's current directory. The command line is read first:
// --help, --version and --drives never touch the terminal. Messages go out
// through stdio: no stream is made (the first one costs a start a fraction
// of a millisecond).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Program.h"
#include "platform/CommandLine.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "platform/Terminal.h"

int main(int argc, char** argv, char** envp) {
    std::vector<std::string> programArgs;
    const int status = ReadKorvanelCommandLine(argc, argv, programArgs);
    if (status != CommandLineRuns && status != CommandLineDrives) return status;

    DriveSetup drives;
    std::string problem, warnings;
    if (!ProductDrives(drives, problem, warnings)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return CommandLineWrong;
    }
    if (!warnings.empty()) std::fprintf(stderr, "korvanel: %s\n", warnings.c_str());
    std::vector<std::string> env;
    for (char** e = envp; e && *e; ++e) env.emplace_back(*e);

    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const std::string hostCwd = ec ? std::string(1, '/') : here.string();
    // A drive that is not ready, or a start directory that has gone, is the
    // program's own affair: it brings up the disk prompt.
    const uint16_t err = DosInit(drives, hostCwd);
    if (err != DosOk && err != DosNotReady && err != DosPathNotFound) {
        std::fprintf(stderr, "korvanel: cannot start in %s (DOS error %u)\n", hostCwd.c_str(), unsigned{err});
        return 1;
    }
    DosSetEnvironment(env);
    if (status == CommandLineDrives) {
        const std::string table = DosDriveTable();
        const bool written = std::fwrite(table.data(), 1, table.size(), stdout) == table.size();
        return std::fflush(stdout) == 0 && written ? 0 : 1;
    }

    ResetMachine();
    std::string error;
    if (!StartTerminal(&error)) {
        std::fprintf(stderr, "korvanel: %s\n", error.c_str());
        return 1;
    }
    std::vector<const char*> args;
    for (const auto& a : programArgs) args.push_back(a.c_str());
    int code = ProgramMain(static_cast<int>(args.size()), args.data());
    StopTerminal();
    return code;
}
