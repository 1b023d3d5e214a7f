// The DOS layer's environment, Execute and printer: COMSPEC made from the
// host shell, the interpreter's "/c" tails turned into shell commands, other
// programs run directly, and LPT1 as a file or a command.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "dos_support.h"

namespace {

using namespace dostest;

// Records how it was started, then behaves like a shell for -c.
constexpr const char* FakeShell =
    "#!/bin/sh\n"
    "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd; } > \"$(dirname \"$0\")/args.txt\"\n"
    "if [ \"$1\" = \"-c\" ]; then exec /bin/sh -c \"$2\"; fi\n";

// The mode is set after the file is written, and by chmod rather than at creation, so the umask
// cannot take the execute bits away. Scripts started by name need them.
void MakeScript(const std::string& path, const std::string& text) {
    MakeFile(path, text);
    chmod(path.c_str(), 0755);
}

// Mapping C: to the host root gives every absolute host path a DOS form, so COMSPEC can name the
// fake shell although it lies in the scratch directory.
struct DosExec : DriveD {
    std::string comspec;
    void SetUp() override {
        Start({DriveMapping{'C', "/", false, ""}});
        MakeScript(dir / "fakesh", FakeShell);
        DosSetEnvironment({"SHELL=" + (dir / "fakesh"), "PATH=/usr/bin:/bin"});
        PString<127> v;
        DosGetEnv("comspec", v);
        comspec = std::string(v.View());
        // A fatal failure in SetUp keeps the test body from running, so an empty interpreter name
        // shows up here and not as a puzzling Execute error later.
        ASSERT_FALSE(comspec.empty());
    }
};

TEST_F(DosExec, TheEnvironmentIsLookedUpInUpperCase) {
    DosSetEnvironment({"PATH=/bin", "Mixed=v", "EMPTY=", "COMSPEC=C:\\BIN\\SH"});
    PString<127> v;
    DosGetEnv("path", v);
    EXPECT_EQ(v.View(), "/bin");
    DosGetEnv("mixed", v);
    EXPECT_EQ(v.View(), "");  // the lookup upper-cases the name it is given
    DosGetEnv("comspec", v);
    EXPECT_EQ(v.View(), "C:\\BIN\\SH");

    // With C: at the host root, /bin/sh becomes C:\BIN\SH. The search below checks that the
    // made-up path is one the layer can resolve again.
    DosSetEnvironment({"SHELL=/bin/sh"});
    DosGetEnv("COMSPEC", v);
    EXPECT_EQ(v.View(), "C:\\BIN\\SH");
    SearchRec r;
    EXPECT_EQ(DosFindFirst(v.View(), 0x3F, r), DosOk);
    // With false as second argument COMSPEC is not derived from SHELL, so the lookup gives an
    // empty string.
    DosSetEnvironment({"SHELL=/bin/sh"}, false);
    DosGetEnv("COMSPEC", v);
    EXPECT_EQ(v.View(), "");
    Start();  // only D: mapped, so the shell has no DOS path
    DosSetEnvironment({"SHELL=/bin/sh"});
    DosGetEnv("COMSPEC", v);
    EXPECT_EQ(v.View(), "");
}

TEST_F(DosExec, TheInterpreterRunsTheEntryThroughTheShell) {
    MakeScript(dir / "run me.sh", "#!/bin/sh\necho \"$@\" > ran.txt\n");
    SearchRec r;
    ASSERT_EQ(DosFindFirst(comspec, 0x3F, r), DosOk);
    ASSERT_EQ(Join(Find("*.SH", 0x3F)), "RUNME~1.SH");
    // The 42 blanks imitate a padded command field. The record below shows them gone, the alias
    // RUNME~1.SH turned back into the quoted host name, and ./ put before it so the shell does not
    // search PATH.
    std::string tail = "/cRUNME~1.SH A B" + std::string(42, ' ');
    ASSERT_EQ(DosExecute(comspec, tail), DosOk);
    EXPECT_EQ(ReadHost(dir / "args.txt"), "2\n[-c]\n[./'run me.sh' A B]\n" + dir.Path() + "\n");
    EXPECT_EQ(ReadHost(dir / "ran.txt"), "A B\n");

    ASSERT_EQ(DosExecute(comspec, "/c" + comspec), DosOk);  // the shell by itself
    EXPECT_EQ(ReadHost(dir / "args.txt"), "0\n" + dir.Path() + "\n");

    MakeDir(dir / "sub");
    // From SUB the parent's script is passed by its full host path, in quotes as a whole. The
    // second line of the record is the child's working directory, which is also why ran.txt lands
    // in sub.
    ASSERT_EQ(DosChangeDir("SUB"), DosOk);  // the child starts where DOS stands
    ASSERT_EQ(DosExecute(comspec, "/c ..\\RUNME~1.SH Q"), DosOk);
    EXPECT_EQ(ReadHost(dir / "args.txt"),
              "2\n[-c]\n['" + dir.Path() + "/run me.sh' Q]\n" + (dir / "sub") + "\n");
    EXPECT_EQ(ReadHost(dir / "sub/ran.txt"), "Q\n");
}

TEST_F(DosExec, AnEntryNameIsNeverInterpretedByTheShell) {
    // Run unquoted, the first three names would create x1, x2 or x3, and the last would expand a
    // variable. The third also contains single quotes, so merely wrapping a name in quotes is not
    // enough.
    const char* names[] = {"$(touch x1).sh", "`touch x2`.sh", "a';touch x3;'b.sh", "$HOME.sh"};
    for (const char* n : names) {
        Tick();
        MakeScript(dir / n, "#!/bin/sh\necho ran >> ran.txt\n");
    }
    std::vector<std::string> aliases = Find("*.SH", 0x3F);
    ASSERT_EQ(aliases.size(), 4u);
    for (const auto& alias : aliases) {
        ASSERT_EQ(DosExecute(comspec, "/c" + alias + " " + std::string(44, ' ')), DosOk) << alias;
        // Ten characters reach just past the ./ prefix; what follows differs with the quoting of
        // each name.
        EXPECT_EQ(ReadHost(dir / "args.txt").substr(0, 10), "2\n[-c]\n[./") << alias;
    }
    // One line per script proves that all four really ran, so the missing x files below are not
    // the result of commands that failed early.
    EXPECT_EQ(ReadHost(dir / "ran.txt"), "ran\nran\nran\nran\n");
    for (const char* made : {"x1", "x2", "x3"}) EXPECT_FALSE(fs::exists(dir / made)) << made;
}

TEST_F(DosExec, OtherProgramsRunDirectly) {
    MakeScript(dir / "show.sh", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > shown.txt\n");
    // Without the interpreter no shell splits the tail: runs of blanks separate arguments and
    // produce no empty ones, so " one  two " gives two.
    ASSERT_EQ(DosExecute("D:\\SHOW.SH", " one  two "), DosOk);
    EXPECT_EQ(ReadHost(dir / "shown.txt"), "2\n[one]\n[two]\n");
    EXPECT_EQ(DosExecute("D:\\NOSUCH.EXE", ""), DosFileNotFound);
    MakeFile(dir / "plain.txt", "not a program");
    EXPECT_NE(DosExecute("D:\\PLAIN.TXT", ""), DosOk);
}

TEST_F(DosExec, ThePrinterIsAFileAppendedToPerJob) {
    DosSetEnvironment({"KORVANEL_PRINTER=lpt.txt"});  // relative to where the run started
    EXPECT_TRUE(DosPrinterReady());
    for (const char* job : {"one\r\n", "two\r\n"}) {
        int h = -1;
        ASSERT_EQ(DosPrinterOpen(h), DosOk);
        uint32_t done = 0;
        ASSERT_EQ(DosWriteFile(h, job, 5, done), DosOk);
        ASSERT_EQ(DosClose(h), DosOk);
    }
    int h = -1;
    // An ordinary create would empty an existing file. Here the earlier two jobs must survive,
    // with "three" appended after them.
    ASSERT_EQ(DosCreate("LPT1", 0, h), DosOk);  // the device name reaches the same printer
    uint32_t done = 0;
    ASSERT_EQ(DosWriteFile(h, "three", 5, done), DosOk);
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(dir / "lpt.txt"), "one\r\ntwo\r\nthree");

    MakeDir(dir / "adir");
    DosSetEnvironment({"KORVANEL_PRINTER=" + (dir / "adir")});
    EXPECT_FALSE(DosPrinterReady());
    DosSetEnvironment({"KORVANEL_PRINTER=" + (dir / "no/such/dir/file")});
    EXPECT_FALSE(DosPrinterReady());
}

TEST_F(DosExec, ThePrinterCanBeACommandThatTakesEachJob) {
    // The leading bar marks a command instead of a file name. The path is quoted for the shell
    // that handles the redirection.
    DosSetEnvironment({"PATH=/usr/bin:/bin", "KORVANEL_PRINTER=|cat > '" + (dir / "piped.txt") + "'"});
    EXPECT_TRUE(DosPrinterReady());
    int h = -1;
    ASSERT_EQ(DosPrinterOpen(h), DosOk);
    std::string line = std::string(80, 'x') + "\r\n";
    uint32_t done = 0;
    // This is 410000 bytes, more than a Linux pipe holds by default, so the command has to be
    // reading while the job is written. The size check right after the close also requires the
    // close to wait for the command to finish.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(DosWriteFile(h, line.data(), 82, done), DosOk);
    ASSERT_EQ(DosClose(h), DosOk);
    EXPECT_EQ(ReadHost(dir / "piped.txt").size(), 5000u * 82);

    // A command that fails, or goes without reading, is a printing error, not a crash.
    for (const char* cmd : {"|false", "|true"}) {
        DosSetEnvironment({"PATH=/usr/bin:/bin", std::string("KORVANEL_PRINTER=") + cmd});
        EXPECT_TRUE(DosPrinterReady()) << cmd;
        ASSERT_EQ(DosPrinterOpen(h), DosOk) << cmd;
        uint16_t writeErr = DosOk;
        // Buffers may accept data before the broken pipe is noticed, so the failure can appear at
        // a write or not until the close. The loop stops at the first error, and either place
        // satisfies the check.
        for (int i = 0; i < 20000 && writeErr == DosOk; ++i) writeErr = DosWriteFile(h, line.data(), 82, done);
        uint16_t closeErr = DosClose(h);
        EXPECT_TRUE(writeErr != DosOk || closeErr != DosOk) << cmd;
    }

    // The readiness check looks for the program itself: false and true exist and count as ready
    // although their jobs fail, while a name not found on PATH does not.
    DosSetEnvironment({"PATH=/usr/bin:/bin", "KORVANEL_PRINTER=|no-such-printer-command -x"});
    EXPECT_FALSE(DosPrinterReady());
    DosSetEnvironment({});  // no printer named and no PATH to find one on
    EXPECT_FALSE(DosPrinterReady());
    EXPECT_NE(DosPrinterOpen(h), DosOk);
}

}  // namespace
