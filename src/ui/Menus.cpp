// Menus.cpp: the menu bar on row 1 and its seven pull-down menus. One
// generic pull-down routine draws and runs every menu; what differs between
// them (box, separators, entries, steps, wraps, mouse area, neighbours and
// command keys) lives in one table per menu. An entry chosen with Enter or
// the left button runs the same command as its key in the file panel; the
// right button shows the entry's help topic instead. The bar keeps its own
// copy of the cursor, which only the commands chosen by entry may change.
#include "ui/Menus.h"

#include <array>
#include <span>
#include <string_view>

#include "commands/Tagging.h"
#include "core/ProgramState.h"
#include "dirmodel/Sort.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/Dialogs.h"
#include "ui/Dispatch.h"
#include "ui/Help.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3, White = 15;
constexpr uint8_t ShadowOn = 1;
constexpr int MenuBarRow = 1;
constexpr uint8_t FirstMenu = 1, AboutMenu = 8, MenuCount = 8;
// LeftButton is a bit to mask with, while the two Alone values are compared with the whole button
// state. KeyboardChoice equals LeftButtonAlone on purpose of the test in PullDownMenu: an entry
// chosen with Enter takes the same branch as a left click and runs its command.
constexpr uint8_t LeftButton = 1, LeftButtonAlone = 1, RightButtonAlone = 2, KeyboardChoice = 1;
// Row 0 belongs to no entry, so EntryOnRow finds nothing for NoEntryRow and no entry is run.
constexpr uint8_t FirstEntryRow = 3, NoEntryRow = 0;
constexpr uint8_t BriefMode = 2, InfoMode = 1;

// ---- The bar ---------------------------------------------------------------------------

struct MenuTitle {
    // Also the range MenuAtColumn tests, both ends included, so the ranges of two titles must not
    // overlap.
    int16_t column1, column2;       // highlight and click range
    std::string_view highlighted;   // white on blue from column1
    int hotColumn;                  // the plain form put back after use
    std::string_view hot;
    int restColumn;
    std::string_view rest;
};
// Indexed by menu number, with an empty slot 0 so that numbers start at 1. In the Dos title the
// hot letter lies inside the rest: " Dos " starts at column 42, which puts its "o" at column 44.
constexpr std::array<MenuTitle, MenuCount + 1> Titles = {{
    {},
    {1, 6, " File ", 1, " F", 3, "ile "},
    {7, 17, " Directory ", 7, " D", 9, "irectory "},
    {18, 22, " Tag ", 18, " T", 20, "ag "},
    {23, 28, " Copy ", 23, " C", 25, "opy "},
    {29, 34, " Sort ", 29, " S", 31, "ort "},
    {35, 41, " Extra ", 35, " E", 37, "xtra "},
    {42, 46, " Dos ", 44, "o", 42, " Dos "},
    {72, 78, " About ", 72, " A", 74, "bout "},
}};

// ---- The pull-downs ----------------------------------------------------------------------

struct MenuEntry {
    // Screen row, not an index. The boxes start at row 2, so the first entry is on row 3, and rows
    // missing from a table are separators.
    uint8_t row;
    int hotColumn;                  // label: the hot part in red ...
    std::string_view hot;
    int restColumn;                 // ... and the rest in black
    std::string_view rest;
    // Padded to the inner width of the box, so that the highlight forms an unbroken bar and
    // PlainEntry can cover all of it again.
    std::string_view highlighted;   // white on blue at the menu's highlight column
    uint8_t key;                    // the file-panel key of the same command; 0 for Sort
    uint8_t sortMode;               // Sort entries only
    uint8_t topic;                  // help shown for a right click
    std::string_view rewrittenHot;  // red part of the plain rewrite, when not `hot`
};

// The text is 15 characters wide and starts at column 2. Its Enter glyphs begin at offset 11,
// which is column 13, the hotColumn of this entry; the plain and highlighted forms must line up
// like this.
constexpr std::string_view Execute = " Execute   \x11\xC4\xD9 ";
constexpr std::string_view Enter = "\x11\xC4\xD9";

