// Sort.h: the four orders of the listing, directories first, and undoing the
// rotation that scrolling leaves.
#pragma once

#include <cstdint>

void SortTable(uint8_t mode);
void SortByName(int16_t first, int16_t limit);
void SortByExtension(int16_t first, int16_t limit);
void SortByDateTime(int16_t first, int16_t limit);
void SortBySize(int16_t first, int16_t limit);
void RealignTable();
