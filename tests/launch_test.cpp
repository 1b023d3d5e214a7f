// Entering directories, running programs through the command interpreter
// and the DOS shell, on the headless machine over real directories. The
// interpreter is a small script on drive E: that behaves like the host shell
// and leaves a trace of how it was started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/ProgramState.h"
#include "dos_programs.h"
#include "launch/Execute.h"
#include "launch/Shell.h"
#include "platform/Machine.h"
#include "support/Harness.h"
#include "ui/MessageBox.h"
#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

// Started with no arguments it is the shell at the prompt: it makes NEWDIR
// where it stands, as a user would type, and leaves. With -c it runs the
// command like the host shell.
constexpr const char* Interpreter =
    "#!/bin/sh\n"
    "echo \"$#:$*\" >> \"$(dirname \"$0\")/started.txt\"\n"
    "if [ $# -eq 0 ]; then mkdir NEWDIR; exit 0; fi\n"
    "exec /bin/sh \"$@\"\n";

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void MakeExecutable(const std::string& path, std::string_view text) {
    MakeFile(path, text);
    chmod(path.c_str(), 0755);
}

// Every file and directory below `root` with its contents: what a command
// changed on the disk is the difference of two of these.
std::map<std::string, std::string> TreeContents(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "<dir>" : Read(e.path().string());
    }
    return out;
}

bool OnScreen(const Pc& pc, std::string_view text) { return pc.Screen().find(text) != std::string::npos; }

std::string ErrorText(uint8_t code) {
    std::string m(ErrorMessage(code));
    return m.substr(m.find_first_not_of(' '), m.find_last_not_of(' ') - m.find_first_not_of(' ') + 1);
}

// D: is the fixture, E: holds the interpreter; COMSPEC names it unless the
// test gives its own environment.
struct Launch : ::testing::Test {
    TempDir tools;
    std::string comspec = "E:\\KSH.SH";

    PcOptions Options(const TempDir& dir, std::vector<std::string> env = {"USE-DEFAULT"}) {
        MakeExecutable(tools / "ksh.sh", Interpreter);
        PcOptions o = In(dir);
        o.drives.push_back(DriveMapping{'E', tools.Path(), false, "", 1 << 20, 1 << 19});
        if (env.size() == 1 && env[0] == "USE-DEFAULT") env = {"COMSPEC=" + comspec, "PATH=/usr/bin:/bin"};
        o.env = env;
        return o;
    }
    std::string Started() { return fs::exists(tools / "started.txt") ? Read(tools / "started.txt") : ""; }
};

// ---- Enter, Parent and Root --------------------------------------------------------

TEST_F(Launch, EnterWalksIntoDirectoriesAndDotAndBackslashGoUp) {
    auto dir = Fixture({"A.TXT", "ONE/", "ONE/TWO/", "ONE/TWO/DEEP.TXT", "ONE/X.TXT", "TOOLS.EXE/"});
    Pc pc(Options(dir));
    // ONE is in the first cell after the sort (directories first).
    ASSERT_EQ(pc.Text(CellColumn(1), 3, 12), "ONE         ");
    pc.Run("<Enter>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\ONE");
    EXPECT_NE(pc.Row(22).find("D:\\ONE"), std::string::npos) << pc.Row(22);
    EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "..          ");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    // Into TWO by a click and Enter, then "\" from two levels down.
    pc.Run(ClickCell(1, 4) + "<Enter>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\ONE\\TWO");
    pc.Run("\\");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    // Enter on ".." and the "." key both go to the parent.
    pc.Run("<Enter>" + ClickCell(1, 4) + "<Enter>");
    ASSERT_EQ(std::string(State.CurrentDir.View()), "D:\\ONE\\TWO");
    pc.Run("<Enter>");  // the cursor is on ".."
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\ONE");
    pc.Run(ClickCell(2, 3) + ".");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    // A directory whose name looks like a program is entered, not run.
    pc.Run(ClickCell(1, 4) + "<Enter>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\TOOLS.EXE");
    EXPECT_FALSE(fs::exists(tools / "started.txt"));
}