constexpr MenuEntry FileEntries[] = {
    {3, 2, " A", 4, "ttrib File", " Attrib File   ", 'A', 0, 1, {}},
    {4, 2, "^A", 4, "ttrib Tagged", "^Attrib Tagged ", Key::CtrlA, 0, 2, {}},
    {6, 2, " D", 4, "elete File", " Delete File   ", 'D', 0, 3, {}},
    {7, 2, "^D", 4, "elete Tagged", "^Delete Tagged ", Key::CtrlD, 0, 4, {}},
    {9, 2, "^R", 4, "ename", "^Rename        ", Key::CtrlR, 0, 5, {}},
    {10, 2, "^V", 4, "iew", "^View          ", Key::CtrlV, 0, 6, {}},
    {11, 2, " P", 4, "rint", " Print         ", 'P', 0, 7, {}},
    {13, 13, Enter, 3, "Execute", Execute, Key::Enter, 0, 8, {}},
};

// In Target=Current the hot letter sits inside the word: the label starts at column 9, so its "e"
// is at column 13.
constexpr MenuEntry DirectoryEntries[] = {
    {3, 8, " M", 10, "ake", " Make           ", 'M', 0, 9, {}},
    {4, 8, " R", 10, "emove", " Remove         ", 'R', 0, 10, {}},
    {6, 8, "^C", 10, "hange Target", "^Change Target  ", Key::CtrlC, 0, 11, {}},
    {7, 13, "e", 9, "Target=Current", " Target=Current ", 'E', 0, 12, {}},
    {8, 8, " G", 10, "oto Target", " Goto Target    ", 'G', 0, 13, {}},
    {10, 8, "^S", 10, "how Treeview", "^Show Treeview  ", Key::CtrlS, 0, 14, {}},
    {12, 20, Enter, 9, "Change", " Change     \x11\xC4\xD9 ", Key::Enter, 0, 15, {}},
    {13, 22, ".", 9, "Parent", " Parent      .. ", '.', 0, 16, ". "},
    {14, 22, "\\", 9, "Root", " Root         \\ ", '\\', 0, 17, {}},
};

constexpr MenuEntry TagEntries[] = {
    {3, 19, " T", 21, "ag Current", " Tag Current   ", 'T', 0, 18, {}},
    {4, 19, "^T", 21, "ag All", "^Tag All       ", Key::CtrlT, 0, 19, {}},
    {5, 19, " U", 21, "ntag All", " Untag All     ", 'U', 0, 20, {}},
    {6, 19, " I", 21, "nvert Tagged", " Invert Tagged ", 'I', 0, 21, {}},
};

// Entries are on rows 3 and 5 with a separator between them, which is why this menu moves in steps
// of 2.
constexpr MenuEntry CopyEntries[] = {
    {3, 25, "C", 25, "Copy Tagged", " Copy Tagged ", 'C', 0, 22, {}},
    {5, 27, "v", 25, "Move Tagged", " Move Tagged ", 'V', 0, 23, {}},
};

// Each row is sortMode + 2, the relation DrawSortMarkerOn relies on. The highlighted texts begin
// with two blanks because column 30, the first of them, is where the marker goes.
constexpr MenuEntry SortEntries[] = {
    {3, 32, "", 32, "by Name", "  by Name      ", 0, 1, 24, {}},
    {4, 32, "", 32, "by Extension", "  by Extension ", 0, 2, 25, {}},
    {5, 32, "", 32, "by Date/Time", "  by Date/Time ", 0, 3, 26, {}},
    {6, 32, "", 32, "by Size", "  by Size      ", 0, 4, 27, {}},
};

// The File Information entry names what choosing it will do.
constexpr uint8_t FileInformationRow = 7;
// The label "File ^Information" fills columns 37 to 53. The word at column 55 matches the place of
// On or Off in the highlighted text, which starts at column 36.
constexpr int ModeWordColumn = 55;
constexpr std::string_view ModeWordOn = "On ", ModeWordOff = "Off";
constexpr std::string_view FileInformationOn = " File ^Information On  ";
constexpr std::string_view FileInformationOff = " File ^Information Off ";

