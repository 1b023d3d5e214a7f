// Menus.h: the menu bar and its seven pull-down menus.
#pragma once

#include <cstdint>

// Runs the bar from menu 1..8; pulledDown 1 opens it at once, 0 only
// highlights its title. On return LastKey is 0 and the cursor is restored.
void RunMenuBar(uint8_t menu, uint8_t pulledDown);
void HighlightMenuTitle(uint8_t menu);  // white on blue
void PlainMenuTitle(uint8_t menu);      // black on cyan with its red hot part
// The menu whose title range on row 1 holds `column`; 0 between the titles.
uint8_t MenuAtColumn(int16_t column);
// The title under the pointer becomes the selected menu (unchanged between
// titles), and the bar is pulled down.
void MenuTitleAtMouse(uint8_t& selected, bool& pulledDown);
// One pull-down (menus 1..7) over the bar's cursor copy; sets the selected
// menu (a neighbour after Left or Right) and the done flag.
void PullDownMenu(uint8_t menu, uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
// The seven pull-downs, each PullDownMenu with its own number.
void FileMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
void DirectoryMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
void TagMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
void CopyMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
void SortMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
void ExtraMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
void DosMenu(uint8_t& column, uint8_t& row, uint8_t& selected, bool& done);
