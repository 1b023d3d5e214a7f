// Terminal.cpp: the terminal host. Raw mode and the terminal modes are set
// up and put back here, together; the bytes that put the terminal back are
// built before any signal can need them, so the signal handlers only call
// write(), tcsetattr() and the signal functions, all async-signal-safe.
// Signals that only ask for work (a resize, a continue) reach the program
// through a self-pipe and are handled where the program waits or draws.
#include "platform/Terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Cp437.h"
#include "platform/Dos.h"
#include "platform/Machine.h"

namespace {

// ---- Modes ---------------------------------------------------------------------

// Alternate screen, cursor hidden, autowrap off, mouse clicks and drags in
// SGR form, bracketed paste, Alt sending Esc: switched on in this order and
// off in the reverse one, after the rendition and the ASCII character set
// are put back.
constexpr char EnterModes[] =
    "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1036h";
constexpr char LeaveModes[] =
    "\x1b[0m\x1b(B\x1b[?1036l\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?7h\x1b[?25h\x1b[?1049l";

// After a child program: whatever it may have left switched on goes off
// (a program that crashed in the alternate screen, in another character
// set, with a scroll region, mouse reporting or the cursor hidden), so
// that the return prompt shows below the child's output on the normal
// screen. The scroll region is reset inside a cursor save and restore,
// since resetting it homes the cursor.
constexpr char ChildScreenModes[] =
    "\x1b[?1047l\x1b" "7\x1b[r\x1b" "8\x1b(B\x0f\x1b[0m\x1b[4l\x1b[?1l\x1b>\x1b[?7h\x1b[?25h"
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[?1004l\x1b[?2004l";
// The normal screen cleared for a child, the cursor at its top-left corner.
constexpr char ClearForChild[] = "\x1b[0m\x1b[H\x1b[2J";

// At most one frame this often; frames held back go out when this passed.
constexpr uint64_t FrameIntervalMs = 16;
// How long a newly pressed button stays down for the machine at least.
constexpr uint64_t MinPressMs = 40;
// Each mouse state stays until the program has read it, so that a release
// followed at once by the next press, or a click while the program is busy
// for a moment, is never lost; this long at most, for a program that reads
// no mouse.
constexpr uint64_t UnseenStateMs = 500;

// ---- What the signal handlers may touch ----------------------------------------

int TtyFd = -1;
termios Saved;                             // the terminal's normal mode
volatile sig_atomic_t RawActive = 0;       // the terminal is in the program's modes
volatile sig_atomic_t ScreenModes = 0;     // ... with its screen modes too (not while a child's screen is up)
volatile sig_atomic_t InChild = 0;         // a child program has the terminal
int WakePipe[2] = {-1, -1};                // signal handlers -> the program
volatile sig_atomic_t WakePending = 0;     // something was written to WakePipe
constexpr char WakeResize = 'W', WakeContinue = 'C';

// The terminal is open non-blocking (so that a read never waits, whatever
// mode a suspension or a child program left it in); a full output queue is
// waited out here, for a second at a time. True when every byte went out.
// With `whileRaw` it stops as soon as a signal handler has put the terminal
// back, so the rest of a frame never lands on the normal screen.
bool WriteRaw(const char* bytes, std::size_t n, bool whileRaw = false) {
    while (n > 0) {
        if (whileRaw && !RawActive) return false;
        ssize_t w = write(TtyFd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd out = {TtyFd, POLLOUT, 0};
            int r = poll(&out, 1, 1000);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            continue;
        }
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Puts the terminal back into its normal mode; safe in a signal handler.
void RestoreTerminal(int when) {
    if (!RawActive || TtyFd < 0) return;
    RawActive = 0;
    // Below a child's output only the input mode is ours: leaving the
    // alternate screen there would move the cursor to where it was saved,
    // so the prompt's line is only ended, for what the shell writes next.
    if (ScreenModes) WriteRaw(LeaveModes, sizeof LeaveModes - 1);
    else WriteRaw("\r\n", 2);
    ScreenModes = 0;
    tcsetattr(TtyFd, when, &Saved);
}

void Wake(char what) {
    if (WakePipe[1] < 0) return;
    int saved = errno;
    WakePending = 1;
    ssize_t ignored = write(WakePipe[1], &what, 1);
    (void)ignored;
    errno = saved;
}

void OnResize(int) { Wake(WakeResize); }
void OnContinue(int) { Wake(WakeContinue); }

struct sigaction SuspendAction;

// Ctrl-Z style suspension: the terminal goes back to normal, the process
// stops, and when it continues the program takes the terminal again.
void OnSuspend(int) {
    int saved = errno;
    RestoreTerminal(TCSANOW);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stops here until continued
    sigaction(SIGTSTP, &SuspendAction, nullptr);
    Wake(WakeContinue);
    errno = saved;
}

// Termination and crashes: the terminal is put back and a file being
// written (a partial copy) removed, then the signal takes its default
// course. Interrupt and quit keys pressed while a child program runs are
// the child's; the program ignores them then. Every signal whose
// default ends the process is here, except the profiling timers, which a
// profiler catches itself.
void OnFatal(int sig) {
    if (InChild && (sig == SIGINT || sig == SIGQUIT)) return;
    // Stopped from outside (SIGSTOP), the program's job loses the terminal
    // to the shell; continued there in the background, putting the terminal
    // back would stop it again on SIGTTOU, for good. Blocked, it cannot.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    RestoreTerminal(TCSANOW);
    DosRemoveUnfinished();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);  // delivered with its default action once the handler returns
}

constexpr int FatalSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,
                                SIGILL,  SIGTRAP, SIGSYS,  SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};
// A reader that went away (a printer command that ended) is a write error
// of that write, never the end of the program.
constexpr int OtherSignals[] = {SIGWINCH, SIGCONT, SIGTSTP, SIGPIPE};

void Install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
    if (sig == SIGTSTP) SuspendAction = sa;
}

void InstallHandlers() {
    // A crash from a stack overflow still needs a stack to restore the terminal on.
    static char altStack[64 * 1024];
    stack_t ss {};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    for (int sig : FatalSignals) Install(sig, OnFatal, SA_ONSTACK | SA_RESTART);
    Install(SIGWINCH, OnResize, SA_RESTART);
    Install(SIGCONT, OnContinue, SA_RESTART);
    Install(SIGTSTP, OnSuspend, SA_RESTART);
    Install(SIGPIPE, SIG_IGN, 0);
}

void UninstallHandlers() {
    for (int sig : FatalSignals) Install(sig, SIG_DFL, 0);
    for (int sig : OtherSignals) Install(sig, SIG_DFL, 0);
}

void RestoreAtExit() { RestoreTerminal(TCSAFLUSH); }

termios RawMode(const termios& normal) {
    termios raw = normal;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // The program's own handle never blocks (O_NONBLOCK) and poll() does the
    // waiting; a read of at least one byte is for whoever reads the terminal
    // after a kill -9 left it in this mode: a shell then waits for its line
    // instead of reading an end of file and exiting.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// The terminal back in the program's process group, should a child program
// have left its own group in the foreground. Only after a child: continued
// in the background, the program must stop on its first tcsetattr() as
// job control expects, not take the terminal from the shell.
void ReclaimForeground() {
    if (tcgetpgrp(TtyFd) == getpgrp()) return;
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    tcsetpgrp(TtyFd, getpgrp());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

const auto StartTime = std::chrono::steady_clock::now();

TerminalHost TheTerminal;

}  // namespace

// ---- Starting and stopping -----------------------------------------------------

bool StartTerminal(std::string* error) {
    if (!TheTerminal.Start(error)) return false;
    SetHost(&TheTerminal);
    return true;
}

void StopTerminal() { TheTerminal.Stop(); }

bool TerminalHost::Start(std::string* error) {
    if (tty_ >= 0) return true;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = std::string("cannot open the terminal: ") + std::strerror(errno);
        return false;
    }
    if (tcgetattr(fd, &Saved) != 0) {
        if (error) *error = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    if (WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    tty_ = TtyFd = fd;
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        std::atexit(RestoreAtExit);
        atExitRegistered = true;
    }
    InstallHandlers();
    // A monochrome screen is a monochrome adapter to the program as well.
    const OutputMode mode = OutputModeFromEnvironment();
    renderer_.SetOutputMode(mode);
    if (mode.colours == ColourSet::Monochrome) MachineSetVideoMode(7);
    TakeTerminal();
    return true;
}

void TerminalHost::Stop() {
    if (tty_ < 0) return;
    RestoreTerminal(TCSAFLUSH);
    UninstallHandlers();
    close(tty_);
    tty_ = TtyFd = -1;
}

// Raw mode and the program's modes on, then a full redraw at the next frame.
void TerminalHost::TakeTerminal() {
    TakeInput();
    ScreenModes = 1;
    WriteRaw(EnterModes, sizeof EnterModes - 1);
    QueryWindowSize();
    renderer_.Invalidate();
    // Whatever happened to the buttons meanwhile was not reported to us.
    decoder_.ReleaseButtons();
    mouseQueue_.clear();
    mouseButtons_ = 0;
    const InputEvent at = OnScreen(InputEvent::MakeMouse(0, decoder_.Column(), decoder_.Row()));
    MachineSetMouse(0, at.column, at.row);
    framePending_ = true;
    pendingSince_ = Milliseconds();
    anyFrame_ = false;
}

void TerminalHost::TakeInput() {
    // Marked first, so that a signal at any point from here on puts back
    // whatever has been switched on already.
    RawActive = 1;
    termios raw = RawMode(Saved);
    tcsetattr(tty_, TCSAFLUSH, &raw);
}

void TerminalHost::QueryWindowSize() {
    winsize ws {};
    if (ioctl(tty_, TIOCGWINSZ, &ws) == 0) renderer_.SetWindowSize(ws.ws_col, ws.ws_row);
    else renderer_.SetWindowSize(0, 0);
    if (renderer_.WindowTooSmall() && mouseButtons_ != 0) {
        // Its release would be dropped while the window is too small.
        mouseQueue_.clear();
        mouseButtons_ = 0;
        MachineSetMouse(0, decoder_.Column(), decoder_.Row());
    }
}

// ---- Output ------------------------------------------------------------------------

uint64_t TerminalHost::Milliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - StartTime)
                                     .count());
}