TEST_F(Launch, ParentAndRootFromTheMenuSetTheBarsCursor) {
    auto dir = Fixture({"ONE/", "ONE/TWO/", "ONE/A.TXT", "ONE/B.TXT", "ONE/TWO/C.TXT", "ONE/TWO/D.TXT"});
    PcOptions o = Options(dir);
    o.cwd = "D:\\ONE\\TWO";
    Pc pc(o);
    pc.Run(ClickCell(1, 5));
    ASSERT_EQ(CursorCell(pc), std::make_pair(1, 5));
    // Chosen in the Directory menu, the bar's copy of the cursor is the one set.
    pc.Run("<Alt-D><Click 12 13>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\ONE");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    pc.Run(ClickCell(1, 5) + "<Alt-D><Click 12 14>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
}

TEST_F(Launch, ChangeDirectoryReportsWhatStopsIt) {
    auto dir = Fixture({"A.TXT", "GONE/", "NOWFILE/"});
    Pc pc(Options(dir));
    // Both are listed; then one is removed and the other becomes a file:
    // both directories shown are gone, the new file is not what was shown.
    fs::remove_all(dir / "GONE");
    fs::remove_all(dir / "NOWFILE");
    MakeFile(dir / "NOWFILE", "x");
    ASSERT_EQ(pc.Text(CellColumn(1), 3, 12), "GONE        ");
    pc.Run("<Enter>");
    EXPECT_TRUE(OnScreen(pc, ErrorText(10))) << pc.Screen();
    pc.Run("<Esc><Wait 400>" + ClickCell(1, 4) + "<Enter>");
    EXPECT_TRUE(OnScreen(pc, ErrorText(10))) << pc.Screen();
    pc.Run("<Esc><Wait 400>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 4)) << "a refused change keeps the cursor";
}

TEST_F(Launch, AnEmptyListingRefusesEnterParentRootAndTheShellDoesNot) {
    auto dir = Fixture({"A.TXT"});
    PcOptions o = Options(dir);
    o.args = {"*.NONE"};
    Pc pc(o);
    ASSERT_EQ(State.EntryCount, 0);
    for (const char* key : {"<Enter>", ".", "\\"}) {
        pc.Run(key);
        EXPECT_TRUE(OnScreen(pc, ErrorText(19))) << key << "\n" << pc.Screen();
        pc.Run("<Esc><Wait 400>");
    }
    pc.Run("S");
    EXPECT_EQ(Started(), "0:\n");
    EXPECT_TRUE(fs::is_directory(dir / "NEWDIR"));
}

// ---- What runs ------------------------------------------------------------------------

TEST_F(Launch, OnlyExecutablesRunAndTheHostExecuteBitCounts) {
    auto dir = Fixture({"NOTES.TXT"});
    MakeExecutable(dir / "configure", "#!/bin/sh\ntouch ran-configure\n");
    MakeFile(dir / "plain.sh", "#!/bin/sh\ntouch ran-plain\n");  // no execute bit
    Pc pc(Options(dir));
    auto before = TreeContents(dir.Path());
    for (int16_t slot = 1; slot <= 3; ++slot) {
        const FileEntry& e = Slot(slot);
        bool runs = std::string(e.Name.View()) == "CONFIG~1";
        EXPECT_EQ(e.Executable != 0, runs) << e.Name.View();
    }
    // Enter on a file that is no program does nothing at all.
    ASSERT_EQ(pc.Text(CellColumn(1), 4, 12), "NOTES   .TXT");
    // The cursor where it ends, since row 25 tells which entry it is on.
    pc.Run(ClickCell(1, 4));
    std::string screen = pc.Screen();
    pc.Run("<Enter>" + ClickCell(1, 5) + "<Enter>" + ClickCell(1, 4));
    EXPECT_EQ(pc.Screen(), screen);
    EXPECT_EQ(TreeContents(dir.Path()), before);
    EXPECT_FALSE(fs::exists(tools / "started.txt"));
}

TEST_F(Launch, TheInterpreterMustExistAsAFile) {
    auto dir = Fixture({"RUN.BAT"});
    MakeDir(tools / "ADIR");
    struct Case {
        const char* what;
        std::vector<std::string> env;
    } cases[] = {
        {"COMSPEC missing", {"PATH=/usr/bin:/bin"}},
        {"COMSPEC naming a missing file", {"COMSPEC=E:\\NOSUCH.COM"}},
        {"COMSPEC naming a directory", {"COMSPEC=E:\\ADIR"}},
    };
    for (const Case& c : cases) {
        Pc pc(Options(dir, c.env));
        auto before = TreeContents(dir.Path());
        for (const char* key : {"<Enter>", "S"}) {
            pc.Run(key);
            EXPECT_TRUE(OnScreen(pc, ErrorText(17))) << c.what << ", " << key << "\n" << pc.Screen();
            EXPECT_FALSE(OnScreen(pc, "Add Parameters")) << c.what;
            pc.Run("<Esc><Wait 400>");
            EXPECT_FALSE(OnScreen(pc, ErrorText(17))) << c.what;
        }
        EXPECT_EQ(TreeContents(dir.Path()), before) << c.what;
        EXPECT_FALSE(fs::exists(tools / "started.txt")) << c.what;
    }
}

TEST_F(Launch, TheTailsAreBuiltAsDesigned) {
    PString<127> tail;
    BuildShellTail("C:\\DOS\\COMMAND.COM12", tail);  // 20 characters
    EXPECT_EQ(tail.View(), "/cC:\\DOS\\COMMAND.COM12");
    EXPECT_EQ(tail.View().size(), 22u);
    // The parameters keep their case and their 44 positions.
    std::string params = "a b" + std::string(41, ' ');
    BuildExecuteTail("RUN.BAT", params, tail);
    EXPECT_EQ(std::string(tail.View()), "/cRUN.BAT a b" + std::string(41, ' '));
    BuildExecuteTail("LONGNAME.EXE", std::string(44, 'x'), tail);
    EXPECT_EQ(tail.View().size(), 59u);
}

TEST_F(Launch, AHeldClickEntersADirectoryOrRunsAProgram) {
    auto dir = Fixture({"SUB/", "SUB/IN.TXT"});
    MakeExecutable(dir / "run.sh", "#!/bin/sh\necho \"$#:$*\" > ran.txt\n");
    Pc pc(Options(dir));
    ASSERT_EQ(pc.Text(CellColumn(1), 3, 12), "SUB         ");
    pc.Run("<Hold 5 3 400>");
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\SUB");
    pc.Run("\\");
    ASSERT_EQ(pc.Text(CellColumn(1), 4, 12), "RUN     .SH ");
    pc.Run("<Hold 5 4 400>");
    ASSERT_TRUE(OnScreen(pc, "Add Parameters")) << pc.Screen();
    pc.Run("a<Space>B<Enter>");
    // The child ran on a cleared screen; the prompt is two line ends below
    // the top-left corner, where the console's cursor was.
    EXPECT_EQ(pc.Text(1, 3, 34), "Any key to return to Korvanel.....");
    EXPECT_EQ(pc.Text(1, 1, 80), std::string(80, ' '));
    EXPECT_EQ(Read(dir / "ran.txt"), "2:a B\n") << "the parameters as typed, case kept";
    EXPECT_EQ(Started(), "2:-c ./'run.sh' a B\n");
    pc.Run("Q");
    EXPECT_FALSE(OnScreen(pc, "Please Confirm")) << "the key that answered the prompt is no command";
    EXPECT_TRUE(OnScreen(pc, "KORVANEL v1.6"));
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    EXPECT_EQ(pc.Text(CellColumn(1), 4, 12), "RAN     .TXT") << "the listing was read again";
}

// Whatever the host shell named by COMSPEC, an entry's name runs that file
// and nothing else: the script records how it was called, and it is the
// only change on the disk. fish reads a backslash before a quote inside
// single quotes as an escape, which a name can use to close the quoting.
TEST_F(Launch, ANameRunsAsItselfUnderEachShell) {
    const std::string names[] = {
        "x\\';touch pwn;\\'.sh", "a\\b.sh", "a\\\\'b.sh", "a'b.sh", "$(touch y).sh", "`touch z`.sh",
        "nl\nx.sh", "-rf.sh", "a;touch x.sh", "\xff\xfe.sh",
    };
    TempDir home;
    std::vector<std::string> missing;
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/fish"}) {
        if (access(shell, X_OK) != 0) {
            missing.push_back(shell);
            continue;
        }
        const fs::path host(shell);
        std::string upper = host.filename().string();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(shell) + " running " + name);
            TempDir dir;
            MakeExecutable(dir / name, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > seen.txt\n");
            const auto before = TreeContents(dir.Path());
            PcOptions o = In(dir);
            o.drives.push_back(DriveMapping{'E', host.parent_path().string(), false, "", 1 << 20, 1 << 19});
            o.env = {"COMSPEC=E:\\" + upper, "PATH=/usr/bin:/bin", "HOME=" + home.Path()};
            Pc pc(o);
            pc.Run("<Enter>-l<Space>x<Enter>");
            ASSERT_TRUE(OnScreen(pc, "Any key to return to Korvanel.....")) << pc.Screen();
            auto after = TreeContents(dir.Path());
            EXPECT_EQ(after["seen.txt"], "./" + name + "|-l|x|");
            after.erase("seen.txt");
            EXPECT_EQ(after, before) << "nothing but the script's own trace";
        }
    }
    if (!missing.empty()) GTEST_SKIP() << missing.front() << " is not installed: that shell was not tried";
}

