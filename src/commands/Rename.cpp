// Rename.cpp: Ctrl-R gives the entry under the cursor a new name, typed
// over its own cell. The entry is changed in place and the table sorted
// again; the disk is not read again. A new name is a plain name of this
// directory: one holding a path or a wildcard is refused, so a rename can
// never move a file away while the listing still shows it here.
#include "commands/Rename.h"

#include <string_view>

#include "commands/EditField.h"
#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "dirmodel/Sort.h"
#include "platform/Dos.h"
#include "screen/Input.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t NoFiles = 19;              // "THERE ARE NO FILES"
constexpr uint8_t CannotRenameParent = 16;   // "CANNOT RENAME THE PARENT DIRECTORY"
constexpr uint8_t CannotRename = 26;         // "CANNOT RENAME FILE"
constexpr uint8_t AllEntries = 0x3F;
constexpr std::string_view ParentName = "..";
constexpr std::string_view NotInAName = "\\/:*?";

// A plain name of this directory: no path, no wildcard, a stem before any dot.
bool PlainName(std::string_view name) {
    return name.find_first_of(NotInAName) == std::string_view::npos && name.front() != '.';
}

}  // namespace

void RenameEntry() {
    if (State.EntryCount == 0) {
        ShowError(NoFiles);
        return;
    }
    const int16_t slot = EntryAtCursor();
    if (Slot(slot).Name == ParentName) {
        ShowError(CannotRenameParent);
        return;
    }
    PString<67> text;
    uint8_t accepted = 0, cancelled = 0;
    EditField(RenameField, text, accepted, cancelled);
    std::string_view typed = text.View();
    while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
    if (cancelled || typed.empty()) return;
    if (!PlainName(typed) || DosRename(Slot(slot).Name, typed) != DosOk) {
        ShowError(CannotRename);
        return;
    }
    // The entry takes the name as DOS made it: a longer name is cut to 8.3.
    FileEntry& e = Slot(slot);
    if (DosFindFirst(typed, AllEntries, State.SearchRecord) == DosOk) e.Name = State.SearchRecord.Name;
    else e.Name = typed;
    if (IsDirectory(slot)) SetDirDisplay(slot, e.Name);
    else SetFileDisplay(slot, e.Name);
    SortTable(State.SortMode);
    FlushKeyboard();
}