// The two blanks in "Change  ildcard" fall on columns 43 and 44, where the hot " W" is drawn.
constexpr MenuEntry ExtraEntries[] = {
    {3, 36, " L", 37, "Log in Disk", " Log in Disk           ", 'L', 0, 28, {}},
    {5, 43, " W", 37, "Change  ildcard", " Change Wildcard       ", 'W', 0, 29, {}},
    {FileInformationRow, 42, "^I", 37, "File ^Information", FileInformationOn, Key::Tab, 0, 30, {}},
};

constexpr MenuEntry DosEntries[] = {
    {3, 48, "S", 44, "DOS Shell", " DOS Shell ", 'S', 0, 31, {}},
    {5, 44, "Q", 45, "uit", " Quit      ", 'Q', 0, 32, {}},
};

// The Sort menu marks the current order with a ► on row SortMode + 2.
constexpr uint8_t SortMarker = 0x10;
constexpr int SortMarkerColumn = 30;
constexpr uint8_t SortMenuNumber = 5, ExtraMenuNumber = 6;

// `from` is the row just past the end that a step lands on, and `to` is the entry row that
// replaces it. In the File menu, Up from row 3 gives 2, which becomes 13; Down from 13 gives 14,
// which becomes 3.
struct Wrap {
    uint8_t from, to;
};

struct PullDown {
    uint8_t saveX1, saveY1, saveX2, saveY2;    // the box with its shadow
    uint8_t boxX1, boxY1, boxX2, boxY2;
    std::string_view separator;                // written at the box's left column
    std::array<uint8_t, 3> separatorRows;      // 0: unused
    uint8_t highlightColumn;
    // Rows moved per arrow key. Menus whose entries all alternate with separators use 2, and their
    // wrap rows follow from it: Up from row 3 lands on 1, not 2.
    uint8_t step;
    Wrap upWrap, downWrap;
    bool skipsSeparators;
    int16_t mouseColumn1, mouseColumn2, mouseRow1, mouseRow2;
    // Menu numbers opened by Left and Right. The ring joins File (1) and Dos (7) directly and
    // leaves out About, which has no pull-down.
    uint8_t leftNeighbour, rightNeighbour;
    std::string_view commandKeys;              // typed inside the menu, they run at once
    std::span<const MenuEntry> entries;
};

// Indexed by menu number, slot 0 unused. The command keys of the File menu are split into two
// literals because a hex escape takes in every hex digit that follows: joined, "\x16" and "A"
// would be read as one escape. Keep the split when editing these keys.
constexpr std::array<PullDown, 8> PullDowns = {{
    {},
    {0, 2, 19, 15, 1, 2, 17, 14, "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4",
     {5, 8, 12}, 2, 1, {2, 13}, {14, 3}, true, 2, 16, 3, 13, 7, 2,
     "\x01\x04\x12\x16" "ADP", FileEntries},
    {6, 2, 26, 16, 7, 2, 24, 15, "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4",
     {5, 9, 11}, 8, 1, {2, 14}, {15, 3}, true, 8, 23, 3, 14, 1, 3,
     "\x03\x13.EGMR\\", DirectoryEntries},
    {17, 2, 36, 8, 18, 2, 34, 7, {}, {0, 0, 0}, 19, 1, {2, 6}, {7, 3}, false, 19, 33, 3, 6, 2, 4,
     "\x14ITU", TagEntries},
    {22, 2, 39, 7, 23, 2, 37, 6, "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4",
     {4, 0, 0}, 24, 2, {1, 5}, {7, 3}, false, 24, 36, 3, 5, 3, 5, "CV", CopyEntries},
    {28, 2, 47, 8, 29, 2, 45, 7, {}, {0, 0, 0}, 30, 1, {2, 6}, {7, 3}, false, 30, 44, 3, 6, 4, 6,
     {}, SortEntries},
    {34, 2, 61, 9, 35, 2, 59, 8,
     "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4",
     {4, 6, 0}, 36, 2, {1, 7}, {9, 3}, false, 36, 58, 3, 7, 5, 7, "\x09LW", ExtraEntries},
    {41, 2, 56, 7, 42, 2, 54, 6, "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4",
     {4, 0, 0}, 43, 2, {1, 5}, {7, 3}, false, 43, 53, 3, 5, 6, 1, "QS", DosEntries},
}};