TEST_F(Launch, EscOrAVanishedFileRunsNothing) {
    auto dir = Fixture({"A.TXT"});
    MakeExecutable(dir / "run.sh", "#!/bin/sh\ntouch ran.txt\n");
    MakeExecutable(dir / "gone.sh", "#!/bin/sh\ntouch ran.txt\n");
    Pc pc(Options(dir));
    ASSERT_EQ(pc.Text(CellColumn(1), 5, 12), "RUN     .SH ");
    pc.Run(ClickCell(1, 5));
    const std::string screen = pc.Screen(), attrs = pc.Attrs();
    pc.Run("<Enter>");
    ASSERT_TRUE(OnScreen(pc, "Add Parameters"));
    pc.Run("x<Esc>");
    EXPECT_EQ(pc.Screen(), screen);
    EXPECT_EQ(pc.Attrs(), attrs);
    fs::remove(dir / "gone.sh");
    pc.Run(ClickCell(1, 4) + "<Enter>");
    EXPECT_TRUE(OnScreen(pc, ErrorText(7))) << pc.Screen();
    EXPECT_FALSE(fs::exists(dir / "ran.txt"));
    EXPECT_FALSE(fs::exists(tools / "started.txt"));
}

TEST_F(Launch, AFifoNamedLikeAProgramNeverHangs) {
    auto dir = Fixture({"A.TXT"});
    ASSERT_EQ(mkfifo((dir / "pipe.exe").c_str(), 0644), 0);
    Pc pc(Options(dir));
    ASSERT_EQ(pc.Text(CellColumn(1), 4, 12), "PIPE    .EXE");
    pc.Run(ClickCell(1, 4) + "<Enter><Enter>");
    EXPECT_TRUE(OnScreen(pc, "Any key to return")) << pc.Screen();
    pc.Run("<Space>");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
}

