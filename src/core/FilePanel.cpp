// FilePanel.cpp: the inside of the file panel, columns 2..54 and rows 3..19.
// Brief mode shows four columns of 17 names, file-information mode one line
// per entry. The panel never scrolls by an offset: scrolling rotates the
// table itself, so the panel always shows slots 1..68 or 1..17. Drawing also
// fills the grid tables that the cursor movement consults.
#include "core/FilePanel.h"

#include <algorithm>

#include "core/Figures.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "dirmodel/Sort.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t BriefMode = 2, InfoMode = 1;
// Must equal LastRow - FirstRow + 1: SlotOfCell and PageCursor count with it, while the fill loops
// wrap on LastRow.
constexpr int RowsPerColumn = 17;
constexpr int GridColumns = 4;
constexpr uint8_t FirstRow = 3, LastRow = 19;
constexpr uint8_t ScanHome = 0x47, ScanPgUp = 0x49, ScanEnd = 0x4F, ScanPgDn = 0x51;
constexpr int CellWidth = 13;     // screen columns per grid column
constexpr int FirstCellColumn = 3;

// Panel inside and the two arrow cells of its right frame line.
constexpr int InsideLeft = 2, InsideTop = 3, InsideRight = 54, InsideBottom = 19;
constexpr int ArrowColumn = 55, UpArrowRow = 3, DownArrowRow = 19;
constexpr uint8_t UpArrow = 0x1E, DownArrow = 0x1F, FrameLine = 0xB3;
// Longer than the panel: more than 68 entries (brief), more than 17 (information).
constexpr int16_t BriefScrollEnd = 70, InfoScrollEnd = 19;

struct Colours { uint8_t fg, bg; };
constexpr Colours PanelColours{15, 1};
constexpr Colours DirectoryColours{7, 1};
constexpr Colours TaggedColours{4, 7};
constexpr Colours FileColours{15, 1};
// HighlightCursor changes only the foreground for a tagged file, so the tag still shows under the
// cursor bar.
constexpr uint8_t CursorForeground = 1, CursorTaggedForeground = 4, CursorBackground = 3;

// The file-information line, columns 2..54.
constexpr std::string_view DirectorySizeField = "  <DIR>     ";
constexpr int SizeWidth = 10;
constexpr char NoAttribute = '\xF9';
constexpr uint8_t NoFiles = 19;     // "THERE ARE NO FILES"
constexpr unsigned SelectPause = 200;


// Slots run down each column before moving right: cell (1, 3) is slot 1, (2, 3) is 18 and (4, 19)
// is 68. Nothing is range-checked here, so a caller with an outside position has to test it first.
int16_t SlotOfCell(int column, int row) {
    return static_cast<int16_t>((column - 1) * RowsPerColumn + (row - 2));
}

// The four cells start at screen columns 3, 16, 29 and 42.
int CellScreenColumn(int column) { return (column - 1) * CellWidth + FirstCellColumn; }

// The directory test comes first, so a directory keeps its own colours even if its Tagged field is
// set.
Colours PlainColours(int16_t slot) {
    if (IsDirectory(slot)) return DirectoryColours;
    if (Slot(slot).Tagged) return TaggedColours;
    return FileColours;
}

void SetColours(Colours c) { SetColors(c.fg, c.bg); }

// Two digits: a leading blank or a leading zero for a one-digit value.
template <std::size_t N>
void AppendTwo(PString<N>& text, unsigned value, char lead) {
    // Only the last two digits of value survive; the largest value passed here is 63, from the
    // six-bit minutes.
    text.Append(value >= 10 ? static_cast<char>('0' + value / 10 % 10) : lead);
    text.Append(static_cast<char>('0' + value % 10));
}

template <std::size_t N>
void AppendFour(PString<N>& text, unsigned value) {
    for (unsigned div = 1000; div > 0; div /= 10) text.Append(static_cast<char>('0' + value / div % 10));
}

}  // namespace

int16_t EntryAtCursor() { return SlotOfCell(State.CursorColumn, State.CursorRow); }

// ---- Cells ----------------------------------------------------------------------

void DrawBriefCell(uint8_t column, uint8_t row, int16_t slot) {
    SetColours(PlainColours(slot));
    WriteAt(CellScreenColumn(column), row, Slot(slot).Display);
}

