// TreeView.cpp: Show Treeview (Ctrl-S). The whole drive is scanned into the
// file table and drawn inside the file panel's box as an indented tree,
// 17 nodes a page; every connector line is derived from the depths of the
// nodes, with no line state of its own. On the node under the cursor the
// user can Change into it (closing the tree), make it the Target, Make a
// subdirectory in it, Remove it, or Exit. When the tree closes, the main
// screen's frame comes back and the directory the program stands in is read
// again, since the tree has borrowed the table.
#include "tree/TreeView.h"

#include <string_view>

#include "commands/Directories.h"
#include "commands/DiskReady.h"
#include "core/Figures.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "tree/TreeScan.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3, LightGrey = 7, Yellow = 14, White = 15;
constexpr uint8_t BlinkingWhiteOnBlue = 0x9F;  // 143 on 1

// ---- The tree screen --------------------------------------------------------------

constexpr int WindowLeft = 2, WindowTop = 3, WindowRight = 54, WindowBottom = 19;
constexpr int InfoLeft = 57, InfoTop = 12, InfoRight = 79, InfoBottom = 19;
constexpr int16_t PageRows = 17;
constexpr int ArrowColumn = 55, UpArrowRow = 3, DownArrowRow = 19;
constexpr uint8_t UpArrow = 0x1E, DownArrow = 0x1F, VerticalLine = 0xB3, Tee = 0xC3;
constexpr std::string_view MidBranch = "\xC3\xC4\xC4";   // ├──
constexpr std::string_view LastBranch = "\xC0\xC4\xC4";  // └──

constexpr FixedText TreeTexts[] = {
    {20, 2, White, "\xB4                \xC3"},
    {22, 2, Yellow, "Directory Tree"},
    {58, 12, Yellow, "Total Dirs :"},
    {58, 14, Yellow, "         Contains..."},
    {58, 16, Yellow, "Bytes  : "},
    {58, 18, Yellow, "Files  : "},
};
constexpr int ReadingColumn = 15, ReadingRow = 11;
constexpr std::string_view ReadingText = "Reading Directory Structure";

// The actions of the menu line: the hot letter, the rest of the word, and
// the columns a click answers to.
struct Action {
    int hotColumn;
    std::string_view hot;
    int restColumn;
    std::string_view rest;
    int prefixColumn;
    std::string_view prefix;  // written before the hot letter ("E" of "Exit")
    int clickFrom, clickTo;
    uint8_t key;
};
constexpr Action Actions[] = {
    {2, "C", 3, "hange", 0, "", 1, 8, 'C'},
    {10, "T", 11, "arget", 0, "", 9, 16, 'T'},
    {18, "M", 19, "ake", 0, "", 17, 22, 'M'},
    {24, "R", 25, "emove", 0, "", 23, 30, 'R'},
    {33, "x", 34, "it", 32, "E", 31, 36, 'X'},
};
constexpr uint8_t TreeStatusLine = 2;

// ---- Info panel ------------------------------------------------------------------

constexpr int TotalColumn = 71, TotalRow = 12, TotalWidth = 9;
constexpr int NameColumn = 58, NameRow = 14, NameWidth = 8;
constexpr int ContainsColumn = 67, InfoLastColumn = 79;
constexpr std::string_view ContainsText = "Contains...";
constexpr int FigureColumn = 67, BytesRow = 16, FilesRow = 18, FigureWidth = 13;

constexpr uint8_t DiskError = 14;          // "DISK I/O ERROR"
constexpr uint8_t NotEmpty = 8;            // "THE DIRECTORY IS NOT EMPTY"
constexpr uint8_t NotFound = 10;           // "DIRECTORY NOT FOUND"
constexpr uint8_t CannotRemoveParent = 15; // "CANNOT REMOVE THE PARENT DIRECTORY"
constexpr uint8_t CannotRemove = 21;       // "CANNOT REMOVE THE DIRECTORY"
constexpr uint8_t NoRoom = 24;             // "NOT ENOUGH ROOM TO STORE EXTRA FILES"
constexpr uint8_t FatalDiskError = 25;     // "FATAL DISK ERROR!"

