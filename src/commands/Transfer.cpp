// Transfer.cpp: Copy Tagged and Move Tagged. One engine carries every
// tagged file of the listing into TargetDir, file by file, with the
// disk-exchange request, the overwrite question, the progress line and the
// write-protect box; a copy keeps the source's stamp and attributes, a move
// within the current drive is a DOS rename, a move to another drive a copy
// followed by deleting the source.
//
// Not one byte is lost on the way. Two paths are one file when DOS says so
// (a link, a hard link, two spellings, two drive letters), not only when
// their texts are equal, and such a file is passed over. The source is only
// read, so its attributes never change. A copy is created new, so a file
// that appeared since the check is never truncated; a copy that fails is
// removed again. Copies are made in batches: each is whole under a hidden
// name until its batch ends, when they are put on the disk together and
// take their real names, so that nothing under a real name is ever torn,
// whatever stops the run; a source is deleted only after that.
#include "commands/Transfer.h"

#include <string_view>

#include "commands/DiskReady.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t Black = 0, Cyan = 3;
constexpr uint8_t AllEntries = 0x3F;
constexpr int StatusRow = 25;
constexpr uint8_t KeyEnter = 13, KeyEsc = 27;

constexpr uint8_t ErrorNoTags = 5;
constexpr uint8_t ErrorFileMissing = 7;
constexpr uint8_t ErrorNoTarget = 12;
constexpr uint8_t ErrorTargetMissing = 13;
constexpr uint8_t ErrorDiskIo = 14;
constexpr uint8_t ErrorNoFiles = 19;

// The exchange request.
constexpr std::string_view ExchangeHead = " Please exchange disks then ";
constexpr uint8_t EnterArrow = 0x11;  // the ◄ of ◄─┘
constexpr std::string_view ExchangeTail = "\xC4\xD9, or [Esc] to abort.";

// The overwrite question.
constexpr int ExistsColumn = 2;
constexpr std::string_view ExistsText = " already exists!";
constexpr int QuestionColumn = 32;
constexpr std::string_view QuestionText = "Overwrite Y/N? [ ]";
constexpr int AnswerColumn = 48;

// The progress line.
constexpr std::string_view CopyingText = " Copying ";
constexpr std::string_view MovingText = " Moving ";
constexpr std::string_view SizeLead = " - ";
constexpr std::string_view SizeTail = " bytes.....";

// The bytes copied between two looks at the keyboard.
constexpr int64_t CopyChunk = 16LL * 1024 * 1024;
constexpr uint64_t PercentEveryMs = 100;

// Where the progress line shows the percentage, and for which size.
struct ProgressLine {
    int Column = 0;
    int64_t Size = 0;
    uint64_t ShownAt = 0;
} Progress;

// A directory of up to 67 characters, a backslash and an 8.3 name.
using TransferPath = PString<80>;

TransferPath PathIn(std::string_view dir, std::string_view name) {
    TransferPath path;
    path.Append(dir);
    if (dir.empty() || dir.back() != '\\') path.Append('\\');
    path.Append(name);
    return path;
}

void ShowProgress(uint8_t mode, const FileEntry& entry) {
    ShowStatusLine(0);
    SetColors(Black, Cyan);
    HideMouse();
    WriteAt(1, StatusRow, mode == CopyMode ? CopyingText : MovingText);
    ConsoleWrite(entry.Name);
    ConsoleWrite(SizeLead);
    ConsoleWriteNumber(entry.Size);
    ConsoleWrite(SizeTail);
    Progress.Column = ConsoleWhereX();
    Progress.Size = entry.Size;
    Progress.ShownAt = MachineMilliseconds();
    ShowMouse();
}

