// Viewer.cpp: the text viewer. It shows the file under the cursor 21 lines
// at a time in a full-screen frame and pages forward and back by whole
// screens. One block of 84 lines (four pages) is held at a time; paging past
// it reads the next block, paging back before it reads the block before.
// Where each block starts in the file is remembered (one 8-byte position per
// block, in a fixed table that keeps every second position when it fills),
// so a page back across a block reads one block instead of the file from its
// start. When the viewer ends, the main screen is drawn anew and the
// directory read again.
#include "viewer/Viewer.h"

#include <array>
#include <string_view>

#include "commands/DiskReady.h"
#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/PString.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"
#include "viewer/TextReader.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3, Yellow = 14, White = 15;
constexpr uint8_t ShadowOff = 0;
constexpr uint8_t AllEntries = 0x3F;

constexpr int PageLines = 21;
constexpr int BlockLines = 84;  // four pages
constexpr int LineWidth = 77;

// ---- Screen layout ---------------------------------------------------------------

constexpr int WindowLeft = 2, WindowTop = 3, WindowRight = 79, WindowBottom = 23;
constexpr int ArrowColumn = 80;
constexpr uint8_t ArrowUp = 0x1E;    // ▲
constexpr uint8_t ArrowDown = 0x1F;  // ▼
constexpr int ExitHotColumn = 3, ExitRestColumn = 2, ExitLastColumn = 6;
constexpr std::string_view ExitHot = "x", ExitRest = "Exit";
constexpr int TopCutColumn = 30, TopRow = 2, BottomRow = 24;
constexpr std::string_view TopCut = "\xB4                  \xC3";      // ┤, 18 blanks, ├
constexpr std::string_view BottomCut = "\xB4                   \xC3";  // ┤, 19 blanks, ├
constexpr int TitleColumn = 32;
constexpr std::string_view Title = "Text File Viewer";
constexpr std::string_view Footer = "From Pelmarinwerk";
constexpr int NameCentre = 40;

constexpr uint8_t KeyExit = 'X';
constexpr uint8_t ScanPgUp = 0x49, ScanPgDn = 0x51;
constexpr uint8_t ScanHome = 0x47, ScanEnd = 0x4F;
constexpr unsigned HeldArrowMs = 100;

// ---- What the viewer holds -------------------------------------------------------

// The block in memory; slots 1..84, slot 0 unused. Slots above LinesLoaded
// keep what an earlier load left and are never shown.
std::array<PString<LineWidth>, BlockLines + 1> ViewLines;
// Per slot, the glyphs that stand for a UTF-8 sequence: shown as glyphs
// whatever their byte, where the same byte in the file itself is acted on
// (the bell, the backspace).
bool ViewDecoded[BlockLines + 1][LineWidth];
bool ViewHasControlGlyph[BlockLines + 1];  // some glyph of the slot's sequences is below 20h

// Where blocks start in the file: BlockStart[m] is the position of block
// m * BlockStride (blocks counted from 0). When the table is full, every
// second position is dropped and the stride doubles, so memory stays fixed
// and a page back reads at most BlockStride blocks.
constexpr std::size_t BlockMarks = 1 << 20;
std::array<int64_t, BlockMarks> BlockStart;
int64_t BlockStride = 1;
// The furthest block whose start is known, and that start: End reads on
// from there.
int64_t LastBlock = 0;
int64_t LastBlockStart = 0;

struct ViewState {
    int16_t LinesLoaded = 0;   // lines placed in ViewLines by the last block load
    uint8_t AtEnd = 0;         // the text was at its end after the last block load
    uint8_t ReadFailed = 0;    // opening, reading, rewinding or closing failed
    uint8_t Vanished = 0;      // the file was no longer found at a block load
    int16_t BufferBottom = PageLines;  // slot shown on the window's last row: 21, 42, 63, 84
    int64_t FileBottom = PageLines;    // file line (from 1) on the window's last row
    uint8_t ExitRequested = 0;
};
ViewState View;
TextReader ViewText;

