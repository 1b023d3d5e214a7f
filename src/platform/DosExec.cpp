// DosExec.cpp: the DOS environment, Execute (4Bh) and the printer LPT1.
// The interpreter named by COMSPEC is the host shell: "/c NAME PARAMS"
// runs the entry through the shell's -c, "/c" followed by the
// interpreter's own path starts it interactively, and any other program
// runs directly. The printer is a file that each job is appended to, or a
// command that each job is piped to.
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/DosInternal.h"
#include "platform/Host.h"

namespace dosimpl {

namespace {

constexpr const char* DefaultShell = "/bin/sh";
constexpr const char* DefaultPrinterCommand = "lpr";
constexpr const char* FallbackPath = "/usr/local/bin:/usr/bin:/bin";
constexpr int PrinterWaitMs = 10'000;
// Signals a child gets back in their default handling.
constexpr int ChildSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE,
                                SIGTERM, SIGHUP, SIGCHLD, SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2};

struct Environment {
    std::vector<std::string> Vars;
    bool AddComspec = true;
    std::string StartDir;    // where a relative printer file name is taken from
};

Environment& Env() {
    static Environment e;
    return e;
}

std::vector<int>& Unreaped() {
    static std::vector<int> pids;
    return pids;
}

void ReapOld() {
    auto& pids = Unreaped();
    for (std::size_t i = 0; i < pids.size();) {
        if (waitpid(pids[i], nullptr, WNOHANG) != 0) pids.erase(pids.begin() + static_cast<long>(i));
        else ++i;
    }
}

std::string Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// Single quotes, with each quote and backslash escaped between them: read
// alike by POSIX shells and by fish (which takes a backslash before a
// quote inside single quotes as an escape).
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else if (c == '\\') out += "'\\\\'";
        else out += c;
    }
    return out + "'";
}

std::string HostShell() {
    std::string shell;
    if (EnvValue("SHELL", shell) && !shell.empty() && shell[0] == '/') return shell;
    return DefaultShell;
}

// The program on the PATH of the DOS environment, or a path given with a slash.
bool FindProgram(const std::string& name, bool fallbackPath, std::string& found) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) {
        found = name;
        return access(name.c_str(), X_OK) == 0;
    }
    std::string path;
    if (!EnvValue("PATH", path)) {
        if (!fallbackPath) return false;
        path = FallbackPath;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        struct stat st{};
        if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) {
            found = cand;
            return true;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

// What LPT1 is: 0 nothing, 1 a file, 2 a command.
int PrinterTarget(std::string& where) {
    std::string v;
    if (EnvValue("KORVANEL_PRINTER", v) && !v.empty()) {
        if (v[0] == '|') {
            where = Trim(v.substr(1));
            return where.empty() ? 0 : 2;
        }
        where = v[0] == '/' || Env().StartDir.empty() ? v : Env().StartDir + "/" + v;
        return 1;
    }
    std::string lpr;
    if (FindProgram(DefaultPrinterCommand, false, lpr)) {
        where = DefaultPrinterCommand;
        return 2;
    }
    return 0;
}

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (const auto& v : Env().Vars)
        if (v.find('=') != std::string::npos) env.push_back(v);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// In the child between fork and exec: only async-signal-safe calls.
void ResetChildSignals() {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : ChildSignals) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The terminal's foreground job becomes `group`; asked from the background
// (the program taking it back) that needs SIGTTOU held off.
void GiveTerminal(int tty, pid_t group) {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    while (tcsetpgrp(tty, group) != 0 && errno == EINTR) {}
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// In the child: its own process group as the terminal's foreground job, as
// a shell starts a job, so that Ctrl-C, Ctrl-\ and Ctrl-Z reach the child
// alone; the terminal opened afresh (a blocking descriptor of its own) as
// its input, output and error. Without a terminal, input and output are
// /dev/null.
void SetUpChildTerminal(int tty) {
    int fd = -1;
    if (tty >= 0) {
        setpgid(0, 0);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTTOU, &ignore, nullptr);
        tcsetpgrp(tty, getpid());
        fd = open("/dev/tty", O_RDWR);
        if (fd < 0) fd = open("/dev/null", O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
    } else {
        fd = open("/dev/null", O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
    }
    if (fd > 2) close(fd);
}

// Waits for the child to end. A child stopped from the terminal stops the
// program too (the shell that started it shows its prompt); when the
// program is continued, so is the child, in the foreground again.
void WaitForChild(pid_t pid, int tty, Host* host) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, tty >= 0 ? WUNTRACED : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || !WIFSTOPPED(status)) return;
        if (host) host->SuspendWithChild();
        GiveTerminal(tty, pid);
        killpg(pid, SIGCONT);
    }
}

