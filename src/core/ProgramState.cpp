// ProgramState.cpp: the one record of shared state, and the check of the
// invariants that every command keeps. The check looks only at the state
// itself (it draws nothing and calls no other module), so tests and the
// main loop can run it after every command.
#include "core/ProgramState.h"

#include <algorithm>

constinit ProgramState State;

namespace {

constexpr int MaxEndIndex = TableSlots;  // the spare slot must exist
constexpr int GridColumns = 4;
constexpr int FirstPanelRow = 3;
constexpr int LastPanelRow = 19;
constexpr int RowsPerColumn = 17;
constexpr int MaxTreeDepth = 13;

// The slots above the listing (or the tree) are looked at in full only when
// its end moved since the last check: between a read, a removal or an
// insertion only the spare slot changes there, so a check after each key
// costs the listing's length, not the table's. In full means up to the
// highest slot the program reached (Slot() keeps it): every slot above that
// is blank.
int CheckedEnd = 0;  // negative for the tree's
int LastToCheck(int end, bool tree) {
    const int key = tree ? -end : end;
    const int last = CheckedEnd == key ? std::min(end + 1, MaxEndIndex) : MaxEndIndex;
    CheckedEnd = key;
    return std::min(last, std::max(end, static_cast<int>(State.SlotsReached)));
}

bool Fail(const char** why, const char* what) {
    if (why) *why = what;
    return false;
}

bool IsDir(const FileEntry& e) { return (e.Attr & AttrDirectory) != 0; }

// A slot as ClearEntry leaves it: Name " ", Display of 12 blanks, all else 0.
bool IsBlankSlot(const FileEntry& e) {
    return e.Name == " " && e.Display == "            " && e.Size == 0 && e.Time == 0 &&
           e.Executable == 0 && e.Tagged == 0 && e.Attr == 0 && e.TreeLevel == 0 &&
           e.TreeFileCount == 0;
}

// A slot that nothing has written yet (before the first read of a directory).
bool IsUntouchedSlot(const FileEntry& e) {
    return e.Name.Len == 0 && e.Display.Len == 0 && e.Size == 0 && e.Time == 0 &&
           e.Executable == 0 && e.Tagged == 0 && e.Attr == 0 && e.TreeLevel == 0 &&
           e.TreeFileCount == 0;
}

// While the directory tree borrows the table, slot 1 is the root node "X:\"
// and the listing's counters are 0; the listing's rules do not apply then.
bool TreeHoldsTable() {
    const FileEntry& root = State.FileTable[1];
    return State.EntryCount == 0 && root.Name.Len == 3 && root.Name.At(2) == ':' &&
           root.Name.At(3) == '\\';
}

}  // namespace

