// The text viewer as a user sees it: the frame cell by cell, paging forward
// and back inside a block and across blocks, Linux and DOS line ends, long
// lines, Ctrl-Z, control bytes shown as glyphs, the bell, files that cannot
// be read, and the way back to a freshly read main screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sched.h>
#include <string>
#include <vector>

#include "replay_support.h"
#include "support/Harness.h"

namespace {

std::string Repeat(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::string Pad(std::string s, std::size_t width) {
    // Pads by characters of the UTF-8 text (every glyph one column).
    std::size_t columns = 0;
    for (unsigned char c : s) columns += (c & 0xC0) != 0x80;
    if (columns < width) s.append(width - columns, ' ');
    return s;
}

// "Line 1" .. "Line n", each ended by `end`.
std::string Lines(int n, std::string_view end = "\n", int from = 1) {
    std::string text;
    for (int i = from; i < from + n; ++i) text += "Line " + std::to_string(i) + std::string(end);
    return text;
}

// The viewer's screen for `name` showing `window` (up to 21 rows of text),
// with or without the paging arrows and their status line.
std::vector<std::string> ViewerScreen(const std::string& name, const std::vector<std::string>& window,
                                      bool arrows) {
    std::vector<std::string> rows;
    std::string top = " Exit" + std::string(static_cast<std::size_t>(40 - static_cast<int>(name.size()) / 2 - 6), ' ') + name;
    rows.push_back(Pad(top, 80));
    rows.push_back("┌" + Repeat("─", 28) + "┤ Text File Viewer ├" + Repeat("─", 30) + "┐");
    for (int r = 0; r < 21; ++r) {
        std::string text = r < static_cast<int>(window.size()) ? window[static_cast<std::size_t>(r)] : "";
        std::string right = "│";
        if (arrows && r == 0) right = "▲";
        if (arrows && r == 20) right = "▼";
        rows.push_back("│" + Pad(text, 78) + right);
    }
    rows.push_back("└" + Repeat("─", 28) + "┤ From Pelmarinwerk ├" + Repeat("─", 29) + "┘");
    rows.push_back(arrows ? Pad(std::string(32, ' ') + "[PgUp]   [PgDn]", 80) : std::string(80, ' '));
    return rows;
}

std::vector<std::string> LineRange(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back("Line " + std::to_string(i));
    return out;
}

void ExpectScreen(const Pc& pc, const std::vector<std::string>& rows, const std::string& what) {
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(pc.Row(r), rows[static_cast<std::size_t>(r - 1)]) << what << ", row " << r;
}

TempDir OneFile(const std::string& name, const std::string& content) {
    TempDir dir;
    MakeFile(dir / name, content);
    return dir;
}

}  // namespace

TEST(Viewer, FrameOfAOnePageFileCellByCell) {
    auto dir = OneFile("PAGE.TXT", Lines(21));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    ExpectScreen(pc, ViewerScreen("PAGE.TXT", LineRange(1, 21), false), "21 lines");
    // Colours: frame and text white on blue, titles yellow on blue, row 1
    // black on cyan with the hot x red, the status line black on cyan.
    EXPECT_EQ(pc.Attr(1, 2), 0x1F);
    EXPECT_EQ(pc.Attr(30, 2), 0x1F);
    EXPECT_EQ(pc.Attr(31, 2), 0x1F);
    for (int c : {32, 47}) EXPECT_EQ(pc.Attr(c, 2), 0x1E) << c;
    for (int c : {32, 48}) EXPECT_EQ(pc.Attr(c, 24), 0x1E) << c;
    EXPECT_EQ(pc.Attr(50, 24), 0x1F);
    EXPECT_EQ(pc.Attr(2, 3), 0x1F);
    EXPECT_EQ(pc.Attr(79, 23), 0x1F);
    EXPECT_EQ(pc.Attr(80, 12), 0x1F);
    for (int c : {1, 2, 4, 5, 36, 80}) EXPECT_EQ(pc.Attr(c, 1), 0x30) << c;
    EXPECT_EQ(pc.Attr(3, 1), 0x34) << "the hot x";
    EXPECT_EQ(pc.Attr(1, 25), 0x30);
    const std::string shown = pc.Screen();
    pc.Run("<PgDn>");
    EXPECT_EQ(pc.Screen(), shown) << "a single page: PgDn does nothing";
    pc.Run("<PgUp><Esc><Home><End><Down>");
    EXPECT_EQ(pc.Screen(), shown) << "PgUp, Esc and other keys do nothing";
}

TEST(Viewer, TwentyTwoLinesShowTheArrowsAndPageByOneLine) {
    auto dir = OneFile("TWO.TXT", Lines(22));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    ExpectScreen(pc, ViewerScreen("TWO.TXT", LineRange(1, 21), true), "first page");
    EXPECT_EQ(pc.Attr(80, 3), 0x1F);
    EXPECT_EQ(pc.Attr(80, 23), 0x1F);
    EXPECT_EQ(pc.Attr(33, 25), 0x30);
    pc.Run("<PgDn>");
    ExpectScreen(pc, ViewerScreen("TWO.TXT", {"Line 22"}, true), "second page");
    pc.Run("<PgDn>");
    ExpectScreen(pc, ViewerScreen("TWO.TXT", {"Line 22"}, true), "PgDn on the last page");
    pc.Run("<PgUp>");
    ExpectScreen(pc, ViewerScreen("TWO.TXT", LineRange(1, 21), true), "back");
}

TEST(Viewer, TwoHundredLinesAcrossBlocksForwardAndBack) {
    auto dir = OneFile("LONG.TXT", Lines(200));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    // Each step and the first and last file line the window then shows.
    const struct { const char* keys; int first, last; } steps[] = {
        {"<PgDn>", 22, 42}, {"<PgDn>", 43, 63}, {"<PgDn>", 64, 84},
        {"<PgDn>", 85, 105},  // the fourth: the next block, its first page
        {"<PgUp>", 64, 84},   // back across the block: its last page
        {"<PgUp>", 43, 63}, {"<PgUp>", 22, 42}, {"<PgUp>", 1, 21},
        {"<PgUp>", 1, 21},    // the first page of the file: nothing happens
        {"<PgDn><PgDn><PgDn><PgDn><PgDn><PgDn><PgDn><PgDn>", 169, 189},
        {"<PgDn>", 190, 200}, {"<PgDn>", 190, 200},
        {"<PgUp>", 169, 189}, {"<PgUp>", 148, 168}, {"<PgUp><PgUp><PgUp>", 85, 105},
        {"<PgUp>", 64, 84},
    };
    std::string done;
    for (const auto& s : steps) {
        pc.Run(s.keys);
        done += s.keys;
        ExpectScreen(pc, ViewerScreen("LONG.TXT", LineRange(s.first, s.last), true), done);
    }
}

TEST(Viewer, LinuxAndDosLineEndsShowTheSameScreens) {
    const std::string text = "alpha\n\nbeta\n" + Lines(40);
    std::string dos;
    for (char c : text) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string mixed = text;  // CR alone ends a line too
    for (char& c : mixed)
        if (c == '\n') c = '\r';
    const std::string variants[] = {text, dos, mixed};
    std::vector<std::string> screens;
    for (const auto& v : variants) {
        auto dir = OneFile("TEXT.TXT", v);
        Pc pc(In(dir));
        pc.Run("<Ctrl-V>");
        std::string s = pc.Screen();
        pc.Run("<PgDn>");
        screens.push_back(s + pc.Screen());
        EXPECT_EQ(pc.Row(3), Pad("│Line 19", 79) + "▲");
    }
    EXPECT_EQ(screens[0], screens[1]) << "LF and CR LF";
    EXPECT_EQ(screens[0], screens[2]) << "LF and a lone CR";
    auto dir = OneFile("TEXT.TXT", text);
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    EXPECT_EQ(pc.Text(2, 3, 6), "alpha ");
    EXPECT_EQ(pc.Text(2, 4, 6), "      ") << "an empty line";
    EXPECT_EQ(pc.Text(2, 5, 6), "beta  ");
}

TEST(Viewer, LongLinesShowTheirFirst77Characters) {
    auto line = [](char c, int n) { return std::string(static_cast<std::size_t>(n), c); };
    const std::string text = line('a', 77) + "\n" + line('b', 78) + "\r\n" + line('c', 200) + "\n" +
                             line('d', 77) + "X\r\n" + "next\n";
    auto dir = OneFile("WIDE.TXT", text);
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    EXPECT_EQ(pc.Text(2, 3, 78), line('a', 77) + " ");
    EXPECT_EQ(pc.Text(2, 4, 78), line('b', 77) + " ");
    EXPECT_EQ(pc.Text(2, 5, 78), line('c', 77) + " ");
    EXPECT_EQ(pc.Text(2, 6, 78), line('d', 77) + " ");
    EXPECT_EQ(pc.Text(2, 7, 78), Pad("next", 78));
    EXPECT_EQ(pc.Text(2, 8, 78), std::string(78, ' '));
    EXPECT_EQ(pc.Text(80, 4, 1), "│") << "nothing wrapped onto the frame";
}

TEST(Viewer, NothingAfterACtrlZIsShown) {
    auto dir = OneFile("STOP.TXT", Lines(3) + "half\x1Arest of the line\n" + Lines(30, "\n", 4));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    ExpectScreen(pc, ViewerScreen("STOP.TXT", {"Line 1", "Line 2", "Line 3", "half"}, false), "Ctrl-Z");
    const std::string shown = pc.Screen();
    pc.Run("<PgDn>");
    EXPECT_EQ(pc.Screen(), shown);
}

TEST(Viewer, ControlBytesShowAsGlyphs) {
    auto dir = OneFile("CTRL.TXT", "a\tb\x1b[31mred\x1b]0;title\x07!\x01\x7f\xc4\nback\x08X\n\x08\x08start\n");
    Pc pc(In(dir));
    const int tones = pc.Tones();
    pc.Run("<Ctrl-V>");
    // A tab and an escape take one column each as their glyphs; the bell
    // rings and takes no column; backspace steps back, not past the edge.
    EXPECT_EQ(pc.Text(2, 3, 22), "a○b←[31mred←]0;title!☺");
    EXPECT_EQ(pc.Text(24, 3, 2), "⌂─");
    EXPECT_EQ(pc.Text(2, 4, 5), "bacX ");
    EXPECT_EQ(pc.Text(2, 5, 6), "start ");
    EXPECT_EQ(pc.Text(1, 5, 1), "│");
    EXPECT_EQ(pc.Tones(), tones + 1);
}

TEST(Viewer, APageOfBellsRingsOncePerScreen) {
    auto dir = OneFile("BELLS.TXT", Repeat(std::string(77, '\x07') + "\n", 42));
    Pc pc(In(dir));
    const int tones = pc.Tones();
    pc.Run("<Ctrl-V>");
    EXPECT_EQ(pc.Tones(), tones + 1) << "21 lines of 77 bells, one screen";
    pc.Run("<PgDn>");
    EXPECT_EQ(pc.Tones(), tones + 2);
    pc.Run("<PgDn>");
    EXPECT_EQ(pc.Tones(), tones + 2) << "nothing drawn, nothing rung";
}

TEST(Viewer, EmptyFile) {
    auto dir = OneFile("EMPTY.TXT", "");
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    ExpectScreen(pc, ViewerScreen("EMPTY.TXT", {}, false), "empty");
    const std::string shown = pc.Screen();
    pc.Run("<PgDn><PgUp>");
    EXPECT_EQ(pc.Screen(), shown);
    pc.Run("x");
    EXPECT_EQ(pc.Text(2, 1, 4), "File") << "lower-case x leaves";
}

TEST(Viewer, ExitRedrawsTheMainScreenAndReadsTheDirectoryAgain) {
    for (const char* exitKeys : {"X", "<Click 4 1>", "<Click 1 1>"}) {
        auto dir = OneFile("A.TXT", Lines(30));
        std::string fresh;
        {
            MakeFile(dir / "B.TXT", "bb");
            Pc other(In(dir));
            fresh = other.Screen();
            std::remove((dir / "B.TXT").c_str());
        }
        Pc pc(In(dir));
        pc.Run("<Ctrl-V>");
        MakeFile(dir / "B.TXT", "bb");  // appears while the viewer is open
        pc.Run("<Click 40 1><Click 7 1><Click 33 25>");
        ASSERT_EQ(pc.Text(32, 2, 16), "Text File Viewer") << "clicks elsewhere do nothing";
        pc.Run(exitKeys);
        EXPECT_EQ(pc.Screen(), fresh) << exitKeys;
    }
}

TEST(Viewer, ArrowsPageWhenClickedAndEvery100MsWhileHeld) {
    auto dir = OneFile("LONG.TXT", Lines(500));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    pc.Run("<Click 80 23>");
    EXPECT_EQ(pc.Text(2, 3, 8), "Line 22 ");
    pc.Run("<Click 80 3>");
    EXPECT_EQ(pc.Text(2, 3, 8), "Line 1  ");
    pc.Run("<Hold 80 23 350>");
    // Pages at 0, 100, 200 and 300 ms of the hold.
    EXPECT_EQ(pc.Text(2, 3, 8), "Line 85 ");
    pc.Run("<Hold 80 3 150>");
    EXPECT_EQ(pc.Text(2, 3, 8), "Line 43 ");
}

TEST(Viewer, RefusesWithoutDrawing) {
    {
        TempDir dir;
        Pc pc(In(dir));
        pc.Run("<Ctrl-V>");
        EXPECT_EQ(pc.Text(21, 12, 39), "          THERE ARE NO FILES           ");
    }
    {
        auto dir = Fixture({"SUB/", "Z.TXT"});
        Pc pc(In(dir));
        pc.Run("<Ctrl-V>");
        EXPECT_EQ(pc.Text(21, 12, 39), "        CANNOT VIEW A DIRECTORY        ");
    }
    {
        auto dir = Fixture({"GONE.TXT"});
        Pc pc(In(dir));
        const std::string main = pc.Screen();
        std::remove((dir / "GONE.TXT").c_str());
        pc.Run("<Ctrl-V>");
        EXPECT_EQ(pc.Text(21, 12, 39), "          FILE DOES NOT EXIST          ");
        pc.Run("<Enter>");
        EXPECT_EQ(pc.Screen(), main) << "the main screen untouched";
    }
}

TEST(Viewer, AFileThatShrankShowsNoStaleLines) {
    auto dir = OneFile("SHRINK.TXT", Lines(200));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V><PgDn><PgDn><PgDn><PgDn>");
    ASSERT_EQ(pc.Text(2, 3, 8), "Line 85 ");
    MakeFile(dir / "SHRINK.TXT", Lines(50));
    pc.Run("<PgUp>");
    ExpectScreen(pc, ViewerScreen("SHRINK.TXT", {}, true), "slots 64-84 of a 50-line block");
    pc.Run("<PgUp>");
    ExpectScreen(pc, ViewerScreen("SHRINK.TXT", LineRange(43, 50), true), "only what the last load brought");
    pc.Run("<PgUp>");
    ExpectScreen(pc, ViewerScreen("SHRINK.TXT", LineRange(22, 42), true), "back in the block");
}

// The file fails while the disk is there: the viewer ends with words, not
// with the disk prompt (which would also have left the directory for the
// root). Opened again when paging back across a block, it is no longer a
// plain file; at the next block it is gone (a log rotated away).
TEST(Viewer, AFileThatFailsWithTheDiskThereIsSaidInWords) {
    const struct { const char* keys; bool fifo; const char* message; } cases[] = {
        {"<PgUp>", true, "            DISK I/O ERROR             "},
        {"<PgDn><PgDn><PgDn><PgDn>", false, "          FILE DOES NOT EXIST          "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MakeFile(dir / "LOGS/LONG.TXT", Lines(200));
        PcOptions o = In(dir);
        o.cwd = "D:\\LOGS";
        Pc pc(o);
        pc.Run("<Down><Ctrl-V><PgDn><PgDn><PgDn><PgDn>");  // below ".."
        ASSERT_EQ(pc.Text(2, 3, 8), "Line 85 ");
        ASSERT_EQ(std::remove((dir / "LOGS/LONG.TXT").c_str()), 0);
        if (c.fifo) {
            ASSERT_EQ(mkfifo((dir / "LOGS/LONG.TXT").c_str(), 0644), 0);
        }
        pc.Run(c.keys);
        EXPECT_EQ(pc.Text(21, 12, 39), c.message) << c.keys;
        EXPECT_EQ(pc.Text(32, 2, 16), "Text File Viewer") << "over the viewer";
        pc.Run("<Enter>");
        EXPECT_EQ(pc.Text(21, 2, 15), " KORVANEL v1.6 ") << c.keys;
        EXPECT_EQ(pc.Screen().find("Insert disk"), std::string::npos) << c.keys;
        EXPECT_NE(pc.Screen().find("D:\\LOGS"), std::string::npos) << "still in its directory\n" << pc.Screen();
    }
}

// Far beyond 32 767 lines, paging back across a block lands on the right
// lines, and it reads that one block: the start of the file is rewritten in
// place with fewer lines of the same bytes, which a count from the start
// would have met.
TEST(Viewer, PagingBackFarIntoALargeFileReadsOneBlock) {
    constexpr int Total = 40000;
    auto dir = OneFile("BIG.TXT", Lines(Total));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    // 1712 pages on: lines 35 953 to 35 973, the first page of block 428.
    pc.Run(Repeat("<PgDn>", 1712));
    ASSERT_EQ(pc.Text(2, 3, 11), "Line 35953 ");
    ASSERT_EQ(pc.Text(2, 23, 11), "Line 35973 ");
    {
        // "Line 1\n" .. "Line 9\n" (63 bytes) become one line of 62 x.
        std::fstream f(dir / "BIG.TXT", std::ios::in | std::ios::out | std::ios::binary);
        f << std::string(62, 'x') << '\n';
    }
    pc.Run("<PgUp>");
    ExpectScreen(pc, ViewerScreen("BIG.TXT", LineRange(35932, 35952), true), "back across the block");
    pc.Run("<PgDn>");
    ExpectScreen(pc, ViewerScreen("BIG.TXT", LineRange(35953, 35973), true), "forward again");
}

TEST(Viewer, AFileWithoutPermissionShowsError14AfterTheFrame) {
    std::string why;
    if (!CanRunUnprivileged(why)) GTEST_SKIP() << why;
    TempDir dir;
    MakeFile(dir / "SECRET.TXT", Lines(30));
    GiveToNobody(dir);
    ASSERT_EQ(chmod((dir / "SECRET.TXT").c_str(), 0), 0);
    const std::string screen = ReplayUnprivileged(dir, "<Ctrl-V>");
    EXPECT_EQ(ScreenRow(screen, 2), "┌" + Repeat("─", 28) + "┤ Text File Viewer ├" + Repeat("─", 30) + "┐");
    EXPECT_EQ(ScreenRow(screen, 1).substr(0, 5), " Exit");
    EXPECT_NE(ScreenRow(screen, 12).find("            DISK I/O ERROR             "), std::string::npos) << screen;
    EXPECT_EQ(ScreenRow(screen, 3), "│" + std::string(78, ' ') + "│") << "an empty window";
    const std::string after = ReplayUnprivileged(dir, "<Ctrl-V><Enter>");
    EXPECT_EQ(ScreenRow(after, 1).substr(0, 16), " File  Directory") << after;
    EXPECT_NE(ScreenRow(after, 3).find("SECRET"), std::string::npos) << "the main screen and its listing";
    EXPECT_EQ(after.find("Insert disk"), std::string::npos) << "no disk prompt for a file that is there";
}

// A pseudo file that has nothing to give yet (a trace pipe) would block a
// plain read for ever: it shows as an empty text and the viewer answers.
TEST(Viewer, AFileThatWouldBlockEndsWhereNothingIsReady) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a trace file system needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    TempDir trace;
    if (mount("nodev", trace.Path().c_str(), "tracefs", 0, nullptr) != 0)
        GTEST_SKIP() << "a trace file system cannot be mounted here";
    TempDir dir;
    ASSERT_EQ(symlink((trace / "trace_pipe").c_str(), (dir / "PIPE.TXT").c_str()), 0);
    {
        Pc pc(In(dir));
        pc.Run("<Ctrl-V>");  // a read that waited for trace data would never come back
        EXPECT_EQ(pc.Text(32, 2, 16), "Text File Viewer");
        EXPECT_EQ(pc.Text(36, 1, 8), "PIPE.TXT");
        pc.Run("X");
        EXPECT_EQ(pc.Text(3, 3, 12), "PIPE    .TXT");
    }
    umount2(trace.Path().c_str(), MNT_DETACH);
}

// The disk taken away while viewing: the next block load finds the file no
// more, the viewer ends and asks for the disk; with it back, the main screen.
TEST(Viewer, ADiskTakenAwayEndsTheViewerAtTheNextBlock) {
    TempDir root;
    MakeFile(root / "disk/LONG.TXT", Lines(200));
    PcOptions o = In(root);
    o.drives.front().HostDir = root / "disk";
    Pc pc(o);
    pc.Run("<Ctrl-V><PgDn><PgDn><PgDn>");
    ASSERT_EQ(pc.Text(2, 3, 8), "Line 64 ");
    ASSERT_EQ(rename((root / "disk").c_str(), (root / "away").c_str()), 0);
    pc.Run("<PgDn>");
    EXPECT_EQ(pc.Text(26, 12, 25), "Insert disk into drive D:");
    ASSERT_EQ(rename((root / "away").c_str(), (root / "disk").c_str()), 0);
    pc.Run("<Enter>");
    EXPECT_EQ(pc.Text(3, 3, 12), "LONG    .TXT");
    EXPECT_EQ(pc.Text(21, 2, 15), " KORVANEL v1.6 ");
}

// A sparse file of a terabyte whose first line runs through its hole (a disk
// image, say): the rest of that line is skipped over the hole instead of
// read as a terabyte of zero bytes. Viewer and printer read lines alike.
// Each runs as a child with a deadline far beyond what it needs, since the
// fault is a program that does not come back.
TEST(Viewer, ALineThroughTheHoleOfASparseFileIsPassedAtOnce) {
    TempDir dir;
    const std::string path = dir / "DISK.IMG";
    constexpr off_t Tera = off_t{1} << 40;
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool made = write(fd, "head", 4) == 4 && pwrite(fd, "tail\nsecond\n", 12, Tera) == 12;
        const off_t data = lseek(fd, 1 << 20, SEEK_DATA);
        close(fd);
        if (!made) GTEST_SKIP() << "this file system takes no sparse file of a terabyte";
        if (data != Tera) GTEST_SKIP() << "this file system does not tell holes from data";
    }
    if (!std::filesystem::exists(ReplayBinary())) GTEST_SKIP() << "the replay tool is not built beside the tests";
    TempDir io;
    { std::ofstream(io / "view") << "<Ctrl-V>"; }
    { std::ofstream(io / "print") << "P"; }
    auto replay = [&](const std::string& keys, const std::string& extra) {
        const std::string cmd = "timeout 120 " + Quote(ReplayBinary()) + " --drive " + Quote("D=" + dir.Path()) +
                                " --cwd 'D:\\' " + extra + " < " + Quote(io / keys) + " > " + Quote(io / "screen");
        EXPECT_EQ(RunShell(cmd), 0) << cmd;
        std::ifstream in(io / "screen");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string screen = replay("view", "");
    EXPECT_EQ(ScreenRow(screen, 3), "│head" + std::string(74, ' ') + "│") << screen;
    EXPECT_EQ(ScreenRow(screen, 4), "│second" + std::string(72, ' ') + "│") << screen;
    replay("print", "--env " + Quote("KORVANEL_PRINTER=" + (io / "printer.out")));
    std::ifstream in(io / "printer.out", std::ios::binary);
    const std::string sent{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(sent, "head" + std::string(76, '\0') + "\r\nsecond\r\n");
}

// ---- UTF-8 ----------------------------------------------------------------------

// Each line of a UTF-8 text and the row it shows: a valid sequence is one
// glyph (CP437's, '?' where CP437 has none), every other byte its CP437
// glyph as before.
TEST(Viewer, Utf8SequencesShowAsOneGlyphEach) {
    const struct { const char* what; std::string line, shown; } cases[] = {
        {"2-byte", "Grüße, Ærø, ½ °C", "Grüße, Ær?, ½ °C"},
        {"3-byte in CP437", "░▒▓ │┤ ≡ ∙ ☺ ♪", "░▒▓ │┤ ≡ ∙ ☺ ♪"},
        {"3-byte outside CP437", "€5 — “x”", "?5 ? ?x?"},
        {"4-byte", "a🎉b𝄞c", "a?b?c"},
        {"glyphs of 07h, 08h, 0Ah, 0Dh", "•◘◙♪|", "•◘◙♪|"},
        {"C1 controls", "a\xc2\x85" "b", "a?b"},
        {"overlong", "\xc0\xaf|\xe0\x80\xaf|\xf0\x80\x80\xaf", "└»|αÇ»|≡ÇÇ»"},
        {"surrogates", "\xed\xa0\x80|\xed\xbf\xbf", "φáÇ|φ┐┐"},
        {"lone continuations", "\x80\xbf", "Ç┐"},
        {"a lead byte before ASCII", "\xc3" "A\xe2\x82" "B", "├AΓéB"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80|\xf8", "⌠ÉÇÇ|°"},
        {"cut by the end of the file", "end\xe2\x82", "endΓé"},
    };
    std::string text;
    for (const auto& c : cases) text += c.line + "\n";
    text.pop_back();  // the last line ends with the file
    auto dir = OneFile("UTF8.TXT", text);
    Pc pc(In(dir));
    const int tones = pc.Tones();
    pc.Run("<Ctrl-V>");
    int row = 3;
    for (const auto& c : cases) EXPECT_EQ(pc.Text(2, row++, 78), Pad(c.shown, 78)) << c.what;
    EXPECT_EQ(pc.Tones(), tones) << "the bullet's glyph is no bell";
    EXPECT_EQ(pc.Text(2, row, 78), std::string(78, ' '));
}

// The 77-column cut counts glyphs, and a sequence at the edge is taken
// whole or not at all.
TEST(Viewer, TheCutAt77ColumnsCountsGlyphs) {
    auto s = [](std::string_view unit, int n) { return Repeat(unit, n); };
    const struct { std::string line, shown; } cases[] = {
        {s("ü", 100), s("ü", 77)},
        {s("a", 76) + "€" + "b", s("a", 76) + "?"},
        {s("a", 77) + "€", s("a", 77)},
        {s("a", 76) + "🎉", s("a", 76) + "?"},
        {s("☺", 78), s("☺", 77)},
    };
    std::string text;
    for (const auto& c : cases) text += c.line + "\r\n";
    text += "next\n";
    auto dir = OneFile("WIDE.TXT", text);
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>");
    int row = 3;
    for (const auto& c : cases) EXPECT_EQ(pc.Text(2, row++, 78), Pad(c.shown, 78)) << "row " << row - 1;
    EXPECT_EQ(pc.Text(2, row, 78), Pad("next", 78));
    EXPECT_EQ(pc.Text(80, 4, 1), "│") << "nothing wrapped onto the frame";
}

// A sequence that the 32 KiB read buffer's edge cuts in two is still one
// glyph, and the lines after it are where they belong.
TEST(Viewer, ASequenceCutByTheBufferEdgeIsOneGlyph) {
    constexpr std::size_t Edge = 32768;
    // 327 lines of 100 bytes end at 32700; the next line's "☺" (three
    // bytes) begins one byte before the edge.
    std::string text = Repeat(std::string(99, 'x') + "\n", 327);
    text += std::string(Edge - 1 - text.size(), 'a') + "☺b\n";
    ASSERT_EQ(text.substr(Edge - 1, 3), "☺");
    text += "after\n";
    auto dir = OneFile("EDGE.TXT", text);
    Pc pc(In(dir));
    pc.Run("<Ctrl-V>" + Repeat("<PgDn>", 15));  // lines 316-336
    EXPECT_EQ(pc.Text(2, 3 + 327 - 315, 78), Pad(std::string(67, 'a') + "☺b", 78));
    EXPECT_EQ(pc.Text(2, 3 + 328 - 315, 78), Pad("after", 78));
    EXPECT_EQ(pc.Text(2, 3 + 326 - 315, 78), Pad(std::string(77, 'x'), 78));
}

// ---- Home and End ------------------------------------------------------------------

TEST(Viewer, HomeAndEndGoToTheFirstAndLastPage) {
    const struct { int lines; std::vector<std::pair<const char*, std::pair<int, int>>> steps; } files[] = {
        // One page: nothing moves.
        {21, {{"<End>", {1, 21}}, {"<Home>", {1, 21}}}},
        // Three pages in one block.
        {50, {{"<End>", {43, 50}}, {"<End>", {43, 50}}, {"<PgUp>", {22, 42}}, {"<Home>", {1, 21}},
              {"<PgDn><End>", {43, 50}}, {"<PgDn>", {43, 50}}, {"<Home><Home>", {1, 21}}}},
        // Exactly three full blocks: the last page is the last of block 3.
        {252, {{"<End>", {232, 252}}, {"<PgDn>", {232, 252}}, {"<PgUp>", {211, 231}}, {"<Home>", {1, 21}}}},
        // Twelve blocks, the last one of 76 lines.
        {1000, {{"<End>", {988, 1000}},
                {"<PgUp>", {967, 987}},
                {"<PgUp><PgUp><PgUp>", {904, 924}},  // back across a block
                {"<End>", {988, 1000}},
                {"<Home>", {1, 21}},
                {"<PgDn><PgDn><PgDn><PgDn><PgDn>", {106, 126}},
                {"<End>", {988, 1000}},
                {"<Home><PgDn>", {22, 42}}}},
    };
    for (const auto& f : files) {
        auto dir = OneFile("PAGES.TXT", Lines(f.lines));
        Pc pc(In(dir));
        pc.Run("<Ctrl-V>");
        std::string done = std::to_string(f.lines) + " lines: ";
        for (const auto& [keys, range] : f.steps) {
            pc.Run(keys);
            done += keys;
            ExpectScreen(pc, ViewerScreen("PAGES.TXT", LineRange(range.first, range.second), f.lines > 21), done);
        }
    }
}

// End reads on from the furthest block already passed, never from the
// start: after the file's first lines changed, End still shows the lines
// where the earlier reading found them.
TEST(Viewer, EndReadsOnFromTheLastKnownBlock) {
    auto dir = OneFile("GROW.TXT", Lines(1000));
    Pc pc(In(dir));
    pc.Run("<Ctrl-V><End><Home>");
    ExpectScreen(pc, ViewerScreen("GROW.TXT", LineRange(1, 21), true), "Home");
    {
        // "Line 1\n" .. "Line 9\n" (63 bytes) become one line of 62 x.
        std::fstream f(dir / "GROW.TXT", std::ios::in | std::ios::out | std::ios::binary);
        f << std::string(62, 'x') << '\n';
    }
    pc.Run("<End>");
    ExpectScreen(pc, ViewerScreen("GROW.TXT", LineRange(988, 1000), true), "End");
    pc.Run("<PgUp><PgUp><PgUp><PgUp>");
    ExpectScreen(pc, ViewerScreen("GROW.TXT", LineRange(904, 924), true), "back across a block End passed");
}