bool TerminalHost::ScreenChanged() const {
    return std::memcmp(sent_.data(), VideoMemory(), VideoBytes) != 0 || sentShape_ != BiosCursorShape() ||
           sentColumn_ != BiosCursorColumn() || sentRow_ != BiosCursorRow();
}

// While the program works, a change goes out one frame interval after the
// screen first changed, and frames follow at most one interval apart: a
// screen drawn in a few milliseconds goes out whole, in one frame.
uint64_t TerminalHost::FrameDue() const {
    const uint64_t due = pendingSince_ + FrameIntervalMs;
    return anyFrame_ && lastFrame_ + FrameIntervalMs > due ? lastFrame_ + FrameIntervalMs : due;
}

void TerminalHost::Present() {
    if (tty_ < 0 || inChild_) return;
    ServiceSignals();
    if (childScreen_) {
        if (!childText_.empty()) WriteRaw(childText_.data(), childText_.size());
        childText_.clear();
        return;
    }
    const uint64_t now = Milliseconds();
    if (!framePending_) {
        if (!ScreenChanged()) return;
        framePending_ = true;
        pendingSince_ = now;
    }
    if (now >= FrameDue()) Flush();
}

void TerminalHost::PresentSettled() {
    Present();
    if (tty_ < 0 || inChild_ || childScreen_ || !framePending_) return;
    if (!anyFrame_ || Milliseconds() >= lastFrame_ + FrameIntervalMs) Flush();
}

