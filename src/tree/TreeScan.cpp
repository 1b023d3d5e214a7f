// TreeScan.cpp: every directory of the drive, depth first from the root,
// into the slots of the file table, which the tree borrows from the listing.
// DOS keeps one search at a time, so the scan changes into each directory it
// finds and, back in the parent, starts the parent's search again and skips
// what it had already seen. The layer serves those restarts from one
// snapshot of each directory for the whole scan, so they cost no disk work
// and a directory that changes meanwhile is neither doubled nor skipped.
#include "tree/TreeScan.h"

#include <string_view>

#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"

namespace {

constexpr int16_t TableLimit = TableSlots;  // the next free slot at which the table is full
constexpr uint8_t Directories = 0x10;
constexpr uint8_t AllEntries = 0x3F;
constexpr std::string_view AllNames = "*.*";
constexpr std::string_view RootSuffix = ":\\";
constexpr std::string_view NineBlanks = "         ";
constexpr std::string_view TwelveBlanks = "            ";

bool DriveGone(uint16_t err) { return err == DosPathNotFound || err == DosNotReady; }

void FillNode(int16_t slot, std::string_view name, int16_t depth) {
    FileEntry& e = Slot(slot);
    e.Name = name;
    e.Display = name;
    e.Display.Append(TwelveBlanks);
    e.TreeLevel = static_cast<uint8_t>(depth);
}

bool Dots(std::string_view name) { return name == "." || name == ".."; }

// Whether `name` in the current directory has a DOS path of at most 67
// characters, as every directory the scan enters has: a longer one could
// be neither entered nor named by its node's path.
bool PathFits(std::string_view name) {
    PString<67> here;
    if (DosGetCurrentDir(0, here) != DosOk) return false;
    const std::size_t separator = here.Last() == '\\' ? 0 : 1;
    return here.Size() + separator + name.size() <= here.Capacity();
}

}  // namespace

void FindNextSubdirectory(TreeScan& scan) {
    SearchRec& rec = State.SearchRecord;
    uint16_t err = DosFindFirst(AllNames, Directories, rec);
    if (DriveGone(err)) {
        scan.DriveFailed = 1;
        return;
    }
    int32_t& skip = scan.SkipCount[static_cast<std::size_t>(scan.Level)];
    if (err == DosOk) err = DosFindSkip(rec, skip);
    ++skip;
    // Any other failure of the search ends it, like "no more entries".
    if (err != DosOk) err = DosNoMoreFiles;
    for (;;) {
        const bool ended = err == DosNoMoreFiles;
        const std::string_view name = rec.Name.View();
        if (((rec.Attr & Directories) || ended) && name != "." && (name != ".." || ended)) break;
        err = DosFindNext(rec);
        ++skip;
    }
    scan.SearchResult = err;
}

void CountDirectoryFiles(TreeScan& scan, int16_t slot) {
    FileEntry& node = Slot(slot);
    node.Size = 0;
    node.TreeFileCount = 0;
    SearchRec& rec = State.SearchRecord;
    uint16_t err = DosFindFirst(AllNames, AllEntries, rec);
    for (; err == DosOk; err = DosFindNext(rec)) {
        if (Dots(rec.Name.View()) || (rec.Attr & (AttrVolume | Directories))) continue;
        node.Size += rec.Size;
        ++node.TreeFileCount;
    }
    if (DriveGone(err)) scan.DriveFailed = 1;
    else if (err == DosDataError) scan.DataError = 1;
}

void ScanTree(int16_t& treeCount, uint8_t& dataError, uint8_t& driveFailed, uint8_t& tableFull) {
    ClearTable();
    TreeScan scan;
    DosBeginScan();
    PString<12> root;
    root.Append(State.CurrentDrive);
    root.Append(RootSuffix);
    FillNode(1, root, 0);
    Slot(1).Display = root;
    Slot(1).Display.Append(NineBlanks);
    CountDirectoryFiles(scan, 1);
    scan.Level = 1;
    scan.NextSlot = 2;
    do {
        if (!scan.DriveFailed) FindNextSubdirectory(scan);
        const bool flagged = scan.DataError || scan.DriveFailed;
        const bool found = scan.SearchResult == DosOk;
        if (flagged) break;
        if (found && scan.Level <= MaxTreeDepth) {
            const PString<12> name = State.SearchRecord.Name;
            if (scan.NextSlot >= TableLimit) {
                // Only a directory that finds no slot makes the table full.
                scan.TableFull = 1;
                scan.Done = 1;
            } else if (!DosScanMayEnter(name)) {
                // Shown, never entered: a node of its own without children,
                // left out like one that cannot be entered when its path
                // would not fit.
                if (PathFits(name)) {
                    FillNode(scan.NextSlot, name, scan.Level);
                    ++scan.NextSlot;
                }
            } else if (DosChangeDir(name) == DosOk) {
                FillNode(scan.NextSlot, name, scan.Level);
                CountDirectoryFiles(scan, scan.NextSlot);
                ++scan.Level;
                ++scan.NextSlot;
            }
        } else if (scan.Level > 1) {
            if (DosChangeDir("..") != DosOk) scan.DriveFailed = 1;
            scan.SkipCount[static_cast<std::size_t>(scan.Level)] = 0;
            --scan.Level;
        } else {
            scan.Done = 1;
        }
    } while (!scan.Done && !scan.DataError && !scan.DriveFailed);
    treeCount = static_cast<int16_t>(scan.NextSlot - 1);
    if (DosChangeDir("\\") != DosOk) scan.DriveFailed = 1;
    DosEndScan();
    dataError = scan.DataError;
    driveFailed = scan.DriveFailed;
    tableFull = scan.TableFull;
}

void NodePath(int16_t node, PString<67>& path) {
    path.Len = path.Len < 2 ? path.Len : 2;
    if (node == 1) {
        path.Append('\\');
        return;
    }
    const int16_t depth = Slot(node).TreeLevel;
    int16_t level = 1;
    while (depth > level) {
        int16_t k = node;
        while (Slot(k).TreeLevel > level) --k;
        path.Append('\\');
        path.Append(Slot(k).Name.View());
        level = static_cast<int16_t>(Slot(k).TreeLevel + 1);
    }
    path.Append('\\');
    path.Append(Slot(node).Name.View());
}
