// DiskReady.cpp: the guards of disk work on removable disks. The disk
// prompt does not let the user go on until the current drive can be read;
// the write-protect test asks the DOS layer whether the disk takes writes
// (it writes nothing itself), and asks for Retry or Abort when it does not; ReenterCurrentDir puts the process back into CurrentDir after a
// shell, a child program or the tree may have moved it or emptied a drive.
#include "commands/DiskReady.h"

#include <string_view>

#include "core/PString.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"

namespace {

constexpr uint8_t Blue = 1, Cyan = 3;
constexpr uint8_t ShadowOn = 1;
constexpr uint8_t AllEntries = 0x3F;

// ---- The disk prompt ---------------------------------------------------------

constexpr uint8_t PromptSaveX1 = 23, PromptSaveY1 = 10, PromptSaveX2 = 55, PromptSaveY2 = 17;
constexpr uint8_t PromptX1 = 24, PromptY1 = 10, PromptX2 = 53, PromptY2 = 16;
constexpr int PromptTextColumn = 26, PromptTextRow = 12;
constexpr std::string_view PromptText = "Insert disk into drive ";
constexpr int OkColumn = 35, OkRow = 14, OkLastColumn = 42;
constexpr std::string_view OkLabel = "   Ok   ";

// ---- The write-protect box -----------------------------------------------------

constexpr uint8_t ProtectSaveX1 = 23, ProtectSaveY1 = 9, ProtectSaveX2 = 54, ProtectSaveY2 = 17;
constexpr uint8_t ProtectX1 = 24, ProtectY1 = 9, ProtectX2 = 52, ProtectY2 = 16;
constexpr int ProtectLine1Column = 29, ProtectLine1Row = 11;
constexpr std::string_view ProtectLine1Head = "Disk in drive ", ProtectLine1Tail = ": is";
constexpr int ProtectLine2Column = 31, ProtectLine2Row = 12;
constexpr std::string_view ProtectLine2 = "write protected";
constexpr int ButtonRow = 14;
constexpr int RetryColumn = 30, RetryLastColumn = 36;
constexpr int AbortColumn = 40, AbortLastColumn = 46;
constexpr std::string_view RetryHot = " R", RetryRest = "etry ";
constexpr std::string_view AbortHot = " A", AbortRest = "bort ";

bool DriveMissing(uint16_t err) { return err == DosPathNotFound || err == DosNotReady; }

// One showing of the disk prompt, from the frame to the restored screen.
void PromptForDisk() {
    DrawBox(PromptX1, PromptY1, PromptX2, PromptY2, ShadowOn, Blue, Cyan);
    FlushKeyboard();
    HideMouse();
    SetColors(Blue, Cyan);
    WriteAt(PromptTextColumn, PromptTextRow, PromptText);
    ConsoleWriteChar(static_cast<uint8_t>(State.CurrentDrive));
    ConsoleWriteChar(':');
    ShowMouse();
    DrawButton(OkColumn, OkRow, OkLabel, "", Cyan);
    Beep();
    while (!KeyWaiting() && !LeftClickOn(OkColumn, OkLastColumn, OkRow)) {
    }
    PressButton(OkColumn, OkRow, OkLabel, "", Cyan);
    RestoreRegion(PromptSaveX1, PromptSaveY1, PromptSaveX2, PromptSaveY2);
}

}  // namespace

void EnsureDiskReady() {
    SaveRegion(PromptSaveX1, PromptSaveY1, PromptSaveX2, PromptSaveY2);
    PString<8> rootMask;
    rootMask.Append(State.CurrentDrive);
    rootMask.Append(":\\*.*");
    for (;;) {
        PromptForDisk();
        if (DriveMissing(DosFindFirst(rootMask, AllEntries, State.SearchRecord))) continue;
        // A disk taken out between the search and the change of directory
        // is asked for again: the prompt returns only with the root entered.
        if (DosChangeDir("\\") == DosOk) break;
    }
    FlushKeyboard();  // also the key that closed the box
}

bool TestWriteProtect(char drive) {
    // Only the write-protect answer counts: a drive that is not ready, or
    // any other trouble, lets the caller go on and meet it itself.
    return DosDriveProtected(drive) == DosWriteProtected;
}

void CheckWriteProtect(char drive, uint8_t& abort) {
    abort = 0;
    if (!TestWriteProtect(drive)) return;
    SaveRegion(ProtectSaveX1, ProtectSaveY1, ProtectSaveX2, ProtectSaveY2);
    bool stillProtected = true;
    while (stillProtected && abort == 0) {
        DrawBox(ProtectX1, ProtectY1, ProtectX2, ProtectY2, ShadowOn, Blue, Cyan);
        FlushKeyboard();
        HideMouse();
        SetColors(Blue, Cyan);
        WriteAt(ProtectLine1Column, ProtectLine1Row, ProtectLine1Head);
        ConsoleWriteChar(static_cast<uint8_t>(drive));
        ConsoleWrite(ProtectLine1Tail);
        WriteAt(ProtectLine2Column, ProtectLine2Row, ProtectLine2);
        ShowMouse();
        DrawButton(RetryColumn, ButtonRow, RetryHot, RetryRest, Cyan);
        DrawButton(AbortColumn, ButtonRow, AbortHot, AbortRest, Cyan);
        Beep();

        bool retry = false, abortChosen = false;
        while (!retry && !abortChosen) {
            if (KeyWaiting()) ReadKeyUpper();
            retry = State.LastKey == 'R' || LeftClickOn(RetryColumn, RetryLastColumn, ButtonRow);
            abortChosen = State.LastKey == 'A' || LeftClickOn(AbortColumn, AbortLastColumn, ButtonRow);
        }
        if (abortChosen) abort = 1;
        if (retry) PressButton(RetryColumn, ButtonRow, RetryHot, RetryRest, Cyan);
        else PressButton(AbortColumn, ButtonRow, AbortHot, AbortRest, Cyan);
        RestoreRegion(ProtectSaveX1, ProtectSaveY1, ProtectSaveX2, ProtectSaveY2);

        // Asked again after Abort as well; the answer stays Abort.
        stillProtected = TestWriteProtect(drive);
    }
    FlushKeyboard();
}

void ReenterCurrentDir() {
    PString<72> mask;
    mask = State.CurrentDir;
    mask.Append(State.CurrentDir.Last() == '\\' ? "*.*" : "\\*.*");
    const uint16_t err = DosFindFirst(mask, AllEntries, State.SearchRecord);
    if (err == DosNotReady) {
        EnsureDiskReady();
        return;
    }
    // A directory that is there but cannot be entered is treated like one
    // that has gone: back to the root, and to the disk prompt when even the
    // root cannot be entered.
    if (err != DosPathNotFound && DosChangeDir(State.CurrentDir) == DosOk) return;
    if (DosChangeDir("\\") == DosOk) return;
    EnsureDiskReady();
}