// The 0-based number of the block in ViewLines.
int64_t CurrentBlock() { return (View.FileBottom - View.BufferBottom) / BlockLines; }

void RememberBlockStart(int64_t block, int64_t position) {
    if (block > LastBlock) {
        LastBlock = block;
        LastBlockStart = position;
    }
    if (block % BlockStride != 0) return;
    if (static_cast<std::size_t>(block / BlockStride) >= BlockMarks) {
        for (std::size_t m = 0; m < BlockMarks / 2; ++m) BlockStart[m] = BlockStart[2 * m];
        BlockStride *= 2;
        if (block % BlockStride != 0) return;
    }
    BlockStart[static_cast<std::size_t>(block / BlockStride)] = position;
}

// ---- Drawing ------------------------------------------------------------------

void WriteTextLine(int slot) {
    const std::string_view line = ViewLines[static_cast<std::size_t>(slot)].View();
    const bool* decoded = ViewDecoded[slot];
    if (!ViewHasControlGlyph[slot]) {
        ConsoleWrite(line);
        return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (decoded[i] && static_cast<uint8_t>(line[i]) < 0x20) {
            ConsoleWrite(line.substr(from, i - from));
            WriteGlyphs(line.substr(i, 1));
            from = i + 1;
        }
    ConsoleWrite(line.substr(from));
}

// Slots s .. s + 20 as far as LinesLoaded reaches, in the cleared window;
// the last row is written without a new line, so the window never scrolls.
void WritePage(int s) {
    ConsoleClearWindow();
    for (int slot = s; slot <= s + PageLines - 2 && slot <= View.LinesLoaded; ++slot) {
        WriteTextLine(slot);
        ConsoleWrite("\r\n");
    }
    ConsoleGotoXY(1, PageLines);
    if (s + PageLines - 1 <= View.LinesLoaded) WriteTextLine(s + PageLines - 1);
}

void ConfineToWindow() { ConsoleSetWindow(WindowLeft, WindowTop, WindowRight, WindowBottom); }
void OpenFullScreen() { ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows); }

void DrawViewerScreen(const PString<12>& name) {
    HideMouse();
    DrawBox(1, TopRow, ScreenColumns, BottomRow, ShadowOff, White, Blue);
    SetColors(Black, Cyan);
    ConsoleGotoXY(1, 1);
    ConsoleClearToEol();
    WriteHotLabel(ExitHotColumn, 1, ExitHot, ExitRestColumn, 1, ExitRest);
    ShowStatusLine(0);
    SetColors(White, Blue);
    WriteAt(TopCutColumn, TopRow, TopCut);
    WriteAt(TopCutColumn, BottomRow, BottomCut);
    SetColors(Yellow, Blue);
    WriteAt(TitleColumn, TopRow, Title);
    WriteAt(TitleColumn, BottomRow, Footer);
    SetColors(Black, Cyan);
    WriteAt(NameCentre - static_cast<int>(name.Size() / 2), 1, name);
    ShowMouse();
}

void DrawArrows() {
    HideMouse();
    OpenFullScreen();
    SetColors(White, Blue);
    WriteCharAt(ArrowColumn, WindowTop, ArrowUp);
    WriteCharAt(ArrowColumn, WindowBottom, ArrowDown);
    ShowStatusLine(3);
    ConfineToWindow();
    ShowMouse();
}

// ---- Reading ------------------------------------------------------------------

bool DriveMissing(uint16_t err) { return err == DosPathNotFound || err == DosNotReady; }

// Whether the root of the current drive can be searched: the disk is there.
bool DriveAnswers() {
    PString<8> rootMask;
    rootMask.Append(State.CurrentDrive);
    rootMask.Append(":\\*.*");
    return !DriveMissing(DosFindFirst(rootMask, AllEntries, State.SearchRecord));
}

const PString<12>& EntryName() { return Slot(EntryAtCursor()).Name; }

void ShowViewPage(int s);

