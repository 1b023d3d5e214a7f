// Main.cpp: Korvanel in the real terminal. C: is the host's root, further
// drives come from the drives file, KORVANEL_DRIVES and the removable media
// mounted for the user; the DOS environment is the host's, and the program
// starts in the host's current directory. The command line is read first:
// --help, --version and --drives never touch the terminal.
#include <cstdlib>
#include <filesystem>
#include <iostream>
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
        std::cerr << problem << "\n";
        return CommandLineWrong;
    }
    if (!warnings.empty()) std::cerr << "korvanel: " << warnings << "\n";
    std::vector<std::string> env;
    for (char** e = envp; e && *e; ++e) env.emplace_back(*e);

    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const std::string hostCwd = ec ? std::string(1, '/') : here.string();
    // A drive that is not ready, or a start directory that has gone, is the
    // program's own affair: it brings up the disk prompt.
    const uint16_t err = DosInit(drives, hostCwd);
    if (err != DosOk && err != DosNotReady && err != DosPathNotFound) {
        std::cerr << "korvanel: cannot start in " << hostCwd << " (DOS error " << err << ")\n";
        return 1;
    }
    DosSetEnvironment(env);
    if (status == CommandLineDrives) {
        std::cout << DosDriveTable() << std::flush;
        return std::cout ? 0 : 1;
    }

    ResetMachine();
    std::string error;
    if (!StartTerminal(&error)) {
        std::cerr << "korvanel: " << error << "\n";
        return 1;
    }
    std::vector<const char*> args;
    for (const auto& a : programArgs) args.push_back(a.c_str());
    int code = ProgramMain(static_cast<int>(args.size()), args.data());
    StopTerminal();
    return code;
}
