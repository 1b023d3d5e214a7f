// MainScreen.h: the menu bar line, the three framed panels with their fixed
// texts, the disk status values, the path lines, and Rescan.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

void DrawMenuBar();                      // row 1 with the eight titles, then the main status line
void DrawMainScreen();                   // menu bar, frames, path lines, titles and labels
void Rescan();                           // CurrentDir from DOS, ReadDirectory, path, values; cursor (1, 3)
void UpdateInfoPanel();                  // every value of the disk status panel
void ShowDriveLetter();                  // CurrentDrive at (72, 4)
void ShowVolumeLabel();                  // VolumeLabel at (68, 6)
void ShowDiskSpace();                    // total and free space at (68, 8) and (68, 10)
void ShowWildcard();                     // Wildcard at (68, 12)
void ShowEntryTotals();                  // EntryCount and TotalBytes on row 15
void ShowTagTotals();                    // TaggedCount and TaggedBytes on row 18
void DrawFrameTitles();                  // the fixed titles and labels
// Columns 22-79 of the main status line: the host's own name of the entry
// under the cursor when it differs from the name in the panel, else blank.
void ShowHostName();

// A text that a screen always shows at its place, in its colour on blue.
struct FixedText {
    int column, row;
    uint8_t fg;
    std::string_view text;
};
void WriteFixedTexts(std::span<const FixedText> texts);  // the caller hides the pointer
void DrawCurrentPath();                  // row 22 blanked, then "Current : " and CurrentDir
void DrawTargetPath();                   // "Target  : " and TargetDir, without blanking
void SetTarget(std::string_view path);   // row 23 blanked, TargetDir := path, DrawTargetPath
