// Sort.cpp: the four orders of the listing: exactly the order an insertion
// sort gives, found in O(n log n) and applied by moving whole records
// through a single spare record. The keys: name, extension (positions
// 10..12 of Display), time stamp as a signed 32-bit value, size.
// Directories and files are sorted as two groups, and a ".." in slot 1
// stays there. RealignTable turns back the rotation that scrolling leaves,
// so that the directories start at slot 1 again.
#include "dirmodel/Sort.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"

namespace {

constexpr uint8_t ByName = 1, ByExtension = 2, ByDateTime = 3, BySize = 4;
constexpr std::size_t ExtensionKeyStart = 10;  // Display positions 10..12
constexpr std::size_t ExtensionKeyLength = 3;
constexpr std::string_view ParentName = "..";
// Scrolling happens only with more than 17 entries, so a shorter table was
// never rotated.
constexpr int16_t ShortestRotatedEnd = 19;


// Character by character on the 8-bit codes; a beginning of a longer text is
// the smaller.
int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n > 0) {
        const int c = std::memcmp(a.data(), b.data(), n);  // as unsigned bytes
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <typename T>
int CompareNumber(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareNames(const FileEntry& a, const FileEntry& b) { return CompareText(a.Name, b.Name); }

int CompareExtensions(const FileEntry& a, const FileEntry& b) {
    return CompareText(a.Display.View().substr(ExtensionKeyStart - 1, ExtensionKeyLength),
                       b.Display.View().substr(ExtensionKeyStart - 1, ExtensionKeyLength));
}

// The packed stamp is compared as a signed value, so a year of 2044 or later
// (top bit set) comes before 1980.
int CompareTimes(const FileEntry& a, const FileEntry& b) {
    return CompareNumber(static_cast<int32_t>(a.Time), static_cast<int32_t>(b.Time));
}

int CompareSizes(const FileEntry& a, const FileEntry& b) { return CompareNumber(a.Size, b.Size); }

using Comparison = int (*)(const FileEntry&, const FileEntry&);

// The order of slots first - 1 .. limit - 1 that an insertion sort gives
// (a slot moves only when its key is strictly smaller than its
// predecessor's, and then goes in front of every slot with an equal key),
// found in O(n log n). Walking the slots in order, a slot whose key is not
// below the largest key seen before it stays behind everything seen so far;
// one that is below it goes in front of all its equals. So among equal keys
// the slots that came after a larger key end up first, latest first, and
// the others follow in their old order: the tie-break below.
constexpr int SortSlots = TableSlots + 1;
std::array<int16_t, SortSlots> Order;       // Order[j]: the slot that goes to position first - 1 + j
std::array<int32_t, SortSlots> TieRank;     // by slot: where it goes among equal keys
std::array<uint8_t, SortSlots> Placed;      // by slot: already moved by the permutation

// The comparison is a template argument, so that the sort calls it inline.
template <Comparison compare>
void InsertionOrder(int16_t first, int16_t limit) {
    const int low = first - 1, high = limit - 1;
    if (first > high) return;
    const auto at = [](int slot) -> FileEntry& { return Slot(static_cast<int16_t>(slot)); };
    int largest = low;
    bool inOrder = true;
    for (int i = low; i <= high; ++i) {
        const bool behindLarger = i > low && compare(at(i), at(largest)) < 0;
        TieRank[static_cast<std::size_t>(i)] = behindLarger ? -i : SortSlots + i;
        if (!behindLarger) largest = i;
        else inOrder = false;
        Order[static_cast<std::size_t>(i - low)] = static_cast<int16_t>(i);
        Placed[static_cast<std::size_t>(i)] = 0;
    }
    if (inOrder) return;  // no slot below one before it: an insertion sort moves none
    const auto begin = Order.begin(), end = Order.begin() + (high - low + 1);
    std::sort(begin, end, [&](int16_t a, int16_t b) {
        const int c = compare(at(a), at(b));
        if (c != 0) return c < 0;
        return TieRank[static_cast<std::size_t>(a)] < TieRank[static_cast<std::size_t>(b)];
    });
    // Whole records into place along the cycles of the permutation, through
    // one spare record.
    for (int start = low; start <= high; ++start) {
        if (Placed[static_cast<std::size_t>(start)]) continue;
        const FileEntry spare = at(start);
        int to = start;
        for (;;) {
            Placed[static_cast<std::size_t>(to)] = 1;
            const int from = Order[static_cast<std::size_t>(to - low)];
            if (from == start) {
                at(to) = spare;
                break;
            }
            at(to) = at(from);
            to = from;
        }
    }
}

// The listing's slots first - 1 .. limit - 1 in the order of sort mode
// `mode`; false for a mode that is none of the four.
bool SortRange(uint8_t mode, int16_t first, int16_t limit) {
    switch (mode) {
    case ByName: InsertionOrder<CompareNames>(first, limit); return true;
    case ByExtension: InsertionOrder<CompareExtensions>(first, limit); return true;
    case ByDateTime: InsertionOrder<CompareTimes>(first, limit); return true;
    case BySize: InsertionOrder<CompareSizes>(first, limit); return true;
    default: return false;
    }
}

}  // namespace

// The listing's records, slots 1 .. EndIndex - 1, turned `by` slots forward
// in one move: what the design's one-slot steps give after `by` of them,
// the spare slot EndIndex holding a copy of the entry that went round last.
void RotateTableBy(int16_t by) {
    const int count = State.EndIndex - 1;
    if (count <= 0) return;
    FileEntry* first = &Slot(1);
    const int shift = ((by % count) + count) % count;
    if (by == 0) return;
    std::rotate(first, first + shift, first + count);
    State.Turn = static_cast<int16_t>((State.Turn + shift) % count);
    Slot(State.EndIndex) = by > 0 ? Slot(static_cast<int16_t>(count)) : Slot(1);
}

void RotateTableForward() { RotateTableBy(1); }
void RotateTableBack() { RotateTableBy(-1); }

void SortByName(int16_t first, int16_t limit) { SortRange(ByName, first, limit); }
void SortByExtension(int16_t first, int16_t limit) { SortRange(ByExtension, first, limit); }
void SortByDateTime(int16_t first, int16_t limit) { SortRange(ByDateTime, first, limit); }
void SortBySize(int16_t first, int16_t limit) { SortRange(BySize, first, limit); }

void SortTable(uint8_t mode) {
    if (State.EntryCount != 0 && mode >= ByName && mode <= BySize) {
        RealignTable();
        const int16_t first = Slot(1).Name == ParentName ? 3 : 2;
        int16_t d = 1;
        while (d < State.EndIndex && IsDirectory(d)) ++d;
        if (d > 2) SortRange(mode, first, d);
        if (d + 1 < State.EndIndex) SortRange(mode, static_cast<int16_t>(d + 1), State.EndIndex);
        State.Turn = 0;
    }
    State.SortMode = mode;
    RedrawPanel(1);
}

void RealignTable() {
    bool anyDirectory = false, anyFile = false;
    for (int16_t i = 1; i < State.EndIndex; ++i) {
        if (IsDirectory(i)) anyDirectory = true;
        else anyFile = true;
    }
    if (!anyDirectory || !anyFile || State.EndIndex < ShortestRotatedEnd) return;
    // The listing is a ring of one block of directories and one of files:
    // one turn puts the slot where the directories begin (a directory after
    // a file) into slot 1. Already aligned, nothing moves.
    if (IsDirectory(1) && !IsDirectory(static_cast<int16_t>(State.EndIndex - 1))) return;
    const int16_t count = static_cast<int16_t>(State.EndIndex - 1);
    for (int16_t i = 2; i <= count; ++i)
        if (IsDirectory(i) && !IsDirectory(static_cast<int16_t>(i - 1))) {
            RotateTableBy(static_cast<int16_t>(i - 1));
            return;
        }
}