// Every PercentEveryMs of a long copy: the share of the file copied so far
// after the progress line's text, and a look at the keyboard. True when Esc
// was typed (other keys typed meanwhile are dropped).
bool ProgressAndEsc(int64_t copied) {
    const uint64_t now = MachineMilliseconds();
    if (now - Progress.ShownAt < PercentEveryMs || Progress.Size <= 0) return false;
    Progress.ShownAt = now;
    while (KeyWaiting())
        if (ReadKeyRaw() == KeyEsc) return true;
    const int64_t percent = copied >= Progress.Size ? 100 : copied * 100 / Progress.Size;
    HideMouse();
    SetColors(Black, Cyan);
    ConsoleGotoXY(Progress.Column, StatusRow);
    ConsoleWriteChar(' ');
    ConsoleWriteNumber(percent, 3);
    ConsoleWriteChar('%');
    ShowMouse();
    return false;
}

// The copies made since the batch began, whole under their hidden names,
// and the sources of the moves among them, kept open until their copies
// have their real names and are on the disk: then they are deleted. One
// sync of the target's file system for the batch, instead of one for each
// file. A batch ends when it holds BatchFiles files (MoveBatchFiles for a
// move, whose sources each hold a handle meanwhile) or BatchBytes bytes, so
// that a long run settles step by step and a kill leaves few whole
// temporaries behind; before anything is asked or shown in a box; and when
// the run ends, however it ends. A source that changed since its copy
// stays.
constexpr int BatchFiles = 256;
constexpr int MoveBatchFiles = 48;
constexpr int64_t BatchBytes = 256LL * 1024 * 1024;
struct TransferBatch {
    int Sources[MoveBatchFiles] = {};
    int Count = 0;         // sources
    int Files = 0;         // copies waiting for their names
    int64_t Bytes = 0;
    char Drive = 0;
    bool Moved = false;    // a source has gone
    uint8_t Error = 0;     // a copy failed its commit, or a source stayed: the run ends with the disk error
    uint8_t Abort = 0;     // Abort at the write-protect question
} Batch;

void EndBatch() {
    if (Batch.Files > 0 && DosCommitCopies() != DosOk) Batch.Error = 1;
    Batch.Files = 0;
    Batch.Bytes = 0;
    for (int i = 0; i < Batch.Count; ++i) {
        uint8_t stop = 0, failed = 0;
        if (!Batch.Abort) ForceDelete(Batch.Sources[i], Batch.Drive, stop, failed);
        if (stop) Batch.Abort = 1;
        if (failed) Batch.Error = 1;
        if (!stop && !failed && !Batch.Abort) Batch.Moved = true;
        DosClose(Batch.Sources[i]);
    }
    Batch.Count = 0;
}

void ShowExchangeRequest() {
    HideMouse();
    SetColors(Black, Cyan);
    WriteAt(1, StatusRow, ExchangeHead);
    ConsoleWriteChar(EnterArrow);
    ConsoleWrite(ExchangeTail);
    ConsoleClearToEol();
    Beep();
    ShowMouse();
}

}  // namespace

void CopyTagged() { CheckAndTransfer(CopyMode); }
void MoveTagged() { CheckAndTransfer(MoveMode); }

void CheckAndTransfer(uint8_t mode) {
    PString<72> mask;
    mask = State.TargetDir;
    mask.Append(State.TargetDir.Last() == '\\' ? "*.*" : "\\*.*");
    const uint16_t err = DosFindFirst(mask, AllEntries, State.SearchRecord);
    if (err != DosOk && err != DosNoMoreFiles) {
        ShowError(State.TargetDir.At(1) == ' ' ? ErrorNoTarget : ErrorTargetMissing);
        return;
    }
    if (State.EntryCount == 0) ShowError(ErrorNoFiles);
    else if (State.TaggedCount == 0) ShowError(ErrorNoTags);
    else TransferTagged(mode);
}

