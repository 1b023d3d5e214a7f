// TreeScan.h: the whole directory structure of the current drive read into
// the file table, one node per directory in depth-first order, and the full
// path of a node.
#pragma once

#include <array>
#include <cstdint>

#include "core/PString.h"

constexpr int16_t MaxTreeDepth = 13;

// The state of one scan. Level is the depth that the next subdirectory
// found gets; SkipCount[level] counts the find-next calls made since the
// first entry of that level's directory.
struct TreeScan {
    int16_t Level = 1;
    int16_t NextSlot = 2;
    std::array<int32_t, MaxTreeDepth + 2> SkipCount{};  // [1..14]; a directory can hold more than 32 767 entries
    uint16_t SearchResult = 0;  // how the last FindNextSubdirectory ended: 0 found, 18 ended
    uint8_t DataError = 0;
    uint8_t DriveFailed = 0;
    uint8_t TableFull = 0;      // directories were left out because the table was full
    uint8_t Done = 0;
};

// Scans from the root (the DOS current directory) into slots 1..treeCount;
// ends in the root. Directories the host rules never enter (links, pseudo
// and network file systems, unreadable ones) are nodes without children.
void ScanTree(int16_t& treeCount, uint8_t& dataError, uint8_t& driveFailed, uint8_t& tableFull);
// The search record onto the next subdirectory of the current directory.
void FindNextSubdirectory(TreeScan& scan);
// Size and file count of node `slot` from the current directory.
void CountDirectoryFiles(TreeScan& scan, int16_t slot);
// The full path of node n: path keeps its drive letter and ":" and gets the rest.
void NodePath(int16_t node, PString<67>& path);
