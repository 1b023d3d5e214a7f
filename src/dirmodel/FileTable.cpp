// FileTable.cpp: the listing's 32 767 slots. Blanking slots, the attribute
// tests, the two builders of an entry's 12-character display form, and
// reading the current directory: the volume label, then every directory,
// then the files that match the wildcard, then the sort (which also redraws
// the file panel). A directory with more entries than the table holds says
// so once, after the listing of what fit is drawn. Every search goes through
// the one SearchRecord.
#include "dirmodel/FileTable.h"

#include "core/ProgramState.h"
#include "dirmodel/Sort.h"
#include "platform/Dos.h"
#include "ui/MessageBox.h"

namespace {

constexpr std::string_view BlankName = " ";
constexpr std::string_view BlankDisplay = "            ";  // 12 blanks
constexpr std::string_view Unlabelled = "UNLABELLED";
constexpr std::string_view AllNames = "*.*";
constexpr std::size_t DisplayLength = 12;
constexpr std::size_t ExtensionPosition = 9;  // where a file's dot goes in Display
constexpr std::size_t LabelLength = 11;
constexpr uint8_t DirectoryMask = AttrDirectory;
constexpr uint8_t FileMask = 0x3F;
// A slot is stored only below this one, and a pass ends once the next free
// slot reaches PassLimit, so the spare slot EndIndex always exists.
constexpr int16_t StoreLimit = TableSlots;
constexpr int16_t PassLimit = TableSlots - 1;
constexpr uint8_t NoRoom = 24;  // "NOT ENOUGH ROOM TO STORE EXTRA FILES"
constexpr uint8_t DiskIoError = 14;  // "DISK I/O ERROR"

constexpr std::string_view ExecutableExtensions[] = {".BAT", ".COM", ".EXE"};


bool HasAttr(int16_t slot, uint8_t bit) { return (Slot(slot).Attr & bit) != 0; }

bool TakenByDirectoryPass(const SearchRec& rec) { return (rec.Attr & AttrDirectory) != 0 && rec.Name != "."; }
bool TakenByFilePass(const SearchRec& rec) { return (rec.Attr & (AttrDirectory | AttrVolume)) == 0; }

// Set by a pass that stopped at the table's end while its search still held
// an entry it would have taken.
bool LeftOut = false;
// A pass ended by a disk error (a damaged directory), not by its end.
bool ReadFault = false;

// After a pass stopped at the limit with its search still going: whether
// anything it would have stored was left behind.
template <typename Taken>
void NoteLeftOut(uint16_t err, SearchRec& rec, Taken taken) {
    for (; err == DosOk && !LeftOut; err = DosFindNext(rec))
        if (taken(rec)) LeftOut = true;
}

uint8_t ExecutableFlag(std::string_view name) {
    for (std::string_view ext : ExecutableExtensions)
        if (name.find(ext) != std::string_view::npos) return 1;
    return 0;
}

}  // namespace

// ---- Slots --------------------------------------------------------------------

void ClearEntry(int16_t slot) {
    FileEntry& e = Slot(slot);
    e = FileEntry{};
    e.Name = BlankName;
    e.Display = BlankDisplay;
}

bool IsBlank(const FileEntry& e) {
    return e.Name == BlankName && e.Display == BlankDisplay && e.Executable == 0 && e.Tagged == 0 &&
           e.Attr == 0 && e.TreeLevel == 0 && e.Time == 0 && e.TreeFileCount == 0 && e.Size == 0;
}

void ClearTable() {
    // Only slots the program reached can hold anything; of those, one
    // already blank is only looked at, so that no page of the table is
    // written that need not be.
    for (int i = 1; i <= State.SlotsReached; ++i)
        if (!IsBlank(State.FileTable[static_cast<std::size_t>(i)])) ClearEntry(static_cast<int16_t>(i));
    State.SlotsReached = 0;
    State.EntryCount = 0;
    State.Turn = 0;
    State.TotalBytes = 0;
    State.TaggedCount = 0;
    State.TaggedBytes = 0;
    for (int row = 3; row <= 19; ++row) State.RowLastColumn[static_cast<std::size_t>(row)] = 0;
    for (int column = 1; column <= 4; ++column) State.ColumnLastRow[static_cast<std::size_t>(column)] = 0;
}

