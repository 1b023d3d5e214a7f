// pty_support.h: a pseudo-terminal of the screen's size for the suites that
// run the terminal host for real. The test keeps the master side and reads
// what the program sends; a forked process makes the slave side its
// controlling terminal and plays the program.
#pragma once

#include <cstdlib>
#include <string>

#include <fcntl.h>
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
