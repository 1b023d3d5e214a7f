// The terminal host on a real pseudo-terminal: the program runs in a child
// process whose controlling terminal is the pty, and the test reads what it
// sends from the master side, playing it into a small screen of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Cp437.h"
#include "platform/Machine.h"
#include "platform/Terminal.h"
#include "pty_support.h"

namespace {

// What a terminal of 80 x 25 shows: cursor moves, erase, UTF-8; renditions
// and modes are read over. The bytes must start at a sequence boundary.
struct Screen {
    std::vector<uint32_t> cells = std::vector<uint32_t>(ScreenColumns * ScreenRows, ' ');
    int column = 1, row = 1;

    void Play(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
                std::size_t j = i + 2;
                std::vector<int> p{0};
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) {
                    if (s[j] == ';') p.push_back(0);
                    else if (s[j] != '?') p.back() = p.back() * 10 + (s[j] - '0');
                    ++j;
                }
                if (j >= s.size()) return;
                if (s[j] == 'H') {
                    row = p[0] ? p[0] : 1;
                    column = p.size() > 1 && p[1] ? p[1] : 1;
                } else if (s[j] == 'J') {
                    cells.assign(cells.size(), ' ');
                }
                i = j + 1;
                continue;
            }
            uint32_t cp = 0;
            std::size_t n = DecodeUtf8(s, i, cp);
            if (n == 0) n = 1;
            if (column <= ScreenColumns && row <= ScreenRows)
                cells[(row - 1) * ScreenColumns + (column - 1)] = cp;
            if (column < ScreenColumns) ++column;
            i += n;
        }
    }
};

uint32_t GlyphOf(uint8_t ch) {
    uint32_t cp = 0;
    DecodeUtf8(Cp437ToUtf8(ch), 0, cp);
    return cp;
}

// A screen in which every cell differs from its neighbour in character,
// foreground and background, with glyphs of three UTF-8 bytes: a frame of
// over 20000 bytes, more than a pty's output queue holds.
void FillScreen() {
    uint8_t* v = VideoMemory();
    for (int i = 0; i < ScreenColumns * ScreenRows; ++i) {
        v[i * 2] = static_cast<uint8_t>(0xB0 + i % 48);
        v[i * 2 + 1] = static_cast<uint8_t>((i % 7 + 1) << 4 | (i % 5 + 9));
    }
}

// Everything the master has to read within `quietMs` of the last byte.
void Drain(int master, std::string& out, int quietMs) {
    char buffer[4096];
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) return;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A terminal that takes nothing for a while cuts a frame short; the screen
// must still come out whole at the next wait.
TEST(TerminalHost, FrameCutShortByAStalledTerminalIsRedrawnInFull) {
    PtyChild pty;
    ASSERT_TRUE(ForkOnPty(pty));
    const std::string& slave = pty.slave;
    const int master = pty.master;
    int* const toParent = pty.toParent;
    int* const toChild = pty.toChild;
    const pid_t pid = pty.pid;
    if (pid == 0) {
        if (TakePtyAsTerminal(slave) < 0) _exit(2);
        ResetMachine();
        BiosSetCursorShape(0x2000);
        std::string error;
        if (!StartTerminal(&error)) _exit(3);
        FillScreen();
        Pause(20);  // the frame goes out, as far as the terminal takes it
        if (write(toParent[1], "S", 1) != 1) _exit(4);
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(5);
        BiosKeyWaiting();  // a wait: the screen is brought up to date
        if (write(toParent[1], &go, 1) != 1) _exit(6);
        if (read(toChild[0], &go, 1) != 1) _exit(7);
        StopTerminal();
        _exit(0);
    }

    char stalled = 0;
    ASSERT_EQ(read(toParent[0], &stalled, 1), 1);
    std::string before;
    Drain(master, before, 300);  // the terminal takes its output again
    char go = 'G';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    std::string after;
    Drain(master, after, 300);  // read while the child sends
    ASSERT_EQ(read(toParent[0], &go, 1), 1);
    Drain(master, after, 100);
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    FillScreen();
    const uint8_t* v = VideoMemory();
    auto wrongCells = [&](const std::string& bytes) {
        Screen screen;
        screen.Play(bytes);
        int wrong = 0;
        for (int i = 0; i < ScreenColumns * ScreenRows; ++i)
            if (screen.cells[i] != GlyphOf(v[i * 2])) ++wrong;
        return wrong;
    };
    if (wrongCells(before) == 0) GTEST_SKIP() << "the pty took the whole frame of " << before.size() << " bytes";
    // What came after the stall shows the screen whole on its own.
    EXPECT_EQ(wrongCells(after), 0) << after.size() << " bytes after the stall";
}

// Two clicks whose presses and releases all come in one read while the
// program is busy elsewhere (it emptied the keyboard buffer, then drew):
// the program's reads of the mouse find each press down, at its own cell,
// and each release, in turn; none is lost or merged with the next.
TEST(TerminalHost, QuickClicksAreEachReadDownAndUpInTurn) {
    PtyChild pty;
    ASSERT_TRUE(ForkOnPty(pty));
    const std::string& slave = pty.slave;
    const int master = pty.master;
    int* const toParent = pty.toParent;
    int* const toChild = pty.toChild;
    const pid_t pid = pty.pid;
    if (pid == 0) {
        const int tty = TakePtyAsTerminal(slave);
        if (tty < 0) _exit(2);
        ResetMachine();
        std::string error;
        if (!StartTerminal(&error)) _exit(3);
        if (write(toParent[1], "S", 1) != 1) _exit(4);
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(5);
        pollfd arrived = {tty, POLLIN, 0};
        if (poll(&arrived, 1, 5000) != 1) _exit(7);  // the pty hands the bytes on a moment later
        BiosFlushKeyboard();  // a box opens: the reports are taken in, as the buttons' state
        // Then no poll at all for longer than a quick click lasts (a signal
        // does not cut this short).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Each state the reads see, as "buttons@column" for a change; at most 5 s.
        std::string seen;
        uint16_t last = 0;
        for (int i = 0; i < 5000 && std::count(seen.begin(), seen.end(), ' ') < 4; ++i) {
            uint16_t buttons = 0, x = 0, y = 0;
            MouseDriverState(buttons, x, y);
            if (buttons == last) continue;
            last = buttons;
            seen += std::to_string(buttons) + "@" + std::to_string(x / 8 + 1) + "," + std::to_string(y / 8 + 1) + " ";
        }
        StopTerminal();
        if (write(toParent[1], seen.data(), seen.size()) != static_cast<ssize_t>(seen.size())) _exit(6);
        _exit(0);
    }

    char started = 0;
    ASSERT_EQ(read(toParent[0], &started, 1), 1);
    std::string out;
    Drain(master, out, 100);
    const std::string clicks = "\x1b[<0;5;3M\x1b[<0;5;3m\x1b[<0;9;4M\x1b[<0;9;4m";
    ASSERT_EQ(write(master, clicks.data(), clicks.size()), static_cast<ssize_t>(clicks.size()));
    char go = 'G';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    Drain(master, out, 6000);  // until the child is gone
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::string seen(64, '\0');
    const ssize_t n = read(toParent[0], seen.data(), seen.size());
    seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(seen, "1@5,3 0@5,3 1@9,4 0@9,4 ");
}

}  // namespace
