// Row 25's host name: the entry under the cursor shown by its own host name
// in columns 22-79 whenever DOS shows it otherwise (an alias, another case),
// nothing for a name DOS shows as it is; in both panel modes, after every
// command that draws the main line again, and never while a prompt owns
// the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "platform/Cp437.h"
#include "panel_support.h"
#include "screen/Buttons.h"
#include "support/Harness.h"
#include "ui_support.h"

namespace {

constexpr int NameColumn = 22, NameWidth = 58;
constexpr uint8_t BlackOnCyan = 0x30;
const std::string MainLine = " F1 Help  F10 Menus  ";  // columns 1-21

// Pads a UTF-8 text to `width` columns, one column per character.
std::string Pad(std::string s, std::size_t width) {
    std::size_t columns = 0;
    for (unsigned char c : s) columns += (c & 0xC0) != 0x80;
    if (columns < width) s.append(width - columns, ' ');
    return s;
}

const std::string LongName = "A very long name of a file that goes on and on past the edge of row 25.txt";

// Each entry of the fixture: its host name and what row 25 shows beside
// the main line while the cursor is on it (by the name the panel shows).
struct Case {
    std::string host;
    std::string panel;  // the DOS name
    std::string shown;  // columns 22-79, trailing blanks left out
};
const std::vector<Case> Cases = {
    {"Output folder/", "OUTPUT~1", "Output folder"},                  // a directory's alias
    {"Aardvark notes.txt", "AARDVA~1.TXT", "Aardvark notes.txt"},     // an alias
    {"readme.txt", "README.TXT", "readme.txt"},                        // another case
    {"Grüße.txt", "GRÜßE.TXT", "Grüße.txt"},                           // CP437 letters, another case
    {LongName, "AVERYL~1.TXT", LongName.substr(0, NameWidth - 1) + "»"},  // cut at 58 columns
    {"日本語 ✓ 🎉.txt", "_____~1.TXT", "??? ? ?.txt"},                // 3- and 4-byte characters CP437 lacks
    {"bad\xff\xfe.txt", "BAD__~1.TXT", "bad??.txt"},                   // bytes that are not UTF-8
    {"tab\tx.txt", "TAB_X~1.TXT", "tab?x.txt"},                        // a control character
    {"dot•list ♪◙.txt", "DOT_LI~1.TXT", "dot•list ♪◙.txt"},            // glyphs of 07h, 0Dh and 0Ah
    {"PLAIN.TXT", "PLAIN.TXT", ""},                                    // 8.3 as it is: nothing
    {"ÉTÉ.TXT", "ÉTÉ.TXT", ""},                                        // 8.3 in CP437 letters: nothing
};

TempDir CaseFixture() {
    TempDir dir;
    for (const Case& c : Cases) {
        if (c.host.back() == '/') MakeDir(dir / c.host.substr(0, c.host.size() - 1));
        else MakeFile(dir / c.host, "text\n");
    }
    return dir;
}

std::string CursorName() {
    return Cp437StringToUtf8(Slot(EntryAtCursor()).Name.View());
}

// Row 25 is the main line with the cursor entry's host name, if any, black
// on cyan in every cell of columns 22-79.
void ExpectHostNameLine(const Pc& pc, const std::string& what) {
    const std::string name = CursorName();
    std::string shown = "(not in the table)";
    for (const Case& c : Cases)
        if (c.panel == name) shown = c.shown;
    EXPECT_EQ(pc.Row(25), Pad(MainLine + shown, 80)) << what << ", cursor on " << name;
    for (int column = NameColumn; column < NameColumn + NameWidth; ++column)
        EXPECT_EQ(pc.Attr(column, 25), BlackOnCyan) << what << ", column " << column;
}

class HostName : public ::testing::TestWithParam<bool> {};  // file-information mode?

}  // namespace

TEST_P(HostName, EveryEntryUnderTheCursorInTheTable) {
    auto dir = CaseFixture();
    Pc pc(In(dir));
    if (GetParam()) pc.Run("<Tab>");
    ASSERT_EQ(State.EntryCount, static_cast<int16_t>(Cases.size()));
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        if (i > 0) pc.Run("<Down>");
        seen.push_back(CursorName());
        ExpectHostNameLine(pc, "Down " + std::to_string(i));
    }
    // Up again, and a click straight onto an entry further down.
    pc.Run("<Up><Up>");
    ExpectHostNameLine(pc, "Up");
    pc.Run(GetParam() ? "<Click 5 5>" : ClickCell(1, 5));
    ExpectHostNameLine(pc, "a click");
    EXPECT_EQ(CursorName(), seen[2]);
    for (const Case& c : Cases)
        EXPECT_NE(std::find(seen.begin(), seen.end(), c.panel), seen.end()) << c.panel << " is not listed";
}