// Ties the hand-written numbers together at compile time. For the File menu the box spans columns
// 1 to 17, so its separator needs 17 characters, and the saved area must be columns 0 to 19 down
// to row 15.
constexpr bool SeparatorsSpanTheirBoxes() {
    for (std::size_t m = 1; m < PullDowns.size(); ++m) {
        const PullDown& p = PullDowns[m];
        if (!p.separator.empty() && p.separator.size() != static_cast<std::size_t>(p.boxX2 - p.boxX1 + 1)) return false;
        if (p.saveX1 != p.boxX1 - 1 || p.saveX2 != p.boxX2 + 2 || p.saveY2 != p.boxY2 + 1) return false;
    }
    return true;
}
static_assert(SeparatorsSpanTheirBoxes(), "separators meet both sides; the saved area is box and shadow");

// ---- Drawing the entries -----------------------------------------------------------------

const MenuEntry* EntryOnRow(const PullDown& menu, uint8_t row) {
    // Returns null for separator rows and for NoEntryRow, so callers must test the result. The
    // pointer refers to the constant tables and does not expire.
    for (const MenuEntry& e : menu.entries)
        if (e.row == row) return &e;
    return nullptr;
}

std::string_view HighlightedText(const MenuEntry& e) {
    // Key::Tab singles out the File Information entry, the one entry with two texts. Its stored
    // text is the On form, used in brief mode; in other modes choosing it turns the information
    // off.
    if (e.key == Key::Tab && State.DisplayMode != BriefMode) return FileInformationOff;
    return e.highlighted;
}

// The ► of the Sort menu on its row, in the colours of the moment.
void DrawSortMarkerOn(uint8_t menuNumber, uint8_t row) {
    // Draws nothing unless the row is that of the current sort order, so callers can pass
    // whichever row they have just rewritten.
    if (menuNumber == SortMenuNumber && row == State.SortMode + 2) WriteCharAt(SortMarkerColumn, row, SortMarker);
}

void DrawLabel(uint8_t menuNumber, const MenuEntry& e) {
    WriteHotLabel(e.hotColumn, e.row, e.hot, e.restColumn, e.row, e.rest);
    // The mode word is not part of the label in the table, because it depends on DisplayMode at
    // the time the menu is opened.
    if (menuNumber == ExtraMenuNumber && e.row == FileInformationRow) {
        HideMouse();
        SetColors(Black, Cyan);
        WriteAt(ModeWordColumn, e.row, State.DisplayMode == BriefMode ? ModeWordOn : ModeWordOff);
        ShowMouse();
    }
}

void HighlightEntry(uint8_t menuNumber, const PullDown& menu, uint8_t row) {
    const MenuEntry* e = EntryOnRow(menu, row);
    SetColors(White, Blue);
    HideMouse();
    if (e) WriteAt(menu.highlightColumn, row, HighlightedText(*e));
    // Comes after the text, which has just overwritten column 30 with a blank.
    DrawSortMarkerOn(menuNumber, row);
    ShowMouse();
}

// Over the full width of the highlighted text, black on cyan with the red
// hot part of the label.
void PlainEntry(uint8_t menuNumber, const PullDown& menu, uint8_t row) {
    const MenuEntry* e = EntryOnRow(menu, row);
    SetColors(Black, Cyan);
    if (e) {
        // Most entries reuse their normal hot part. Parent is the exception: its ". " covers
        // columns 22 and 23.
        const std::string_view hot = e->rewrittenHot.empty() ? e->hot : e->rewrittenHot;
        WriteHotLabel(e->hotColumn, row, hot, menu.highlightColumn, row, HighlightedText(*e));
    }
    HideMouse();
    // The colours are set again after WriteHotLabel, which shows the hot part in red, so that the
    // marker comes out black on cyan.
    SetColors(Black, Cyan);
    DrawSortMarkerOn(menuNumber, row);
    ShowMouse();
}

bool IsCommandKey(const PullDown& menu, uint8_t key) {
    // Key 0 is ruled out first because ChooseMenuItem uses LastKey 0 to mean that no key was
    // typed.
    return key != 0 && menu.commandKeys.find(static_cast<char>(key)) != std::string_view::npos;
}

