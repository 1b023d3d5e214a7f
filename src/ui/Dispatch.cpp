// Dispatch.cpp: the whole mapping from input on the main screen to the
// program's commands. Ordinary keys and Ctrl-keys go through the key table,
// Alt-letters and F10 open the menu bar, F1 the help; the arrows answer with
// a cursor step, or scroll the listing at its edges; a left click acts on
// the region under the pointer. The dispatch keeps no state of its own.
#include "ui/Dispatch.h"

#include <string_view>

#include "commands/Attributes.h"
#include "commands/Delete.h"
#include "commands/Directories.h"
#include "commands/Rename.h"
#include "commands/Tagging.h"
#include "commands/Targets.h"
#include "commands/Transfer.h"
#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "launch/Execute.h"
#include "launch/Shell.h"
#include "screen/Input.h"
#include "tree/TreeView.h"
#include "ui/Help.h"
#include "ui/Menus.h"
#include "viewer/Print.h"
#include "viewer/Viewer.h"

namespace {

constexpr uint8_t BriefMode = 2;
constexpr int RowsPerColumn = 17;
constexpr uint8_t FirstRow = 3, LastRow = 19;
constexpr uint8_t LastGridColumn = 4;
constexpr uint8_t LeftButtonAlone = 1;
constexpr uint8_t PulledDown = 1, TitleOnly = 0;
constexpr uint8_t FirstHelpTopic = 0;
constexpr std::string_view ParentPath = "..";
constexpr std::string_view RootPath = "\\";

// ---- Commands that the key table binds with their arguments ----------------------

void TagAllEntries() { ChangeAllTags(0); }
void UntagAllEntries() { ChangeAllTags(1); }
void InvertTagged() { ChangeAllTags(2); }
void MakeDirectoryInPanel() {
    PString<12> name;
    MakeDirectory(1, name, State.EntryCount);
}
void TargetIsCurrent() { SetTarget(State.CurrentDir); }
void Quit() { State.QuitRequested = true; }
void ParentDirectory(uint8_t& column, uint8_t& row) { ChangeDirectory(column, row, ParentPath); }
void RootDirectory(uint8_t& column, uint8_t& row) { ChangeDirectory(column, row, RootPath); }

// One row of the key table. Exactly one of the three is set: a command that
// cannot move the cursor, one given the cursor, or one given its column.
struct KeyBinding {
    uint8_t key;
    void (*plain)();
    void (*withCursor)(uint8_t& column, uint8_t& row);
    void (*withColumn)(uint8_t& column);
};

constexpr KeyBinding KeyTable[] = {
    {'T', TagCurrent, nullptr, nullptr},
    {Key::CtrlT, TagAllEntries, nullptr, nullptr},
    {'U', UntagAllEntries, nullptr, nullptr},
    {'I', InvertTagged, nullptr, nullptr},
    {'D', DeleteCurrentFile, nullptr, nullptr},
    {Key::CtrlD, DeleteTaggedFiles, nullptr, nullptr},
    {'A', AttribFile, nullptr, nullptr},
    {Key::CtrlA, AttribTagged, nullptr, nullptr},
    {'M', MakeDirectoryInPanel, nullptr, nullptr},
    {'R', RemoveDirectory, nullptr, nullptr},
    {Key::CtrlR, RenameEntry, nullptr, nullptr},
    {'W', ChangeWildcard, nullptr, nullptr},
    {Key::CtrlC, ChangeTarget, nullptr, nullptr},
    {'G', nullptr, GotoTarget, nullptr},
    {'L', nullptr, LogInDisk, nullptr},
    {'C', CopyTagged, nullptr, nullptr},
    {'V', MoveTagged, nullptr, nullptr},
    {Key::CtrlV, ViewFile, nullptr, nullptr},
    {'P', PrintFile, nullptr, nullptr},
    {Key::CtrlS, nullptr, ShowTreeview, nullptr},
    {Key::Enter, nullptr, EnterEntry, nullptr},
    {'.', nullptr, ParentDirectory, nullptr},
    {'\\', nullptr, RootDirectory, nullptr},
    {'S', nullptr, DosShell, nullptr},
    {Key::Tab, nullptr, nullptr, ToggleFileInformation},  // Tab and Ctrl-I are one code
    {'E', TargetIsCurrent, nullptr, nullptr},
    {'Q', Quit, nullptr, nullptr},
};

// ---- Extended keys ------------------------------------------------------------------

struct MenuKey {
    uint8_t scan;
    uint8_t menu;
};
constexpr MenuKey AltMenuKeys[] = {
    {Scan::AltF, 1}, {Scan::AltD, 2}, {Scan::AltT, 3}, {Scan::AltC, 4},
    {Scan::AltS, 5}, {Scan::AltE, 6}, {Scan::AltO, 7}, {Scan::AltA, 8},
};
constexpr uint8_t FileMenuNumber = 1;

// ---- Click regions ------------------------------------------------------------------

struct Area {
    int16_t column1, column2, row1, row2;
};
constexpr Area PanelArea{2, 54, 3, 19};
constexpr Area TargetLine{2, 79, 23, 23};
constexpr Area CurrentDriveLine{57, 79, 4, 4};
constexpr Area WildcardLine{57, 79, 12, 12};
constexpr Area UpperScrollArrow{55, 55, 3, 3};
constexpr Area LowerScrollArrow{55, 55, 19, 19};

constexpr int16_t MenuBarRow = 1;

bool Occupied(int16_t slot) { return slot >= 1 && slot <= TableSlots && Slot(slot).Name != " "; }

// Column, row and buttons read in this order, each afresh; the left button alone.
bool LeftClickIn(const Area& a) {
    const int16_t column = MouseColumn();
    if (column < a.column1 || column > a.column2) return false;
    const int16_t row = MouseRow();
    if (row < a.row1 || row > a.row2) return false;
    return MouseButtons() == LeftButtonAlone;
}

bool InArea(const Area& a) {
    const int16_t column = MouseColumn();
    if (column < a.column1 || column > a.column2) return false;
    const int16_t row = MouseRow();
    return row >= a.row1 && row <= a.row2;
}

// The arrows: a step, then a wrap that replaces it where it applies.
void ArrowStep(uint8_t scan, bool scrollsUp, bool scrollsDown, int16_t& rowDelta, int16_t& columnDelta) {
    const int column = State.CursorColumn, row = State.CursorRow;
    const int16_t i = EntryAtCursor();
    const int lastRowOfColumn = State.ColumnLastRow[static_cast<std::size_t>(column)];
    const int lastColumnOfRow = State.RowLastColumn[static_cast<std::size_t>(row)];
    switch (scan) {
    case Scan::Up:
        if (row > FirstRow && Occupied(static_cast<int16_t>(i - 1))) rowDelta = -1;
        if (row == FirstRow && !scrollsUp) rowDelta = static_cast<int16_t>(lastRowOfColumn - FirstRow);
        break;
    case Scan::Down:
        if (row < LastRow && Occupied(static_cast<int16_t>(i + 1))) rowDelta = 1;
        if (row == lastRowOfColumn && !scrollsDown) rowDelta = static_cast<int16_t>(FirstRow - row);
        break;
    case Scan::Right:
        if (column < LastGridColumn && Occupied(static_cast<int16_t>(i + RowsPerColumn))) columnDelta = 1;
        if (column == lastColumnOfRow) columnDelta = static_cast<int16_t>(1 - column);
        break;
    case Scan::Left:
        if (column > 1 && Occupied(static_cast<int16_t>(i - RowsPerColumn))) columnDelta = -1;
        if (column == 1) columnDelta = static_cast<int16_t>(lastColumnOfRow - 1);
        break;
    default:
        break;
    }
}

}  // namespace