void TransferTagged(uint8_t mode) {
    ShowStatusLine(0);
    const char targetDrive = State.TargetDir.At(1);
    const char sourceDrive = State.CurrentDir.At(1);
    uint8_t exists = 0, abort = 0, error = 0;
    bool moved = false;  // a file has left the listed directory
    Batch = TransferBatch{};
    Batch.Drive = sourceDrive;
    for (int16_t index = 1; index <= State.EndIndex - 1; ++index) {
        const FileEntry& entry = Slot(index);
        if (!entry.Tagged) continue;
        exists = abort = error = 0;
        WaitForTargetRoom(mode, index, exists, abort);
        if (!exists) {
            EndBatch();
            ShowError(ErrorFileMissing);
            continue;
        }
        if (abort || Batch.Error || Batch.Abort) break;
        // The source's attributes as the search for it just found them.
        const uint8_t attr = State.SearchRecord.Attr;
        const TransferPath source = PathIn(State.CurrentDir, entry.Name);
        const TransferPath target = PathIn(State.TargetDir, entry.Name);
        uint8_t skip = 0, replace = 0;
        ConfirmOverwrite(index, source, target, skip, error, replace);
        if (error || Batch.Error || Batch.Abort) break;
        if (skip) continue;
        ShowProgress(mode, entry);
        if (TestWriteProtect(targetDrive)) {
            EndBatch();  // nothing waits on an answer
            if (Batch.Error || Batch.Abort) break;
            CheckWriteProtect(targetDrive, abort);
            if (abort) break;
        }
        // The source is opened for reading only, so its attributes stay as
        // they are; the copy gets them before it takes its name.
        bool copy = mode == CopyMode;
        if (mode == MoveMode) {
            // A move over one host file system is a rename, also between two
            // drive letters; across file systems it is a copy, then a delete.
            const uint16_t err = DosMoveFile(entry.Name, target, replace);
            if (err == DosOk) moved = true;
            else if ((err == DosNotSameDevice || err == DosWriteProtected) && targetDrive != State.CurrentDrive)
                copy = true;  // a write-protected source is asked for after its copy
            else error = 1;
        }
        if (copy) {
            int kept = -1;
            const uint8_t flags = (replace ? CopyReplace : 0) | (mode == MoveMode ? CopyMove : 0) | CopyInBatch;
            CopyFileData(source, target, attr, flags, mode == MoveMode ? &kept : nullptr, error, abort);
            if (!error && !abort) {
                ++Batch.Files;
                Batch.Bytes += entry.Size;
            }
            if (kept >= 0) {
                Batch.Sources[Batch.Count++] = kept;
                // A source whose delete may ask goes at once.
                if (TestWriteProtect(sourceDrive)) EndBatch();
            }
        }
        if (Batch.Files >= (mode == MoveMode ? MoveBatchFiles : BatchFiles) || Batch.Bytes >= BatchBytes) EndBatch();
        if (Batch.Error || Batch.Abort) break;
        if (error || abort) break;
    }
    // The copies already whole are kept (and moved), however the run ended.
    EndBatch();
    error |= Batch.Error;
    abort |= Batch.Abort;
    moved |= Batch.Moved;
    if (error) ShowError(ErrorDiskIo);
    // Files that have gone from this directory never stay listed, also when
    // the run was stopped part-way.
    if (mode == MoveMode && (!abort || moved)) Rescan();
    ShowDiskSpace();
    ShowStatusLine(1);
}

void WaitForTargetRoom(uint8_t mode, int16_t index, uint8_t& exists, uint8_t& abort) {
    exists = 0;
    abort = 0;
    const FileEntry& entry = Slot(index);
    if (DosFindFirst(entry.Name, AllEntries, State.SearchRecord) != DosOk) return;
    exists = 1;
    const char drive = State.TargetDir.At(1);
    const uint8_t driveNumber = static_cast<uint8_t>(drive - 64);
    // -1 (a drive that cannot be read) is less than any size: no room.
    int64_t free = DosDiskFree(driveNumber);
    if (entry.Size < free) return;
    if (mode == MoveMode && drive == State.CurrentDrive) return;  // a rename needs no room
    EndBatch();  // nothing waits on an answer
    if (Batch.Error || Batch.Abort) return;  // the run ends without the question
    do {
        ShowExchangeRequest();
        do ReadKeyUpper();
        while (State.LastKey != KeyEnter && State.LastKey != KeyEsc);
        if (State.LastKey == KeyEsc) abort = 1;
        free = DosDiskFree(driveNumber);
    } while (!(entry.Size < free) && !abort);
}