bool IsSeparatorRow(const PullDown& menu, uint8_t row) {
    // Zero marks an unused slot in separatorRows, so it is skipped and row 0 does not count as a
    // separator.
    for (uint8_t r : menu.separatorRows)
        if (r != 0 && r == row) return true;
    return false;
}

bool MouseOnMenuColumns(const PullDown& menu) {
    const int16_t column = MouseColumn();
    return column >= menu.mouseColumn1 && column <= menu.mouseColumn2;
}

bool MouseOnMenuEntries(const PullDown& menu) {
    if (!MouseOnMenuColumns(menu)) return false;
    const int16_t row = MouseRow();
    return row >= menu.mouseRow1 && row <= menu.mouseRow2;
}

bool LeftOrRightButton() {
    // The buttons are read once and both comparisons use that value, so a change between two reads
    // cannot slip through. Both buttons pressed together count as neither.
    const uint8_t buttons = MouseButtons();
    return buttons == LeftButtonAlone || buttons == RightButtonAlone;
}

// Moves the highlight until a choice is made: Enter, a click, a command key
// of this menu, Esc, or Left and Right for the neighbouring menus. What the
// loop ended on is read afresh from the keyboard state and the mouse.
void ChooseMenuItem(uint8_t menuNumber, const PullDown& menu, uint8_t& row, uint8_t& button, bool& left,
                    bool& right, uint8_t& selected, bool& done) {
    // The results start out as an Enter choice on the first entry; the code after the loop
    // corrects them for mouse, command keys and neighbours.
    row = FirstEntryRow;
    button = KeyboardChoice;
    left = right = false;
    done = true;
    for (;;) {
        // Cleared on each pass so that the tests at the end of the loop see only a key read in
        // this pass. A loop ended by a click therefore leaves LastKey at 0.
        State.LastKey = 0;
        HighlightEntry(menuNumber, menu, row);
        while (!KeyWaiting() && !LeftOrRightButton()) {
        }
        // ReadKeyUpper is called for its effect too: it leaves the key in State.LastKey, which the
        // exit tests below and PullDownMenu read.
        if (KeyWaiting() && ReadKeyUpper() == Key::Extended) {
            const uint8_t scan = ReadKeyRaw();
            // Must run before `row` changes, as it takes the highlight off the entry being left.
            // The next pass highlights the new one.
            PlainEntry(menuNumber, menu, row);
            if (scan == Scan::Up || scan == Scan::Down) {
                const bool up = scan == Scan::Up;
                // Step, wrap, then skip, in this order. In the File menu Down from row 4 gives 5,
                // a separator, so it moves on to 6; Up from 6 gives 5 and then 4.
                row = static_cast<uint8_t>(up ? row - menu.step : row + menu.step);
                if (row == menu.upWrap.from) row = menu.upWrap.to;
                else if (row == menu.downWrap.from) row = menu.downWrap.to;
                if (menu.skipsSeparators && IsSeparatorRow(menu, row)) row = static_cast<uint8_t>(up ? row - 1 : row + 1);
            }
            if (scan == Scan::Left) left = true;
            if (scan == Scan::Right) right = true;
            State.LastKey = 0;
        }
        if (LeftOrRightButton() || left || right) break;
        if (State.LastKey == Key::Enter || State.LastKey == Key::Esc || IsCommandKey(menu, State.LastKey)) break;
    }
    // For a click the pointer decides the row, replacing the one the arrow keys had reached.
    if (LeftOrRightButton() && MouseOnMenuColumns(menu)) row = static_cast<uint8_t>(MouseRow());
    if (IsCommandKey(menu, State.LastKey)) row = NoEntryRow;
    // A click outside the entries chooses nothing. Enter is exempt, since the pointer may rest
    // anywhere while the keyboard is used.
    if (!MouseOnMenuEntries(menu) && State.LastKey != Key::Enter) row = NoEntryRow;
    // A pressed button replaces KeyboardChoice, so a right click carries 2 to PullDownMenu and
    // leads to help.
    if (const uint8_t buttons = MouseButtons(); buttons != 0) button = buttons;
    // Leaving `done` false keeps the loop in RunMenuBar going, and `selected` tells it which
    // neighbour to open next.
    if (left || right) done = false;
    selected = left ? menu.leftNeighbour : right ? menu.rightNeighbour : menuNumber;
}

