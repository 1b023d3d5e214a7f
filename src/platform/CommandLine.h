// CommandLine.h: the command lines of korvanel and korvanel-replay, read
// with getopt_long. --help and --version print to standard output and end
// the process with status 0 before anything touches the terminal; an
// unknown option or a missing value prints one line on standard error and
// ends it with status 2.
#pragma once

#include <string>
#include <vector>

#include "platform/Dos.h"

// What a command-line reader returns when the program is to run; any other
// value is the status the process ends with at once.
constexpr int CommandLineRuns = -1;
// The status of a command line that cannot be followed.
constexpr int CommandLineWrong = 2;
// korvanel --drives: print the drive table and end.
constexpr int CommandLineDrives = -2;

// korvanel [--drives] [-h|--help] [-V|--version] [--] [WILDCARD]. On CommandLineRuns,
// `programArgs` holds argv[0] and the arguments after the options.
int ReadKorvanelCommandLine(int argc, char** argv, std::vector<std::string>& programArgs);

struct ReplayOptions {
    std::vector<DriveMapping> drives;   // --drive, in order; empty: the product's drives
    std::vector<std::string> env;       // --env NAME=VALUE
    std::vector<std::string> programArgs{"korvanel"};  // argv of the program: the wildcard
    std::string cwd;                    // --cwd X:\PATH; empty: the host's current directory
    std::string keysFile;               // --keys FILE; empty: standard input
    std::string svgFile;                // --svg FILE; empty: no picture
    bool attrs = false;                 // --attrs
};

// korvanel-replay [OPTION]... [--] [WILDCARD].
int ReadReplayCommandLine(int argc, char** argv, ReplayOptions& options);

// The program's version, as --version prints it.
const char* KorvanelVersion();
