// Replay.cpp: korvanel-replay runs the real program on the headless machine
// over real directories, types a key script, and prints the screen.
//
//   korvanel-replay [--drive X=DIR[,ro][,label=NAME]]... [--cwd X:\PATH]
//                   [--env NAME=VALUE]... [--attrs] [--keys FILE] [-- WILDCARD]
//
// Output: the 25 screen rows as UTF-8; with --attrs, 25 rows of 80 two-digit
// hex attributes follow. <Screen> in the script prints the screen there too.
// Exit status: the program's own exit code if it quit, else 0.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Program.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Machine.h"

namespace {

int Usage(const std::string& why) {
    std::cerr << "korvanel-replay: " << why << "\n"
              << "usage: korvanel-replay [--drive X=DIR[,ro][,label=NAME]]... [--cwd X:\\PATH]\n"
              << "                       [--env NAME=VALUE]... [--attrs] [--keys FILE] [-- WILDCARD]\n";
    return 2;
}

void PrintScreen(bool attrs) {
    std::cout << ScreenText();
    if (attrs) std::cout << AttrDump();
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<DriveMapping> drives;
    std::vector<std::string> env;
    std::vector<std::string> programArgs{"korvanel"};
    std::string cwd, keysFile;
    bool attrs = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)option;
            return argv[++i];
        };
        if (a == "--drive") {
            const char* v = value("--drive");
            if (!v) return Usage("--drive needs X=DIR");
            std::string errors;
            auto list = ParseDriveList(v, &errors);
            if (list.size() != 1 || !errors.empty()) return Usage("bad drive: " + std::string(v) + " " + errors);
            drives.push_back(list.front());
        } else if (a == "--cwd") {
            const char* v = value("--cwd");
            if (!v) return Usage("--cwd needs X:\\PATH");
            cwd = v;
        } else if (a == "--env") {
            const char* v = value("--env");
            if (!v || std::string(v).find('=') == std::string::npos || v[0] == '=') return Usage("--env needs NAME=VALUE");
            env.push_back(v);
        } else if (a == "--keys") {
            const char* v = value("--keys");
            if (!v) return Usage("--keys needs a file");
            keysFile = v;
        } else if (a == "--attrs") {
            attrs = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) programArgs.push_back(argv[i]);
        } else {
            return Usage("unknown option " + a);
        }
    }

    std::string script;
    if (!keysFile.empty()) {
        std::ifstream in(keysFile, std::ios::binary);
        if (!in) return Usage("cannot read " + keysFile);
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
    if (!host.Queue(script, &error)) return Usage(error);
    host.SetScreenHandler([attrs] { PrintScreen(attrs); });
    ResetMachine();
    SetHost(&host);

    std::error_code ec;
    std::string hostCwd = std::filesystem::current_path(ec).string();
    // As in the product, a drive that is not ready or a start directory that
    // has gone is left to the program's disk prompt.
    const uint16_t err = DosInit(drives, hostCwd, cwd);
    if (err != DosOk && err != DosNotReady && err != DosPathNotFound) {
        std::cerr << "korvanel-replay: cannot start in " << (cwd.empty() ? hostCwd : cwd)
                  << " (DOS error " << err << ")\n";
        return 2;
    }
    DosSetEnvironment(env, false);

    std::vector<const char*> args;
    for (const auto& a : programArgs) args.push_back(a.c_str());
    int code = 0;
    try {
        code = ProgramMain(static_cast<int>(args.size()), args.data());
    } catch (const ScriptExhausted&) {
        code = 0;
    }
    PrintScreen(attrs);
    SetHost(nullptr);
    return code;
}