TEST_F(Launch, AChildThatRemovesTheCurrentDirectoryLeavesTheProgramAtTheRoot) {
    auto dir = Fixture({"GONE/", "KEEP.TXT"});
    MakeExecutable(dir / "GONE/kill.sh", "#!/bin/sh\ncd ..\nrm -rf \"$OLDPWD\"\n");
    PcOptions o = Options(dir);
    o.cwd = "D:\\GONE";
    Pc pc(o);
    ASSERT_EQ(pc.Text(CellColumn(1), 4, 12), "KILL    .SH ");
    pc.Run(ClickCell(1, 4) + "<Enter><Enter>");
    ASSERT_TRUE(OnScreen(pc, "Any key to return")) << pc.Screen();
    pc.Run("<Space>");
    EXPECT_FALSE(fs::exists(dir / "GONE"));
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "KEEP    .TXT");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
}

// ---- DOS programs in DOSBox -----------------------------------------------------------

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(Launch, ADosProgramRunsInDosBoxWithItsParameters) {
    if (!OnPath("dosbox")) GTEST_SKIP() << "DOSBox is not installed (Debian's dosbox); the DOS program was not run";
    auto dir = Fixture({"SUB/"});
    MakeFile(dir / "SUB/prog.com", MakeFileProgram);  // no execute bit: the host cannot run it
    TempDir home;
    PcOptions o = Options(dir, {"COMSPEC=" + comspec, "PATH=/usr/bin:/bin", "HOME=" + home.Path(),
                                "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    o.cwd = "D:\\SUB";
    Pc pc(o);
    ASSERT_EQ(pc.Text(CellColumn(1), 4, 12), "PROG    .COM");
    ASSERT_EQ(Slot(2).Executable, 1);
    pc.Run(ClickCell(1, 4) + "<Enter>hello<Space>World<Enter>");
    ASSERT_TRUE(OnScreen(pc, "Any key to return")) << pc.Screen();
    EXPECT_EQ(Read(dir / "SUB/MADE.TXT"), " hello World") << "the program ran in its directory with its parameters";
    EXPECT_EQ(Started(), "") << "DOSBox is started directly, the interpreter is not needed";
    pc.Run("<Space>");
    EXPECT_EQ(pc.Text(CellColumn(1), 4, 12), "MADE    .TXT");
}

// ---- The DOS shell ----------------------------------------------------------------------

TEST_F(Launch, TheShellRunsUntilItEndsAndTheListingIsReadAgain) {
    auto dir = Fixture({"A.TXT", "B.TXT", "C.TXT"});
    Pc pc(Options(dir));
    pc.Run(ClickCell(3, 3));
    auto before = TreeContents(dir.Path());
    pc.Run("S");
    EXPECT_EQ(Started(), "0:\n") << "the interpreter was started by itself, with no arguments";
    auto after = TreeContents(dir.Path());
    before["NEWDIR"] = "<dir>";
    EXPECT_EQ(after, before) << "the shell made NEWDIR and nothing else";
    EXPECT_EQ(pc.Text(CellColumn(1), 3, 12), "NEWDIR      ");
    EXPECT_EQ(CursorCell(pc), std::make_pair(1, 3));
    EXPECT_TRUE(OnScreen(pc, "KORVANEL v1.6")) << "the main screen is back";
    EXPECT_EQ(BiosCursorShape(), 0x2000);
}

}  // namespace