TEST_P(HostName, KeptTrueByEveryCommandThatDrawsTheMainLine) {
    auto dir = CaseFixture();
    Pc pc(In(dir));
    if (GetParam()) pc.Run("<Tab>");
    const struct {
        const char* keys;
        const char* what;
    } commands[] = {
        {"<Down>", "a cursor move"},
        {"<F1><Esc>", "help"},
        {"<Ctrl-R><Esc>", "rename, cancelled"},
        {"W<Esc>", "wildcard, cancelled"},
        {"<Ctrl-C><Esc>", "target, cancelled"},
        {"<Down><Ctrl-V>X", "the viewer"},
        {"<Ctrl-S>X", "the tree"},
        {"<Down><Down>T<Ctrl-C>DOUTPUT~1<Enter>C", "copying the tagged file"},
        {"<Down><Down><Down>", "the cursor moves on"},
        {"W*.TXT<Enter>", "a new wildcard, the listing read again"},
    };
    for (const auto& c : commands) {
        pc.Run(c.keys);
        ExpectHostNameLine(pc, c.what);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / ("Output folder/" + LongName))) << "the copy was made";
}

TEST_P(HostName, NothingOfTheNameWhileAPromptOwnsTheRow) {
    auto dir = CaseFixture();
    Pc pc(In(dir));
    if (GetParam()) pc.Run("<Tab>");
    pc.Run("<Down>");
    ASSERT_EQ(CursorName(), "AARDVA~1.TXT");
    for (const char* prompt : {"<Ctrl-R>", "W", "<Ctrl-C>", "<F1>"}) {
        pc.Run(prompt);
        EXPECT_EQ(pc.Row(25).find("Aardvark"), std::string::npos) << prompt << ": " << pc.Row(25);
        pc.Run("<Esc>");
        ExpectHostNameLine(pc, std::string(prompt) + " closed");
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, HostName, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileInformation" : "Brief"; });

TEST(HostNameLine, GoesWithTheLastEntryOfTheListing) {
    TempDir dir;
    MakeFile(dir / "only one.txt", "x");
    Pc pc(In(dir));
    ASSERT_EQ(pc.Row(25), Pad(MainLine + "only one.txt", 80));
    pc.Run("D");  // deletes at once
    ASSERT_EQ(State.EntryCount, 0);
    EXPECT_EQ(pc.Row(25), Pad(" F1 Help  F10 Menus", 80));
}

// Every drawing of the main line brings the name with it, also where a
// message box follows before the main loop looks at the cursor again; the
// other kinds of status line show nothing of it.
TEST(HostNameLine, ComesWithEveryDrawingOfTheMainLine) {
    TempDir dir;
    MakeFile(dir / "Aardvark notes.txt", "x");
    Desk desk(dir);
    ShowStatusLine(0);
    EXPECT_EQ(RowText(25), std::string(80, ' '));
    ShowStatusLine(1);
    EXPECT_EQ(RowText(25), Pad(MainLine + "Aardvark notes.txt", 80));
    ShowStatusLine(3);
    EXPECT_EQ(RowText(25).find("Aardvark"), std::string::npos);
    DrawMenuBar();
    EXPECT_EQ(RowText(25), Pad(MainLine + "Aardvark notes.txt", 80));
}

// A name once shown keeps naming its host file: a file that another
// program makes later under that very name does not take it over on row 25.
TEST(HostNameLine, FollowsTheFileTheNameWasShownFor) {
    TempDir dir;
    MakeFile(dir / "readme.txt", "x");
    MakeFile(dir / "ZZZ.TXT", "z");
    Pc pc(In(dir));
    ASSERT_EQ(pc.Row(25), Pad(MainLine + "readme.txt", 80));
    MakeFile(dir / "README.TXT", "newcomer");
    pc.Run("<Down><Up>");
    EXPECT_EQ(pc.Row(25), Pad(MainLine + "readme.txt", 80));
    pc.Run("W<Enter>");  // the listing read again: both are listed, each by its own name
    std::vector<std::string> shown;
    for (int16_t i = 0; i < State.EntryCount; ++i) {
        shown.push_back(CursorName() + " " + Field(pc, NameColumn, 25, NameWidth));
        pc.Run("<Down>");
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"README.TXT readme.txt", "README~1.TXT README.TXT", "ZZZ.TXT "}));
}