void RunEntry(const MenuEntry& e, uint8_t& column, uint8_t& row) {
    // Sort entries have no key in the file panel, so they carry key 0 and call SortTable directly.
    // The others go through RunKeyCommand, which changes the caller's column and row and not
    // State.
    if (e.key != 0) RunKeyCommand(e.key, column, row);
    else SortTable(e.sortMode);
}

}  // namespace

// ---- Titles ------------------------------------------------------------------------------

void HighlightMenuTitle(uint8_t menu) {
    HideMouse();
    SetColors(White, Blue);
    // `menu` indexes the table unchecked and must be 1 to 8.
    WriteAt(Titles[menu].column1, MenuBarRow, Titles[menu].highlighted);
    ShowMouse();
}

void PlainMenuTitle(uint8_t menu) {
    const MenuTitle& t = Titles[menu];
    SetColors(Black, Cyan);
    WriteHotLabel(t.hotColumn, MenuBarRow, t.hot, t.restColumn, MenuBarRow, t.rest);
}

uint8_t MenuAtColumn(int16_t column) {
    // Returns 0 for columns that belong to no title, such as 47 to 71 between Dos and About.
    // Callers use 0 as "no menu".
    for (uint8_t m = FirstMenu; m <= MenuCount; ++m)
        if (column >= Titles[m].column1 && column <= Titles[m].column2) return m;
    return 0;
}

void MenuTitleAtMouse(uint8_t& selected, bool& pulledDown) {
    // A click between titles keeps the menu selected so far, but still pulls it down.
    if (const uint8_t m = MenuAtColumn(MouseColumn()); m != 0) selected = m;
    pulledDown = true;
}

// ---- One pull-down -----------------------------------------------------------------------

void PullDownMenu(uint8_t menuNumber, uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    // Valid for menus 1 to 7. The number is passed by value, so it stays fixed while `selected` is
    // set to a neighbour.
    const PullDown& menu = PullDowns[menuNumber];
    // Must come before DrawBox, or the box itself would be saved. The area starts at row 2, so the
    // title on row 1 is not covered and is put back by PlainMenuTitle.
    SaveRegion(menu.saveX1, menu.saveY1, menu.saveX2, menu.saveY2);
    DrawBox(menu.boxX1, menu.boxY1, menu.boxX2, menu.boxY2, ShadowOn, Blue, Cyan);
    HideMouse();
    SetColors(White, Blue);
    WriteAt(Titles[menuNumber].column1, MenuBarRow, Titles[menuNumber].highlighted);
    SetColors(Blue, Cyan);
    for (uint8_t r : menu.separatorRows)
        if (r != 0) WriteAt(menu.boxX1, r, menu.separator);
    ShowMouse();
    for (const MenuEntry& e : menu.entries) DrawLabel(menuNumber, e);
    HideMouse();
    SetColors(Black, Cyan);
    // The row passed is the marker's own, so here only the menu number decides whether it is
    // drawn.
    DrawSortMarkerOn(menuNumber, static_cast<uint8_t>(State.SortMode + 2));
    ShowMouse();
    // The key or the click that opened the menu is no choice.
    FlushKeyboard();
    WaitMouseRelease();

    uint8_t current = 0, button = KeyboardChoice;
    bool left = false, right = false;
    ChooseMenuItem(menuNumber, menu, current, button, left, right, selected, done);

    // The screen is put back before anything runs, so that commands and help draw on the main
    // screen and are not overwritten by the restore.
    PlainMenuTitle(menuNumber);
    RestoreRegion(menu.saveX1, menu.saveY1, menu.saveX2, menu.saveY2);
    // Nothing is run on these ways out. After Esc `done` is true and the bar closes; after Left or
    // Right it is false and the neighbour opens.
    if (State.LastKey == Key::Esc || left || right) return;
    if (const MenuEntry* e = EntryOnRow(menu, current)) {
        // Takes left clicks and Enter, as both carry the value 1. Other button states show the
        // help topic of the entry.
        if (button == LeftButtonAlone) RunEntry(*e, column, row);
        else ShowHelp(e->topic);
        return;
    }
    RunCommand();  // a command key typed in the menu; nothing for LastKey 0
}

