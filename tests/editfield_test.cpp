// The line editor in its five forms, driven on the headless machine from the
// test thread: a key script is typed, the field is looked at on the screen
// when the editor waits for more, then a closing input ends the editing and
// the returned text and flags are checked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/EditField.h"
#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "support/Harness.h"

namespace {

// Filled by Edit. The flags start at -1, a value EditField does not set here, because Edit
// overwrites them once the editor has returned. The screen members are taken at the editor's first
// idle, so they show the field before the closing input has touched it.
struct Outcome {
    std::string text;     // as returned, N characters
    int accepted = -1, cancelled = -1;
    std::string field;    // the field on screen while the editor waited
    std::string status;   // row 25 at the same moment
    bool cursorShown = false;
};

class EditFieldTest : public ::testing::Test {
protected:
    HeadlessHost host;
    void SetUp() override { Start(); }
    // The host is a member of the fixture, so it is taken out of use here, before the member is
    // destroyed.
    void TearDown() override { SetHost(nullptr); }

    // Also called again inside tests that run several cases or compare two runs, so that each
    // begins on the same screen and with no state left by the one before.
    void Start() {
        StartHeadless(host);
        // Something different in every cell, so that a restore is seen.
        uint8_t* v = VideoMemory();
        // A cell is two bytes, the character and then its attribute. Characters run from '0' to
        // 'z' (75 values) and attributes from 1 to 113, so a pair repeats only after 75 * 113 =
        // 8475 cells. Cell 0 is '0' with attribute 1, and the cell under it, number 80, is '5'
        // with attribute 81. Text put back one row or column off therefore shows.
        for (int i = 0; i < VideoBytes; i += 2) {
            v[i] = static_cast<uint8_t>('0' + (i / 2) % 75);
            v[i + 1] = static_cast<uint8_t>((i / 2) % 113 + 1);
        }
    }