void TerminalHost::Flush() {
    framePending_ = false;
    if (!RawActive || childScreen_) return;  // suspended: the next continue redraws everything
    std::memcpy(sent_.data(), VideoMemory(), VideoBytes);
    sentShape_ = BiosCursorShape();
    sentColumn_ = BiosCursorColumn();
    sentRow_ = BiosCursorRow();
    std::string frame = renderer_.Frame(VideoMemory(), sentShape_, sentColumn_, sentRow_);
    if (frame.empty()) return;
    // A frame cut short (a terminal that took nothing for a second, or one
    // given back meanwhile) leaves the screen unknown: the next one redraws it all.
    if (!WriteRaw(frame.data(), frame.size(), true)) {
        renderer_.Invalidate();
        framePending_ = true;
        pendingSince_ = Milliseconds();
    }
    lastFrame_ = Milliseconds();
    anyFrame_ = true;
}

void TerminalHost::Tone(unsigned hz) {
    if (tty_ < 0 || inChild_ || childScreen_ || hz == 0 || !RawActive) return;
    Flush();  // the beep belongs to what is on screen now
    WriteRaw("\a", 1);
}

// ---- Input ---------------------------------------------------------------------------

// Ctrl-Z is no command of the program's: in raw mode it reaches us as a
// key, and it suspends the program as the terminal's own suspend character
// would, by stopping the whole process group (SIGTSTP gives the terminal
// back first; the continue takes it again and redraws everything).
constexpr uint8_t SuspendKey = 0x1A;

