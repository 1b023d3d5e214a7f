// FileTable.h: the listing's slots, the attribute tests, the display
// builders and reading a directory into the table.
#pragma once

#include <cstdint>
#include <string_view>

void ClearTable();                       // every slot blank, counts, totals and grid tables 0
void ClearEntry(int16_t slot);           // Name " ", Display of 12 blanks, all else 0
bool IsReadOnly(int16_t slot);           // Attr bit 01h
bool IsHidden(int16_t slot);             // Attr bit 02h
bool IsSystem(int16_t slot);             // Attr bit 04h
bool IsDirectory(int16_t slot);          // Attr bit 10h
bool IsArchive(int16_t slot);            // Attr bit 20h
void SetDirDisplay(int16_t slot, std::string_view name);   // name left-justified in 12
void SetFileDisplay(int16_t slot, std::string_view name);  // base in 1..8, dot and extension in 9..12
void ReadVolumeLabel();                  // VolumeLabel from the drive, or "UNLABELLED"
void AddDirectories(int16_t& next);      // every directory but "." appended; EndIndex set
void AddFiles(int16_t& next);            // files matching Wildcard appended; EndIndex set
void ReadDirectory();                    // clear, label, directories, files, then SortTable
