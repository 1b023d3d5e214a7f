// Sort.cpp: the four orders of the listing. One insertion sort, moving whole
// records through a single spare record, with the key of the sort order:
// name, extension (positions 10..12 of Display), time stamp as a signed
// 32-bit value, size. Directories and files are sorted as two groups, and a
// ".." in slot 1 stays there. RealignTable turns back the rotation that
// scrolling leaves, so that the directories start at slot 1 again.
#include "dirmodel/Sort.h"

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
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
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

// Sorts slots first - 1 .. limit - 1. A slot moves only when its key is
// strictly smaller than its predecessor's, and goes in front of every slot
// with an equal key.
void InsertionSort(int16_t first, int16_t limit, Comparison compare) {
    const int16_t last = static_cast<int16_t>(limit - 1);
    for (int16_t k = first; k <= last; ++k) {
        if (compare(Slot(k), Slot(static_cast<int16_t>(k - 1))) >= 0) continue;
        const FileEntry spare = Slot(k);
        int16_t p = static_cast<int16_t>(first - 1);
        while (compare(spare, Slot(p)) > 0) ++p;
        for (int16_t m = k; m >= p + 1; --m) Slot(m) = Slot(static_cast<int16_t>(m - 1));
        Slot(p) = spare;
    }
}

Comparison ComparisonFor(uint8_t mode) {
    switch (mode) {
    case ByName: return CompareNames;
    case ByExtension: return CompareExtensions;
    case ByDateTime: return CompareTimes;
    case BySize: return CompareSizes;
    default: return nullptr;
    }
}

}  // namespace

void RotateTableForward() {
    const int16_t end = State.EndIndex;
    Slot(end) = Slot(1);
    for (int16_t i = 1; i <= end - 1; ++i) Slot(i) = Slot(static_cast<int16_t>(i + 1));
}

void SortByName(int16_t first, int16_t limit) { InsertionSort(first, limit, CompareNames); }
void SortByExtension(int16_t first, int16_t limit) { InsertionSort(first, limit, CompareExtensions); }
void SortByDateTime(int16_t first, int16_t limit) { InsertionSort(first, limit, CompareTimes); }
void SortBySize(int16_t first, int16_t limit) { InsertionSort(first, limit, CompareSizes); }

void SortTable(uint8_t mode) {
    Comparison compare = ComparisonFor(mode);
    if (State.EntryCount != 0 && compare != nullptr) {
        RealignTable();
        const int16_t first = Slot(1).Name == ParentName ? 3 : 2;
        int16_t d = 1;
        while (d < State.EndIndex && IsDirectory(d)) ++d;
        if (d > 2) InsertionSort(first, d, compare);
        if (d + 1 < State.EndIndex) InsertionSort(static_cast<int16_t>(d + 1), State.EndIndex, compare);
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
    // The listing is a ring of one block of directories and one of files, so
    // this ends at the one rotation that puts the directories first.
    while (!IsDirectory(1) || IsDirectory(static_cast<int16_t>(State.EndIndex - 1))) RotateTableForward();
}