void DrawInfoLine(uint8_t row, int16_t slot, uint8_t fg, uint8_t bg) {
    const FileEntry& e = Slot(slot);
    // The 53 columns are used up exactly: apart from Display the parts take 41, which leaves 12
    // for the name. The directory text and the size with its two blanks are both 12 wide, so the
    // time starts in the same column on either kind of line.
    PString<InsideRight - InsideLeft + 1> line;
    line.Append(' ');
    line.Append(e.Display.View());
    line.Append(' ');
    if (IsDirectory(slot)) {
        line.Append(DirectorySizeField);
    } else {
        line.Append(FormatFigureRight(e.Size, SizeWidth).View());
        line.Append("  ");
    }
    // The packed stamp the DOS way: date in the high word, time in the low.
    const unsigned time = e.Time & 0xFFFF, date = e.Time >> 16;
    // Hours, minutes and seconds take 5, 6 and 5 bits, the seconds counted in steps of two. A time
    // word of 7D3Ch gives 15:41:56, and a date word of 5A21h gives day 1, month 01 and year 1980 +
    // 45 = 2025.
    AppendTwo(line, time >> 11, ' ');
    line.Append(':');
    AppendTwo(line, time >> 5 & 0x3F, '0');
    line.Append(':');
    AppendTwo(line, (time & 0x1F) * 2, '0');
    line.Append("  ");
    AppendTwo(line, date & 0x1F, ' ');
    line.Append('-');
    AppendTwo(line, date >> 5 & 0x0F, '0');
    line.Append('-');
    AppendFour(line, 1980 + (date >> 9));
    line.Append("  ");
    line.Append(IsArchive(slot) ? 'A' : NoAttribute);
    line.Append(IsReadOnly(slot) ? 'R' : NoAttribute);
    line.Append(IsHidden(slot) ? 'H' : NoAttribute);
    line.Append(IsSystem(slot) ? 'S' : NoAttribute);
    line.Append(' ');
    SetColors(fg, bg);
    WriteAt(InsideLeft, row, line);
}

void DrawInfoEntry(uint8_t row, int16_t slot) {
    const Colours c = PlainColours(slot);
    DrawInfoLine(row, slot, c.fg, c.bg);
}

void DrawCell(uint8_t column, uint8_t row) {
    HideMouse();
    const int16_t slot = SlotOfCell(column, row);
    if (State.DisplayMode == BriefMode) DrawBriefCell(column, row, slot);
    else DrawInfoEntry(row, slot);
    ShowMouse();
}

// Paints only the new position. The cell the cursor has left must be restored with DrawCell, and
// that before this call, in case both are the same cell.
void HighlightCursor() {
    HideMouse();
    const int16_t slot = EntryAtCursor();
    const uint8_t fg = !IsDirectory(slot) && Slot(slot).Tagged ? CursorTaggedForeground : CursorForeground;
    if (State.DisplayMode == BriefMode) {
        SetColors(fg, CursorBackground);
        WriteAt(CellScreenColumn(State.CursorColumn), State.CursorRow, Slot(slot).Display);
    } else {
        DrawInfoLine(State.CursorRow, slot, fg, CursorBackground);
    }
    ShowMouse();
}

// ---- The whole panel --------------------------------------------------------------

void FillBriefGrid() {
    HideMouse();
    int column = 1, row = FirstRow;
    for (;;) {
        DrawBriefCell(static_cast<uint8_t>(column), static_cast<uint8_t>(row), SlotOfCell(column, row));
        // Each later column overwrites the value, so the rightmost drawn one stays. With 20
        // entries rows 3 to 5 end at column 2 and rows 6 to 19 at column 1, while ColumnLastRow
        // holds 19 and 5.
        State.RowLastColumn[static_cast<std::size_t>(row)] = static_cast<uint8_t>(column);
        State.ColumnLastRow[static_cast<std::size_t>(column)] = static_cast<uint8_t>(row);
        if (++row > LastRow) {
            row = FirstRow;
            if (++column > GridColumns) break;
        }
        // Tested after each drawn cell: slot 1 is drawn even in an empty listing.
        if (SlotOfCell(column, row) == State.EndIndex) break;
    }
    ShowMouse();
}

void FillInfoColumn() {
    HideMouse();
    int row = FirstRow;
    int lastVisited = row;
    for (;;) {
        if (State.EndIndex > 1) DrawInfoEntry(static_cast<uint8_t>(row), static_cast<int16_t>(row - 2));
        State.RowLastColumn[static_cast<std::size_t>(row)] = 1;
        lastVisited = row;
        if (++row > LastRow || row - 2 == State.EndIndex) break;
    }
    // row has already moved past the last line when the loop ends, hence the separate lastVisited.
    // Five entries make EndIndex 6, and the loop stops at row 8 with 7 stored.
    State.ColumnLastRow[1] = static_cast<uint8_t>(lastVisited);
    ShowMouse();
}

// Draws every entry in plain colours, so the cursor bar is gone until HighlightCursor runs.
// Turning the table can do without clearing because the same cells are overwritten; a change of
// mode cannot, since the two layouts differ.
void RedrawPanel(uint8_t clear) {
    const uint8_t column = State.CursorColumn, row = State.CursorRow;
    if (clear == 1) {
        HideMouse();
        SetColours(PanelColours);
        ClearWindowArea(InsideLeft, InsideTop, InsideRight, InsideBottom);
        ShowMouse();
    }
    if (State.DisplayMode == BriefMode) FillBriefGrid();
    else FillInfoColumn();
    // Information mode has a single column; a cursor left in column 2 or beyond would name a slot
    // below the panel's 17.
    State.CursorColumn = State.DisplayMode == BriefMode ? column : 1;
    State.CursorRow = row;
}

