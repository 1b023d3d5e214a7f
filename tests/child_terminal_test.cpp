// A child program on a real pseudo-terminal: the program runs in a process
// whose controlling terminal is the pty and starts a child through the
// interpreter; the test reads everything the terminal is sent from the
// master side and checks its order and the terminal's modes afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Dos.h"
#include "platform/Machine.h"
#include "platform/Terminal.h"
#include "pty_support.h"
#include "support/Harness.h"

namespace {

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// In the process that plays the program. Exit codes above 0 name the step that failed.
[[noreturn]] void PlayProgram(const std::string& slave, const std::string& dir, int toParent, int toChild) {
    const int fd = TakePtyAsTerminal(slave);
    if (fd < 0) _exit(2);
    ResetMachine();
    if (DosInit({DriveMapping{'D', dir, false, "", -1, -1}}, dir, "D:\\") != DosOk) _exit(3);
    DosSetEnvironment({"COMSPEC=D:\\KSH.SH", "PATH=/usr/bin:/bin"});
    std::string error;
    if (!StartTerminal(&error)) _exit(4);
    termios ours{};
    tcgetattr(fd, &ours);
    BiosKeyWaiting();  // the first frame

    // What Execute does around the child: a cleared screen, then the child,
    // then the prompt at the cursor, then a wait for a key.
    ConsoleClearWindow();
    ConsoleWrite("BANNER-LINE\r\n");
    DosExecute("D:\\KSH.SH", "/cLEAVE.SH ");
    termios during{};
    tcgetattr(fd, &during);
    ConsoleWrite("\r\n\r\nAny key");
    BiosKeyWaiting();
    if (write(toParent, "P", 1) != 1) _exit(5);
    char go = 0;
    if (read(toChild, &go, 1) != 1) _exit(6);
    ConsoleClearWindow();  // the program's screen comes back
    BiosKeyWaiting();
    termios after{};
    tcgetattr(fd, &after);
    StopTerminal();
    if (write(toParent, "E", 1) != 1) _exit(7);
    if (!SameModes(during, ours)) _exit(10);
    if (!SameModes(after, ours)) _exit(11);
    _exit(0);
}

TEST(ChildTerminal, TheChildsOutputLiesBetweenTheClearedScreenAndThePromptAndTheModesComeBack) {
    TempDir dir;
    MakeFile(dir / "ksh.sh", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    // It leaves the terminal raw, on the alternate screen, with the cursor
    // hidden and mouse reports on, as a crashed full-screen program would.
    MakeFile(dir / "leave.sh",
             "#!/bin/sh\necho child-out\nstty raw -echo\nprintf '\\033[?1049h\\033[?25l\\033[?1000h'\n");
    chmod((dir / "ksh.sh").c_str(), 0755);
    chmod((dir / "leave.sh").c_str(), 0755);

    PtyChild pty;
    ASSERT_TRUE(ForkOnPty(pty));
    const std::string& slave = pty.slave;
    const int master = pty.master;
    int* const toParent = pty.toParent;
    int* const toChild = pty.toChild;
    const pid_t pid = pty.pid;
    if (pid == 0) PlayProgram(slave, dir.Path(), toParent[1], toChild[0]);

    // Everything the terminal is sent, read all the while, in two parts:
    // up to the prompt's wait, and after the key.
    std::string atPrompt, after;
    std::string* into = &atPrompt;
    bool ended = false;
    while (!ended) {
        pollfd p[2] = {{master, POLLIN, 0}, {toParent[0], POLLIN, 0}};
        if (poll(p, 2, 10000) <= 0) break;
        char buffer[4096];
        if (p[0].revents & POLLIN) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) into->append(buffer, static_cast<std::size_t>(n));
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            char what = 0;
            if (read(toParent[0], &what, 1) != 1) break;
            if (what == 'P') {
                // Let the last bytes before the wait arrive first.
                pollfd m = {master, POLLIN, 0};
                while (poll(&m, 1, 200) > 0) {
                    ssize_t n = read(master, buffer, sizeof buffer);
                    if (n <= 0) break;
                    atPrompt.append(buffer, static_cast<std::size_t>(n));
                }
                into = &after;
                ASSERT_EQ(write(toChild[1], "G", 1), 1);
            }
            if (what == 'E') ended = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the child had other modes than the normal ones "
                                         "taken from before; 11: the program's raw mode did not come back";

    const std::size_t left = atPrompt.find("\x1b[?1049l");
    const std::size_t cleared = atPrompt.find("\x1b[2J", left == std::string::npos ? 0 : left);
    // (The frame before the child may show it on the alternate screen too.)
    const std::size_t banner = atPrompt.find("BANNER-LINE", cleared == std::string::npos ? 0 : cleared);
    const std::size_t out = atPrompt.find("child-out");
    const std::size_t prompt = atPrompt.find("Any key");
    ASSERT_NE(left, std::string::npos) << "the alternate screen was never left";
    ASSERT_NE(cleared, std::string::npos);
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(out, std::string::npos);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_LT(left, cleared);
    EXPECT_LT(cleared, banner);
    EXPECT_LT(banner, out);
    EXPECT_LT(out, prompt);
    // Between the child and the prompt: the normal screen again, the cursor
    // shown and mouse reports off; never Korvanel's own screen.
    const std::size_t childEnd = atPrompt.find("\x1b[?1000h", out);
    ASSERT_LT(childEnd, prompt) << "the child's own bytes";
    const std::string between = atPrompt.substr(childEnd + 8, prompt - childEnd - 8);
    EXPECT_NE(between.find("\x1b[?1047l"), std::string::npos);
    EXPECT_NE(between.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(between.find("\x1b[?1000l"), std::string::npos);
    EXPECT_EQ(between.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(atPrompt.find("\x1b[?1049h", prompt), std::string::npos) << "the main screen came before the key";
    // After the key: the prompt's line ended, then the program's modes.
    EXPECT_EQ(after.rfind("\r\n", 0), 0u) << testing::PrintToString(after.substr(0, 40)) << "\nat prompt: " << testing::PrintToString(atPrompt.substr(prompt));
    EXPECT_NE(after.find("\x1b[?1049h"), std::string::npos);
}

}  // namespace
