// ui_support.h: small helpers shared by the dispatch, menu, tagging and help
// suites: numbered fixtures, the screen column of a grid cell, and finding
// the cursor on the screen the way a user would, by its colours.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/Harness.h"

// Files F001.TXT .. F<n>.TXT; file i holds i bytes, so sizes and names differ.
inline TempDir NumberedFiles(int n, const std::string& prefix = "F") {
    TempDir dir;
    for (int i = 1; i <= n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%03d.TXT", prefix.c_str(), i);
        MakeFile(dir / name, std::string(static_cast<std::size_t>(i), 'x'));
    }
    return dir;
}

// The screen column where the name of grid column `column` starts (brief mode).
inline int CellColumn(int column) { return (column - 1) * 13 + 3; }

// A click on the name in cell (column, row): the cursor moves there.
inline std::string ClickCell(int column, int row) {
    return "<Click " + std::to_string(CellColumn(column)) + " " + std::to_string(row) + ">";
}

// Cursor colours: blue or red on cyan.
inline bool IsCursorAttr(uint8_t a) { return a == 0x31 || a == 0x34; }

// The grid cell that shows the cursor; {0, 0} when none or more than one does.
inline std::pair<int, int> CursorCell(const Pc& pc) {
    std::pair<int, int> found{0, 0};
    int count = 0;
    for (int column = 1; column <= 4; ++column)
        for (int row = 3; row <= 19; ++row)
            if (IsCursorAttr(pc.Attr(CellColumn(column), row))) {
                found = {column, row};
                ++count;
            }
    if (count != 1) return {0, 0};
    return found;
}

// The highlighted line in file-information mode; 0 when none.
inline int CursorLine(const Pc& pc) {
    for (int row = 3; row <= 19; ++row)
        if (IsCursorAttr(pc.Attr(2, row))) return row;
    return 0;
}

// Text of a figure field on the disk status panel, trailing blanks dropped.
inline std::string Field(const Pc& pc, int column, int row, int width) {
    std::string s = pc.Text(column, row, width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
inline std::string TaggedCountShown(const Pc& pc) { return Field(pc, 59, 18, 8); }
inline std::string TaggedBytesShown(const Pc& pc) { return Field(pc, 68, 18, 12); }

// The menu's first entry is highlighted once the menu waits for a choice;
// the user looks at the screen for a moment before going on.
constexpr const char* Look = "<Wait 5>";

// The text of the message box as the user sees it.
inline std::string MessageShown(const Pc& pc) { return pc.Text(21, 12, 39); }
// The first grid column, rows 3 .. 3 + n - 1, trailing blanks dropped.
inline std::vector<std::string> Column1Names(const Pc& pc, int n) {
    std::vector<std::string> names;
    for (int row = 3; row < 3 + n; ++row) names.push_back(Field(pc, 3, row, 12));
    return names;
}
inline std::string EntryCountShown(const Pc& pc) { return Field(pc, 59, 15, 8); }
inline std::string TotalBytesShown(const Pc& pc) { return Field(pc, 68, 15, 12); }
