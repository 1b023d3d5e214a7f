// MainScreen.cpp: the program's one permanent view. The menu bar on row 1,
// the file panel's frame, the disk status panel with its labels and values,
// the directories panel with the two path lines, and the status line on
// row 25. Rescan is the one road by which the listing is re-read and every
// panel brought up to date.
#include "core/MainScreen.h"

#include "core/Figures.h"
#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "platform/Cp437.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"

namespace {

constexpr uint8_t White = 15, Yellow = 14, Blue = 1, Black = 0, Cyan = 3;
constexpr uint8_t NoShadow = 2;
constexpr uint8_t MainStatusLine = 1;

// ---- Menu bar ----
struct MenuTitle {
    int hotColumn;
    std::string_view hot;
    int restColumn;
    std::string_view rest;
};
constexpr int MenuRow = 1;
constexpr MenuTitle MenuTitles[] = {
    {2, "F", 3, "ile"},   {8, "D", 9, "irectory"}, {19, "T", 20, "ag"},   {24, "C", 25, "opy"},
    {30, "S", 31, "ort"}, {36, "E", 37, "xtra"},    {44, "o", 43, "Dos"}, {73, "A", 74, "bout"},
};

// ---- Frames ----
struct Frame { uint8_t x1, y1, x2, y2; };
constexpr Frame FilePanelFrame{1, 2, 55, 20};
constexpr Frame DiskStatusFrame{56, 2, 80, 20};
constexpr Frame DirectoriesFrame{1, 21, 80, 24};

// ---- Fixed texts ----
constexpr FixedText FrameTitles[] = {
    {19, 2, White, "\xC4\xB4               \xC3\xC4"},
    {29, 24, White, "\xC4\xB4                   \xC3\xC4"},
    {22, 2, Yellow, "KORVANEL v1.6"},
    {32, 24, Yellow, "From Pelmarinwerk"},
    {62, 2, Yellow, " Disk Status "},
    {34, 21, Yellow, " Directories "},
    {58, 4, Yellow, "Current Drive  :"},
    {58, 6, Yellow, "Volume :"},
    {58, 8, Yellow, "Size   :"},
    {58, 10, Yellow, "Free   :"},
    {58, 12, Yellow, "Wildcard"},
    {58, 14, Yellow, "Entries"},
    {67, 14, Yellow, "Total Bytes"},
    {58, 17, Yellow, "Tagged"},
    {67, 17, Yellow, "Bytes Tagged"},
};

// ---- Values of the disk status panel: position and the blanked width ----
struct Field { int column, row, width; };
constexpr Field DriveField{72, 4, 0};
constexpr Field VolumeField{68, 6, 12};
constexpr Field SizeField{68, 8, 12};
constexpr Field FreeField{68, 10, 12};
constexpr Field WildcardField{68, 12, 12};
constexpr Field EntryCountField{59, 15, 8};
constexpr Field TotalBytesField{68, 15, 12};
constexpr Field TaggedCountField{59, 18, 8};
constexpr Field TaggedBytesField{68, 18, 12};

// ---- Path lines ----
constexpr int PathColumn = 12, LabelColumn = 2;
constexpr int CurrentRow = 22, TargetRow = 23;
constexpr std::string_view CurrentLabel = "Current : ";
constexpr std::string_view TargetLabel = "Target  : ";
constexpr std::string_view PathBlanks =
    "                                                                    ";  // 68 blanks
static_assert(PathBlanks.size() == 68);
constexpr std::string_view FieldBlanks = "            ";  // up to 12

constexpr uint8_t DefaultDrive = 0;

// ---- The host name on the status line ----
constexpr int HostNameColumn = 22, HostNameRow = 25, HostNameWidth = 58;
constexpr uint8_t HostNameCut = 0xAF;  // »
constexpr uint8_t NoGlyph = '?';

// A host name as glyphs: each UTF-8 character one glyph, '?' for a byte
// that is not UTF-8 or a character CP437 has no glyph for.
void HostNameGlyphs(std::string_view host, PString<255>& glyphs) {
    glyphs = "";
    for (std::size_t pos = 0; pos < host.size();) {
        uint8_t glyph = NoGlyph;
        const std::size_t n = Utf8Glyph(host, pos, glyph);
        glyphs.Append(static_cast<char>(glyph));
        pos += n ? n : 1;
    }
}

// Blanks the field, then writes text from its first column, white on blue.
void ShowField(const Field& f, std::string_view text) {
    SetColors(White, Blue);
    if (f.width > 0) WriteAt(f.column, f.row, FieldBlanks.substr(0, static_cast<std::size_t>(f.width)));
    WriteAt(f.column, f.row, text);
}

void ShowFigure(const Field& f, int64_t value) { ShowField(f, FormatFigure(value, f.width)); }

}  // namespace

// ---- Drawing the screen -----------------------------------------------------------