bool CheckInvariants(const char** why) {
    const int count = State.EntryCount;
    const int end = State.EndIndex;

    // The tree keeps its nodes in the slots with the listing cleared; the
    // listing's rules come back with the rescan that closes the tree.
    if (TreeHoldsTable()) {
        if (State.TotalBytes != 0 || State.TaggedCount != 0 || State.TaggedBytes != 0)
            return Fail(why, "totals not 0 while the tree holds the table");
        // Depth-first order: the root at depth 0, every node at most one
        // deeper than the one before it and no deeper than 13; after the
        // last node only blank slots.
        if (State.FileTable[1].TreeLevel != 0) return Fail(why, "the tree's root is not at depth 0");
        int i = 2;
        for (; i <= MaxEndIndex && !(State.FileTable[static_cast<std::size_t>(i)].Name == " "); ++i) {
            const FileEntry& node = State.FileTable[static_cast<std::size_t>(i)];
            const int before = State.FileTable[static_cast<std::size_t>(i - 1)].TreeLevel;
            if (node.TreeLevel < 1 || node.TreeLevel > MaxTreeDepth || node.TreeLevel > before + 1)
                return Fail(why, "a tree node's depth breaks the depth-first order");
            if (node.Display.Len != 12) return Fail(why, "a tree node's Display is not 12 characters");
        }
        for (const int last = LastToCheck(i, true); i <= last; ++i)
            if (!IsBlankSlot(State.FileTable[static_cast<std::size_t>(i)]))
                return Fail(why, "a slot after the tree's last node is not blank");
        return true;
    }

    // 1. Slots 1..EntryCount hold the listing; EndIndex is the spare slot.
    if (count < 0 || count > MaxEndIndex - 1) return Fail(why, "EntryCount outside 0..32 766");
    if (end != count + 1) return Fail(why, "EndIndex is not EntryCount + 1");
    if (end > MaxEndIndex) return Fail(why, "EndIndex beyond 32 767");

    // 2. Entries are never blank; a slot that looks blank is blank in full.
    for (int i = 1; i <= count; ++i) {
        const FileEntry& e = State.FileTable[static_cast<std::size_t>(i)];
        if (e.Name == " " || e.Name.Empty()) return Fail(why, "a slot of the listing is blank");
        if (e.Display.Len != 12) return Fail(why, "an entry's Display is not 12 characters");
    }
    // Above the listing: blank slots, or whole records left behind by
    // scrolling (the spare slot keeps a copy of an entry, and removing an
    // entry later leaves that copy above the new spare slot).
    for (int i = end, last = LastToCheck(end, false); i <= last; ++i) {
        const FileEntry& e = State.FileTable[static_cast<std::size_t>(i)];
        if (e.Name == " ") {
            if (!IsBlankSlot(e)) return Fail(why, "a blank slot is not blank in every field");
        } else if (!IsUntouchedSlot(e) && e.Display.Len != 12) {
            return Fail(why, "a slot above the listing is neither blank nor a whole record");
        }
    }

    // 3. The totals agree with the listing; directories are never tagged.
    int64_t total = 0, taggedBytes = 0;
    int tagged = 0;
    for (int i = 1; i <= count; ++i) {
        const FileEntry& e = State.FileTable[static_cast<std::size_t>(i)];
        if (IsDir(e)) {
            if (e.Tagged) return Fail(why, "a directory is tagged");
            continue;
        }
        total += e.Size;
        if (e.Tagged) {
            ++tagged;
            taggedBytes += e.Size;
        }
    }
    if (total != State.TotalBytes) return Fail(why, "TotalBytes disagrees with the listing");
    if (tagged != State.TaggedCount) return Fail(why, "TaggedCount disagrees with the tags");
    if (taggedBytes != State.TaggedBytes) return Fail(why, "TaggedBytes disagrees with the tags");

    // 4. With entries listed, the cursor stands on a drawn cell.
    if (count > 0) {
        const int column = State.CursorColumn, row = State.CursorRow;
        if (column < 1 || column > GridColumns) return Fail(why, "CursorColumn outside 1..4");
        if (row < FirstPanelRow || row > LastPanelRow) return Fail(why, "CursorRow outside 3..19");
        if (State.DisplayMode == 1 && column != 1)
            return Fail(why, "CursorColumn not 1 in file-information mode");
        const int slot = (column - 1) * RowsPerColumn + (row - 2);
        if (slot >= end) return Fail(why, "the cursor stands beyond the last entry");
    }

    // 5. Directories form one block and files another, taken as a ring:
    // scrolling rotates the table, so the block of directories may wrap.
    // (Making a directory inserts it by name whatever the sort order, so the
    // order inside each block is not checked here.)
    int changes = 0;
    for (int i = 1; i <= count; ++i) {
        const FileEntry& e = State.FileTable[static_cast<std::size_t>(i)];
        const FileEntry& next = State.FileTable[static_cast<std::size_t>(i == count ? 1 : i + 1)];
        if (IsDir(e) != IsDir(next)) ++changes;
    }
    if (changes > 2) return Fail(why, "directories and files are interleaved");

    return true;
}