constexpr uint8_t TreeMode = 2;
constexpr uint8_t Directories = 0x10;
constexpr uint8_t LeftButtonAlone = 1;
constexpr uint8_t ScanUp = 0x48, ScanDown = 0x50, ScanPgUp = 0x49, ScanPgDn = 0x51;
constexpr uint8_t ScanHome = 0x47, ScanEnd = 0x4F;
constexpr std::string_view RootPath = "\\";
constexpr std::string_view Blanks = "                                ";

// What the input loop works on while the tree is up.
struct Tree {
    int16_t Count = 0;
    int16_t Offset = 0;   // nodes above the first row; a multiple of 17
    int16_t Row = 1;      // the cursor's row in the window, 1..17
    PString<67> Path;     // the full path of the cursor node
    bool ChangeRequested = false;
    bool ExitRequested = false;
};

int16_t Depth(int16_t node) { return Slot(node).TreeLevel; }
int16_t CursorNode(const Tree& t) { return static_cast<int16_t>(t.Offset + t.Row); }

void FullScreen() { ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows); }
void TreeWindow() { ConsoleSetWindow(WindowLeft, WindowTop, WindowRight, WindowBottom); }

// Node n has a later sibling when the first node after it whose depth is at
// most its own has exactly its depth (the slot after the last node has 0).
bool HasLaterSibling(int16_t n, int16_t count) {
    int16_t k = static_cast<int16_t>(n + 1);
    while (k <= count && Depth(k) > Depth(n)) ++k;
    return k <= count && Depth(k) == Depth(n);
}

// Window column of a node's display name.
int NameColumnOf(int16_t node) { return node == 1 ? 3 : 3 * Depth(node) + 3; }

void WriteBlinking(int column, int row, std::string_view text) {
    WriteAt(column, row, text);
    uint8_t* video = VideoMemory();
    for (std::size_t i = 0; i < text.size(); ++i)
        video[((row - 1) * ScreenColumns + (column - 1 + static_cast<int>(i))) * 2 + 1] = BlinkingWhiteOnBlue;
}

// ---- Drawing ---------------------------------------------------------------------

// Lines of the levels that go on below row 17: the ancestors at depth L of
// the node on row 17 (or that node) that have a later sibling.
void DrawContinuation(int16_t last, int16_t offset, int16_t count) {
    for (int16_t level = 1; level <= MaxTreeDepth; ++level) {
        if (level > Depth(last)) break;
        int16_t a = last;
        while (a > 1 && Depth(a) > level) --a;
        if (!HasLaterSibling(a, count)) continue;
        const int16_t aRow = static_cast<int16_t>(a - offset);
        for (int16_t r = static_cast<int16_t>(aRow < 1 ? 1 : aRow + 1); r <= PageRows; ++r)
            WriteCharAt(3 * level, r, VerticalLine);
        if (aRow >= 1 && aRow <= PageRows - 1) WriteCharAt(3 * level, aRow, Tee);
    }
}

void DrawTreePage(int16_t first, int16_t offset, int16_t count) {
    HideMouse();
    TreeWindow();
    SetColors(White, Blue);
    ConsoleClearWindow();
    const int16_t lastOnPage = static_cast<int16_t>(offset + PageRows < count ? offset + PageRows : count);
    for (int16_t i = first; i <= lastOnPage; ++i) {
        const int16_t r = static_cast<int16_t>(i - offset);
        if (i == 1) {
            SetColors(White, Blue);
            WriteAt(NameColumnOf(1), r, Slot(1).Display);
            continue;
        }
        const int16_t d = Depth(i);
        SetColors(LightGrey, Blue);
        WriteAt(3 * d, r, HasLaterSibling(i, count) ? MidBranch : LastBranch);
        SetColors(White, Blue);
        ConsoleWrite(Slot(i).Name);
        SetColors(LightGrey, Blue);
        if (i > 1 && Depth(static_cast<int16_t>(i - 1)) > d) {
            int16_t j = static_cast<int16_t>(i - 1);
            while (Depth(j) > d && j > offset) {
                WriteCharAt(3 * d, j - offset, VerticalLine);
                --j;
            }
            if (j > offset) WriteCharAt(3 * d, j - offset, Tee);
        }
        if (r == PageRows) DrawContinuation(i, offset, count);
    }
    ShowMouse();
}

