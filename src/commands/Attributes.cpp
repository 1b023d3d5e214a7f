// Attributes.cpp: archive, read-only, hidden and system of the file under
// the cursor, or of every tagged file, set through one small dialog with
// four check boxes and two buttons. The byte the dialog shows becomes each
// file's attribute byte on disk and in the table, so the listing stays true
// without a re-read. Directories are refused.
#include "commands/Attributes.h"

#include <array>
#include <string_view>

#include "commands/DiskReady.h"
#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3;
constexpr uint8_t ShadowOn = 1;

// Reaches one column left, two columns right and one row below the frame, which leaves room for
// the shadow. RestoreRegion gets the same four numbers, so whatever the dialog draws has to stay
// inside them.
constexpr uint8_t SaveX1 = 28, SaveY1 = 7, SaveX2 = 52, SaveY2 = 19;
constexpr uint8_t BoxX1 = 29, BoxY1 = 7, BoxX2 = 50, BoxY2 = 18;
constexpr int TitleColumn = 34;
constexpr std::string_view Title = " Attributes ";

// All three follow from the label text: in "[ ]  Archive" starting at column 33, the blank between
// the brackets falls on 34 and the hot letter, index 5, on 38.
constexpr int LabelColumn = 33, LetterColumn = 38, MarkColumn = 34;
// One range serves check boxes and buttons alike: " ESC" and " to abort " make 14 characters, so a
// button covers columns 33 to 46, as does the longest label.
constexpr int ClickFirstColumn = 33, ClickLastColumn = 46;

// Drawing, key presses and clicks all run from this one table. The key is upper case because it is
// compared with what ReadKeyUpper returns.
struct CheckBox {
    uint8_t bit;
    int row;
    std::string_view label;
    uint8_t key;
};
constexpr std::array<CheckBox, 4> Boxes = {{
    {AttrArchive, 9, "[ ]  Archive", 'A'},
    {AttrReadOnly, 10, "[ ]  Read-Only", 'R'},
    {AttrHidden, 11, "[ ]  Hidden", 'H'},
    {AttrSystem, 12, "[ ]  System", 'S'},
}};
constexpr uint8_t DialogBits = AttrArchive | AttrReadOnly | AttrHidden | AttrSystem;

constexpr int ButtonColumn = 33;
constexpr int EscRow = 14, EnterRow = 16;
constexpr std::string_view EscHot = " ESC", EscRest = " to abort ";
constexpr std::string_view EnterHot = " \x11\xC4\xD9", EnterRest = " continue ";  // ◄─┘

constexpr uint8_t KeyEsc = 27, KeyEnter = 13;
constexpr unsigned ToggleMs = 200;
constexpr uint8_t LeftButtonAlone = 1;
constexpr int16_t LastLineOnScreen = 17;
constexpr uint8_t InfoMode = 1;

constexpr uint8_t FileDoesNotExist = 7;        // "FILE DOES NOT EXIST"
constexpr uint8_t UnableToSetAttributes = 23;  // "UNABLE TO SET THE FILES ATTRIBUTES"

void ShowMarks(uint8_t attr) {
    HideMouse();
    SetColors(Black, Cyan);
    for (const CheckBox& b : Boxes) WriteCharAt(MarkColumn, b.row, (attr & b.bit) ? 'X' : ' ');
    ShowMouse();
}

void DrawAttributesDialog() {
    SaveRegion(SaveX1, SaveY1, SaveX2, SaveY2);
    DrawBox(BoxX1, BoxY1, BoxX2, BoxY2, ShadowOn, Blue, Cyan);
    HideMouse();
    SetColors(Blue, Cyan);
    WriteAt(TitleColumn, BoxY1, Title);
    ShowMouse();
    for (const CheckBox& b : Boxes) {
        ConsoleSetBackground(Cyan);
        WriteHotLabel(LetterColumn, b.row, std::string_view(&b.label[5], 1), LabelColumn, b.row, b.label);
    }
    DrawButton(ButtonColumn, EscRow, EscHot, EscRest, Cyan);
    DrawButton(ButtonColumn, EnterRow, EnterHot, EnterRest, Cyan);
}