    // Types `keys`, looks at `length` cells from (column, row) when the
    // editor waits, then types `close`. An editor still waiting long after
    // ends the run with ScriptExhausted.
    Outcome Edit(FieldForm form, const std::string& keys, const std::string& close, int column, int row,
                 int length) {
        Outcome o;
        // The handler stays on the host after Edit returns, so it holds its own share of the
        // count. Once the first idle has passed, a later call returns or throws before it reaches
        // the references to this function's locals.
        auto idles = std::make_shared<int>(0);
        host.SetIdleHandler([&, idles] {
            if (++*idles > 1000) throw ScriptExhausted{};
            // Only the first idle looks at the screen and queues `close`. Without this the closing
            // input would be typed again at each idle and could spill into the next case.
            if (*idles > 1) return;
            o.field = TextAt(column, row, length);
            o.status = RowText(25);
            o.cursorShown = BiosCursorShape() != 0x2000;
            EXPECT_TRUE(host.Queue(close)) << close;
        });
        // Queued before the editor starts, so that the script is there to be taken when it first
        // asks for a key and the first idle falls after it.
        EXPECT_TRUE(host.Queue(keys)) << keys;
        PString<67> text;
        // 9 is neither answer, so a flag that the editor forgot to set fails the comparison with 0
        // or 1 instead of passing by luck.
        uint8_t accepted = 9, cancelled = 9;
        EditField(form, text, accepted, cancelled);
        o.text = std::string(text.View());
        o.accepted = accepted;
        o.cancelled = cancelled;
        return o;
    }
};

// `s` must not be longer than `n`: the subtraction is unsigned and would wrap to a huge count.
std::string Padded(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }
// The dot takes several bytes in UTF-8, so it is appended as a string and not repeated as a char.
// A count of 0 gives an empty string, which is what a full field needs.
std::string Dots(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "∙";
    return s;
}

// ---- Boxed forms ---------------------------------------------------------------------

TEST_F(EditFieldTest, DirectoryNameTakesItsCharactersUpToEight) {
    // Typed letters are expected in upper case. The arrow keys have no character of their own, and
    // the row for them expects the letters that their scan codes spell: 4Bh, 4Dh, 48h and 50h are
    // K, M, H and P.
    const struct {
        const char* keys;
        const char* shown;  // between the brackets
        const char* text;
    } cases[] = {
        {"abc", "ABC", "ABC"},
        {"a.b<Space>c", "ABC", "ABC"},         // "." and blank refused
        {"123456789", "12345678", "12345678"}, // a ninth refused
        {"<BS>x<BS>y", "Y", "Y"},              // BS at the first position does nothing
        {"!#)+-@{}~", "!#)+-@{}", "!#)+-@{}"},
        {"\"*,/:;<<=>?[\\]_|`", "", ""},        // none of these
        {"<Left><Right><Up><Down>", "KMHP", "KMHP"},
    };
    for (const auto& c : cases) {
        // Text and attributes are both kept, since a box could put back the characters and still
        // leave its colours behind.
        const std::string before = ScreenText(), attrs = AttrDump();
        const Outcome o = Edit(DirNameField, c.keys, "<Enter>", 37, 11, 10);
        const std::string shown = c.shown;
        // On the screen the unused positions are dots: "abc" gives "[ABC", five dots and "]", ten
        // cells in all. The returned text has blanks in those places, which is why the two are
        // checked against different fillings.
        EXPECT_EQ(o.field, "[" + shown + Dots(8 - static_cast<int>(shown.size())) + "]") << c.keys;
        EXPECT_EQ(o.text, Padded(c.text, 8)) << c.keys;
        EXPECT_EQ(o.accepted, shown.empty() ? 0 : 1) << c.keys;  // Enter on nothing counts as Esc
        EXPECT_EQ(o.cancelled, 0) << c.keys;
        EXPECT_TRUE(o.cursorShown) << c.keys;
        EXPECT_EQ(ScreenText(), before) << "the box puts back what it covered: " << c.keys;
        EXPECT_EQ(AttrDump(), attrs) << c.keys;
        EXPECT_EQ(BiosCursorShape(), 0x2000) << "cursor hidden afterwards";
        // Hides and shows of the mouse pointer must balance. A count left at 1 would keep the
        // pointer hidden for whatever runs next.
        EXPECT_EQ(MouseHideCount(), 0);
        EXPECT_TRUE(MachineKeyBufferEmpty());
    }
}

TEST_F(EditFieldTest, DirectoryNameBoxLayout) {
    std::string rows[10];
    auto idles = std::make_shared<int>(0);
    host.SetIdleHandler([&, idles] {
        if (++*idles > 1000) throw ScriptExhausted{};
        if (*idles > 1) return;
        // Screen rows 9 to 17 go to rows[0] to rows[8], so an index below is the screen row less
        // 9. The width of 22 is the box with both its borders.
        for (int r = 9; r <= 17; ++r) rows[r - 9] = TextAt(31, r, 22);
        host.Queue("<Esc>");
    });
    PString<67> text;
    uint8_t accepted, cancelled;
    EditField(DirNameField, text, accepted, cancelled);
    EXPECT_EQ(rows[0], "┌── Directory Name ──┐");
    // Screen row 11. The bracket is the seventh cell of the box, at column 31 + 6 = 37, which is
    // where the other directory name tests read the field.
    EXPECT_EQ(rows[2], "│     [" + Dots(8) + "]     │");
    // Screen row 13, with the other button two rows below on row 15. The click test uses these
    // places: a button covers columns 35 to 48, its text with a blank on each side, and the half
    // block at column 49 is its shadow and does not answer.
    EXPECT_EQ(rows[4], "│    ESC to abort ▄  │");
    EXPECT_EQ(rows[5], "│    ▀▀▀▀▀▀▀▀▀▀▀▀▀▀  │");
    EXPECT_EQ(rows[6], "│    ◄─┘ continue ▄  │");
    EXPECT_EQ(rows[8], "└────────────────────┘");
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(accepted, 0);
}

TEST_F(EditFieldTest, ParametersKeepTheirCaseAndTakeBlanks) {
    // The last row types 47 characters and expects the first 44, so "opq" is refused. The erasing
    // row has one <BS> more than it needs, for the blank and the "x", and the next letter must
    // still land in the first position.
    const struct {
        const char* keys;
        const char* text;
    } cases[] = {
        {"-l<Space>-L<Space>foo", "-l -L foo"},
        {"<Space>x<BS><BS>y", "y"},
        {"a<Space><Space>", "a  "},
        {"<Left>", "K"},
        {"abcdefghij0123456789ABCDEFGHIJ0123456789klmnopq", "abcdefghij0123456789ABCDEFGHIJ0123456789klmn"},
    };
    for (const auto& c : cases) {
        const std::string before = ScreenText();
        const Outcome o = Edit(ParamsField, c.keys, "<Enter>", 18, 12, 46);
        const std::string text = c.text;
        // This check tells typed blanks from unused positions: "a" and two blanks shows as "a",
        // two blanks and 42 dots. The returned text is padded with blanks, so there the two look
        // alike.
        EXPECT_EQ(o.field, "[" + text + Dots(44 - static_cast<int>(text.size())) + "]") << c.keys;
        EXPECT_EQ(o.text, Padded(c.text, 44)) << c.keys;
        EXPECT_EQ(o.accepted, 1);
        EXPECT_EQ(o.cancelled, 0);
        EXPECT_EQ(ScreenText(), before) << c.keys;
    }
    // An empty text is accepted as it is: the caller decides.
    const Outcome empty = Edit(ParamsField, "", "<Enter>", 18, 12, 1);
    EXPECT_EQ(empty.text, std::string(44, ' '));
    EXPECT_EQ(empty.accepted, 1);
}

TEST_F(EditFieldTest, BoxButtonsAnswerALeftClickOnly) {
    // A row of misses ends with a key, since the editor would otherwise go on waiting. The right
    // click in the first such row lands on the abort button, so an answer to it would show as
    // cancelled where accepted is expected.
    const struct {
        FieldForm form;
        const char* close;
        int accepted, cancelled;
    } cases[] = {
        {DirNameField, "<Click 35 13>", 0, 1}, {DirNameField, "<Click 48 13>", 0, 1},
        {DirNameField, "<Click 35 15>", 1, 0}, {DirNameField, "<Click 48 15>", 1, 0},
        // Off the buttons, or the right button: nothing; then Enter.
        {DirNameField, "<Click 49 13> <Click 34 15> <Click 40 14> <RClick 40 13> <Enter>", 1, 0},
        {ParamsField, "<Click 25 14>", 0, 1}, {ParamsField, "<Click 38 14>", 0, 1},
        {ParamsField, "<Click 43 14>", 1, 0}, {ParamsField, "<Click 56 14>", 1, 0},
        {ParamsField, "<Click 39 14> <Click 42 14> <Click 57 14> <Click 40 12> <Esc>", 0, 1},
    };
    for (const auto& c : cases) {
        const std::string before = ScreenText();
        // Taken from the machine's own clock before the editing starts, so the 150 below is a
        // lower bound on the whole of it. The bound is asked of the rows that end with a key as
        // well.
        const uint64_t start = MachineMilliseconds();
        const Outcome o = Edit(c.form, "ab", c.close, 1, 1, 1);
        EXPECT_EQ(o.accepted, c.accepted) << c.close;
        EXPECT_EQ(o.cancelled, c.cancelled) << c.close;
        EXPECT_EQ(o.text.substr(0, 2), c.form == ParamsField ? "ab" : "AB") << c.close;
        EXPECT_GE(MachineMilliseconds() - start, 150u) << "the button is shown pressed: " << c.close;
        EXPECT_EQ(ScreenText(), before) << c.close;
    }
}

TEST_F(EditFieldTest, BoxedFormsLoseKeysTypedDuringAnEchoInPlaceFormsKeepThem) {
    // "abc" arrives as one burst. The boxed forms take the first letter and drop the other two
    // with the buffer when they echo it. The in-place forms take all three, and the target form
    // adds its ":\" after the first.
    const struct {
        FieldForm form;
        const char* text;
    } cases[] = {{DirNameField, "A"}, {ParamsField, "a"}, {WildcardField, "ABC"}, {TargetField, "A:\\BC"}};
    for (const auto& c : cases) {
        Start();
        auto idles = std::make_shared<int>(0);
        host.SetIdleHandler([&, idles] {
            ++*idles;
            if (*idles == 1) {
                // Pushed straight into the machine's key buffer, so that the three keys wait there
                // together while the first of them is echoed.
                for (char ch : std::string("abc")) MachinePushKey(static_cast<uint8_t>(ch), 0);
            } else if (*idles == 2) {
                // Enter waits for the second idle, when the burst has been dealt with. Sent along
                // with the letters, it would be thrown away with them by the boxed forms, and the
                // editor would never end.
                host.Queue("<Enter>");
            } else if (*idles > 1000) {
                throw ScriptExhausted{};
            }
        });
        PString<67> text;
        uint8_t accepted, cancelled;
        EditField(c.form, text, accepted, cancelled);
        std::string got(text.View());
        while (!got.empty() && got.back() == ' ') got.pop_back();
        EXPECT_EQ(got, c.text) << int(c.form);
        EXPECT_EQ(accepted, 1);
    }
}

// ---- Forms typed in place ----------------------------------------------------------

TEST_F(EditFieldTest, WildcardShowsNameAndExtensionInTheirColumns) {
    // The field has eight columns for the name, one for the dot and three for the extension. "*.c"
    // therefore shows its dot in the ninth column, while the returned text closes the gap to "*.C"
    // and is padded at its end to 12.
    const struct {
        const char* keys;
        const char* shown;  // columns 68..79
        const char* text;
    } cases[] = {
        {"*.c", "*       .C  ", "*.C"},
        {".txt", "TXT         ", "TXT"},              // a first "." refused
        {"*.txtx", "*       .TXT", "*.TXT"},          // a fourth extension character refused
        {"a.b.c", "A       .BC ", "A.BC"},            // a second "." refused
        {"abcdefghi.x", "ABCDEFGH.X  ", "ABCDEFGH.X"}, // a ninth name character refused
        {"ab.c<BS><BS>d", "ABD         ", "ABD"},     // BS over the dot: back after the name
        {"sub\\*.*", "SUB*    .*  ", "SUB*.*"},      // a name pattern only
        {"c:x/y", "CXY         ", "CXY"},
        {"<BS>a", "A           ", "A"},
    };
    for (const auto& c : cases) {
        const Outcome o = Edit(WildcardField, c.keys, "<Enter>", 68, 12, 12);
        EXPECT_EQ(o.field, c.shown) << c.keys;
        EXPECT_EQ(o.text, Padded(c.text, 12)) << c.keys;
        EXPECT_EQ(o.accepted, 1);
        EXPECT_EQ(o.cancelled, 0);
        EXPECT_EQ(o.status, Padded(" Enter new wildcard or [Esc] to abort.", 80)) << c.keys;
        EXPECT_TRUE(o.cursorShown);
        // Unlike a box, this form does not put back what it covered. Only the status line is
        // restored, as the next check shows.
        EXPECT_EQ(TextAt(68, 12, 12), c.shown) << "the field stays as typed for the caller";
        EXPECT_EQ(RowText(25).substr(0, 20), " F1 Help  F10 Menus ") << "the status line comes back";
        EXPECT_EQ(MouseHideCount(), 0);
    }
}

TEST_F(EditFieldTest, WildcardColoursAndCursor) {
    std::string where;
    uint8_t fieldAttr = 0, escAttr = 0, promptAttr = 0;
    auto idles = std::make_shared<int>(0);
    host.SetIdleHandler([&, idles] {
        if (++*idles > 1000) throw ScriptExhausted{};
        if (*idles > 1) return;
        where = std::to_string(BiosCursorColumn()) + "," + std::to_string(BiosCursorRow());
        // The last cell of the field, which "ab." does not reach, so the colour must have been
        // laid over the whole field and not just under the typed text.
        fieldAttr = AttrAt(79, 12);
        // Column 24 of the prompt is the "[" of "[Esc]", and column 2, read below, is the "E" of
        // "Enter": one cell for each of the two colours.
        escAttr = AttrAt(24, 25);
        promptAttr = AttrAt(2, 25);
        EXPECT_EQ(MouseHideCount(), 1) << "the pointer is hidden while typing in place";
        host.Queue("<Esc>");
    });
    host.Queue("ab.");
    PString<67> text;
    uint8_t accepted, cancelled;
    EditField(WildcardField, text, accepted, cancelled);
    // The dot goes to column 68 + 8 = 76 although the name has only two letters, so the cursor
    // waits at 77, the first extension column.
    EXPECT_EQ(where, "77,12");
    EXPECT_EQ(fieldAttr, 0x0F) << "white on black";
    EXPECT_EQ(escAttr, 0x34) << "red on cyan";
    EXPECT_EQ(promptAttr, 0x30) << "black on cyan";
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(accepted, 0);
    // Esc sets the flag but still returns what was typed, so a caller has to look at the flags
    // before it uses the text.
    EXPECT_EQ(std::string(text.View()), Padded("AB.", 12));
}

TEST_F(EditFieldTest, TargetFollowsTheFirstCharacterWithColonBackslash) {
    // The field starts at column 12, so the cursor stands at 12 plus the length of the text: "D:\"
    // gives 15. An empty target is accepted too, unlike an empty directory name.
    const struct {
        const char* keys;
        const char* text;
        int cursorColumn;
    } cases[] = {
        {"d", "D:\\", 15},
        {"d\\x\\", "D:\\\\X\\", 18},
        {"d.x", "D:\\X", 16},        // "." never
        {"d<BS>", "", 12},           // BS after the drive clears all three
        {"d<BS>e", "E:\\", 15},
        {"dx<BS>", "D:\\", 15},
        {"<BS>", "", 12},
    };
    for (const auto& c : cases) {
        int column = 0;
        auto idles = std::make_shared<int>(0);
        host.SetIdleHandler([&, idles] {
            if (++*idles > 1000) throw ScriptExhausted{};
            // Read before Enter is queued, since the cursor is of interest only while the editor
            // waits.
            if (*idles == 1) column = BiosCursorColumn();
            if (*idles == 1) host.Queue("<Enter>");
        });
        host.Queue(c.keys);
        PString<67> text;
        uint8_t accepted, cancelled;
        EditField(TargetField, text, accepted, cancelled);
        EXPECT_EQ(std::string(text.View()), Padded(c.text, 67)) << c.keys;
        EXPECT_EQ(TextAt(12, 23, 67), Padded(c.text, 67)) << c.keys;
        EXPECT_EQ(column, c.cursorColumn) << c.keys;
        EXPECT_EQ(accepted, 1);
    }
    // The longest target: 67 characters, the 68th refused.
    const Outcome o = Edit(TargetField, "c" + std::string(70, 'x'), "<Enter>", 12, 23, 67);
    EXPECT_EQ(o.text, "C:\\" + std::string(64, 'X'));
    EXPECT_EQ(o.field, o.text);
    EXPECT_EQ(o.status, Padded(" Enter new target directory or [Esc] to abort.", 80));
}

// A listing with the entry under the cursor at grid cell (2, 4).
void ListEntryAtCursor(bool directory) {
    ClearTable();
    // The cursor is placed before EntryAtCursor is asked, because the slot to fill is the one that
    // belongs to this cell.
    State.CursorColumn = 2;
    State.CursorRow = 4;
    const int16_t slot = EntryAtCursor();
    // Slots count from 1. Those before the cursor's are filled too, so that the listing has no
    // gaps up to the entry to be renamed, which becomes the last one.
    for (int16_t i = 1; i <= slot; ++i) {
        ClearEntry(i);
        Slot(i).Name = "F.TXT";
        SetFileDisplay(i, "F.TXT");
    }
    if (directory) {
        Slot(slot).Name = "SUB";
        Slot(slot).Attr = AttrDirectory;
        SetDirDisplay(slot, "SUB");
    }
    State.EntryCount = slot;
    State.EndIndex = static_cast<int16_t>(slot + 1);
    FillBriefGrid();
}

TEST_F(EditFieldTest, RenameTakesTheNameRulesOfTheEntry) {
    // A file's name is limited to 12 characters in all, with no separate limit of 8 before the
    // dot: thirteen letters without a dot give twelve. A directory's name stops at 8 and drops the
    // dot, so "a.bcdefghij" gives "ABCDEFGH".
    const struct {
        bool directory;
        const char* keys;
        const char* text;
    } cases[] = {
        {false, "readme.txt", "README.TXT"},
        {false, "abcdefgh.ijk", "ABCDEFGH.IJK"},   // fits exactly
        {false, "abcdefghijklm", "ABCDEFGHIJKL"},  // a thirteenth refused
        {false, "a.b.c", "A.BC"},                  // a second "." refused
        {false, "a.<BS>.b", "A.B"},                // a "." again after erasing it
        {true, "a.bcdefghij", "ABCDEFGH"},         // no "." and at most 8
    };
    for (const auto& c : cases) {
        ListEntryAtCursor(c.directory);
        const Outcome o = Edit(RenameField, c.keys, "<Enter>", 16, 4, 12);
        EXPECT_EQ(o.text, Padded(c.text, 12)) << c.keys;
        // The unused cells are blanks here, not the dots of the boxed forms, so the field and the
        // returned text are the same string.
        EXPECT_EQ(o.field, Padded(c.text, 12)) << c.keys;
        EXPECT_EQ(AttrAt(16, 4), 0x0F) << "typed white on black";
        EXPECT_EQ(o.status, Padded(" Enter new filename or [Esc] to abort.", 80));
        EXPECT_EQ(o.accepted, 1);
    }
    // A directory's field is blanked over 8 cells only.
    ListEntryAtCursor(true);
    // The ninth cell's colour is kept before the editing. Columns 16 to 23 are the directory's
    // eight cells, so 23 must turn white on black and 24 must stay as it was.
    const uint8_t beside = AttrAt(24, 4);
    Edit(RenameField, "", "<Esc>", 16, 4, 12);
    EXPECT_EQ(AttrAt(23, 4), 0x0F);
    EXPECT_EQ(AttrAt(24, 4), beside);
}

}  // namespace

