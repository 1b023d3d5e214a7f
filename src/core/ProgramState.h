// ProgramState.h: every variable the program shares, in one record that
// lives for the whole run. Nothing is allocated while the program runs: the
// listing, the screen save area and the buffers are fixed-size areas. Every
// operation reads and writes these fields directly through `State`.
#pragma once

#include <array>
#include <cstdint>

#include "core/PString.h"
#include "platform/Dos.h"

// One slot of the listing. Records are copied whole when sorting, scrolling,
// inserting or removing, so a FileEntry holds no pointers.
// The fields stand so that no padding falls between them (48 bytes a slot).
// A slot is made blank, so the table stands blank in the program's image
// and its first clearing writes none of it.
struct FileEntry {
    PString<12> Name = " ";               // as DOS returned it; " " in a blank slot
    PString<12> Display = "            "; // always 12 characters, the dots of files lined up
    uint8_t Executable = 0; // name holds ".BAT", ".COM" or ".EXE", or the host may run it
    uint8_t Tagged = 0;     // non-zero while tagged
    uint8_t Attr = 0;       // DOS attribute bits as found
    uint8_t TreeLevel = 0;  // depth, only while the tree borrows the table
    uint32_t Time = 0;      // packed DOS date (high word) and time (low word)
    int32_t TreeFileCount = 0;  // files in the directory, tree only
    int64_t Size = 0;       // bytes; 0 for a directory
};

constexpr int TableSlots = 32767;  // slots 1..32 767; at most 32 766 entries
constexpr int SaveColumns = 100; // SaveBuffer bytes per row (50 cells)
constexpr int SaveRowsMax = 17;

struct ProgramState {
    // The listing of the current directory.
    std::array<FileEntry, TableSlots + 1> FileTable;  // [0] unused; slots 1..32 767
    int16_t EntryCount = 0;    // entries in the listing, 0..32 766
    int16_t EndIndex = 1;      // one past the last entry; the spare slot of scrolling
    int16_t Turn = 0;          // the entry of the listing (0-based) that scrolling turned into slot 1
    int16_t SlotsReached = 0;  // every slot above it is blank: Slot() raises it, ClearTable lowers it
    int64_t TotalBytes = 0;    // sum of the sizes of the file entries
    int16_t TaggedCount = 0;   // tagged entries
    int64_t TaggedBytes = 0;   // sum of the sizes of the tagged entries
    PString<12> VolumeLabel;   // label of the current drive, or "UNLABELLED"
    SearchRec SearchRecord;    // result of the last find first / find next

    // Where the program is.
    char CurrentDrive = ' ';   // letter of the logged drive
    PString<67> CurrentDir;    // "C:\X\Y" as DOS reports it
    PString<67> TargetDir;     // copy/move target; " " while none is chosen
    PString<12> Wildcard;      // mask a file name must match to be listed

    // How the listing is shown.
    uint8_t DisplayMode = 2;   // 2 brief (4 x 17 names), 1 file information
    uint8_t SortMode = 1;      // 1 name, 2 extension, 3 date and time, 4 size
    uint8_t CursorColumn = 1;  // grid column 1..4 (1 in file-information mode)
    uint8_t CursorRow = 3;     // screen row 3..19
    std::array<uint8_t, 20> RowLastColumn{};  // [3..19]: last drawn grid column, 0 none
    std::array<uint8_t, 5> ColumnLastRow{};   // [1..4]: last drawn row, 0 none

    // Devices and input.
    uint16_t VideoSegment = 0xB800;  // B000h monochrome, B800h colour
    uint8_t MousePresent = 0;  // the mouse reset's answer, low byte
    uint8_t LastKey = 0;       // last key read: upper-cased, or a scan code; 0 after a flush
    // The one save area for screen rectangles, addressed [byte 1..100][row 1..17].
    uint8_t SaveBuffer[SaveColumns + 1][SaveRowsMax + 1] = {};

    // Control.
    bool QuitRequested = false;  // Quit was given; the main loop asks to confirm
};

extern ProgramState State;

// The slot of the listing numbered `slot` (1..32 767). Every slot is
// reached through here, so that clearing the table and checking its blank
// slots look no higher than a slot the program ever reached.
inline FileEntry& Slot(int16_t slot) {
    if (slot > State.SlotsReached) State.SlotsReached = slot;
    return State.FileTable[static_cast<std::size_t>(slot)];
}

// The five invariants of the state (slots, blank slots, totals, cursor,
// order). Returns true when they hold; otherwise false, with what broke in
// `why` when given. Tests call it after every command.
bool CheckInvariants(const char** why = nullptr);
