// FileTable.h: the listing's slots, the attribute tests, the display
// builders and reading a directory into the table.
#pragma once

#include <cstdint>
#include <string_view>

void ClearTable();
void ClearEntry(int16_t slot);
bool IsReadOnly(int16_t slot);
bool IsHidden(int16_t slot);
bool IsSystem(int16_t slot);
bool IsDirectory(int16_t slot);
bool IsArchive(int16_t slot);
void SetDirDisplay(int16_t slot, std::string_view name);
void SetFileDisplay(int16_t slot, std::string_view name);
void ReadVolumeLabel();
void AddDirectories(int16_t& next);
void AddFiles(int16_t& next);
void ReadDirectory();
