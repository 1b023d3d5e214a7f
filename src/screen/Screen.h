// Screen.h: colours, the hardware cursor, the one saved screen rectangle,
// shaded shadow cells and framed boxes. Console output for everything the
// program writes, video memory for saving, restoring and shading.
#pragma once

#include <cstdint>
#include <string_view>

void SetColors(uint8_t fg, uint8_t bg);
void CursorOff();
void CursorOn();
// Cells of columns x1 + 1 .. x2, rows y1 .. y2 into / out of SaveBuffer.
void SaveRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
void RestoreRegion(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
void ShadeCell(uint8_t column, uint8_t row);
// Frame with corners (x1, y1), (x2, y2), inside cleared; shadow when shadow is 1.
void DrawBox(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t shadow, uint8_t fg, uint8_t bg);

// Console conveniences used by every drawing routine.
void WriteAt(int column, int row, std::string_view text);    // current colours
void WriteCharAt(int column, int row, uint8_t ch);
// At the console cursor, every byte shown as its glyph: also 07h, 08h, 0Ah
// and 0Dh, which ConsoleWrite acts on. The text fits in the window's row.
void WriteGlyphs(std::string_view text);
void ClearWindowArea(int x1, int y1, int x2, int y2);       // window, clear, window back
