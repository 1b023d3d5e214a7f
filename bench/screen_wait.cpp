// screen_wait.cpp: types a command into a tmux pane and times it until every
// pattern given stands on the pane's screen, to a fraction of a millisecond.
//
//   korvanel-bench-screenwait SOCKET PANE COMMAND PATTERN...
//
// Prints the milliseconds from the command's keys sent to the first look at
// the screen that holds every pattern; status 1 after 20 seconds without.
//
// One tmux control client does it all: the keys go out as a send-keys of
// their bytes in hexadecimal (no quoting of the command to get wrong), and
// each look is a capture-pane over the same connection. A look costs a
// round trip to the server instead of starting a tmux client, so the figure
// is not rounded up to the next of a few looks a second: a program whose
// screen comes a moment after another's is timed a moment later, not one
// whole poll later. Looks are 0.5 ms apart, leaving the server free to take
// the pane's output in between.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Control {
    int In = -1;   // commands to the client
    int Out = -1;  // its replies and notifications
    pid_t Pid = -1;
    std::string Pending;  // read but not yet taken as lines
};

bool Start(Control& c, const char* socket, const char* pane) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    c.Pid = fork();
    if (c.Pid < 0) return false;
    if (c.Pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        execlp("tmux", "tmux", "-L", socket, "-C", "attach-session", "-t", pane, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    c.In = toChild[1];
    c.Out = fromChild[0];
    return true;
}

bool Send(Control& c, const std::string& command) {
    std::string line = command + "\n";
    std::size_t at = 0;
    while (at < line.size()) {
        ssize_t w = write(c.In, line.data() + at, line.size() - at);
        if (w <= 0) return false;
        at += static_cast<std::size_t>(w);
    }
    return true;
}

// The next line from the client; false at its end or after `deadline`.
bool Line(Control& c, std::string& line, double deadline) {
    for (;;) {
        const std::size_t nl = c.Pending.find('\n');
        if (nl != std::string::npos) {
            line = c.Pending.substr(0, nl);
            c.Pending.erase(0, nl + 1);
            return true;
        }
        const double left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{c.Out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) return false;
        char buf[65536];
        ssize_t n = read(c.Out, buf, sizeof buf);
        if (n <= 0) return false;
        c.Pending.append(buf, static_cast<std::size_t>(n));
    }
}

// The output of the next command's reply block (%begin .. %end); the
// notifications between blocks are passed over. False on %error.
bool Reply(Control& c, std::string& body, double deadline) {
    std::string line;
    do {
        if (!Line(c, line, deadline)) return false;
    } while (line.rfind("%begin", 0) != 0);
    body.clear();
    for (;;) {
        if (!Line(c, line, deadline)) return false;
        if (line.rfind("%end", 0) == 0) return true;
        if (line.rfind("%error", 0) == 0) return false;
        body += line;
        body += '\n';
    }
}

std::string Hex(const std::string& text) {
    std::string out;
    char b[4];
    for (unsigned char ch : text) {
        std::snprintf(b, sizeof b, " %02x", ch);
        out += b;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOCKET PANE COMMAND PATTERN...\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string pane = argv[2];
    Control c;
    if (!Start(c, argv[1], argv[2])) return 1;
    const double limit = NowMs() + 20000;
    std::string body;
    // Attaching answers with an empty block first; then no output
    // notifications, which would only be read and dropped.
    if (!Reply(c, body, limit)) return 1;
    Send(c, "refresh-client -f no-output");
    Reply(c, body, limit);

    std::vector<std::string> patterns(argv + 4, argv + argc);
    const double t0 = NowMs();
    if (!Send(c, "send-keys -t " + pane + " -H" + Hex(argv[3])) || !Send(c, "send-keys -t " + pane + " Enter"))
        return 1;
    Reply(c, body, limit);
    Reply(c, body, limit);
    int status = 1;
    while (NowMs() < limit) {
        if (!Send(c, "capture-pane -p -t " + pane) || !Reply(c, body, limit)) break;
        const double seen = NowMs();
        bool all = true;
        for (const std::string& p : patterns) all = all && body.find(p) != std::string::npos;
        if (all) {
            std::printf("%.1f\n", seen - t0);
            status = 0;
            break;
        }
        timespec gap{0, 500 * 1000};
        nanosleep(&gap, nullptr);
    }
    if (status != 0) std::fprintf(stderr, "timeout; the screen:\n%s", body.c_str());
    close(c.In);  // the client detaches at the end of its input
    close(c.Out);
    waitpid(c.Pid, nullptr, 0);
    return status;
}