namespace {

// ---- Pasting ---------------------------------------------------------------------------

// A paste is typed into every form character by character, as the same
// keys typed one by one would be, up to the form's length; the boxed
// forms' emptying of the buffer after each echo keeps it (it once left
// "N" of "newdir").
TEST_F(EditFieldTest, APasteTypesIntoEveryFormAsTheSameKeysWould) {
    // Some pastes are longer than the form takes: "newdir12345" stops at "NEWDIR12", and 60
    // letters stop at 44. In the last row "d" already brings ":\", and the pasted ":\" is then
    // taken as further characters, which gives "D:\:\Y".
    const struct {
        FieldForm form;
        std::string paste, typed;
        std::string text;  // as returned, trailing blanks cut
        int column, row, length;  // where the field shows
    } cases[] = {
        {DirNameField, "newdir", "newdir", "NEWDIR", 37, 11, 10},
        {DirNameField, "newdir12345", "newdir12345", "NEWDIR12", 37, 11, 10},
        {DirNameField, "a.b c", "a.b<Space>c", "ABC", 37, 11, 10},
        {ParamsField, "-l -h foo", "-l<Space>-h<Space>foo", "-l -h foo", 18, 12, 46},
        {ParamsField, std::string(60, 'h'), std::string(60, 'h'), std::string(44, 'h'), 18, 12, 46},
        {RenameField, "b2.txt", "b2.txt", "B2.TXT", 16, 4, 12},
        {WildcardField, "*.txt", "*.txt", "*.TXT", 68, 12, 12},
        {TargetField, "dsub\\x", "dsub\\x", "D:\\SUB\\X", 12, 23, 20},
        {TargetField, "d:\\y", "d:\\y", "D:\\:\\Y", 12, 23, 20},
    };
    for (const auto& c : cases) {
        std::string script = "<Paste ";
        // A ">" would end the <Paste ...> item, so it is doubled to stand for itself.
        for (char ch : c.paste) script += ch == '>' ? std::string(">>") : std::string(1, ch);
        script += ">";
        Outcome results[2];
        int tones[2];
        for (int way = 0; way < 2; ++way) {
            // Both ways start from the same machine and the same listing, so a difference between
            // the two results can come only from how the keys arrived. The listing is there for
            // the rename form, which needs an entry under the cursor.
            Start();
            ListEntryAtCursor(false);
            // The host's count of tones is read before and after, and the difference is what this
            // one edit sounded.
            const int before = host.Tones();
            results[way] = Edit(c.form, way == 0 ? script : c.typed, "<Enter>", c.column, c.row, c.length);
            tones[way] = host.Tones() - before;
        }
        std::string got = results[0].text;
        while (!got.empty() && got.back() == ' ') got.pop_back();
        EXPECT_EQ(got, c.text) << c.paste;
        EXPECT_EQ(results[0].text, results[1].text) << c.paste;
        EXPECT_EQ(results[0].field, results[1].field) << c.paste;
        EXPECT_EQ(results[0].accepted, 1) << c.paste;
        EXPECT_EQ(tones[0], 0) << "a paste the field takes does not beep: " << c.paste;
        EXPECT_TRUE(MachineKeyBufferEmpty()) << c.paste;
    }
}

}  // namespace
