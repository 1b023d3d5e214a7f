// pty_support.h: a pseudo-terminal of the screen's size for the suites that
// run the terminal host for real. The test keeps the master side and reads
// what the program sends; a forked process makes the slave side its
// controlling terminal and plays the program.
#pragma once

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/Machine.h"

// The master side of a new pty of 80 x 25, its slave's name in `slave`;
// -1 when none can be had.
inline int OpenPtyMaster(std::string& slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    slave = ptsname(master);
    winsize ws{};
    ws.ws_col = ScreenColumns;
    ws.ws_row = ScreenRows;
    ioctl(master, TIOCSWINSZ, &ws);
    return master;
}

// In the forked process: a session of its own whose controlling terminal is
// the slave, as an xterm. The slave's descriptor, or -1.
inline int TakePtyAsTerminal(const std::string& slave) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) return -1;
    ioctl(fd, TIOCSCTTY, 0);
    setenv("TERM", "xterm", 1);
    return fd;
}

// A pty and a process forked onto its slave side, with a pipe each way. In
// the child `pid` is 0, the master is closed, and it writes toParent[1] and
// reads toChild[0]; in the test those two ends are closed and it keeps the
// others. False when no pty, pipe or process can be had.
struct PtyChild {
    std::string slave;
    int master = -1;
    pid_t pid = -1;
    int toParent[2] = {-1, -1};
    int toChild[2] = {-1, -1};
};
inline bool ForkOnPty(PtyChild& c) {
    c.master = OpenPtyMaster(c.slave);
    if (c.master < 0 || pipe(c.toParent) != 0 || pipe(c.toChild) != 0) return false;
    c.pid = fork();
    if (c.pid < 0) return false;
    if (c.pid == 0) {
        close(c.master);
    } else {
        close(c.toParent[1]);
        close(c.toChild[0]);
    }
    return true;
}