void ShowNodeInfo(int16_t node, int16_t count, bool withTotal) {
    FullScreen();
    HideMouse();
    SetColors(White, Blue);
    if (withTotal) {
        WriteAt(TotalColumn, TotalRow, Blanks.substr(0, TotalWidth));
        ConsoleGotoXY(TotalColumn, TotalRow);
        ConsoleWriteNumber(count);
    }
    // A name longer than 8 (one with an extension) pushes "Contains..." to
    // the right, cut at the panel's edge, so nothing of it is left behind.
    const std::string_view name = Slot(node).Name.View();
    WriteAt(NameColumn, NameRow, Blanks.substr(0, InfoLastColumn - NameColumn + 1));
    WriteAt(NameColumn, NameRow, name);
    const int contains = name.size() <= NameWidth ? ContainsColumn : NameColumn + static_cast<int>(name.size()) + 1;
    SetColors(Yellow, Blue);
    WriteAt(contains, NameRow, ContainsText.substr(0, static_cast<std::size_t>(InfoLastColumn - contains + 1)));
    SetColors(White, Blue);
    WriteAt(FigureColumn, BytesRow, Blanks.substr(0, FigureWidth));
    WriteAt(FigureColumn, BytesRow, FormatFigure(Slot(node).Size, FigureWidth));
    WriteAt(FigureColumn, FilesRow, Blanks.substr(0, FigureWidth));
    WriteAt(FigureColumn, FilesRow, FormatFigure(Slot(node).TreeFileCount, FigureWidth));
    ShowMouse();
    TreeWindow();
}

void ShowTreeArrows(int16_t count) {
    FullScreen();
    HideMouse();
    SetColors(White, Blue);
    WriteCharAt(ArrowColumn, UpArrowRow, count > PageRows ? UpArrow : VerticalLine);
    WriteCharAt(ArrowColumn, DownArrowRow, count > PageRows ? DownArrow : VerticalLine);
    ShowMouse();
    TreeWindow();
}

void DrawTreeScreen() {
    HideMouse();
    SetColors(Black, Cyan);
    ConsoleGotoXY(1, 1);
    ConsoleClearToEol();
    ShowMouse();
    for (const Action& a : Actions) {
        if (!a.prefix.empty()) {
            HideMouse();
            SetColors(Black, Cyan);
            WriteAt(a.prefixColumn, 1, a.prefix);
            ShowMouse();
        }
        WriteHotLabel(a.hotColumn, 1, a.hot, a.restColumn, 1, a.rest);
    }
    ShowStatusLine(TreeStatusLine);
    HideMouse();
    SetColors(White, Blue);
    ClearWindowArea(WindowLeft, WindowTop, WindowRight, WindowBottom);
    ClearWindowArea(InfoLeft, InfoTop, InfoRight, InfoBottom);
    WriteCharAt(ArrowColumn, UpArrowRow, VerticalLine);
    WriteCharAt(ArrowColumn, DownArrowRow, VerticalLine);
    WriteFixedTexts(TreeTexts);
    WriteBlinking(ReadingColumn, ReadingRow, ReadingText);
    ShowMouse();
}

void CloseTreeScreen() {
    FullScreen();
    DrawMenuBar();
    HideMouse();
    SetColors(White, Blue);
    ClearWindowArea(WindowLeft, WindowTop, WindowRight, WindowBottom);
    ClearWindowArea(InfoLeft, InfoTop, InfoRight, InfoBottom);
    ShowMouse();
    DrawFrameTitles();
    Rescan();
}

// ---- Paging ----------------------------------------------------------------------

void PageUp(Tree& t) {
    if (t.Offset <= 0) {
        t.Row = 1;
        return;
    }
    t.Offset = static_cast<int16_t>(t.Offset - PageRows);
    DrawTreePage(static_cast<int16_t>(t.Offset + 1), t.Offset, t.Count);
    t.Row = PageRows;
}

void PageDown(Tree& t) {
    if (t.Offset + PageRows < t.Count) {
        t.Offset = static_cast<int16_t>(t.Offset + PageRows);
        DrawTreePage(static_cast<int16_t>(t.Offset + 1), t.Offset, t.Count);
        t.Row = 1;
        return;
    }
    t.Row = static_cast<int16_t>(t.Count - t.Offset);
}

