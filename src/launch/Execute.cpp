// Execute.cpp: Enter on the entry under the cursor, changing directory, and
// running a program through the command interpreter with a line of
// parameters. The program stays where it is while the child runs on a plain
// cleared screen; afterwards the prompt waits for a key and everything is
// built anew, since the child may have changed the directory or the disk.
#include "launch/Execute.h"

#include "commands/DiskReady.h"
#include "commands/EditField.h"
#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t ErrCannotChangeDir = 1;
constexpr uint8_t ErrFileNotFound = 7;
constexpr uint8_t ErrDirectoryNotFound = 10;
constexpr uint8_t ErrNoInterpreter = 17;
constexpr uint8_t ErrNoFiles = 19;
constexpr uint8_t AllEntries = 0x3F;
constexpr uint8_t WithDirectories = AttrDirectory;
constexpr std::string_view ParentPath = "..";
constexpr std::string_view RootPath = "\\";
constexpr std::string_view InterpreterVariable = "comspec";
constexpr std::string_view CommandSwitch = "/c";
constexpr std::string_view ReturnPrompt = "Any key to return to Korvanel.....";
constexpr uint8_t FirstColumn = 1, FirstRow = 3;
constexpr uint8_t ChildForeground = 7, ChildBackground = 0;

// The parameters of the last run: 44 positions, blanks where nothing was typed.
PString<67> ParameterText;

// Reads ParameterText; false when the box was cancelled.
bool ReadParameters() {
    uint8_t accepted = 0, cancelled = 0;
    EditField(ParamsField, ParameterText, accepted, cancelled);
    return cancelled == 0;
}

}  // namespace

bool FindInterpreter(PString<127>& path) {
    DosGetEnv(InterpreterVariable, path);
    if (path.Empty()) return false;
    // A directory of that name is no interpreter: DOS would find it and
    // then fail to start it in silence.
    SearchRec& rec = State.SearchRecord;
    return DosFindFirst(path, AllEntries, rec) == DosOk && (rec.Attr & AttrDirectory) == 0;
}

void BuildExecuteTail(std::string_view name, std::string_view parameters, PString<127>& tail) {
    tail = CommandSwitch;
    tail.Append(name);
    tail.Append(' ');
    tail.Append(parameters);
}

void ClearScreenForChild() {
    HideMouse();
    CursorOn();
    SetColors(ChildForeground, ChildBackground);
    ClearWindowArea(1, 1, ScreenColumns, ScreenRows);
}

void RebuildAfterChild(uint8_t& column, uint8_t& row) {
    CursorOff();
    ShowMouse();
    ClearWindowArea(1, 1, ScreenColumns, ScreenRows);
    FlushKeyboard();
    DrawMainScreen();
    ReenterCurrentDir();
    Rescan();
    column = FirstColumn;
    row = FirstRow;
}

void EnterEntry(uint8_t& column, uint8_t& row) {
    if (State.EntryCount == 0) {
        ShowError(ErrNoFiles);
        return;
    }
    const FileEntry& entry = Slot(EntryAtCursor());
    char letter = 0;
    if ((entry.Attr & AttrDirectory) != 0) ChangeDirectory(column, row, entry.Name);
    else if (entry.Executable != 0) ExecuteEntry(column, row);
    else if (DosMapImage(entry.Name.View(), letter) != DosFileNotFound) EnterImage(column, row, letter);
}

// A disk image entered as a drive of its own, at its root.
void EnterImage(uint8_t& column, uint8_t& row, char letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    if (letter == 0 || DosChangeDir(root) != DosOk) {
        ShowError(ErrCannotChangeDir);
        return;
    }
    State.CurrentDrive = letter;
    Rescan();
    column = FirstColumn;
    row = FirstRow;
}

void ChangeDirectory(uint8_t& column, uint8_t& row, std::string_view path) {
    if (State.EntryCount == 0) {
        ShowError(ErrNoFiles);
        return;
    }
    // A search cannot find the parent or the root, so those two skip it.
    if (DosFindFirst(path, WithDirectories, State.SearchRecord) != DosOk && path != RootPath &&
        path != ParentPath) {
        ShowError(ErrDirectoryNotFound);
        return;
    }
    if (DosChangeDir(path) != DosOk) {
        ShowError(ErrCannotChangeDir);
        return;
    }
    Rescan();
    column = FirstColumn;
    row = FirstRow;
}

void ExecuteEntry(uint8_t& column, uint8_t& row) {
    if (State.EntryCount == 0) {
        ShowError(ErrNoFiles);
        return;
    }
    PString<127> interpreter;
    if (!FindInterpreter(interpreter)) {
        ShowError(ErrNoInterpreter);
        return;
    }
    const PString<12> name = Slot(EntryAtCursor()).Name;
    if (DosFindFirst(name, AllEntries, State.SearchRecord) != DosOk) {
        ShowError(ErrFileNotFound);
        return;
    }
    if (!ReadParameters()) return;

    ClearScreenForChild();
    DosGetEnv(InterpreterVariable, interpreter);
    PString<127> tail;
    BuildExecuteTail(name, ParameterText, tail);
    DosExecute(interpreter, tail);  // neither a failed start nor the exit code is looked at

    ConsoleWrite("\r\n\r\n");
    ConsoleWrite(ReturnPrompt);
    while (!KeyWaiting()) {
    }
    RebuildAfterChild(column, row);
}
