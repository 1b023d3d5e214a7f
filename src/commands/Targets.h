// Targets.h: the wildcard, the target directory and logging in another disk.
#pragma once

#include <cstdint>

void ChangeWildcard();  // W: asks for a wildcard, then rescans
void ChangeTarget();    // Ctrl-C: asks for a target directory and stores it
// G: changes into the target directory and rescans; the cursor goes to (1, 3).
void GotoTarget(uint8_t& column, uint8_t& row);
// L: asks for a drive letter, changes to its root and rescans; cursor to (1, 3).
void LogInDisk(uint8_t& column, uint8_t& row);