void HandleKey(int16_t& rowDelta, int16_t& columnDelta) {
    rowDelta = 0;
    columnDelta = 0;
    if (ReadKeyUpper() != Key::Extended) {
        RunCommand();
        return;
    }
    const uint8_t scan = ReadKeyRaw();
    bool scrollsUp = false, scrollsDown = false;
    for (const MenuKey& m : AltMenuKeys)
        if (scan == m.scan) RunMenuBar(m.menu, PulledDown);
    if (scan == Scan::F10) RunMenuBar(FileMenuNumber, TitleOnly);
    if (scan == Scan::F1) ShowHelp(FirstHelpTopic);
    // A notch of the wheel is a click on the scroll arrow on its side.
    if ((scan == Scan::WheelUp || scan == Scan::WheelDown) && ListingLongerThanPanel()) {
        if (scan == Scan::WheelUp) ScrollListUp();
        else ScrollListDown();
        return;
    }
    if (scan == Scan::PgDn || scan == Scan::PgUp || scan == Scan::Home || scan == Scan::End) {
        PageCursor(scan);  // the cell it leaves is drawn plain there
        return;
    }
    if (scan == Scan::Up || scan == Scan::Down || scan == Scan::Left || scan == Scan::Right) {
        const bool longer = ListingLongerThanPanel();
        const int lastColumn = State.DisplayMode == BriefMode ? LastGridColumn : 1;
        scrollsUp = scan == Scan::Up && longer && State.CursorColumn == 1 && State.CursorRow == FirstRow;
        scrollsDown = scan == Scan::Down && longer && State.CursorColumn == lastColumn && State.CursorRow == LastRow;
        ArrowStep(scan, scrollsUp, scrollsDown, rowDelta, columnDelta);
    }
    // The cell loses its highlight here; the main loop highlights the new one.
    if (!scrollsUp && !scrollsDown) DrawCell(State.CursorColumn, State.CursorRow);
    if (scrollsDown) ScrollListDown();
    if (scrollsUp) ScrollListUp();
}

