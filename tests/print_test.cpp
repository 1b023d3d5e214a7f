// Printing: the exact bytes that reach the printer (a file, or a command
// reading a pipe) for the ways a text can end its lines, and the printing
// errors: no printer, a printer command that fails, a printer that is the
// file being printed, a file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "replay_support.h"
#include "support/Harness.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

PcOptions Printing(const TempDir& dir, const std::string& printer) {
    PcOptions o = In(dir);
    o.env = {"KORVANEL_PRINTER=" + printer};
    return o;
}

constexpr const char* MainStatus = " F1 Help  F10 Menus";
constexpr const char* PrintingError = "          PRINTING I/O ERROR           ";
constexpr const char* DiskError = "            DISK I/O ERROR             ";

}  // namespace

TEST(PrintFile, SendsEachLineCutAt80AndEndedByCrLf) {
    const std::string x100(100, 'x');
    const struct { const char* what; std::string text, sent; } cases[] = {
        {"three DOS lines", "one\r\ntwo\r\nthree\r\n", "one\r\ntwo\r\nthree\r\n"},
        {"Linux lines", "one\ntwo\n", "one\r\ntwo\r\n"},
        {"no line end at the end", "one\ntwo", "one\r\ntwo\r\n"},
        {"a lone CR", "one\r\rtwo\r", "one\r\n\r\ntwo\r\n"},
        {"a line of 100", x100 + "\nnext\n", std::string(80, 'x') + "\r\nnext\r\n"},
        {"exactly 80", std::string(80, 'y') + "\r\n", std::string(80, 'y') + "\r\n"},
        {"a Ctrl-Z", "one\nha\x1Alf\nmore\n", "one\r\nha\r\n"},
        {"an empty file", "", "\r\n"},
        {"tab and form feed unchanged", "a\tb\x0C" "c\n", "a\tb\x0C" "c\r\n"},
        {"UTF-8 as its bytes, cut at 80 bytes", "Grüße €\n" + std::string(79, 'u') + "ü\n",
         "Grüße €\r\n" + std::string(79, 'u') + "\xC3\r\n"},
    };
    for (const auto& c : cases) {
        auto dir = Fixture({});
        MakeFile(dir / "FILE.TXT", c.text);
        TempDir spool;
        Pc pc(Printing(dir, spool / "printer.out"));
        pc.Run("P");
        EXPECT_EQ(ReadAll(spool / "printer.out"), c.sent) << c.what;
        EXPECT_EQ(pc.Row(25).substr(0, 19), MainStatus) << c.what;
        EXPECT_EQ(ReadAll(dir / "FILE.TXT"), c.text) << c.what << ": the file is untouched";
    }
}

TEST(PrintFile, JobsAreAppendedToAFileAndPipedToACommand) {
    auto dir = Fixture({});
    MakeFile(dir / "A.TXT", "first\nsecond\n");
    MakeFile(dir / "B.TXT", "third\r\n");
    TempDir spool;
    for (const std::string& printer : {spool / "file.out", "|cat >> " + Quote(spool / "pipe.out")}) {
        Pc pc(Printing(dir, printer));
        pc.Run("P<Down>P");
        pc.Run("P");
    }
    const std::string both = "first\r\nsecond\r\nthird\r\nthird\r\n";
    EXPECT_EQ(ReadAll(spool / "file.out"), both);
    EXPECT_EQ(ReadAll(spool / "pipe.out"), both);
}

// A printer that is not ready is found out before the file is touched (no
// printing line); a command that takes the job and fails fails the job.
TEST(PrintFile, PrinterThatIsNotReadyOrFailsIsError20) {
    const struct { const char* what; std::string printer; bool started; } cases[] = {
        {"a command that fails at once", "|false", true},
        {"a command that takes the text and fails", "|cat >/dev/null; exit 3", true},
        {"a command that does not exist", "|no-such-printer-command-here", false},
        {"a file in a directory that does not exist", "/nonexistent-dir-of-korvanel/printer.out", false},
    };
    for (const auto& c : cases) {
        auto dir = Fixture({});
        MakeFile(dir / "FILE.TXT", "one\ntwo\n");
        Pc pc(Printing(dir, c.printer));
        pc.Run("P");
        EXPECT_EQ(pc.Text(21, 12, 39), PrintingError) << c.what;
        EXPECT_EQ(pc.Row(25).substr(0, 19), c.started ? " Printing FILE.TXT " : MainStatus) << c.what;
        pc.Run("<Enter>");
        EXPECT_EQ(pc.Row(25).substr(0, 19), MainStatus) << c.what;
    }
}

TEST(PrintFile, PrintingAFileOntoItselfIsRefused) {
    auto dir = Fixture({});
    const std::string text = "one\ntwo\n";
    MakeFile(dir / "SELF.TXT", text);
    ASSERT_EQ(link((dir / "SELF.TXT").c_str(), (dir / "hard-link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "SELF.TXT").c_str(), (dir / "soft-link").c_str()), 0);
    for (const char* printer : {"SELF.TXT", "hard-link", "soft-link"}) {
        Pc pc(Printing(dir, dir / printer));
        pc.Run("<Down>");  // HARD-L~1, SELF.TXT, SOFT-L~1
        ASSERT_EQ(pc.Text(3, 4, 12), "SELF    .TXT");
        pc.Run("P");
        EXPECT_EQ(pc.Text(21, 12, 39), PrintingError) << printer;
        EXPECT_EQ(ReadAll(dir / "SELF.TXT"), text) << printer << ": the file unchanged";
    }
}

TEST(PrintFile, RefusesAnEmptyListingAndDirectories) {
    {
        TempDir dir;
        TempDir spool;
        Pc pc(Printing(dir, spool / "out"));
        pc.Run("P");
        EXPECT_EQ(pc.Text(21, 12, 39), "          THERE ARE NO FILES           ");
    }
    auto dir = Fixture({"SUB/", "Z.TXT"});
    TempDir spool;
    Pc pc(Printing(dir, spool / "out"));
    pc.Run("P");
    EXPECT_EQ(pc.Text(21, 12, 39), "       CANNOT PRINT A DIRECTORY        ");
    pc.Run("<Enter>");
    EXPECT_FALSE(std::ifstream(spool / "out").good()) << "nothing sent, the printer not even opened";
}

// A file that cannot be read: the printing line shows name and listed size
// under the disk error, and nothing but the lines read reaches the printer.
TEST(PrintFile, FileThatCannotBeReadIsError14UnderThePrintingLine) {
    std::string why;
    if (!CanRunUnprivileged(why)) GTEST_SKIP() << why;
    TempDir dir;
    MakeFile(dir / "SECRET.TXT", "0123456789\n");
    GiveToNobody(dir);
    ASSERT_EQ(chmod((dir / "SECRET.TXT").c_str(), 0), 0);
    const std::string screen = ReplayUnprivileged(dir, "P", {"--env", "KORVANEL_PRINTER=" + (dir / "out")});
    EXPECT_NE(ScreenRow(screen, 12).find(DiskError), std::string::npos) << screen;
    EXPECT_EQ(ScreenRow(screen, 25), " Printing SECRET.TXT - 11 bytes....." + std::string(80 - 36, ' '));
    EXPECT_EQ(ReadAll(dir / "out"), "");
}
