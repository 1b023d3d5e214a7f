// Directories.h: making a directory and removing an empty one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/PString.h"

// Asks for a name and makes the directory; mode 1 is the file panel's form
// (the new entry goes into the table), mode 2 the tree's. `name` comes back
// as the directory made, or a single blank; `count` is tested against the
// table's limit.
void MakeDirectory(uint8_t mode, PString<12>& name, int16_t count);
void RemoveDirectory();  // the command behind R
// Whether the directory holds anything but "." and ".."; failed (cleared by
// the caller) is set when it cannot be entered or read, or the way back to
// where the process stood fails (it then stands where ReenterCurrentDir put it).
void CheckDirEmpty(std::string_view dirName, uint8_t& notEmpty, uint8_t& failed);
