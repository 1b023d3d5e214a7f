// FilePanel.h: the listing in brief or file-information mode, the cursor
// colours, the grid tables, scrolling by rotating the table, and the mouse.
#pragma once

#include <cstdint>

int16_t EntryAtCursor();                 // slot (CursorColumn - 1) * 17 + (CursorRow - 2)
void DrawBriefCell(uint8_t column, uint8_t row, int16_t slot);  // Display in plain colours
void DrawInfoLine(uint8_t row, int16_t slot, uint8_t fg, uint8_t bg);  // the line, columns 2..54
void DrawInfoEntry(uint8_t row, int16_t slot);  // DrawInfoLine in plain colours
void DrawCell(uint8_t column, uint8_t row);      // that cell in plain colours, current mode
void HighlightCursor();                  // the cursor's entry in cursor colours
void FillBriefGrid();                    // all brief cells drawn, grid tables filled
void FillInfoColumn();                   // all information lines drawn, grid tables filled
void RedrawPanel(uint8_t clear);         // the panel drawn again, cleared first when clear is 1
bool ListingLongerThanPanel();           // EndIndex >= 70 (brief) or >= 19 (information)
void DrawScrollArrows();                 // arrows or frame line at (55, 3) and (55, 19)
void ScrollListDown();                   // the table turned one slot forward, redrawn
void ScrollListUp();                     // the table turned one slot back, redrawn
// PgDn, PgUp (`scan` 51h, 49h): the cursor one panel on or back; Home,
// End (47h, 4Fh): to the first or last entry. The table turns as Down and
// Up turn it, a panel's worth at once, never past the listing's ends.
void PageCursor(uint8_t scan);
void ToggleFileInformation(uint8_t& column);  // switches DisplayMode; column := 1; error 19 when empty
void SelectEntryAtMouse(uint8_t& selected);   // cursor onto the entry under the pointer
