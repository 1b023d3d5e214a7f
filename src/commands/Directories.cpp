// Directories.cpp: Make Directory (M, and the tree's Make) and Remove
// Directory (R). A new directory goes straight into the listing at its place
// among the directories, without reading the disk again; a removed one is
// taken out of it. The emptiness test changes into the directory and back
// again, by the full path of where the process stood, so that a symbolic
// link or a failing ".." can never leave later commands acting on plain
// names in another directory.
#include "commands/Directories.h"

#include <string_view>

#include "commands/DiskReady.h"
#include "commands/EditField.h"
#include "commands/Tagging.h"
#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "dirmodel/Sort.h"
#include "platform/Dos.h"
#include "screen/Input.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t PanelMode = 1;
constexpr int16_t MostEntries = TableSlots - 1;
constexpr uint8_t AllEntries = 0x3F;
constexpr uint8_t Directories = 0x10;
constexpr std::string_view AllNames = "*.*";
constexpr std::string_view ParentName = "..";
constexpr std::string_view NothingMade = " ";

constexpr uint8_t NotEmpty = 8;          // "THE DIRECTORY IS NOT EMPTY"
constexpr uint8_t AlreadyExists = 9;     // "DIRECTORY ALREADY EXISTS"
constexpr uint8_t NotFound = 10;         // "DIRECTORY NOT FOUND"
constexpr uint8_t DiskError = 14;        // "DISK I/O ERROR"
constexpr uint8_t CannotRemoveParent = 15;
constexpr uint8_t NoFiles = 19;          // "THERE ARE NO FILES"
constexpr uint8_t CannotRemove = 21;     // "CANNOT REMOVE THE DIRECTORY"
constexpr uint8_t NoRoom = 24;           // "NOT ENOUGH ROOM TO STORE EXTRA FILES"

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The new directory's time stamp: the first match of its name that has the
// directory bit; 0 when there is none.
uint32_t NewDirectoryTime(std::string_view name) {
    for (uint16_t err = DosFindFirst(name, Directories, State.SearchRecord); err == DosOk;
         err = DosFindNext(State.SearchRecord))
        if (State.SearchRecord.Attr & Directories) return State.SearchRecord.Time;
    return 0;
}

// The new directory in its place among the directories of the unscrolled
// table: after "..", in front of the first entry that is a file or a
// directory whose name does not sort below it.
void InsertNewDirectory(std::string_view name) {
    RealignTable();
    int16_t i = Slot(1).Name == ParentName ? 2 : 1;
    while (IsDirectory(i) && Slot(i).Name.View() < name) ++i;
    for (int16_t j = static_cast<int16_t>(State.EndIndex - 1); j >= i; --j) Slot(j + 1) = Slot(j);
    ClearEntry(i);
    FileEntry& e = Slot(i);
    e.Name = name;
    SetDirDisplay(i, name);
    e.Time = NewDirectoryTime(name);
    e.Attr = Directories;
    ++State.EntryCount;
    ++State.EndIndex;
    HideMouse();
    RedrawPanel(1);
    UpdateInfoPanel();
    ShowMouse();
}

// Makes the directory `name` (trailing blanks dropped) in the current
// directory; name becomes a single blank when nothing was made.
void CreateDirectory(uint8_t mode, PString<12>& name) {
    uint8_t abort = 0;
    CheckWriteProtect(State.CurrentDrive, abort);
    if (abort) {
        name = NothingMade;
        return;
    }
    name = TrimRight(name);
    // Only an entry that is found is "already there"; a search that cannot
    // be made at all is a disk error.
    const uint16_t found = DosFindFirst(name, AllEntries, State.SearchRecord);
    if (found != DosNoMoreFiles) {
        ShowError(found == DosOk ? AlreadyExists : DiskError);
        name = NothingMade;
        return;
    }
    if (DosMakeDir(name) != DosOk) {
        ShowError(DiskError);
        name = NothingMade;
        return;
    }
    if (mode == PanelMode) {
        InsertNewDirectory(name);
    } else {
        HideMouse();
        ShowDiskSpace();
        ShowMouse();
    }
}

// Whether the process stands in CurrentDir.
bool InCurrentDir() {
    PString<67> here;
    return DosGetCurrentDir(0, here) == DosOk && here == State.CurrentDir;
}

}  // namespace

void MakeDirectory(uint8_t mode, PString<12>& name, int16_t count) {
    name = NothingMade;
    if (count >= MostEntries) {
        ShowError(NoRoom);
        return;
    }
    PString<67> text;
    uint8_t accepted = 0, cancelled = 0;
    EditField(DirNameField, text, accepted, cancelled);
    name = text;
    if (accepted) CreateDirectory(mode, name);
    else name = NothingMade;
    FlushKeyboard();
}

void CheckDirEmpty(std::string_view dirName, uint8_t& notEmpty, uint8_t& failed) {
    notEmpty = 0;
    PString<67> back;
    if (DosGetCurrentDir(0, back) != DosOk) back = State.CurrentDir;
    if (DosChangeDir(dirName) != DosOk) {
        failed = 1;
        return;
    }
    uint16_t err = DosFindFirst(AllNames, AllEntries, State.SearchRecord);
    for (; err == DosOk; err = DosFindNext(State.SearchRecord)) {
        const std::string_view name = State.SearchRecord.Name.View();
        if (name != "." && name != ParentName) notEmpty = 1;
    }
    // Any end but "no more entries" means the directory could not be read.
    if (err != DosNoMoreFiles) failed = 1;
    if (DosChangeDir(back) != DosOk) {
        failed = 1;
        ReenterCurrentDir();
    }
}

void RemoveDirectory() {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    const int16_t slot = EntryAtCursor();
    if (!IsDirectory(slot)) return;
    const PString<12> name = Slot(slot).Name;
    if (name == ParentName) {
        ShowError(CannotRemoveParent);
        return;
    }
    if (DosFindFirst(name, Directories, State.SearchRecord) != DosOk) {
        ShowError(NotFound);
        return;
    }
    uint8_t abort = 0;
    CheckWriteProtect(State.CurrentDrive, abort);
    if (abort) return;
    uint8_t notEmpty = 0, failed = 0;
    CheckDirEmpty(name, notEmpty, failed);
    if (notEmpty || failed) {
        ShowError(notEmpty ? NotEmpty : CannotRemove);
        // The way back failed and the process stands elsewhere now.
        if (!InCurrentDir()) Rescan();
        return;
    }
    if (DosRemoveDir(name) != DosOk) {
        ShowError(DiskError);
        return;
    }
    RemoveEntryAtCursor();
}