// The next 84 lines of the text into ViewLines.
void ReadViewBlock() {
    View.ReadFailed = 0;
    if (DosFindFirst(EntryName(), AllEntries, State.SearchRecord) != DosOk) {
        View.ReadFailed = 1;
        View.Vanished = 1;
        return;
    }
    int slot = 1;
    while (slot <= BlockLines && !View.ReadFailed && !TextAtEnd(ViewText)) {
        auto& line = ViewLines[static_cast<std::size_t>(slot)];
        ReadTextGlyphLine(ViewText, line.Data, line.Len, LineWidth, ViewDecoded[slot]);
        ViewHasControlGlyph[slot] = false;
        for (std::size_t i = 0; i < line.Size(); ++i)
            if (ViewDecoded[slot][i] && static_cast<uint8_t>(line.Data[i]) < 0x20) ViewHasControlGlyph[slot] = true;
        if (ViewText.Failed) View.ReadFailed = 1;
        ++slot;
    }
    View.AtEnd = TextAtEnd(ViewText) ? 1 : 0;
    if (ViewText.Failed) View.ReadFailed = 1;
    View.LinesLoaded = static_cast<int16_t>(slot - 1);
}

// The next 84 lines, then the page from slot s; nothing shown when the file
// is no longer found.
void LoadViewBlock(int s) {
    ReadViewBlock();
    if (!View.Vanished) ShowViewPage(s);
}

void ShowViewPage(int s) {
    HideMouse();
    SetColors(White, Blue);
    WritePage(s);
    ShowMouse();
}

// The file opened again and its reader put at the start of `block`: at
// that block's remembered start, or at the nearest one before it and then
// line by line.
void SeekBlock(int64_t block) {
    const bool closeFailed = CloseText(ViewText) != DosOk;
    View.ReadFailed = closeFailed || OpenText(ViewText, EntryName()) != DosOk ? 1 : 0;
    const int64_t mark = block / BlockStride;
    const int64_t from = block == LastBlock ? LastBlock : mark * BlockStride;
    const int64_t at = block == LastBlock ? LastBlockStart : BlockStart[static_cast<std::size_t>(mark)];
    if (!View.ReadFailed && SeekText(ViewText, at) != DosOk) View.ReadFailed = 1;
    for (int64_t skip = (block - from) * BlockLines; skip > 0 && !View.ReadFailed; --skip) {
        ReadTextLine(ViewText, ViewLines[1]);
        if (ViewText.Failed) View.ReadFailed = 1;
    }
}

void ViewPageDown() {
    if (View.BufferBottom < View.LinesLoaded) {
        WritePage(View.BufferBottom + 1);
        View.BufferBottom += PageLines;
        View.FileBottom += PageLines;
    } else if (!View.AtEnd) {
        RememberBlockStart(CurrentBlock() + 1, TextPosition(ViewText));
        LoadViewBlock(1);
        View.FileBottom += PageLines;
        View.BufferBottom = PageLines;
    }
}

void ViewPageUp() {
    if (View.BufferBottom > PageLines && View.BufferBottom < BlockLines + 1) {
        // Only what the last load brought: a file that shrank meanwhile
        // shows no lines of an earlier block.
        WritePage(View.BufferBottom - 2 * PageLines + 1);
        View.BufferBottom -= PageLines;
        View.FileBottom -= PageLines;
    } else if (View.FileBottom > PageLines) {
        SeekBlock(CurrentBlock() - 1);
        if (!View.ReadFailed) LoadViewBlock(BlockLines - PageLines + 1);
        View.FileBottom -= PageLines;
        View.BufferBottom = BlockLines;
    }
}

// Home: the first page of the file.
void ViewFirstPage() {
    if (View.FileBottom == PageLines) return;
    if (CurrentBlock() == 0) {
        WritePage(1);
    } else {
        SeekBlock(0);
        if (View.ReadFailed) return;
        LoadViewBlock(1);
    }
    View.BufferBottom = PageLines;
    View.FileBottom = PageLines;
}