void Home(Tree& t) {
    if (t.Offset > 0) {
        t.Offset = 0;
        DrawTreePage(1, 0, t.Count);
    }
    t.Row = 1;
}

void End(Tree& t) {
    int16_t last = static_cast<int16_t>(t.Count / PageRows * PageRows);
    if (t.Count % PageRows == 0) last = static_cast<int16_t>(last - PageRows);
    if (t.Offset != last) {
        t.Offset = last;
        DrawTreePage(static_cast<int16_t>(t.Offset + 1), t.Offset, t.Count);
    }
    t.Row = static_cast<int16_t>(t.Count - t.Offset);
}

// ---- Make and Remove -------------------------------------------------------------

// Make in the cursor directory; the new directory becomes the cursor node's
// first child, whatever its place on disk.
void MakeTreeNode(Tree& t) {
    if (t.Path.Size() > 3 && DosFindFirst(t.Path, Directories, State.SearchRecord) != DosOk) {
        ShowError(NotFound);
        return;
    }
    // A drive that stops answering here leaves the tree as it is.
    if (DosChangeDir(t.Path) != DosOk) {
        ShowError(DiskError);
        return;
    }
    PString<12> name;
    MakeDirectory(TreeMode, name, t.Count);
    const int16_t n = CursorNode(t);
    // Below depth 13 the directory is made but, as in the scan, not shown.
    if (name == " " || Depth(n) >= MaxTreeDepth) return;
    for (int16_t k = t.Count; k >= n + 1; --k) Slot(static_cast<int16_t>(k + 1)) = Slot(k);
    const int16_t child = static_cast<int16_t>(n + 1);
    ClearEntry(child);
    Slot(child).Name = name;
    Slot(child).Display = name;
    Slot(child).Display.Append(Blanks.substr(0, 12));
    Slot(child).TreeLevel = static_cast<uint8_t>(Depth(n) + 1);
    ++t.Count;
    DrawTreePage(static_cast<int16_t>(t.Offset + 1), t.Offset, t.Count);
    ShowNodeInfo(CursorNode(t), t.Count, true);
    ShowTreeArrows(t.Count);
}

// Remove the cursor directory when it is empty; the cursor goes to the node before it.
void RemoveTreeNode(Tree& t) {
    const int16_t n = CursorNode(t);
    if (n <= 1) {
        ShowError(CannotRemoveParent);
        return;
    }
    if (DosFindFirst(t.Path, Directories, State.SearchRecord) != DosOk) {
        ShowError(NotFound);
        return;
    }
    uint8_t abort = 0;
    CheckWriteProtect(State.CurrentDrive, abort);
    if (abort) return;
    // From the root, where the emptiness test also comes back to, the
    // directory removed is never the one the process stands in.
    DosChangeDir(RootPath);
    uint8_t notEmpty = 0, failed = 0;
    CheckDirEmpty(t.Path, notEmpty, failed);
    if (notEmpty || failed) {
        ShowError(notEmpty ? NotEmpty : CannotRemove);
        return;
    }
    if (DosRemoveDir(t.Path) != DosOk) {
        ShowError(DiskError);
        return;
    }
    HideMouse();
    ShowDiskSpace();
    ShowMouse();
    for (int16_t k = static_cast<int16_t>(n + 1); k <= t.Count; ++k) Slot(static_cast<int16_t>(k - 1)) = Slot(k);
    ClearEntry(t.Count);
    --t.Count;
    if (--t.Row == 0) {
        t.Row = PageRows;
        t.Offset = static_cast<int16_t>(t.Offset - PageRows);
    }
    DrawTreePage(static_cast<int16_t>(t.Offset + 1), t.Offset, t.Count);
    ShowNodeInfo(CursorNode(t), t.Count, true);
    ShowTreeArrows(t.Count);
}

// Menu-line actions and their error boxes use the whole screen.
void TreeMakeDirectory(Tree& t) {
    FullScreen();
    MakeTreeNode(t);
    TreeWindow();
}

void TreeRemoveDirectory(Tree& t) {
    FullScreen();
    RemoveTreeNode(t);
    TreeWindow();
}

