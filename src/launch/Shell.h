// Shell.h: a DOS shell, left again with EXIT.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/PString.h"

// S: runs the shell; the cursor goes to (1, 3) when it has run.
void DosShell(uint8_t& column, uint8_t& row);
// "/c" immediately followed by the interpreter's own path.
void BuildShellTail(std::string_view interpreter, PString<127>& tail);