// End: the last page of the file. Reading goes on from the furthest block
// whose start is known, forward only: the blocks on the way are only
// counted off, line ends and the start of each remembered; the last one is
// read again from its start to be shown.
void ViewLastPage() {
    int64_t block = CurrentBlock();
    const int64_t shownBlock = block;
    if (block < LastBlock) {
        SeekBlock(LastBlock);
        if (View.ReadFailed) return;
        ReadViewBlock();
        block = LastBlock;
    }
    if (!View.ReadFailed && !View.AtEnd) {
        do {
            RememberBlockStart(++block, TextPosition(ViewText));
            for (int line = 0; line < BlockLines && !TextAtEnd(ViewText); ++line) {
                char none = 0;
                uint8_t len = 0;
                ReadTextLine(ViewText, &none, len, 0);
            }
        } while (!ViewText.Failed && !TextAtEnd(ViewText));
        View.ReadFailed = ViewText.Failed || SeekText(ViewText, LastBlockStart) != DosOk ? 1 : 0;
        if (!View.ReadFailed) ReadViewBlock();
    }
    if (View.ReadFailed) return;
    const int lastPage = View.LinesLoaded > 0 ? (View.LinesLoaded - 1) / PageLines : 0;
    const auto bottom = static_cast<int16_t>((lastPage + 1) * PageLines);
    if (block == shownBlock && bottom == View.BufferBottom) return;  // shown already
    View.BufferBottom = bottom;
    View.FileBottom = block * BlockLines + bottom;
    ShowViewPage(bottom - PageLines + 1);
}

void RunViewerInput() {
    SetColors(White, Blue);
    FlushKeyboard();
    WaitMouseRelease();
    while (!View.ExitRequested && !View.ReadFailed) {
        while (!KeyOrWheelWaiting(ScanPgUp, ScanPgDn) && MouseButtons() != 1) {  // the wheel: an arrow click
        }
        if (KeyWaiting()) {
            if (ReadKeyUpper() == KeyExit) {
                View.ExitRequested = 1;
            } else if (State.LastKey == 0) {
                ReadKeyRaw();
                if (State.LastKey == ScanPgUp) ViewPageUp();
                else if (State.LastKey == ScanPgDn) ViewPageDown();
                else if (State.LastKey == ScanHome) ViewFirstPage();
                else if (State.LastKey == ScanEnd) ViewLastPage();
            }
        } else {
            const int16_t column = MouseColumn(), row = MouseRow();
            if (row == 1 && column >= 1 && column <= ExitLastColumn) View.ExitRequested = 1;
            else if (column == ArrowColumn && row == WindowTop) ViewPageUp();
            else if (column == ArrowColumn && row == WindowBottom) ViewPageDown();
            if (MouseButtons() != 0) Pause(HeldArrowMs);
        }
    }
    OpenFullScreen();
    FlushKeyboard();
}

}  // namespace

void ViewFile() {
    if (State.EntryCount == 0) {
        ShowError(19);
        return;
    }
    if (IsDirectory(EntryAtCursor())) {
        ShowError(18);
        return;
    }
    if (DosFindFirst(EntryName(), AllEntries, State.SearchRecord) != DosOk) {
        ShowError(7);
        return;
    }
    View = ViewState{};
    BlockStride = 1;
    BlockStart[0] = 0;
    LastBlock = 0;
    LastBlockStart = 0;
    DrawViewerScreen(EntryName());
    ConfineToWindow();

    if (OpenText(ViewText, EntryName()) == DosOk) LoadViewBlock(1);
    else View.ReadFailed = 1;
    if (View.LinesLoaded > PageLines) DrawArrows();
    if (!View.ReadFailed) RunViewerInput();
    OpenFullScreen();
    if (ViewText.Handle >= 0 && CloseText(ViewText) != DosOk) View.ReadFailed = 1;

    // Only a disk that is away is asked for (which also goes to its root);
    // with the disk there, the file itself failed (no permission, no longer a
    // plain file, gone, a read error) and that is said in words.
    if (View.ReadFailed) {
        if (!DriveAnswers()) EnsureDiskReady();
        else ShowError(View.Vanished ? 7 : 14);
    }
    DrawMainScreen();
    Rescan();
}
