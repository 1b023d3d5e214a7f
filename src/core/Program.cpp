// Program.cpp: the program's spine. It prepares screen, mouse, keyboard and
// state, reads the directory the program was started in, runs the loop over
// keys and left clicks until a Quit is confirmed, and gives the screen back
// light grey on black. What a key or a click does is the dispatch's affair;
// this loop only waits, hands the input over and moves the cursor by the
// step the dispatch returns.
#include "core/Program.h"

#include <cassert>
#include <string_view>

#include "commands/DiskReady.h"
#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/Dialogs.h"
#include "ui/Dispatch.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, LightGrey = 7, White = 15;
constexpr uint8_t MonochromeMode = 7;
constexpr uint16_t MonochromeSegment = 0xB000, ColourSegment = 0xB800;
constexpr uint8_t AllEntries = 0x3F;
constexpr uint8_t LeftButtonAlone = 1;

constexpr const char* DefaultWildcard = "*.*";
constexpr int SaveRowsFilled = 16;  // rows 1 to 16 start out blank

constexpr int NoFilesColumn = 20, NoFilesRow = 11;
constexpr const char* NoFilesText = "NO FILES ON DISK.";

constexpr int GridColumns = 4;
constexpr int LastPanelRow = 19;

void ClearWholeScreen() {
    ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows);
    ConsoleClearWindow();
}

// Polls until a key is waiting or the left button alone is down; true when
// it was a key. The key is not read here.
bool WaitForInput() {
    for (;;) {
        if (KeyOrWheelWaiting(Scan::WheelUp, Scan::WheelDown)) return true;
        if (MouseButtons() == LeftButtonAlone) return false;
    }
}

// A target cell is valid when it is a drawn cell of the panel, as the grid
// tables tell it.
bool DrawnCell(int column, int row) {
    if (column < 1 || column > GridColumns || row < 1 || row > LastPanelRow) return false;
    return State.RowLastColumn[static_cast<std::size_t>(row)] >= column &&
           State.ColumnLastRow[static_cast<std::size_t>(column)] >= row;
}

void ApplyCursorStep(int16_t rowDelta, int16_t columnDelta) {
    const int column = State.CursorColumn, row = State.CursorRow;
    const bool valid = DrawnCell(column + columnDelta, row + rowDelta);
    if (columnDelta != 0 && valid) State.CursorColumn = static_cast<uint8_t>(column + columnDelta);
    else if (rowDelta != 0 && valid) State.CursorRow = static_cast<uint8_t>(row + rowDelta);
}

}  // namespace

int ProgramMain(int argc, const char* const* argv) {
    // The console writes through the screen routines from the first cell on;
    // LPT1 is opened by each print job, so nothing is opened here.
    ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows);
    InitProgram(argc, argv);
    StartupRead();
    for (;;) {
        if (State.QuitRequested) {
            ConfirmBox(State.QuitRequested);
            if (State.QuitRequested) break;
        } else {
            MainLoop();
        }
    }
    Shutdown();
    return 0;
}

void InitProgram(int argc, const char* const* argv) {
    CursorOff();
    SetColors(White, Blue);
    ClearWholeScreen();
    MouseReset();
    FlushKeyboard();
    TakeWildcardArgument(argc, argv);
    for (int i = 1; i <= SaveColumns; ++i)
        for (int j = 1; j <= SaveRowsFilled; ++j) State.SaveBuffer[i][j] = ' ';
    State.CurrentDir = " ";
    State.TargetDir = " ";
    State.CurrentDrive = ' ';
    State.DisplayMode = 2;
    State.SortMode = 1;
    State.QuitRequested = false;
    ShowMouse();
    State.VideoSegment = BiosVideoMode() == MonochromeMode ? MonochromeSegment : ColourSegment;
}

void TakeWildcardArgument(int argc, const char* const* argv) {
    // The wildcard is a name pattern only: of a path, only its last part.
    std::string_view pattern = (argc < 2 || argv[1] == nullptr) ? std::string_view() : argv[1];
    const std::size_t cut = pattern.find_last_of("\\/:");
    if (cut != std::string_view::npos) pattern.remove_prefix(cut + 1);
    // An empty argument counts as none, as it would on a DOS command line.
    if (pattern.empty()) {
        State.Wildcard = DefaultWildcard;
        return;
    }
    State.Wildcard = pattern;  // keeps the first 12 characters
    for (std::size_t i = 1; i <= State.Wildcard.Size(); ++i) {
        char& c = State.Wildcard.At(i);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

void StartupRead() {
    if (DosGetCurrentDir(0, State.CurrentDir) != DosOk || State.CurrentDir.Empty()) {
        State.CurrentDir = " ";
        State.CurrentDir.At(1) = DosCurrentDrive();
        State.CurrentDir.Append(":\\");
    }
    State.CurrentDrive = State.CurrentDir.At(1);
    DrawMainScreen();
    const uint16_t err = DosFindFirst("*.*", AllEntries, State.SearchRecord);
    if (err == DosPathNotFound || err == DosNotReady) EnsureDiskReady();
    Rescan();
}

void MainLoop() {
    UpdateInfoPanel();
    while (State.EntryCount == 0 && !State.QuitRequested) NoFilesLoop();
    while (State.EntryCount != 0 && !State.QuitRequested) {
        DrawScrollArrows();
        HighlightCursor();
        ShowHostName();
        if (WaitForInput()) {
            int16_t rowDelta = 0, columnDelta = 0;
            HandleKey(rowDelta, columnDelta);
            ApplyCursorStep(rowDelta, columnDelta);
        } else {
            HandleMouseClick();
        }
        assert(CheckInvariants());
    }
}

void NoFilesLoop() {
    ClearTable();
    do {
        HideMouse();
        SetColors(White, Blue);
        WriteAt(NoFilesColumn, NoFilesRow, NoFilesText);
        ShowMouse();
        ShowHostName();
        State.CursorColumn = 1;
        State.CursorRow = 3;
        if (WaitForInput()) {
            int16_t rowDelta = 0, columnDelta = 0;
            HandleKey(rowDelta, columnDelta);  // no cursor to move
        } else if (MouseButtons() == LeftButtonAlone) {
            HandleMouseClick();
        }
        assert(CheckInvariants());
    } while (State.EntryCount == 0 && !State.QuitRequested);
}

void Shutdown() {
    HideMouse();
    CursorOn();
    SetColors(LightGrey, Black);
    ClearWholeScreen();
}
