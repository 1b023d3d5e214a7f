// Delete.cpp: the two commands that remove files from the disk. Delete File
// acts at once on the file under the cursor and takes its entry out of the
// table; Delete Tagged asks first, deletes every tagged file that is not
// read-only, and re-reads the directory. Both run the write-protect test
// before they touch the disk, and directories are never theirs to remove.
#include "commands/Delete.h"

#include "commands/DiskReady.h"
#include "commands/Tagging.h"
#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "screen/Buttons.h"
#include "ui/Dialogs.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t AllEntries = 0x3F;

constexpr uint8_t FileIsReadOnly = 4;   // "FILE IS READ ONLY"
constexpr uint8_t NoTaggedFiles = 5;    // "THERE ARE NO TAGGED FILES"
constexpr uint8_t FileDoesNotExist = 7; // "FILE DOES NOT EXIST"
constexpr uint8_t DiskIoError = 14;     // "DISK I/O ERROR"
constexpr uint8_t NoFiles = 19;         // "THERE ARE NO FILES"

constexpr uint8_t MainStatusLine = 1;

}  // namespace

void DeleteEntryFile(int16_t slot, uint8_t& found, uint8_t& failed) {
    found = 1;
    failed = 0;
    const PString<12>& name = Slot(slot).Name;
    if (DosFindFirst(name, AllEntries, State.SearchRecord) != DosOk) {
        found = 0;
        return;
    }
    if (DosDelete(name) != DosOk) failed = 1;
}

void DeleteCurrentFile() {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    const int16_t slot = EntryAtCursor();
    if (IsDirectory(slot)) return;  // directories go through Remove Directory
    if (IsReadOnly(slot)) {
        ShowError(FileIsReadOnly);
        return;
    }
    uint8_t abort = 0;
    CheckWriteProtect(State.CurrentDrive, abort);
    if (abort) return;
    uint8_t found = 0, failed = 0;
    DeleteEntryFile(slot, found, failed);
    if (failed) ShowError(DiskIoError);
    else if (!found) ShowError(FileDoesNotExist);
    else RemoveEntryAtCursor();
}

void DeleteTaggedFiles() {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    if (State.TaggedCount == 0) {
        ShowError(NoTaggedFiles);
        return;
    }
    bool yes = false;
    ConfirmBox(yes);
    if (!yes) return;

    ShowPleaseWait();
    uint8_t abort = 0, failed = 0;
    bool deletedAny = false;
    for (int16_t i = 1; i < State.EndIndex && !abort && !failed; ++i) {
        if (!Slot(i).Tagged || IsReadOnly(i)) continue;
        CheckWriteProtect(State.CurrentDrive, abort);
        if (abort) break;
        uint8_t found = 0;
        DeleteEntryFile(i, found, failed);
        if (found && !failed) deletedAny = true;
    }
    ShowStatusLine(MainStatusLine);

    if (failed) ShowError(DiskIoError);
    // A file already gone from the disk never stays listed and tagged, or a
    // later command would act on it; a stop with nothing deleted leaves the
    // listing and its tags as they were.
    if ((!failed && !abort) || deletedAny) Rescan();
}
