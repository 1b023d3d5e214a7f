// TreeView.h: the directory tree of the whole drive, browsed as a tree.
#pragma once

#include <cstdint>

// Ctrl-S: shows the tree; sets the cursor to (1, 3) on every way out.
void ShowTreeview(uint8_t& column, uint8_t& row);
