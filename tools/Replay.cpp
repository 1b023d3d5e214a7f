// Replay.cpp: korvanel-replay runs the real program on the headless machine
// over real directories, types a key script, and prints the screen.
//
//   korvanel-replay [--drive X=DIR[,ro][,label=NAME]]... [--cwd X:\PATH]
//                   [--env NAME=VALUE]... [--attrs] [--keys FILE] [--svg FILE]
//                   [--] [WILDCARD]
//
// Output: the 25 screen rows as UTF-8; with --attrs, 25 rows of 80 two-digit
// hex attributes follow. <Screen> in the script prints the screen there too.
// --svg writes the final screen as a picture as well. Exit status: the
// program's own exit code if it quit, else 0; 2 for a wrong command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Program.h"
#include "platform/CommandLine.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Machine.h"
#include "platform/ScreenSvg.h"

namespace {

void PrintScreen(bool attrs) {
    std::cout << ScreenText();
    if (attrs) std::cout << AttrDump();
    std::cout.flush();
}

int Fail(const std::string& why) {
    std::cerr << "korvanel-replay: " << why << "\n";
    return CommandLineWrong;
}

}  // namespace

int main(int argc, char** argv) {
    ReplayOptions o;
    if (int status = ReadReplayCommandLine(argc, argv, o); status != CommandLineRuns) return status;
    // The program moves the process into the directories it visits: a
    // picture named relative to where the tool was started is kept there.
    if (!o.svgFile.empty()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(o.svgFile, ec);
        if (!ec) o.svgFile = absolute.string();
    }
    auto& drives = o.drives;
    const std::string& keysFile = o.keysFile;
    const bool attrs = o.attrs;

    std::string script;
    if (!keysFile.empty()) {
        std::ifstream in(keysFile, std::ios::binary);
        if (!in) return Fail("cannot read " + keysFile);
        std::ostringstream s;
        s << in.rdbuf();
        script = s.str();
    } else {
        std::ostringstream s;
        s << std::cin.rdbuf();
        script = s.str();
    }

    if (drives.empty()) {
        drives.push_back(DriveMapping{'C', "/", false, ""});
        if (const char* spec = std::getenv("KORVANEL_DRIVES")) {
            for (auto& d : ParseDriveList(spec)) drives.push_back(d);
        }
    }

    HeadlessHost host;
    std::string error;
    if (!host.Queue(script, &error)) return Fail(error);
    host.SetScreenHandler([attrs] { PrintScreen(attrs); });
    ResetMachine();
    SetHost(&host);

    std::error_code ec;
    std::string hostCwd = std::filesystem::current_path(ec).string();
    // As in the product, a drive that is not ready or a start directory that
    // has gone is left to the program's disk prompt.
    const uint16_t err = DosInit(drives, hostCwd, o.cwd);
    if (err != DosOk && err != DosNotReady && err != DosPathNotFound) {
        std::cerr << "korvanel-replay: cannot start in " << (o.cwd.empty() ? hostCwd : o.cwd)
                  << " (DOS error " << err << ")\n";
        return 2;
    }
    DosSetEnvironment(o.env, false);

    std::vector<const char*> args;
    for (const auto& a : o.programArgs) args.push_back(a.c_str());
    int code = 0;
    try {
        code = ProgramMain(static_cast<int>(args.size()), args.data());
    } catch (const ScriptExhausted&) {
        code = 0;
    }
    PrintScreen(attrs);
    if (!o.svgFile.empty()) {
        std::ofstream svg(o.svgFile, std::ios::binary | std::ios::trunc);
        svg << ScreenSvg(VideoMemory());
        svg.close();
        if (!svg) {
            std::cerr << "korvanel-replay: cannot write " << o.svgFile << "\n";
            code = 1;
        }
    }
    SetHost(nullptr);
    return code;
}
