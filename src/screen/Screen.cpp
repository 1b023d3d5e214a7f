// Screen.cpp: colours, the hardware cursor, the one saved screen rectangle,
// shadow cells and framed boxes. Everything the program writes goes through
// the console; saving, restoring and shading work byte by byte on text video
// memory, because the console cannot read the screen back.
#include "screen/Screen.h"

#include <cassert>

#include "core/ProgramState.h"
#include "platform/Machine.h"
#include "screen/Input.h"

namespace {

constexpr uint16_t CursorHidden = 0x2000;
constexpr uint16_t CursorMonochrome = 0x0B0C;
constexpr uint16_t CursorColour = 0x0607;
constexpr uint8_t MonochromeMode = 7;

constexpr uint8_t ShadowAttribute = 0x07;  // light grey on black
constexpr int RowBytes = ScreenColumns * 2;

constexpr uint8_t LineHorizontal = 0xC4;  // ─
constexpr uint8_t LineVertical = 0xB3;    // │
constexpr uint8_t CornerTopLeft = 0xDA;   // ┌
constexpr uint8_t CornerTopRight = 0xBF;  // ┐
constexpr uint8_t CornerBottomLeft = 0xC0;   // └
constexpr uint8_t CornerBottomRight = 0xD9;  // ┘

// Offset in video memory of SaveBuffer position i of buffer row j, for the
// rectangle whose first argument is the column left of it (x1) and whose
// first row is y1.
int SaveOffset(int x1, int y1, int i, int j) { return (y1 + j - 2) * RowBytes + 2 * x1 + i - 1; }

void CheckSaveLimits(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    assert(x2 > x1 && 2 * (x2 - x1) <= SaveColumns && x2 <= ScreenColumns);
    assert(y2 >= y1 && y2 - y1 + 1 <= SaveRowsMax && y1 >= 1 && y2 <= ScreenRows);
    (void)x1; (void)y1; (void)x2; (void)y2;
}

}  // namespace

void SetColors(uint8_t fg, uint8_t bg) {
    ConsoleSetForeground(fg);
    ConsoleSetBackground(bg);
}

void CursorOff() { BiosSetCursorShape(CursorHidden); }

void CursorOn() {
    BiosSetCursorShape(BiosVideoMode() == MonochromeMode ? CursorMonochrome : CursorColour);
}

void SaveRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    CheckSaveLimits(x1, y1, x2, y2);
    HideMouse();
    const uint8_t* video = VideoMemory();
    for (int i = 1; i <= 2 * (x2 - x1); ++i)
        for (int j = 1; j <= y2 - y1 + 1; ++j) State.SaveBuffer[i][j] = video[SaveOffset(x1, y1, i, j)];
    ShowMouse();
}

void RestoreRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    CheckSaveLimits(x1, y1, x2, y2);
    HideMouse();
    uint8_t* video = VideoMemory();
    for (int i = 1; i <= 2 * (x2 - x1); ++i)
        for (int j = 1; j <= y2 - y1 + 1; ++j) video[SaveOffset(x1, y1, i, j)] = State.SaveBuffer[i][j];
    ShowMouse();
}

void ShadeCell(uint8_t column, uint8_t row) {
    VideoMemory()[(row - 1) * RowBytes + 2 * column - 1] = ShadowAttribute;
}

void DrawBox(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t shadow, uint8_t fg, uint8_t bg) {
    HideMouse();
    SetColors(fg, bg);
    for (int x = x1 + 1; x <= x2; ++x) {
        WriteCharAt(x, y1, LineHorizontal);
        WriteCharAt(x, y2, LineHorizontal);
        if (shadow == 1 && x > x1 + 1) ShadeCell(static_cast<uint8_t>(x), static_cast<uint8_t>(y2 + 1));
    }
    for (int y = y1 + 1; y <= y2; ++y) {
        WriteCharAt(x1, y, LineVertical);
        WriteCharAt(x2, y, LineVertical);
        if (shadow == 1) {
            ShadeCell(static_cast<uint8_t>(x2 + 1), static_cast<uint8_t>(y));
            ShadeCell(static_cast<uint8_t>(x2 + 2), static_cast<uint8_t>(y));
        }
    }
    WriteCharAt(x1, y1, CornerTopLeft);
    WriteCharAt(x2, y1, CornerTopRight);
    WriteCharAt(x1, y2, CornerBottomLeft);
    WriteCharAt(x2, y2, CornerBottomRight);
    if (shadow == 1) {
        ShadeCell(static_cast<uint8_t>(x2 + 1), static_cast<uint8_t>(y2 + 1));
        ShadeCell(static_cast<uint8_t>(x2 + 2), static_cast<uint8_t>(y2 + 1));
    }
    // A frame without an inside has nothing to clear (and an empty window
    // would not be accepted by the console).
    if (x2 - x1 >= 2 && y2 - y1 >= 2) ClearWindowArea(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
    ShowMouse();
}

void WriteAt(int column, int row, std::string_view text) {
    ConsoleGotoXY(column, row);
    ConsoleWrite(text);
}

void WriteCharAt(int column, int row, uint8_t ch) {
    ConsoleGotoXY(column, row);
    ConsoleWriteChar(ch);
}

void WriteGlyphs(std::string_view text) {
    for (char c : text) {
        const auto ch = static_cast<uint8_t>(c);
        if (ch != 0x07 && ch != 0x08 && ch != 0x0A && ch != 0x0D) {
            ConsoleWriteChar(ch);
            continue;
        }
        // A blank takes the cell and moves the cursor on; its glyph goes
        // into video memory over the blank.
        const int column = BiosCursorColumn(), row = BiosCursorRow();
        ConsoleWriteChar(' ');
        VideoMemory()[(row - 1) * RowBytes + 2 * (column - 1)] = ch;
    }
}

void ClearWindowArea(int x1, int y1, int x2, int y2) {
    ConsoleSetWindow(x1, y1, x2, y2);
    ConsoleClearWindow();
    ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows);
}