void HandleMouseClick() {
    if (LeftClickIn(PanelArea)) {
        uint8_t selected = 0;
        SelectEntryAtMouse(selected);
        // Still, or again, down after the pause: the entry is entered or run.
        if (InArea(PanelArea) && LeftButtonHeld()) {
            SelectEntryAtMouse(selected);
            if (selected) EnterEntry(State.CursorColumn, State.CursorRow);
        }
        return;
    }
    if (LeftClickIn(TargetLine)) {
        ChangeTarget();
        return;
    }
    if (const uint8_t menu = MenuAtColumn(MouseColumn());
        menu != 0 && MouseRow() == MenuBarRow && MouseButtons() == LeftButtonAlone) {
        RunMenuBar(menu, PulledDown);
        return;
    }
    if (LeftClickIn(CurrentDriveLine)) {
        LogInDisk(State.CursorColumn, State.CursorRow);
        return;
    }
    if (LeftClickIn(WildcardLine)) {
        ChangeWildcard();
        return;
    }
    if (LeftClickIn(UpperScrollArrow) && ListingLongerThanPanel()) {
        ScrollListUp();
        return;
    }
    if (LeftClickIn(LowerScrollArrow) && ListingLongerThanPanel()) ScrollListDown();
}

void RunKeyCommand(uint8_t key, uint8_t& column, uint8_t& row) {
    for (const KeyBinding& b : KeyTable) {
        if (b.key != key) continue;
        if (b.plain) b.plain();
        else if (b.withCursor) b.withCursor(column, row);
        else if (b.withColumn) b.withColumn(column);
        return;
    }
}

void RunCommand() {
    uint8_t column = State.CursorColumn, row = State.CursorRow;
    RunKeyCommand(State.LastKey, column, row);
    // Only the commands given the pair can move the cursor for good.
    State.CursorColumn = column;
    State.CursorRow = row;
    ClampCursor();
}