void TerminalHost::Deliver(const std::vector<InputEvent>& events, bool dropKeys) {
    bool suspend = false;
    // While the window is too small nobody sees the screen: keys, pastes
    // and clicks are dropped, so nothing acts on it blind.
    const bool held = renderer_.WindowTooSmall();
    std::string pasted;
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::Paste) {
            if (!held) pasted += static_cast<char>(e.ch);
            continue;
        }
        if (!pasted.empty()) MachinePushPaste(pasted);
        pasted.clear();
        if (e.kind == InputEvent::Mouse) {
            if (!held) mouseQueue_.push_back(OnScreen(e));
        } else if (e.kind == InputEvent::Wheel) {
            if (!dropKeys && !held) MachinePushWheel(e.down);
        } else if (e.ch == SuspendKey) {
            suspend = true;
        } else if (!dropKeys && !held) {
            MachinePushKey(e.ch, e.scan);
        }
    }
    if (!pasted.empty()) MachinePushPaste(pasted);
    ApplyMouse();
    if (suspend) kill(0, SIGTSTP);
}

// The window's cell as a cell of the screen in its middle. A press beside
// the screen presses nothing (it would land on the screen's edge); its
// release, and a button let go there, still count.
InputEvent TerminalHost::OnScreen(InputEvent e) const {
    e.column -= renderer_.LeftMargin();
    e.row -= renderer_.TopMargin();
    if (e.column < 1 || e.column > ScreenColumns || e.row < 1 || e.row > ScreenRows) {
        const uint16_t before = mouseQueue_.empty() ? mouseButtons_ : mouseQueue_.back().buttons;
        e.buttons &= before;
        e.column = std::clamp(e.column, 1, ScreenColumns);
        e.row = std::clamp(e.row, 1, ScreenRows);
    }
    return e;
}

uint64_t TerminalHost::NextMouseDue() const {
    uint64_t due = stateSeen_ ? 0 : stateSince_ + UnseenStateMs;
    const bool releases = (mouseButtons_ & ~mouseQueue_.front().buttons) != 0;
    if (releases && mouseHoldUntil_ > due) due = mouseHoldUntil_;
    return due;
}

