// FilePanel.h: the listing in brief or file-information mode, the cursor
// colours, the grid tables, scrolling by rotating the table, and the mouse.
#pragma once

#include <cstdint>

int16_t EntryAtCursor();
void DrawBriefCell(uint8_t column, uint8_t row, int16_t slot);
void DrawInfoLine(uint8_t row, int16_t slot, uint8_t fg, uint8_t bg);
void DrawInfoEntry(uint8_t row, int16_t slot);
void DrawCell(uint8_t column, uint8_t row);
void HighlightCursor();
void FillBriefGrid();
void FillInfoColumn();
void RedrawPanel(uint8_t clear);
bool ListingLongerThanPanel();
void DrawScrollArrows();
void ScrollListDown();
void ScrollListUp();
void ToggleFileInformation(uint8_t& column);
void SelectEntryAtMouse(uint8_t& selected);
