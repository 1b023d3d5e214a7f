// Execute.h: entering the directory or running the program under the cursor,
// and changing into a given directory.
#pragma once

#include <cstdint>
#include <string_view>

// Enter: acts on the entry under the cursor (`EntryAtCursor`).
void EnterEntry(uint8_t& column, uint8_t& row);
// Changes into `path` and reads it; the cursor goes to (1, 3) on success.
void ChangeDirectory(uint8_t& column, uint8_t& row, std::string_view path);