void TerminalHost::ApplyMouse() {
    while (!mouseQueue_.empty()) {
        const uint64_t now = Milliseconds();
        if (now < NextMouseDue()) return;
        const InputEvent& e = mouseQueue_.front();
        if (e.buttons & ~mouseButtons_) mouseHoldUntil_ = now + MinPressMs;
        if (e.buttons != mouseButtons_) {
            stateSeen_ = false;
            stateSince_ = now;
        }
        mouseButtons_ = e.buttons;
        MachineSetMouse(e.buttons, e.column, e.row);
        mouseQueue_.pop_front();
    }
}

bool TerminalHost::ReadAvailable(bool dropKeys) {
    bool any = false;
    if (!RawActive) return false;  // stopped and continued: ServiceSignals takes the terminal first
    char buffer[4096];
    for (;;) {
        ssize_t n = read(tty_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) raise(SIGHUP);  // the terminal is gone
        if (n <= 0) break;
        any = true;
        Deliver(decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), Milliseconds()), dropKeys);
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    Deliver(decoder_.Timeout(Milliseconds()), dropKeys);
    return any;
}

void TerminalHost::ServiceSignals() {
    if (!WakePending) return;
    WakePending = 0;
    char what[64];
    bool resized = false, continued = false;
    for (;;) {
        ssize_t n = read(WakePipe[0], what, sizeof what);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (what[i] == WakeResize) resized = true;
            if (what[i] == WakeContinue) continued = true;
        }
    }
    if (inChild_) return;  // EndChild takes the terminal back and looks at its size
    if (continued && childScreen_) TakeInput();
    else if (continued) TakeTerminal();
    else if (resized) QueryWindowSize();
    if (continued || resized) Flush();
}

void TerminalHost::Wait(int timeoutMs) {
    // The host's own deadlines: a frame held back, a lone Esc, a queued release.
    auto until = [&timeoutMs](uint64_t now, uint64_t due) {
        const int ms = now >= due ? 0 : static_cast<int>(due - now);
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    };
    const uint64_t now = Milliseconds();
    if (framePending_) until(now, FrameDue());
    if (int escape = decoder_.TimeoutIn(now); escape >= 0) until(now, now + static_cast<uint64_t>(escape));
    if (!mouseQueue_.empty()) until(now, NextMouseDue());
    pollfd fds[2] = {{tty_, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    int r = poll(fds, 2, timeoutMs);
    if (r > 0 && (fds[1].revents & POLLIN)) {
        WakePending = 1;
        ServiceSignals();
    }
    if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // The terminal is gone: end as a hangup would.
        raise(SIGHUP);
        return;
    }
    if (r > 0 && (fds[0].revents & POLLIN)) ReadAvailable(false);
    else Deliver(decoder_.Timeout(Milliseconds()), false);
    if (framePending_ && Milliseconds() >= FrameDue()) Flush();
}

namespace {
// Without the terminal nothing can arrive; a wait still takes a while, so
// that a waiting loop does not spin.
void NoTerminalWait(int waitMs) {
    if (waitMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs > 0 ? waitMs : 50));
}
}  // namespace

void TerminalHost::PollInput(int waitMs) {
    if (tty_ < 0 || inChild_) return NoTerminalWait(waitMs);
    ServiceSignals();
    if (waitMs == 0) {
        // A look in passing: at most one poll() a millisecond, and it never sleeps.
        const uint64_t now = Milliseconds();
        if (looked_ && now == lastLook_) return;
        looked_ = true;
        lastLook_ = now;
        Wait(0);
        return;
    }
    // The program waits: the screen as it stands goes out at once.
    if (framePending_) Flush();
    Wait(waitMs);
}

void TerminalHost::PollMouse(int waitMs) {
    if (tty_ < 0 || inChild_) return NoTerminalWait(waitMs);
    ServiceSignals();
    Wait(waitMs);
    stateSeen_ = true;  // the machine answers this read with the state as it stands now
}

