// MainScreen.h: the menu bar line, the three framed panels with their fixed
// texts, the disk status values, the path lines, and Rescan.
#pragma once

#include <string_view>

void DrawMenuBar();
void DrawMainScreen();
void Rescan();
void UpdateInfoPanel();
void ShowDriveLetter();
void ShowVolumeLabel();
void ShowDiskSpace();
void ShowWildcard();
void ShowEntryTotals();
void ShowTagTotals();
void DrawFrameTitles();
void DrawCurrentPath();
void DrawTargetPath();
void SetTarget(std::string_view path);
