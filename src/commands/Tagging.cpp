// Tagging.cpp: the tags of the listing and the two running totals that move
// in step with them, TaggedCount and TaggedBytes. A tag lives only in its
// FileEntry; directories are never tagged. Also the two small operations on
// the listing that every command relies on: taking the entry under the
// cursor out of the table once it is gone from the disk, and pulling the
// cursor back onto the last entry when it stands beyond the listing.
#include "commands/Tagging.h"

#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "screen/Input.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t NoFiles = 19;           // "THERE ARE NO FILES"
constexpr uint8_t CannotTagDirectory = 6; // "CANNOT TAG A DIRECTORY"

constexpr uint8_t TagAll = 0, UntagAll = 1, InvertTags = 2;
constexpr uint8_t BriefMode = 2;
constexpr int RowsPerColumn = 17;
constexpr uint8_t FirstRow = 3, LastRow = 19;
constexpr uint8_t BriefColumnsOnScreen = 4, InfoColumnsOnScreen = 1;


void AddTag(FileEntry& e) {
    e.Tagged = 1;
    ++State.TaggedCount;
    State.TaggedBytes += e.Size;
}

void DropTag(FileEntry& e) {
    e.Tagged = 0;
    --State.TaggedCount;
    State.TaggedBytes -= e.Size;
}

void ShowTagTotalsHidden() {
    HideMouse();
    ShowTagTotals();
    ShowMouse();
}

}  // namespace

void TagCurrent() {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    const int16_t slot = EntryAtCursor();
    if (IsDirectory(slot)) {
        ShowError(CannotTagDirectory);
        return;
    }
    FileEntry& e = Slot(slot);
    if (e.Tagged) DropTag(e);
    else AddTag(e);
    // The cell is redrawn in its tagged or plain look by the main loop.
    ShowTagTotalsHidden();
}

void ChangeAllTags(uint8_t mode) {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    const int onScreen = State.DisplayMode == BriefMode ? BriefColumnsOnScreen * RowsPerColumn
                                                       : InfoColumnsOnScreen * RowsPerColumn;
    // Slots 1, 2, 3, ... in order, as the grid positions number them column
    // by column, on screen or beyond it; the cells on screen are redrawn.
    for (int i = 1; i < State.EndIndex; ++i) {
        const int16_t slot = static_cast<int16_t>(i);
        if (!IsDirectory(slot)) {
            FileEntry& e = Slot(slot);
            if (mode == TagAll) {
                if (!e.Tagged) AddTag(e);
            } else if (mode == UntagAll) {
                if (e.Tagged) DropTag(e);
            } else if (mode == InvertTags) {
                if (e.Tagged) DropTag(e);
                else AddTag(e);
            }
        }
        if (i <= onScreen)
            DrawCell(static_cast<uint8_t>((i - 1) / RowsPerColumn + 1),
                     static_cast<uint8_t>((i - 1) % RowsPerColumn + FirstRow));
    }
    // The dispatch puts the cursor back where it stood.
    ShowTagTotalsHidden();
}

void RemoveEntryAtCursor() {
    const int16_t gone = EntryAtCursor();
    const FileEntry& e = Slot(gone);
    // Slot 1 keeps its entry (its successor when it is the one that goes),
    // one place earlier in the listing when the entry that goes came before it.
    const int count = State.EndIndex - 1;
    if ((State.Turn + gone - 1) % count < State.Turn) --State.Turn;
    if (count > 1) State.Turn = static_cast<int16_t>(State.Turn % (count - 1));
    --State.EntryCount;
    State.TotalBytes -= e.Size;  // a directory's size is 0
    if (e.Tagged) {
        --State.TaggedCount;
        State.TaggedBytes -= e.Size;
    }
    for (int16_t i = gone; i <= State.EndIndex - 2; ++i) Slot(i) = Slot(static_cast<int16_t>(i + 1));
    --State.EndIndex;
    ClearEntry(State.EndIndex);

    RedrawPanel(1);
    HideMouse();
    ShowEntryTotals();
    ShowTagTotals();
    ShowDiskSpace();
    ShowMouse();
    ClampCursor();
}

void ClampCursor() {
    const int16_t end = State.EndIndex;
    if (EntryAtCursor() < end) return;
    if (end <= RowsPerColumn) {
        State.CursorColumn = 1;
        State.CursorRow = static_cast<uint8_t>(end + 1);
    } else if ((end - 1) % RowsPerColumn == 0) {
        State.CursorColumn = static_cast<uint8_t>(end / RowsPerColumn);
        State.CursorRow = LastRow;
    } else if (end % RowsPerColumn == 0) {
        State.CursorColumn = static_cast<uint8_t>(end / RowsPerColumn);
        State.CursorRow = LastRow - 1;
    } else {
        State.CursorColumn = static_cast<uint8_t>(end / RowsPerColumn + 1);
        State.CursorRow = static_cast<uint8_t>(end % RowsPerColumn + 1);
    }
}