void TerminalHost::Sleep(unsigned ms) {
    if (tty_ < 0 || inChild_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    const uint64_t deadline = Milliseconds() + ms;
    if (framePending_ || ScreenChanged()) Flush();  // a pause shows what it pauses on
    for (uint64_t now = Milliseconds(); now < deadline; now = Milliseconds())
        Wait(static_cast<int>(deadline - now));
}

void TerminalHost::DropPendingInput() {
    if (tty_ < 0 || inChild_) return;
    decoder_.DropPendingKeys();
    ReadAvailable(true);
    decoder_.DropPendingKeys();
}

// ---- Child programs ---------------------------------------------------------------
// The child runs on the normal screen: first the screen as the program
// cleared it for the child (with the shell's banner), then the child's own
// output, then the return prompt, which the console writes below wherever
// the child left the cursor. The program's screen comes back when it
// clears the screen after that.

void TerminalHost::BeginChild() {
    if (tty_ < 0 || inChild_) return;
    if (childScreen_) CloseChildScreen();
    inChild_ = true;
    InChild = 1;
    RestoreTerminal(TCSAFLUSH);
    const uint8_t* video = VideoMemory();
    const int cursorColumn = BiosCursorColumn(), cursorRow = BiosCursorRow();
    std::string screen = ClearForChild;
    for (int row = 1; row <= cursorRow; ++row) {
        const uint8_t* cells = video + (row - 1) * ScreenColumns * 2;
        int end = row < cursorRow ? ScreenColumns : cursorColumn - 1;
        if (row < cursorRow)
            while (end > 0 && cells[(end - 1) * 2] == ' ') --end;
        for (int column = 0; column < end; ++column) screen += Cp437ToUtf8(cells[column * 2]);
        if (row < cursorRow) screen += "\r\n";
    }
    WriteRaw(screen.data(), screen.size());
}

void TerminalHost::EndChild() {
    if (tty_ < 0 || !inChild_) return;
    ServiceSignals();  // only drains: the size is looked at when the terminal is taken
    inChild_ = false;
    InChild = 0;
    ReclaimForeground();
    // What was typed while the child ran was meant for the child.
    tcflush(tty_, TCIFLUSH);
    WriteRaw(ChildScreenModes, sizeof ChildScreenModes - 1);
    TakeInput();
    decoder_.DropPendingKeys();
    childScreen_ = true;
    childText_.clear();
}

void TerminalHost::SuspendWithChild() {
    if (tty_ < 0) return;
    termios child {};
    const bool childModes = tcgetattr(tty_, &child) == 0;
    ReclaimForeground();
    tcsetattr(tty_, TCSADRAIN, &Saved);
    // Only a process that a shell started as a job can stop and be
    // continued; a session leader (started straight by a terminal) has
    // nobody to hand the terminal to, and its child goes on at once.
    if (getsid(0) != getpid()) {
        struct sigaction dfl {}, old {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTSTP, &dfl, &old);
        sigset_t set, oldMask;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        pthread_sigmask(SIG_UNBLOCK, &set, &oldMask);
        // The whole job stops, as with the suspend key: a script or make
        // that started the program waits for it, and only its stop tells
        // the shell above that the terminal is the shell's again.
        kill(0, SIGTSTP);  // stops here until the shell continues the program
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        sigaction(SIGTSTP, &old, nullptr);
    }
    if (childModes) tcsetattr(tty_, TCSADRAIN, &child);
}

void TerminalHost::WriteOnChildScreen(uint8_t ch) {
    switch (ch) {
    case 0x07: childText_ += '\a'; return;
    case 0x08: childText_ += '\b'; return;
    case 0x0A: childText_ += '\n'; return;  // output processing is off: a line feed alone
    case 0x0D: childText_ += '\r'; return;
    default: childText_ += Cp437ToUtf8(ch); return;
    }
}

void TerminalHost::CloseChildScreen() {
    if (!childScreen_) return;
    childScreen_ = false;
    // The prompt's line stays on the normal screen, and the terminal's
    // own prompt comes on the line below it when the program ends.
    childText_ += "\r\n";
    WriteRaw(childText_.data(), childText_.size());
    childText_.clear();
    TakeTerminal();
}