// ---- Scrolling --------------------------------------------------------------------

bool ListingLongerThanPanel() {
    // EndIndex is one past the last entry, so 70 means 69 entries and 19 means 18, in each case
    // one more than fits.
    return State.DisplayMode == BriefMode ? State.EndIndex >= BriefScrollEnd
                                          : State.EndIndex >= InfoScrollEnd;
}

void DrawScrollArrows() {
    const bool longer = ListingLongerThanPanel();
    HideMouse();
    SetColours(PanelColours);
    WriteCharAt(ArrowColumn, UpArrowRow, longer ? UpArrow : FrameLine);
    WriteCharAt(ArrowColumn, DownArrowRow, longer ? DownArrow : FrameLine);
    ShowMouse();
}

// The cursor cell stays where it is, so the cursor comes to stand on a neighbouring entry.
void ScrollListDown() {
    RotateTableForward();
    RedrawPanel(0);
}

void ScrollListUp() {
    RotateTableBack();
    RedrawPanel(0);
}

// Works on 0-based places in the unturned listing, then converts back to a turn and a cell. With
// 100 entries in information mode, Turn 20 and slot 5, the entry is 24; PgDn aims at 41, the turn
// becomes 37 and the cursor stays on row 7. End aims at 99, the turn is held at 83 and the cursor
// lands on row 19. The new cell is left for the caller to highlight.
void PageCursor(uint8_t scan) {
    const int count = State.EndIndex - 1;
    if (count <= 0) return;
    const int page = State.DisplayMode == BriefMode ? GridColumns * RowsPerColumn : RowsPerColumn;
    const int slot = EntryAtCursor();
    // The remainder brings a slot that shows an entry from beyond the listing's end back to its
    // place at the start.
    const int entry = (State.Turn + slot - 1) % count;
    int target = entry;
    switch (scan) {
    case ScanPgDn: target = std::min(entry + page, count - 1); break;
    case ScanPgUp: target = std::max(entry - page, 0); break;
    case ScanHome: target = 0; break;
    case ScanEnd: target = count - 1; break;
    default: return;
    }
    // The cursor keeps its cell where the listing lets it; a listing that
    // fits the panel is not turned at all.
    const int turn = ListingLongerThanPanel() ? std::clamp(target - (slot - 1), 0, count - page) : 0;
    if (turn != State.Turn) {
        RotateTableBy(static_cast<int16_t>(turn - State.Turn));
        RedrawPanel(0);
    } else {
        DrawCell(State.CursorColumn, State.CursorRow);
    }
    const int at = target - turn;  // 0-based slot of the target
    // The inverse of SlotOfCell: place 20 gives column 2, row 6, which is slot 21.
    State.CursorColumn = static_cast<uint8_t>(at / RowsPerColumn + 1);
    State.CursorRow = static_cast<uint8_t>(at % RowsPerColumn + FirstRow);
}

// ---- Mode and mouse -----------------------------------------------------------------

void ToggleFileInformation(uint8_t& column) {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    // The mode has to change before the redraw, which picks its layout from it.
    State.DisplayMode = State.DisplayMode == BriefMode ? InfoMode : BriefMode;
    RealignTable();
    RedrawPanel(1);
    column = 1;
}

// Moves the cursor first so that EntryAtCursor can work out the slot, and puts it back when the
// pointer is on no entry.
void SelectEntryAtMouse(uint8_t& selected) {
    const uint8_t oldColumn = State.CursorColumn, oldRow = State.CursorRow;
    const int x = MouseColumn(), y = MouseRow();
    uint8_t column = 1;
    // Each limit lies one column left of where a cell's text starts, so the column before a name
    // counts with that name. In information mode every x means column 1.
    if (State.DisplayMode == BriefMode) {
        // 2..14 give 1, 15..27 give 2, 28..40 give 3, 41..54 give 4.
        if (x >= 41) column = 4;
        else if (x >= 28) column = 3;
        else if (x >= 15) column = 2;
    }
    State.CursorColumn = column;
    State.CursorRow = static_cast<uint8_t>(y);
    const int16_t slot = EntryAtCursor();
    // The row needs its own test: row 20 in column 1 would otherwise pass for slot 18, the top of
    // column 2. Both range tests stand before Slot is consulted.
    const bool onPanel = y >= FirstRow && y <= LastRow;
    if (onPanel && slot < State.EndIndex && Slot(slot).Name != " ") {
        // Old cell first: a click on the entry already under the cursor would otherwise wipe out
        // the new highlight.
        DrawCell(oldColumn, oldRow);
        HighlightCursor();
        selected = 1;
        Pause(SelectPause);
    } else {
        State.CursorColumn = oldColumn;
        State.CursorRow = oldRow;
        selected = 0;
    }
}
