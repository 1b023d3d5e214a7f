// DiskReady.h: the disk prompt, the write-protect test and the way back into
// the current directory after something outside the program touched the disk.
#pragma once

#include <cstdint>

void EnsureDiskReady();
bool TestWriteProtect(char drive);
void CheckWriteProtect(char drive, uint8_t& abort);
void ReenterCurrentDir();
