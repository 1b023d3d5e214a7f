// Tagging.h: tags with their running totals, taking one entry out of the
// table, and keeping the cursor on the listing.
#pragma once

#include <cstdint>

void TagCurrent();
void ChangeAllTags(uint8_t mode);  // 0 tag all, 1 untag all, 2 invert
void RemoveEntryAtCursor();
void ClampCursor();
