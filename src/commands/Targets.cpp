// Targets.cpp: what the listing shows and where copies go. The wildcard
// filters the files of the listing; the target directory is where Copy and
// Move write, and Goto Target makes it the current directory; Log in Disk
// switches to the root of another drive. Each change of what is listed goes
// through Rescan.
#include "commands/Targets.h"

#include <cstring>

#include "commands/EditField.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t Blue = 1, Cyan = 3;
constexpr uint8_t ShadowOn = 1;
constexpr uint8_t AllEntries = 0x3F;
constexpr uint8_t EscKey = 27;
constexpr uint8_t LeftButtonAlone = 1;

constexpr uint8_t InvalidDriveLetter = 3;      // "INVALID DRIVE LETTER"
constexpr uint8_t NoTargetDirectory = 12;      // "THERE IS NO TARGET DIRECTORY"
constexpr uint8_t CannotFindTarget = 13;       // "CANNOT FIND TARGET DIRECTORY"
constexpr uint8_t UnableToChangeDirectory = 1; // "UNABLE TO CHANGE DIRECTORY"

constexpr const char* DefaultWildcard = "*.*";
constexpr std::size_t RootLength = 3;  // "D:\"

// ---- The drive-letter box --------------------------------------------------------

constexpr uint8_t DriveSaveX1 = 30, DriveSaveY1 = 10, DriveSaveX2 = 54, DriveSaveY2 = 17;
constexpr uint8_t DriveX1 = 31, DriveY1 = 10, DriveX2 = 52, DriveY2 = 16;
constexpr int DriveTextColumn = 34, DriveTextRow = 12;
constexpr std::string_view DriveText = "Drive Letter [ ]";
constexpr int LetterColumn = 48;
constexpr int EscColumn = 35, EscRow = 14;
constexpr std::string_view EscHot = " ESC", EscRest = " to abort ";
constexpr int EscLastColumn = EscColumn + static_cast<int>(EscHot.size() + EscRest.size()) - 1;
static_assert(DriveTextColumn + 14 == LetterColumn, "the letter goes inside the brackets");

bool IsDriveLetter(uint8_t key) { return key >= 'A' && key <= 'Z'; }

// Reads keys until a letter or a cancel (Esc, or a click on the button);
// other keys, extended ones included, are read and passed over. Returns the
// letter, or 0.
uint8_t AskDriveLetter() {
    CursorOn();
    SetColors(Blue, Cyan);
    ConsoleGotoXY(LetterColumn, DriveTextRow);
    bool cancelled = false;
    State.LastKey = 0;
    while (!IsDriveLetter(State.LastKey) && !cancelled) {
        if (KeyWaiting()) {
            const uint8_t key = ReadKeyUpper();
            cancelled = key == EscKey;
            // An arrow or a function key is no letter, though its scan code
            // may be one (Up is "H"): read it whole and pass it over.
            if (key == 0) {
                ReadKeyUpper();
                State.LastKey = 0;
            }
        } else if (MouseButtons() == LeftButtonAlone) {
            cancelled = LeftClickOn(EscColumn, EscLastColumn, EscRow);
        }
    }
    CursorOff();
    return cancelled ? 0 : State.LastKey;
}

// The message box uses the one save area too, so the screen under the drive
// box is kept aside while the message shows, and then put back.
void ShowErrorOverDriveBox(uint8_t code) {
    uint8_t kept[SaveColumns + 1][SaveRowsMax + 1];
    std::memcpy(kept, State.SaveBuffer, sizeof kept);
    ShowError(code);
    std::memcpy(State.SaveBuffer, kept, sizeof kept);
    RestoreRegion(DriveSaveX1, DriveSaveY1, DriveSaveX2, DriveSaveY2);
}

}  // namespace

void ChangeWildcard() {
    PString<67> text;
    uint8_t accepted = 0, cancelled = 0;
    EditField(WildcardField, text, accepted, cancelled);
    if (accepted) {
        State.Wildcard = text;
        if (State.Wildcard.At(1) == ' ') State.Wildcard = DefaultWildcard;
        State.Wildcard.TrimTrailingBlanks();
        Rescan();
    } else {
        ShowWildcard();  // the field wrote over it
    }
    FlushKeyboard();
}

void ChangeTarget() {
    PString<67> text;
    uint8_t accepted = 0, cancelled = 0;
    EditField(TargetField, text, accepted, cancelled);
    PString<67> target = State.TargetDir;
    if (accepted) {
        target = text;
        target.TrimTrailingBlanks();
        if (target.Empty()) target = " ";
        while (target.Last() == '\\' && target.Size() > RootLength)
            target.Assign(target.View().substr(0, target.Size() - 1));
    }
    SetTarget(target);
    FlushKeyboard();
}

void GotoTarget(uint8_t& column, uint8_t& row) {
    if (State.TargetDir.At(1) == ' ') {
        ShowError(NoTargetDirectory);
        return;
    }
    if (State.TargetDir == State.CurrentDir) return;
    PString<72> mask;
    mask = State.TargetDir;
    mask.Append(State.TargetDir.Last() == '\\' ? "*.*" : "\\*.*");
    // An empty root answers "no more entries": it is there all the same.
    const uint16_t err = DosFindFirst(mask, AllEntries, State.SearchRecord);
    if (err != DosOk && err != DosNoMoreFiles) {
        ShowError(CannotFindTarget);
        return;
    }
    if (DosChangeDir(State.TargetDir) != DosOk) {
        // Gone between the search and the change: say so, and stay where
        // the program was, on the drive it was on.
        ShowError(UnableToChangeDirectory);
        DosChangeDir(State.CurrentDir);
        return;
    }
    State.CurrentDrive = State.TargetDir.At(1);
    Rescan();
    column = 1;
    row = 3;
}

void LogInDisk(uint8_t& column, uint8_t& row) {
    SaveRegion(DriveSaveX1, DriveSaveY1, DriveSaveX2, DriveSaveY2);
    DrawBox(DriveX1, DriveY1, DriveX2, DriveY2, ShadowOn, Blue, Cyan);
    HideMouse();
    SetColors(Blue, Cyan);
    WriteAt(DriveTextColumn, DriveTextRow, DriveText);
    ShowMouse();
    DrawButton(EscColumn, EscRow, EscHot, EscRest, Cyan);

    const uint8_t letter = AskDriveLetter();
    if (letter == 0) {
        PressButton(EscColumn, EscRow, EscHot, EscRest, Cyan);
        RestoreRegion(DriveSaveX1, DriveSaveY1, DriveSaveX2, DriveSaveY2);
        return;
    }
    HideMouse();
    WriteCharAt(LetterColumn, DriveTextRow, letter);
    ShowMouse();

    // The root, not the drive's current directory: that one may have gone.
    PString<8> root;
    root.Append(static_cast<char>(letter));
    root.Append(":\\");
    PString<8> mask = root;
    mask.Append("*.*");
    const uint16_t err = DosFindFirst(mask, AllEntries, State.SearchRecord);
    // Changing to the root also makes the drive DOS's default drive, which
    // the disk prompt and the way back into CurrentDir rely on.
    if (err == DosPathNotFound || err == DosNotReady || DosChangeDir(root) != DosOk) {
        ShowErrorOverDriveBox(InvalidDriveLetter);
        return;
    }
    FlushKeyboard();
    State.CurrentDrive = static_cast<char>(letter);
    Rescan();
    column = 1;
    row = 3;
}