void ConfirmOverwrite(int16_t index, std::string_view source, std::string_view target, uint8_t& skip,
                      uint8_t& error, uint8_t& replace) {
    replace = 0;
    const uint16_t err = DosFindFirst(target, AllEntries, State.SearchRecord);
    skip = err != DosNoMoreFiles;
    error = err == DosPathNotFound || err == DosNotReady;
    if (!skip || error) return;
    // A file is never copied onto itself, whatever the two paths look like.
    if (source == target) return;
    bool same = false;
    if (DosSameFile(source, target, same) != DosOk) {
        error = 1;  // what cannot be told apart is not replaced
        return;
    }
    if (same) return;

    EndBatch();  // nothing waits on an answer
    if (Batch.Error || Batch.Abort) return;  // the run ends without the question
    ShowStatusLine(0);
    HideMouse();
    WriteAt(ExistsColumn, StatusRow, Slot(index).Name);
    ConsoleWrite(ExistsText);
    WriteAt(QuestionColumn, StatusRow, QuestionText);
    Beep();
    ConsoleGotoXY(AnswerColumn, StatusRow);
    CursorOn();
    do ReadKeyUpper();
    while (State.LastKey != 'Y' && State.LastKey != 'N');
    ConsoleWriteChar(State.LastKey);
    CursorOff();
    ShowMouse();
    if (State.LastKey == 'N') return;

    // The old file stays until its replacement is whole: the copy then
    // takes its place in one step.
    uint8_t abort = 0;
    CheckWriteProtect(target.front(), abort);
    if (abort) return;  // an Abort passes over this file only
    skip = 0;
    replace = 1;
}

void CopyFileData(std::string_view source, std::string_view target, uint8_t attr, uint8_t flags, int* keepSource,
                  uint8_t& error, uint8_t& abort) {
    error = 0;
    abort = 0;
    int in = -1, out = -1;
    const bool inOpen = DosOpen(source, DosRead, in) == DosOk;
    // The copy is made under a name of its own and takes the target's name
    // when whole, at its batch's end: never over a file that has appeared
    // meanwhile, and over the old target only when the user said so.
    const bool outOpen = inOpen && DosCreateCopy(target, in, attr, flags, out) == DosOk;
    if (!inOpen || !outOpen) error = 1;
    uint32_t stamp = 0;
    if (!error && DosGetFileTime(in, stamp) != DosOk) error = 1;
    int64_t copied = 0;
    while (!error) {
        int64_t done = 0;
        bool end = false;
        if (DosCopyData(in, out, CopyChunk, done, end) != DosOk) {
            error = 1;
            break;
        }
        copied += done;
        if (end) break;
        if (ProgressAndEsc(copied)) {
            abort = 1;
            break;
        }
    }
    if (!error && !abort && DosSetFileTime(out, stamp) != DosOk) error = 1;
    if (outOpen) {
        if (error || abort) DosDiscard(out);  // nothing of it stays
        else if (DosClose(out) != DosOk) error = 1;
    }
    if (!inOpen) return;
    if (keepSource && !error && !abort) *keepSource = in;
    else if (DosClose(in) != DosOk) error = 1;
}

void ForceDelete(int source, char drive, uint8_t& abort, uint8_t& error) {
    abort = 0;
    error = 0;
    CheckWriteProtect(drive, abort);
    if (abort) return;
    // The name goes, whatever the attributes; the file's other names keep
    // theirs, and a source that is no longer the file copied stays.
    if (DosDeleteSource(source) != DosOk) error = 1;
}