// ---- Input -----------------------------------------------------------------------

void Act(Tree& t, uint8_t key) {
    switch (key) {
    case 'C':
        State.CurrentDir = t.Path;
        t.ChangeRequested = true;
        break;
    case 'T':
        FullScreen();
        SetTarget(t.Path);
        TreeWindow();
        break;
    case 'M': TreeMakeDirectory(t); break;
    case 'R': TreeRemoveDirectory(t); break;
    case 'X': t.ExitRequested = true; break;
    default: break;
    }
}

void HandleTreeKey(Tree& t) {
    uint8_t key = ReadKeyUpper();
    if (key == 0) {
        switch (ReadKeyRaw()) {
        case ScanUp:
            if (CursorNode(t) > 1) --t.Row;
            break;
        case ScanDown:
            if (CursorNode(t) < t.Count) ++t.Row;
            break;
        case ScanPgUp: PageUp(t); break;
        case ScanPgDn: PageDown(t); break;
        case ScanHome: Home(t); break;
        case ScanEnd: End(t); break;
        default: break;
        }
    } else {
        Act(t, key);
    }
    if (t.Row == PageRows + 1) PageDown(t);
    if (t.Row == 0) PageUp(t);
    FlushKeyboard();
}

void HandleTreeClick(Tree& t) {
    const int16_t column = MouseColumn(), row = MouseRow();
    if (column == ArrowColumn && row > 1) {
        if (row == UpArrowRow) PageUp(t);
        else if (row == DownArrowRow) PageDown(t);
    } else if (column >= WindowLeft && column <= WindowRight && row >= WindowTop && row <= WindowBottom) {
        if (row + t.Offset - 2 <= t.Count) t.Row = static_cast<int16_t>(row - 2);
    }
    if (row != 1) return;
    for (const Action& a : Actions)
        if (column >= a.clickFrom && column <= a.clickTo) Act(t, a.key);
}

void Highlight(const Tree& t, uint8_t fg, uint8_t bg) {
    const int16_t node = CursorNode(t);
    HideMouse();
    SetColors(fg, bg);
    WriteAt(NameColumnOf(node), t.Row, Slot(node).Display);
    ShowMouse();
}

void RunTree(Tree& t) {
    t.Row = 1;
    t.Offset = 0;
    while (!t.ChangeRequested && !t.ExitRequested) {
        NodePath(CursorNode(t), t.Path);
        Highlight(t, Blue, Cyan);
        FlushKeyboard();
        WaitMouseRelease();
        while (!KeyOrWheelWaiting(ScanUp, ScanDown) && MouseButtons() != LeftButtonAlone) {
        }
        Highlight(t, White, Blue);
        if (KeyWaiting()) HandleTreeKey(t);
        else HandleTreeClick(t);
        ShowNodeInfo(CursorNode(t), t.Count, false);
    }
    // A click on Change or Exit must not go on to act on the main screen.
    WaitMouseRelease();
    FlushKeyboard();
}

}  // namespace

void ShowTreeview(uint8_t& column, uint8_t& row) {
    if (DosChangeDir(RootPath) != DosOk) {
        ShowError(DiskError);
        column = 1;
        row = 3;
        return;
    }
    Tree t;
    PString<67> here;
    DosGetCurrentDir(0, here);
    t.Path = here.View().substr(0, 2);
    t.Path.Append(RootPath);
    DrawTreeScreen();
    uint8_t dataError = 0, driveFailed = 0, tableFull = 0;
    ScanTree(t.Count, dataError, driveFailed, tableFull);
    if (!dataError && !driveFailed) {
        ShowNodeInfo(1, t.Count, true);
        ShowTreeArrows(t.Count);
        DrawTreePage(1, 0, t.Count);
        // Directories beyond the table are missing: said once, on the first page.
        if (tableFull) {
            FullScreen();
            ShowError(NoRoom);
            TreeWindow();
        }
        RunTree(t);
        FullScreen();
        ReenterCurrentDir();
    } else if (dataError) {
        FullScreen();
        ShowError(FatalDiskError);
    } else {
        FullScreen();
        EnsureDiskReady();
    }
    CloseTreeScreen();
    column = 1;
    row = 3;
}