void DrawMenuBar() {
    HideMouse();
    SetColors(Black, Cyan);
    ConsoleGotoXY(1, MenuRow);
    ConsoleClearToEol();
    ShowMouse();
    for (const MenuTitle& t : MenuTitles) WriteHotLabel(t.hotColumn, MenuRow, t.hot, t.restColumn, MenuRow, t.rest);
    ShowStatusLine(MainStatusLine);
}

void WriteFixedTexts(std::span<const FixedText> texts) {
    for (const FixedText& t : texts) {
        SetColors(t.fg, Blue);
        WriteAt(t.column, t.row, t.text);
    }
}

void DrawFrameTitles() {
    HideMouse();
    WriteFixedTexts(FrameTitles);
    ShowMouse();
}

void DrawMainScreen() {
    DrawMenuBar();
    for (const Frame& f : {FilePanelFrame, DiskStatusFrame, DirectoriesFrame})
        DrawBox(f.x1, f.y1, f.x2, f.y2, NoShadow, White, Blue);
    DrawCurrentPath();
    DrawTargetPath();
    DrawFrameTitles();
}

// ---- The host name on the status line ----------------------------------------------------

void ShowHostName() {
    PString<HostNameWidth> shown;
    const FileEntry& entry = Slot(EntryAtCursor());
    // While the tree borrows the table its records name no entry here.
    PString<255> host, glyphs;
    if (State.EntryCount > 0 && entry.TreeLevel == 0 && DosGetHostName(entry.Name, host) == DosOk) {
        HostNameGlyphs(host, glyphs);
        if (!(glyphs == entry.Name)) {
            shown = glyphs;
            if (glyphs.Size() > HostNameWidth) shown.At(HostNameWidth) = static_cast<char>(HostNameCut);
        }
    }
    HideMouse();
    SetColors(Black, Cyan);
    ConsoleGotoXY(HostNameColumn, HostNameRow);
    WriteGlyphs(shown);
    for (std::size_t i = shown.Size(); i < HostNameWidth; ++i) ConsoleWriteChar(' ');
    ShowMouse();
}

// ---- Path lines -----------------------------------------------------------------------

void DrawCurrentPath() {
    HideMouse();
    SetColors(White, Blue);
    WriteAt(PathColumn, CurrentRow, PathBlanks);
    SetColors(Yellow, Blue);
    WriteAt(LabelColumn, CurrentRow, CurrentLabel);
    SetColors(White, Blue);
    WriteAt(PathColumn, CurrentRow, State.CurrentDir);
    ShowMouse();
}

void DrawTargetPath() {
    HideMouse();
    SetColors(Yellow, Blue);
    WriteAt(LabelColumn, TargetRow, TargetLabel);
    SetColors(White, Blue);
    WriteAt(PathColumn, TargetRow, State.TargetDir);
    ShowMouse();
}

void SetTarget(std::string_view path) {
    HideMouse();
    SetColors(White, Blue);
    WriteAt(PathColumn, TargetRow, PathBlanks);
    State.TargetDir = path;
    DrawTargetPath();
    ShowMouse();
}

// ---- Values of the disk status panel ------------------------------------------------------

void ShowDriveLetter() {
    HideMouse();
    ShowField(DriveField, std::string_view(&State.CurrentDrive, 1));
    ShowMouse();
}

void ShowVolumeLabel() {
    HideMouse();
    ShowField(VolumeField, State.VolumeLabel);
    ShowMouse();
}

void ShowDiskSpace() {
    const int64_t size = DosDiskSize(DefaultDrive);
    const int64_t free = DosDiskFree(DefaultDrive);
    HideMouse();
    ShowFigure(SizeField, size);
    ShowFigure(FreeField, free);
    ShowMouse();
}

void ShowWildcard() {
    HideMouse();
    ShowField(WildcardField, State.Wildcard);
    ShowMouse();
}

void ShowEntryTotals() {
    HideMouse();
    ShowFigure(EntryCountField, State.EntryCount);
    ShowFigure(TotalBytesField, State.TotalBytes);
    ShowMouse();
}

void ShowTagTotals() {
    HideMouse();
    ShowFigure(TaggedCountField, State.TaggedCount);
    ShowFigure(TaggedBytesField, State.TaggedBytes);
    ShowMouse();
}

void UpdateInfoPanel() {
    HideMouse();
    ShowDriveLetter();
    ShowVolumeLabel();
    ShowWildcard();
    ShowEntryTotals();
    ShowTagTotals();
    ShowDiskSpace();
    ShowMouse();
}

// ---- Re-reading the directory -------------------------------------------------------------

void Rescan() {
    PString<67> path;
    if (DosGetCurrentDir(DefaultDrive, path) == DosOk) State.CurrentDir = path;
    ReadDirectory();
    DrawCurrentPath();
    UpdateInfoPanel();
    State.CursorColumn = 1;
    State.CursorRow = 3;
}