// ---- The seven pull-downs by name ----------------------------------------------------------

void FileMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    // This wrapper and the six below give each menu the common signature that MenuRuns needs; the
    // number must match the position in that table.
    PullDownMenu(1, column, row, selected, done);
}
void DirectoryMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    PullDownMenu(2, column, row, selected, done);
}
void TagMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    PullDownMenu(3, column, row, selected, done);
}
void CopyMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    PullDownMenu(4, column, row, selected, done);
}
void SortMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    PullDownMenu(5, column, row, selected, done);
}
void ExtraMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    PullDownMenu(6, column, row, selected, done);
}
void DosMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done) {
    PullDownMenu(7, column, row, selected, done);
}

// ---- The bar -----------------------------------------------------------------------------

namespace {
using PullDownRun = void (*)(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
// Holds slots 0 to 7, so About (8) has no slot and RunMenuBar must handle it before indexing. Slot
// 0 is null and is not reached while `selected` stays in 1 to 7.
constexpr std::array<PullDownRun, AboutMenu> MenuRuns = {
    nullptr, FileMenu, DirectoryMenu, TagMenu, CopyMenu, SortMenu, ExtraMenu, DosMenu,
};
}  // namespace

// `menu` is the title to start on. With `pulledDown` 1 its menu opens at once; otherwise only the
// title is highlighted and the bar waits for a key or a click.
void RunMenuBar(uint8_t menu, uint8_t pulledDown) {
    // The bar works on this copy until it closes and then writes it over the cursor in State.
    uint8_t column = State.CursorColumn, row = State.CursorRow;
    FlushKeyboard();
    uint8_t selected = menu;
    bool done = false;
    bool pulled = pulledDown == 1;
    while (!done) {
        HighlightMenuTitle(selected);
        // Skipped once a menu is pulled down, so after Left or Right inside a menu the neighbour
        // opens without another key.
        if (!pulled) {
            while (!KeyWaiting() && MouseButtons() != LeftButtonAlone) {
            }
        }
        bool extendedKey = false;
        if (KeyWaiting()) extendedKey = ReadKeyUpper() == Key::Extended;
        if (State.LastKey == Key::Enter) pulled = true;
        // Takes the highlight off before `selected` may change below; the top of the loop then
        // highlights the title that is current.
        if (State.LastKey != Key::Enter && !pulled) PlainMenuTitle(selected);
        if (State.LastKey == Key::Esc) done = true;
        if (MouseButtons() == LeftButtonAlone && MouseRow() == MenuBarRow) MenuTitleAtMouse(selected, pulled);
        // Reads the scan code that follows the prefix. This applies only while no menu is pulled
        // down, as an open menu reads its own arrows in ChooseMenuItem.
        if (extendedKey && (MouseButtons() & LeftButton) == 0 && !pulled) {
            const uint8_t scan = ReadKeyRaw();
            if (scan == Scan::Left) --selected;
            if (scan == Scan::Right) ++selected;
            if (scan == Scan::Down) pulled = true;
            // The bar wraps over all eight titles, About included: Left from 1 gives 0 and becomes
            // 8, Right from 8 gives 9 and becomes 1.
            if (selected < FirstMenu) selected = AboutMenu;
            if (selected > AboutMenu) selected = FirstMenu;
        } else if (pulled && !done) {
            // About sets `done` itself. The other menus may change `selected` and leave `done`
            // false, which brings the loop round for the neighbour.
            if (selected == AboutMenu) AboutBox(done);
            else MenuRuns[selected](column, row, selected, done);
        }
    }
    FlushKeyboard();
    // Below the bar, a button still held from the last choice is waited out so that the main
    // screen does not take it as a new click.
    if (MouseRow() > MenuBarRow) WaitMouseRelease();
    State.CursorColumn = column;
    State.CursorRow = row;
    // A File Information typed as a key inside a menu switched the mode
    // without the bar's copy: in file-information mode only column 1 exists.
    if (State.DisplayMode == InfoMode) State.CursorColumn = 1;
    // Comes last, after both writes to the cursor, because a command may have changed the listing
    // and left the copied position outside it.
    ClampCursor();
}