// Polls keyboard and mouse in turn until a key or click ends it. The marks start from the entry
// under the cursor even when the result goes to tagged files, whose own attributes are not merged
// in.
void AttributesDialog(uint8_t& attr, uint8_t& accepted, uint8_t& cancelled) {
    DrawAttributesDialog();
    attr = Slot(EntryAtCursor()).Attr & DialogBits;
    ShowMarks(attr);
    FlushKeyboard();  // keys typed ahead do not answer
    accepted = 0;
    cancelled = 0;
    while (!accepted && !cancelled) {
        if (KeyWaiting()) {
            const uint8_t key = ReadKeyUpper();
            // XOR flips just the matching bit: with Archive and Read-Only set, R leaves Archive
            // alone.
            for (const CheckBox& b : Boxes)
                if (key == b.key) attr ^= b.bit;
            if (key == KeyEsc) cancelled = 1;
            else if (key == KeyEnter) accepted = 1;
            if (!accepted && !cancelled) ShowMarks(attr);
        }
        const int16_t column = MouseColumn();
        if (column >= ClickFirstColumn && column <= ClickLastColumn && MouseButtons() == LeftButtonAlone) {
            const int16_t row = MouseRow();
            for (const CheckBox& b : Boxes)
                if (row == b.row) attr ^= b.bit;
            if (row == EscRow) cancelled = 1;
            else if (row == EnterRow) accepted = 1;
            if (!accepted && !cancelled) {
                ShowMarks(attr);
                // The button is polled, not waited on for release, so without this pause one click
                // would flip the mark many times. Held longer than 200 ms, it flips again.
                Pause(ToggleMs);
            }
        }
    }
    // Enter and a click on the ESC row can fall in the same pass and set both flags; cancel wins
    // here and in the callers.
    if (cancelled) PressButton(ButtonColumn, EscRow, EscHot, EscRest, Cyan);
    else PressButton(ButtonColumn, EnterRow, EnterHot, EnterRest, Cyan);
    FlushKeyboard();
    RestoreRegion(SaveX1, SaveY1, SaveX2, SaveY2);
}

// failed: 1 when the attributes could not be set, FileGone when the file
// the entry showed is no longer there.
constexpr uint8_t FileGone = 2;

// The disk is changed first and the entry only after success, so a refused file keeps its old
// attributes in the table.
void ApplyAttributes(uint8_t attr, int16_t index, uint8_t& failed) {
    failed = 0;
    FileEntry& entry = Slot(index);
    if (const uint16_t err = DosSetAttr(entry.Name, attr); err != DosOk) {
        failed = err == DosFileNotFound ? FileGone : 1;
        return;
    }
    entry.Attr = attr;
    if (State.DisplayMode != InfoMode || index > LastLineOnScreen) return;
    HideMouse();
    // The entry under the cursor is redrawn through HighlightCursor so that it keeps its
    // highlight.
    if (index == EntryAtCursor()) HighlightCursor();
    else DrawInfoEntry(static_cast<uint8_t>(index + 2), index);
    ShowMouse();
}

}  // namespace

void AttribFile() {
    if (State.EntryCount == 0) {
        ShowError(19);
        return;
    }
    if (IsDirectory(EntryAtCursor())) {
        ShowError(2);
        return;
    }
    uint8_t attr = 0, accepted = 0, cancelled = 0;
    AttributesDialog(attr, accepted, cancelled);
    if (cancelled) return;
    uint8_t abort = 0;
    // Tested only after the dialog is accepted, so cancelling never brings up the write-protect
    // box.
    CheckWriteProtect(State.CurrentDrive, abort);
    if (abort) return;
    uint8_t failed = 0;
    ApplyAttributes(attr, EntryAtCursor(), failed);
    if (failed) ShowError(failed == FileGone ? FileDoesNotExist : UnableToSetAttributes);
}

void AttribTagged() {
    if (State.EntryCount == 0) {
        ShowError(19);
        return;
    }
    if (State.TaggedCount == 0) {
        ShowError(5);
        return;
    }
    uint8_t attr = 0, accepted = 0, cancelled = 0;
    AttributesDialog(attr, accepted, cancelled);
    if (cancelled) return;
    ShowPleaseWait();
    uint8_t abort = 0;
    CheckWriteProtect(State.CurrentDrive, abort);
    if (!abort) {
        uint8_t failed = 0;
        // Slots run from 1 to EndIndex - 1. The first failure ends the loop: if slot 2 of 3 fails,
        // slot 1 keeps its new attributes and slot 3 is not tried.
        for (int16_t i = 1; i < State.EndIndex && !failed; ++i)
            if (Slot(i).Tagged) ApplyAttributes(attr, i, failed);
        if (failed) ShowError(failed == FileGone ? FileDoesNotExist : UnableToSetAttributes);
    }
    // Reached after an abort or a failure too, since ShowPleaseWait has already been called by
    // then.
    ShowStatusLine(1);
}
