// Sort.h: the four orders of the listing, directories first, and undoing the
// rotation that scrolling leaves.
#pragma once

#include <cstdint>

void SortTable(uint8_t mode);            // sorts by mode 1..4, sets SortMode, RedrawPanel(1)
void SortByName(int16_t first, int16_t limit);       // slots first - 1 .. limit - 1 by Name
void SortByExtension(int16_t first, int16_t limit);  // ... by Display positions 10..12
void SortByDateTime(int16_t first, int16_t limit);   // ... by Time as a signed 32-bit value
void SortBySize(int16_t first, int16_t limit);       // ... by Size
void RealignTable();                     // rotates the directories back to slot 1
void RotateTableForward();               // slot 1 to the spare slot, the rest one up
void RotateTableBack();                  // the last entry to slot 1 and the spare slot, the rest one down
void RotateTableBy(int16_t by);          // `by` forward steps at once (backward when negative)