bool IsReadOnly(int16_t slot) { return HasAttr(slot, AttrReadOnly); }
bool IsHidden(int16_t slot) { return HasAttr(slot, AttrHidden); }
bool IsSystem(int16_t slot) { return HasAttr(slot, AttrSystem); }
bool IsDirectory(int16_t slot) { return HasAttr(slot, AttrDirectory); }
bool IsArchive(int16_t slot) { return HasAttr(slot, AttrArchive); }

// ---- Display forms ------------------------------------------------------------

void SetDirDisplay(int16_t slot, std::string_view name) {
    PString<12>& display = Slot(slot).Display;
    display = name;
    while (display.Size() < DisplayLength) display.Append(' ');
}

void SetFileDisplay(int16_t slot, std::string_view name) {
    PString<12>& display = Slot(slot).Display;
    display = BlankDisplay;
    // The base name into positions 1..8; the first character goes in any case.
    std::size_t pos = 1;
    if (!name.empty()) {
        display.At(pos) = name[pos - 1];
        ++pos;
        while (pos <= name.size() && name[pos - 1] != '.' && name[pos - 1] != ' ' &&
               pos != ExtensionPosition) {
            display.At(pos) = name[pos - 1];
            ++pos;
        }
    }
    // Up to position 9 the display stays blank; the rest of the name (the dot
    // and the extension) goes into positions 9..12.
    std::size_t out = ExtensionPosition;
    while (pos <= name.size() && out <= DisplayLength) {
        display.At(out) = name[pos - 1];
        ++pos;
        ++out;
    }
}

// ---- Reading the directory ----------------------------------------------------

void ReadVolumeLabel() {
    PString<12>& label = State.VolumeLabel;
    label = BlankDisplay;
    SearchRec& rec = State.SearchRecord;
    uint16_t err = DosFindFirst(AllNames, AttrVolume, rec);
    // Any failure of the search, not only "no more entries", means no label:
    // the record then holds nothing from this search.
    if (err != DosOk || (rec.Attr & AttrVolume) == 0) {
        label = Unlabelled;
        return;
    }
    std::size_t copied = 0;
    for (char c : rec.Name.View()) {
        if (copied == LabelLength) break;
        if (c == '.') continue;
        label.At(++copied) = c;
    }
    while (label.Size() > 0 && label.Last() == ' ') --label.Len;
}

void AddDirectories(int16_t& next) {
    SearchRec& rec = State.SearchRecord;
    uint16_t err = DosFindFirst(AllNames, DirectoryMask, rec);
    // Only "no more entries" ends a pass normally; any other error (a drive
    // that stops answering) ends it too, keeping what was read.
    while (err == DosOk) {
        if (TakenByDirectoryPass(rec) && next < StoreLimit) {
            FileEntry& e = Slot(next);
            SetDirDisplay(next, rec.Name);
            e.Name = rec.Name;
            e.Size = 0;
            e.Attr = rec.Attr;
            e.Time = rec.Time;
            e.Executable = 0;
            ++State.EntryCount;
            ++next;
        }
        err = DosFindNext(rec);
        if (next >= PassLimit) {
            NoteLeftOut(err, rec, TakenByDirectoryPass);
            break;
        }
    }
    if (err == DosDataError) ReadFault = true;
    State.EndIndex = next;
}

void AddFiles(int16_t& next) {
    SearchRec& rec = State.SearchRecord;
    uint16_t err = DosFindFirst(State.Wildcard, FileMask, rec);
    while (err == DosOk) {
        if (TakenByFilePass(rec) && next < StoreLimit) {
            FileEntry& e = Slot(next);
            SetFileDisplay(next, rec.Name);
            e.Name = rec.Name;
            e.Size = rec.Size;
            e.Attr = rec.Attr;
            e.Time = rec.Time;
            e.Executable = ExecutableFlag(rec.Name) | rec.HostExecutable;
            ++State.EntryCount;
            State.TotalBytes += e.Size;
            ++next;
        }
        err = DosFindNext(rec);
        if (next >= PassLimit) {
            NoteLeftOut(err, rec, TakenByFilePass);
            break;
        }
    }
    if (err == DosDataError) ReadFault = true;
    State.EndIndex = next;
}

void ReadDirectory() {
    ClearTable();
    ReadVolumeLabel();
    int16_t next = 1;
    LeftOut = false;
    ReadFault = false;
    AddDirectories(next);
    AddFiles(next);
    SortTable(State.SortMode);
    if (ReadFault) ShowError(DiskIoError);
    else if (LeftOut) ShowError(NoRoom);
}
