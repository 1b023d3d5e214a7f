// CommandLine.cpp: options of the two programs through getopt_long, with
// messages of our own (opterr off) so that a wrong option is exactly one
// line on standard error. Parsing stops at the first argument that is not
// an option, so a wildcard is never taken for one; "--" ends the options
// for a wildcard that begins with "-".
#include "platform/CommandLine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <getopt.h>

#ifndef KORVANEL_VERSION
// A build may define the version itself; this value only fills in when it did not. Both
// `--version` and `KorvanelVersion` take it from here.
#define KORVANEL_VERSION "1.6"
#endif

namespace {

// Written out as it stands through `fputs`, so a percent sign needs no doubling. The options named
// here are kept by hand in step with the table in `ReadKorvanelCommandLine`.
constexpr char KorvanelHelp[] =
    "Usage: korvanel [OPTION]... [WILDCARD]\n"
    "A full-screen file manager for the terminal, made for DOS and run on the real\n"
    "file system. It lists the current directory; WILDCARD (default *.*) chooses\n"
    "the files shown, as in DOS (\"*.txt\", \"A*.*\").\n"
    "\n"
    "      --drives   show the drives (letter, host directory, label, options)\n"
    "                 and exit\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Keys: arrows move, PgDn and PgUp a panel, Home and End to the ends; T tags,\n"
    "U untags all; C copies, V moves the tagged files to the target; D deletes,\n"
    "Ctrl-R renames; Enter enters a directory or runs a program; F10 or\n"
    "Alt+letter opens the menus; F1 is help; Ctrl-Z suspends; Q quits (answer Y).\n"
    "Quote the wildcard: one argument at most.\n"
    "\n"
    "Drives: C: is the host's /; then the lines of the drives file\n"
    "$XDG_CONFIG_HOME/korvanel/drives (default ~/.config/korvanel/drives), one\n"
    "drive a line as in KORVANEL_DRIVES, # comments; then KORVANEL_DRIVES, which\n"
    "adds and replaces letters; then every file system mounted in /media/$USER/\n"
    "or /run/media/$USER/, the next free letter from D: in mount order.\n"
    "\n"
    "Environment:\n"
    "  KORVANEL_DRIVES   more drives, e.g.\n"
    "                    'D=/mnt/usb;E=/srv/archive,ro,label=ARCHIVE'; options\n"
    "                    ro, label=NAME, size=BYTES, free=BYTES\n"
    "  KORVANEL_PRINTER  where printing goes: a file (appended to) or |command;\n"
    "                    default |lpr when lpr is on the PATH\n"
    "  COMSPEC           the command interpreter for Execute and DOS Shell;\n"
    "                    default $SHELL, else /bin/sh\n"
    "  NO_COLOR          set: a monochrome screen (normal, bright, reverse,\n"
    "                    underline) instead of colours\n"
    "  LANG, LC_ALL, LC_CTYPE  a character set other than UTF-8 gets the\n"
    "                    terminal's line drawing set and ASCII stand-ins\n"
    "  TERM              8-colour terminals (xterm, linux, screen, vt100) get\n"
    "                    bright colours as bold\n"
    "\n"
    "Exit status: 0 after Quit; 1 when the terminal or the start directory\n"
    "cannot be used; 2 for a wrong command line or a bad line of the drives file.\n"
    "The manual: man korvanel.\n";

// The options named here are kept by hand in step with the table in `ReadReplayCommandLine`.
constexpr char ReplayHelp[] =
    "Usage: korvanel-replay [OPTION]... [--] [WILDCARD]\n"
    "Runs Korvanel headless over the real file system, types a key script (from\n"
    "standard input, or --keys FILE) and prints the final screen as 25 lines.\n"
    "\n"
    "  --drive X=DIR[,ro][,label=NAME][,size=BYTES][,free=BYTES]\n"
    "                      map drive X to host directory DIR (repeatable); given\n"
    "                      drives replace C: and KORVANEL_DRIVES. The drives\n"
    "                      file and removable media are never read here, and a\n"
    "                      drive's label is its label= alone, so a script shows\n"
    "                      the same screen on every machine\n"
    "  --cwd X:\\PATH       start in that DOS directory (default: the current one)\n"
    "  --env NAME=VALUE    put NAME in the program's environment (repeatable); the\n"
    "                      environment holds nothing else\n"
    "  --attrs             after the text, 25 rows of 80 two-digit hex attributes\n"
    "  --keys FILE         read the key script from FILE\n"
    "  --svg FILE          also write the final screen to FILE as an SVG picture\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Script: characters are typed as they are, << types <; named keys <Enter>\n"
    "<Esc> <Tab> <BS> <Space> <F1>...<F10> <Up> <Down> <Left> <Right> <PgUp>\n"
    "<PgDn> <Home> <End> <Alt-X> <Ctrl-X>; <Click C R>, <Hold C R MS>,\n"
    "<RClick C R>, <WheelUp C R>, <WheelDown C R> for the mouse; <Paste TEXT> a\n"
    "bracketed paste (>> in TEXT is >); <Wait MS>; <Screen> prints the screen\n"
    "there too.\n"
    "\n"
    "Exit status: the program's own when the script quits it, else 0; 2 for a\n"
    "wrong command line or script.\n"
    "The manual: man korvanel-replay.\n";

// What getopt_long reported as wrong, in one line.
int WrongOption(const char* program, int result, char** argv, const option* longOptions) {
    // For a long option getopt_long has already stepped past the argument when it reports it, so
    // the text the user typed stands one before `optind`.
    const char* given = argv[optind - 1];
    // The colon in the option string makes a missing value come back as ':' instead of '?'. Only
    // the replay program has options that require one.
    if (result == ':') {
        std::fprintf(stderr, "%s: option '%s' needs a value (see %s --help)\n", program, given, program);
    } else if (optopt != 0 && std::strncmp(given, "--", 2) != 0) {
        // `optopt` holds the character of an unknown short option and is 0 for an unknown long
        // one. It is also set when a long option gets a value it does not take: `--help=x` leaves
        // 'h' there, so the test for "--" keeps that case out of this branch.
        std::fprintf(stderr, "%s: unknown option '-%c' (see %s --help)\n", program, optopt, program);
    } else {
        // A long option that is unknown, or given a value it does not take.
        const char* eq = std::strchr(given, '=');
        // Cut before the equals sign so that it can be compared with the table: `--attrs=yes`
        // becomes `--attrs`, the first 7 characters.
        std::string name(given, eq ? static_cast<std::size_t>(eq - given) : std::strlen(given));
        bool known = false;
        // The table ends with an entry whose name is null, which is what stops this loop.
        for (const option* o = longOptions; o->name; ++o)
            if (name == std::string("--") + o->name) known = true;
        // A missing value was dealt with above, so a name that is in the table can only be here
        // because of a value it does not take.
        if (known)
            std::fprintf(stderr, "%s: option '%s' takes no value (see %s --help)\n", program, name.c_str(), program);
        else
            std::fprintf(stderr, "%s: unknown option '%s' (see %s --help)\n", program, given, program);
    }
    return CommandLineWrong;
}

// Returns the exit status: 0, or 1 when the text could not be written. The flush brings out an
// error such as a full disk while it can still be reported, and `ferror` catches one met during
// the write itself.
int PrintAndEnd(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Prints the program's name and version on one line, with the same check of the output as
// `PrintAndEnd`.
int PrintVersion(const char* program) {
    std::printf("%s %s\n", program, KORVANEL_VERSION);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// getopt keeps its place in globals; every reading starts afresh.
void ResetGetopt() {
    // 0 rather than 1 makes the GNU getopt start over completely, forgetting also a place inside a
    // group of short options left by an earlier reading.
    optind = 0;
    opterr = 0;
}

// Values from 256 up lie above every character, so a long option without a short form cannot be
// mistaken for 'h', 'V', '?' or ':'.
enum KorvanelOption { DrivesOption = 256 };
// `DriveOption` has the same value as `DrivesOption`; that does no harm because each belongs to
// its own table and switch.
enum ReplayOption { DriveOption = 256, CwdOption, EnvOption, AttrsOption, KeysOption, SvgOption };

}  // namespace

const char* KorvanelVersion() { return KORVANEL_VERSION; }

// Options act in the order given, and the first that ends the run wins: `-h --bogus` prints the
// help and never reaches the wrong option. `programArgs` is written only when the result is
// `CommandLineRuns`.
int ReadKorvanelCommandLine(int argc, char** argv, std::vector<std::string>& programArgs) {
    static const option longOptions[] = {
        {"drives", no_argument, nullptr, DrivesOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    ResetGetopt();
    for (;;) {
        // The leading '+' stops at the first argument that is no option instead of reordering
        // argv, so all from `optind` on are operands. The colon after it selects the ':' result
        // that `WrongOption` tells apart.
        const int c = getopt_long(argc, argv, "+:hV", longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'h': return PrintAndEnd(KorvanelHelp);
        case 'V': return PrintVersion("korvanel");
        // Returns at once, so whatever follows `--drives` is not checked.
        case DrivesOption: return CommandLineDrives;
        default: return WrongOption("korvanel", c, argv, longOptions);
        }
    }
    // At most the wildcard: more is a pattern the shell expanded.
    if (argc - optind > 1) {
        std::fprintf(stderr, "korvanel: one wildcard at most, %d arguments given: quote it, as in korvanel '*.txt'\n",
                     argc - optind);
        return CommandLineWrong;
    }
    // Replaces whatever the caller's vector held. An empty argv, which a caller of exec can pass,
    // still yields a program name.
    programArgs.assign(1, argc > 0 ? argv[0] : "korvanel");
    // Runs once at most after the check above. For `korvanel -- -x.txt`, `optind` is 2 and
    // `-x.txt` becomes the second element.
    for (int i = optind; i < argc; ++i) programArgs.emplace_back(argv[i]);
    return CommandLineRuns;
}

// Fills `options` as it goes, so after any result but `CommandLineRuns` it may be partly filled.
// `--drive` and `--env` add up in order, while a repeated `--cwd`, `--keys` or `--svg` keeps the
// last value.
int ReadReplayCommandLine(int argc, char** argv, ReplayOptions& options) {
    static const option longOptions[] = {
        {"drive", required_argument, nullptr, DriveOption},
        {"cwd", required_argument, nullptr, CwdOption},
        {"env", required_argument, nullptr, EnvOption},
        {"attrs", no_argument, nullptr, AttrsOption},
        {"keys", required_argument, nullptr, KeysOption},
        {"svg", required_argument, nullptr, SvgOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    constexpr const char* program = "korvanel-replay";
    ResetGetopt();
    for (;;) {
        const int c = getopt_long(argc, argv, "+:hV", longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'h': return PrintAndEnd(ReplayHelp);
        case 'V': return PrintVersion(program);
        case DriveOption: {
            std::string errors;
            // The parser returns a list, but one `--drive` must give exactly one drive and no
            // message. This check is also what makes `list.front()` valid below.
            auto list = ParseDriveList(optarg, &errors);
            if (list.size() != 1 || !errors.empty()) {
                std::fprintf(stderr, "%s: --drive %s: not one drive X=DIR[,options] %s\n", program, optarg,
                             errors.c_str());
                return CommandLineWrong;
            }
            options.drives.push_back(list.front());
            break;
        }
        case CwdOption: options.cwd = optarg; break;
        case EnvOption:
            // An equals sign in first place would mean an empty name. `A=` passes with an empty
            // value, and so does `A=b=c`, since only the presence of a sign is tested.
            if (optarg[0] == '=' || std::strchr(optarg, '=') == nullptr) {
                std::fprintf(stderr, "%s: --env %s: not NAME=VALUE\n", program, optarg);
                return CommandLineWrong;
            }
            options.env.emplace_back(optarg);
            break;
        case AttrsOption: options.attrs = true; break;
        case KeysOption: options.keysFile = optarg; break;
        case SvgOption: options.svgFile = optarg; break;
        default: return WrongOption(program, c, argv, longOptions);
        }
    }
    // Added behind the "korvanel" that `ReplayOptions` starts with, which stands in the place of
    // argv[0]. The number of operands is not limited here, unlike in `ReadKorvanelCommandLine`.
    for (int i = optind; i < argc; ++i) options.programArgs.emplace_back(argv[i]);
    return CommandLineRuns;
}
