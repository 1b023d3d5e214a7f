// Shell.h: a DOS shell, left again with EXIT.
#pragma once

#include <cstdint>

// S: runs the shell; the cursor goes to (1, 3) when it has run.
void DosShell(uint8_t& column, uint8_t& row);
