// Directories.h: making a directory and removing an empty one.
#pragma once

#include <cstdint>

#include "core/PString.h"

// Asks for a name and makes the directory; mode 1 is the file panel's form
// (the new entry goes into the table), mode 2 the tree's. `name` comes back
// as the directory made, or a single blank; `count` is tested against the
// table's limit.
void MakeDirectory(uint8_t mode, PString<12>& name, int16_t count);
void RemoveDirectory();  // the command behind R