// Runs a program to its end with the terminal handed over. Returns 0 when
// it was started, else the DOS error of the failed start.
// With an empty path the child only writes args[0] as one line on its
// screen: what the user is told instead of a program that cannot run.
uint16_t RunChild(const std::string& path, std::vector<std::string> args) {
    EndReadAhead();  // the child starts from this thread alone
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return DosTooManyFiles;
    struct sigaction ignore{}, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    Host* host = CurrentHost();
    const int tty = host ? host->ChildTerminal() : -1;
    if (host) host->BeginChild();
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    pid_t pid = fork();
    if (pid == 0) {
        SetUpChildTerminal(tty);
        ResetChildSignals();
        if (path.empty()) {
            std::string line = args.empty() ? std::string() : args[0] + "\n";
            ssize_t w = write(1, line.data(), line.size());
            (void)w;
            _exit(0);
        }
        execve(path.c_str(), argv.data(), envp.data());
        int e = errno;
        ssize_t w = write(errPipe[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(errPipe[1]);
    int childErr = 0;
    bool failed = pid < 0;
    if (pid > 0) {
        // Both sides set the group and the foreground job, so that neither
        // order of the two processes leaves a moment without them.
        if (tty >= 0) {
            setpgid(pid, pid);
            GiveTerminal(tty, pid);
        }
        WaitForChild(pid, tty, host);
        // The child has gone, so its end of the pipe is closed: this never waits.
        ssize_t n;
        do n = read(errPipe[0], &childErr, sizeof childErr);
        while (n < 0 && errno == EINTR);
        failed = n == static_cast<ssize_t>(sizeof childErr);
    } else {
        childErr = errno;
    }
    close(errPipe[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (host) host->EndChild();
    return failed ? FromErrno(childErr) : DosOk;
}

std::vector<std::string> SplitBlanks(std::string_view s) {
    std::vector<std::string> out;
    std::string word;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The host path of a DOS program path, or empty.
std::string ProgramHostPath(std::string_view dosPath) {
    Target t;
    std::string host, name;
    if (ResolveExisting(dosPath, t, host, name) != DosOk) return {};
    return host;
}

// ---- DOS programs -------------------------------------------------------------------

constexpr std::string_view DosProgramExtensions[] = {".COM", ".EXE", ".BAT"};
constexpr std::string_view DosNameCharacters = "!#$%&'()-@^_`{}~";

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// A program of DOS rather than of the host: a .COM, .EXE or .BAT whose file
// the host cannot start itself (it has no #! line and no ELF header).
bool IsDosProgram(std::string_view dosName, const std::string& hostPath) {
    const std::string upper = FoldText(dosName);
    bool dosExtension = false;
    for (std::string_view ext : DosProgramExtensions) dosExtension = dosExtension || EndsWith(upper, ext);
    if (!dosExtension) return false;
    // Only a regular file is opened: a FIFO or a device of that name is
    // left to the shell, which refuses it at once.
    struct stat st{};
    if (stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // the shell reports what is wrong with it
    char head[4] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
    const bool elf = n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
    return !script && !elf;
}

// A host name that DOSBox shows as itself: a plain 8.3 name.
bool PlainDosName(const std::string& name) {
    std::size_t dot = name.find('.');
    std::size_t stem = dot == std::string::npos ? name.size() : dot;
    std::size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (stem == 0 || stem > 8 || ext > 3 || (dot != std::string::npos && ext == 0)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i == dot) continue;
        if (!std::isalnum(c) && DosNameCharacters.find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

bool EnvSet(std::string_view name) {
    std::string v;
    return EnvValue(name, v) && !v.empty();
}

// Runs a DOS program in DOSBox: its drive's directory mounted under the
// drive's letter (or, when a directory on the way has a name DOSBox would
// alias differently, the program's own directory), the program started
// with its parameters, DOSBox leaving when it ends. Without DOSBox or a
// display for it, one line on the child's screen says what is missing.
// DOSBox and a display for it: empty when they are there, else the line
// that says what is missing.
std::string WithoutDosBox(const std::string& dosName, std::string& dosbox) {
    if (!FindProgram("dosbox", true, dosbox))
        return dosName + " is a DOS program: running it needs DOSBox, and the dosbox command is not installed.";
    // SDL_VIDEODRIVER names a video driver of SDL's own (a framebuffer, or
    // none at all), which needs no display server.
    if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY") && !EnvSet("SDL_VIDEODRIVER"))
        return dosName + " is a DOS program: DOSBox needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set.";
    return {};
}

uint16_t RunInDosBox(const Target& target, const std::string& dosName, const std::string& params) {
    std::string dosbox;
    if (std::string missing = WithoutDosBox(dosName, dosbox); !missing.empty()) return RunChild("", {missing});
    bool plainPath = true;
    for (const auto& part : target.DirParts) plainPath = plainPath && PlainDosName(part);
    const std::string mountDir = plainPath ? DriveAt(target.Drive).Root : target.DirPath;
    if (mountDir.find('"') != std::string::npos)
        return RunChild("", {dosName + " is a DOS program: DOSBox cannot mount a directory whose name holds a quote."});
    const std::string letter(1, static_cast<char>('A' + target.Drive));
    std::vector<std::string> args = {dosbox, "-noconsole", "-c", "mount " + letter + " \"" + mountDir + "\"",
                                     "-c", letter + ":"};
    if (plainPath && !target.DirParts.empty()) {
        std::string cd = "cd ";
        for (const auto& part : target.DirParts) cd += "\\" + FoldText(part);
        args.insert(args.end(), {"-c", cd});
    }
    args.insert(args.end(), {"-c", params.empty() ? dosName : dosName + " " + params, "-c", "exit"});
    return RunChild(dosbox, args);
}

// The image sizes DOSBox mounts as floppy disks.
constexpr uint64_t FloppyBytes[] = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120};

// Runs a program that lies on a disk image in DOSBox, the image mounted as
// the program's drive letter (a floppy as a floppy, a partitioned disk as a
// hard disk), so that it reads its own files and writes its output there,
// as on the machine the disk is for. DOSBox writes to the image itself: what
// this process wrote is on the disk before it starts, and the image is read
// afresh after it ends.
uint16_t RunImageInDosBox(const ImageProgram& program, const std::string& params) {
    std::string dosbox;
    if (std::string missing = WithoutDosBox(program.Name, dosbox); !missing.empty())
        return RunChild("", {missing});
    const bool floppy = !program.Partitioned && std::find(std::begin(FloppyBytes), std::end(FloppyBytes),
                                                          program.ImageBytes) != std::end(FloppyBytes);
    const uint64_t cylinders = program.ImageBytes / (512 * 63 * 16);
    if (!floppy && (!program.Partitioned || cylinders == 0))
        return RunChild("", {program.Name + " lies on a disk image that DOSBox cannot mount (neither a floppy nor a "
                                            "partitioned disk): copy it to a host drive to run it there."});
    if (program.ImageFile.find('"') != std::string::npos)
        return RunChild("", {program.Name + " is a DOS program: DOSBox cannot mount an image whose name holds a quote."});
    const std::string letter(1, static_cast<char>('A' + program.Drive));
    std::string mount = "imgmount " + letter + " \"" + program.ImageFile + "\" -t ";
    mount += floppy ? "floppy" : "hdd -size 512,63,16," + std::to_string(cylinders);
    std::vector<std::string> args = {dosbox, "-noconsole", "-c", mount, "-c", letter + ":"};
    if (!program.DirParts.empty()) {
        std::string cd = "cd ";
        for (const auto& part : program.DirParts) cd += "\\" + part;
        args.insert(args.end(), {"-c", cd});
    }
    args.insert(args.end(), {"-c", params.empty() ? program.Name : program.Name + " " + params, "-c", "exit"});
    if (uint16_t err = ImageBeforeChild(program.Drive)) return err;
    const uint16_t err = RunChild(dosbox, args);
    ImageAfterChild(program.Drive);
    return err;
}

}  // namespace

bool EnvValue(std::string_view upperName, std::string& value) {
    for (const auto& v : Env().Vars) {
        std::size_t eq = v.find('=');
        if (eq == std::string::npos || std::string_view(v).substr(0, eq) != upperName) continue;
        value = v.substr(eq + 1);
        return true;
    }
    return false;
}

uint16_t OpenPrinter(int& handle) {
    handle = -1;
    ReapOld();
    std::string where;
    int kind = PrinterTarget(where);
    if (kind == 0) return DosNotReady;
    if (kind == 1) {
        int fd = open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return FromErrno(errno);
        struct stat st{};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return DosAccessDenied;
        }
        if (S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        handle = AddHandle(fd, DosWrite, false, 2, -1);
    } else {
        std::vector<std::string> env = ChildEnvironment();
        std::vector<std::string> args = {"sh", "-c", where};
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(env);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return DosTooManyFiles;
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        EndReadAhead();
        pid_t pid = fork();
        if (pid == 0) {
            ResetChildSignals();
            dup2(fds[0], 0);
            if (devNull >= 0) {
                dup2(devNull, 1);
                dup2(devNull, 2);
            }
            execve("/bin/sh", argv.data(), envp.data());
            _exit(127);
        }
        close(fds[0]);
        if (devNull >= 0) close(devNull);
        if (pid < 0) {
            close(fds[1]);
            return DosNotReady;
        }
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        handle = AddHandle(fds[1], DosWrite, false, 2, pid);
        if (handle < 0) {
            close(fds[1]);
            FinishPrinterJob(pid);
        }
    }
    return handle < 0 ? DosTooManyFiles : DosOk;
}

bool FinishPrinterJob(int pid) {
    int status = 0;
    for (int waited = 0; waited < PrinterWaitMs; waited += 5) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR) return false;
        struct timespec step{0, 5'000'000};
        nanosleep(&step, nullptr);
    }
    Unreaped().push_back(pid);
    return false;
}

}  // namespace dosimpl

using namespace dosimpl;

void DosSetEnvironment(const std::vector<std::string>& env, bool addComspec) {
    DosCall call;
    Env().Vars = env;
    Env().AddComspec = addComspec;
    char buf[PATH_MAX];
    Env().StartDir = getcwd(buf, sizeof buf) ? buf : "";
}

void DosGetEnv(std::string_view name, PString<127>& value) {
    DosCall call;
    std::string upper = FoldText(name);
    std::string v;
    if (EnvValue(upper, v)) {
        value = v;
        return;
    }
    if (upper == "COMSPEC" && Env().AddComspec && HostToDosPath(HostShell(), v)) {
        value = v;
        return;
    }
    value = "";
}

uint16_t DosExecute(std::string_view program, std::string_view tail) {
    DosCall call;
    ReapOld();
    std::string host = ProgramHostPath(program);
    if (host.empty()) return DosFileNotFound;
    PString<127> comspecValue;
    DosGetEnv("COMSPEC", comspecValue);
    std::string comspec(comspecValue.View());
    bool interpreter = !comspec.empty() && (FoldText(Trim(program)) == FoldText(comspec) ||
                                            SameFile(host, ProgramHostPath(comspec)));
    if (!interpreter) {
        std::vector<std::string> args = {host};
        for (auto& a : SplitBlanks(DosNameToHost(tail))) args.push_back(a);
        return RunChild(host, args);
    }
    std::string t = Trim(tail);
    if (t.size() < 2 || t[0] != '/' || (t[1] != 'c' && t[1] != 'C')) {
        std::vector<std::string> args = {host};
        for (auto& a : SplitBlanks(DosNameToHost(t))) args.push_back(a);
        return RunChild(host, args);
    }
    std::string rest = Trim(t.substr(2));
    if (rest.empty() || FoldText(rest) == FoldText(comspec) || SameFile(host, ProgramHostPath(rest)))
        return RunChild(host, {host});
    std::size_t blank = rest.find(' ');
    std::string name = rest.substr(0, blank);
    std::string params = blank == std::string::npos ? std::string() : Trim(rest.substr(blank + 1));
    ImageProgram onImage;
    if (uint16_t err = 0; ImageProgramOf(name, onImage, err)) return err ? err : RunImageInDosBox(onImage, params);
    Target target;
    std::string entryHost, entryName;
    std::string command;
    if (ResolveExisting(name, target, entryHost, entryName) == DosOk) {
        const std::string base = FoldText(name.substr(name.find_last_of("\\:") + 1));
        if (IsDosProgram(base, entryHost)) return RunInDosBox(target, base, params);
        char cwd[PATH_MAX];
        bool here = getcwd(cwd, sizeof cwd) && SameFile(cwd, target.DirPath);
        command = here ? "./" + ShellQuote(entryName) : ShellQuote(entryHost);
    } else {
        command = "./" + ShellQuote(DosNameToHost(name));
    }
    if (!params.empty()) command += " " + DosNameToHost(params);
    return RunChild(host, {host, "-c", command});
}

uint16_t DosPrinterOpen(int& handle) {
    DosCall call;
    return OpenPrinter(handle);
}

bool DosPrinterReady() {
    DosCall call;
    std::string where;
    int kind = PrinterTarget(where);
    if (kind == 0) return false;
    if (kind == 2) {
        std::vector<std::string> words = SplitBlanks(where);
        std::string found;
        return !words.empty() && FindProgram(words[0], true, found);
    }
    struct stat st{};
    if (stat(where.c_str(), &st) != 0) {
        int err = errno;
        std::string dir = where.substr(0, where.find_last_of('/') + 1);
        if (dir.empty()) dir = ".";
        return err == ENOENT && access(dir.c_str(), W_OK | X_OK) == 0;
    }
    if (S_ISDIR(st.st_mode)) return false;
    if (S_ISFIFO(st.st_mode)) {
        int fd = open(where.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    return access(where.c_str(), W_OK) == 0;
}

bool DosPrinterIsFile(std::string_view path) {
    DosCall call;
    std::string where;
    if (PrinterTarget(where) != 1) return false;
    Target t;
    std::string host, hostName;
    if (ResolveExisting(path, t, host, hostName) != DosOk) return false;
    return SameFile(where, host);
}
