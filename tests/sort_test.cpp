// The four sort orders over a real directory, directories first; the tie
// rule of the insertion sort; ".." after scrolling; a listing of
// directories only.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "dirmodel/FileTable.h"
#include "dirmodel/Sort.h"
#include "panel_support.h"

namespace {

using Names = std::vector<std::string>;

// Mixed names, extensions, time stamps (one in 2050, whose packed value has
// the top bit set) and sizes (one beyond 2 GiB), made in this order so that
// DOS returns them in this order.
TempDir SortFixture() {
    TempDir dir;
    struct File { const char* name; int64_t size; int year; };
    const File files[] = {
        {"A.TXT", 100, 2010},  {"AB.TXT", 50, 2020}, {"B", 3000000000, 1995}, {"B.TXT", 300, 2001},
        {"C.BAS", 20, 1980},   {"NEW.DAT", 7, 2050}, {"OLD.DOC", 999, 1985},
    };
    const struct { const char* name; int year; } dirs[] = {
        {"ZOO", 2000}, {"OLDSTUFF.ARC", 1990}, {"ALPHA.DIR", 2005}, {"MID", 2003}};
    for (const auto& d : dirs) MakeDir(dir / d.name);
    for (const auto& f : files) {
        MakeFile(dir / f.name);
        std::filesystem::resize_file(dir / f.name, static_cast<uintmax_t>(f.size));
    }
    for (const auto& d : dirs) SetFileTime(dir / d.name, d.year, 6, 1, 12, 0, 0);
    for (const auto& f : files) SetFileTime(dir / f.name, f.year, 1, 2, 10, 0, 0);
    return dir;
}

void SetSlot(int i, const char* name, int64_t size, uint32_t time) {
    ClearEntry(static_cast<int16_t>(i));
    FileEntry& e = State.FileTable[static_cast<std::size_t>(i)];
    e.Name = name;
    SetFileDisplay(static_cast<int16_t>(i), name);
    e.Size = size;
    e.Time = time;
}

// The order in which DOS returns the directories of the current directory.
Names DosDirectoryOrder() {
    Names out;
    SearchRec rec;
    for (uint16_t err = DosFindFirst("*.*", AttrDirectory, rec); err == 0; err = DosFindNext(rec))
        if (rec.Attr & AttrDirectory) out.emplace_back(rec.Name.View());
    return out;
}

Names ExtensionKeys() {
    Names out;
    for (int i = 1; i <= State.EntryCount; ++i)
        out.emplace_back(State.FileTable[static_cast<std::size_t>(i)].Display.View().substr(9, 3));
    return out;
}

}  // namespace

TEST(SortTable, EveryOrderDirectoriesFirst) {
    auto dir = SortFixture();
    const struct { uint8_t mode; Names names; } cases[] = {
        // A.TXT before AB.TXT (the dot is smaller), B before B.TXT.
        {1, {"ALPHA.DIR", "MID", "OLDSTUFF.ARC", "ZOO",
             "A.TXT", "AB.TXT", "B", "B.TXT", "C.BAS", "NEW.DAT", "OLD.DOC"}},
        // The year 2050 has the top bit set and comes before 1980.
        {3, {"OLDSTUFF.ARC", "ZOO", "MID", "ALPHA.DIR",
             "NEW.DAT", "C.BAS", "OLD.DOC", "B", "B.TXT", "A.TXT", "AB.TXT"}},
    };
    for (const auto& c : cases) {
        DeskOptions o;
        o.sortMode = c.mode;
        Desk desk(dir, o);  // read and sorted straight from DOS's order
        EXPECT_EQ(Desk::Names(), c.names) << "sort mode " << int(c.mode);
        EXPECT_EQ(State.SortMode, c.mode);
        // The panel is redrawn in the new order.
        EXPECT_EQ(TextAt(3, 3, 12), std::string(State.FileTable[1].Display.View()));
        EXPECT_EQ(TextAt(3, 7, 12), std::string(State.FileTable[5].Display.View()));
        Desk::ExpectInvariants();
    }
    {
        // By extension: blanks first, directories and files each in key order.
        DeskOptions o;
        o.sortMode = 2;
        Desk desk(dir, o);
        EXPECT_EQ(ExtensionKeys(), (Names{"   ", "   ", "   ", "ARC", "   ", "BAS", "DAT", "DOC", "TXT", "TXT", "TXT"}));
        const Names names = Desk::Names();
        EXPECT_EQ(Names(names.begin() + 3, names.begin() + 8), (Names{"OLDSTUFF.ARC", "B", "C.BAS", "NEW.DAT", "OLD.DOC"}));
    }
    {
        // By size: every directory is 0 and they keep DOS's order; 3 000 000 000
        // bytes is the largest, not a negative figure.
        DeskOptions o;
        o.sortMode = 4;
        Desk desk(dir, o);
        Names expected = DosDirectoryOrder();
        ASSERT_EQ(expected.size(), 4u);
        for (const char* f : {"NEW.DAT", "C.BAS", "AB.TXT", "A.TXT", "B.TXT", "OLD.DOC", "B"}) expected.emplace_back(f);
        EXPECT_EQ(Desk::Names(), expected);
    }
    // Re-sorting a listing that stands in name order, by date.
    Desk desk(dir);
    SortTable(3);
    EXPECT_EQ(Desk::Names()[4], "NEW.DAT");
    EXPECT_EQ(Desk::Names()[10], "AB.TXT");
}

// B, C, B become B (the third), B (the first), C.
TEST(SortByKey, MovedSlotGoesBeforeEqualKeys) {
    State = ProgramState{};
    SetSlot(1, "B", 0, 1);
    SetSlot(2, "C", 0, 2);
    SetSlot(3, "B", 0, 3);
    SortByName(2, 4);
    EXPECT_EQ(State.FileTable[1].Time, 3u);
    EXPECT_EQ(State.FileTable[2].Time, 1u);
    EXPECT_EQ(State.FileTable[3].Name.View(), "C");

    SetSlot(1, "X", 5, 0);
    SetSlot(2, "Y", 9, 0);
    SetSlot(3, "Z", 5, 0);
    SetSlot(4, "W", 1, 0);
    SortBySize(3, 5);  // slots 2..4 only: slot 1 stays
    EXPECT_EQ(State.FileTable[1].Name.View(), "X");
    EXPECT_EQ(State.FileTable[2].Name.View(), "W");
    EXPECT_EQ(State.FileTable[3].Name.View(), "Z");
    EXPECT_EQ(State.FileTable[4].Name.View(), "Y");
}

// The reference: the insertion sort itself, over records. A slot moves
// only when its key is strictly smaller than its predecessor's and goes in
// front of every slot with an equal key.
using Key = int (*)(const FileEntry&, const FileEntry&);
int Text(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // bytewise on unsigned chars, a prefix first
    return c < 0 ? -1 : c > 0;
}
template <typename T>
int Number(T a, T b) { return a < b ? -1 : a > b; }
const Key Keys[] = {
    [](const FileEntry& a, const FileEntry& b) { return Text(a.Name, b.Name); },
    [](const FileEntry& a, const FileEntry& b) { return Text(a.Display.View().substr(9, 3), b.Display.View().substr(9, 3)); },
    [](const FileEntry& a, const FileEntry& b) { return Number(static_cast<int32_t>(a.Time), static_cast<int32_t>(b.Time)); },
    [](const FileEntry& a, const FileEntry& b) { return Number(a.Size, b.Size); },
};

void InsertionSortReference(std::vector<FileEntry>& r, Key key) {
    for (std::size_t k = 1; k < r.size(); ++k) {
        if (key(r[k], r[k - 1]) >= 0) continue;
        const FileEntry spare = r[k];
        std::size_t p = 0;
        while (key(spare, r[p]) > 0) ++p;
        for (std::size_t m = k; m >= p + 1; --m) r[m] = r[m - 1];
        r[p] = spare;
    }
}

// The same sort on positions: the prefix is sorted, so the first slot whose
// key is not below the moved one's is found by halving, and the slots in
// between shift as a block. Fast enough for a full table.
void InsertionSortReferenceFast(std::vector<FileEntry>& r, Key key) {
    std::vector<int> at(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) at[i] = static_cast<int>(i);
    for (std::size_t k = 1; k < r.size(); ++k) {
        if (key(r[static_cast<std::size_t>(at[k])], r[static_cast<std::size_t>(at[k - 1])]) >= 0) continue;
        const int moved = at[k];
        auto p = std::lower_bound(at.begin(), at.begin() + static_cast<long>(k), moved, [&](int slot, int m) {
            return key(r[static_cast<std::size_t>(m)], r[static_cast<std::size_t>(slot)]) > 0;
        });
        std::move_backward(p, at.begin() + static_cast<long>(k), at.begin() + static_cast<long>(k) + 1);
        *p = moved;
    }
    std::vector<FileEntry> out;
    for (int i : at) out.push_back(r[static_cast<std::size_t>(i)]);
    r = out;
}

// Records with many equal keys in every order: few names, extensions, sizes
// and stamps (some with the top bit set). TreeFileCount tells them apart.
std::vector<FileEntry> TiedRecords(int n, unsigned seed) {
    std::mt19937 random(seed);
    const char* stems[] = {"A", "AB", "B", "README", "ZZ", "A1"};
    const char* exts[] = {"", ".TXT", ".C", ".TX", ".EXE"};
    const uint32_t stamps[] = {0x21000000u, 0x5A000000u, 0x80000000u, 0xFE000000u, 0x21000001u};
    std::vector<FileEntry> out;
    for (int i = 0; i < n; ++i) {
        std::string name = std::string(stems[random() % 6]) + exts[random() % 5];
        SetSlot(1, name.c_str(), static_cast<int64_t>(random() % 40), stamps[random() % 5]);
        State.FileTable[1].TreeFileCount = i;
        out.push_back(State.FileTable[1]);
    }
    return out;
}

std::vector<int> Ids(const std::vector<FileEntry>& r) {
    std::vector<int> out;
    for (const FileEntry& e : r) out.push_back(e.TreeFileCount);
    return out;
}

void (*const Sorts[])(int16_t, int16_t) = {SortByName, SortByExtension, SortByDateTime, SortBySize};

// The fast sort gives exactly the insertion sort's order, equal keys
// included, in all four orders: checked against the sort itself on a few
// thousand records and against its positional form on a full table.
TEST(SortByKey, GivesTheInsertionSortsOrderOnAFullTable) {
    const struct { int n; bool literal; } sizes[] = {{3, true}, {2000, true}, {TableSlots - 1, false}};
    for (const auto& size : sizes) {
        const std::vector<FileEntry> records = TiedRecords(size.n, static_cast<unsigned>(size.n));
        for (int order = 0; order < 4; ++order) {
            State = ProgramState{};
            for (int i = 0; i < size.n; ++i) State.FileTable[static_cast<std::size_t>(i + 1)] = records[static_cast<std::size_t>(i)];
            std::vector<FileEntry> expected = records;
            if (size.literal) InsertionSortReference(expected, Keys[order]);
            else InsertionSortReferenceFast(expected, Keys[order]);
            Sorts[order](2, static_cast<int16_t>(size.n + 1));
            std::vector<FileEntry> got(State.FileTable.begin() + 1, State.FileTable.begin() + 1 + size.n);
            EXPECT_EQ(Ids(got), Ids(expected)) << size.n << " records, order " << order + 1;
        }
    }
    // The positional reference agrees with the literal one.
    std::vector<FileEntry> a = TiedRecords(1500, 7), b = a;
    for (Key key : Keys) {
        InsertionSortReference(a, key);
        InsertionSortReferenceFast(b, key);
        EXPECT_EQ(Ids(a), Ids(b));
    }
}

// Scrolling rotates the table; sorting turns it back first, so ".." stays
// in slot 1 under every order as long as there are files too.
TEST(SortTable, KeepsParentFirstAfterScrolling) {
    TempDir dir;
    MakeDir(dir / "SUB");
    for (const char* d : {"ONE", "TWO", "SIX"}) MakeDir(dir / (std::string("SUB/") + d));
    for (int i = 0; i < 20; ++i) MakeFile(dir / ("SUB/F" + std::to_string(19 - i) + ".TXT"), std::string(static_cast<std::size_t>(i), 'x'));
    DeskOptions o;
    o.start = "D:\\SUB";
    o.displayMode = 1;
    for (int scrolls : {1, 3, 21, 23}) {
        for (uint8_t mode = 1; mode <= 4; ++mode) {
            Desk desk(dir, o);
            for (int i = 0; i < scrolls; ++i) ScrollListDown();
            ASSERT_NE(State.FileTable[1].Name.View(), "..");
            SortTable(mode);
            EXPECT_EQ(State.FileTable[1].Name.View(), "..") << scrolls << " scrolls, mode " << int(mode);
            for (int i = 2; i <= 4; ++i) EXPECT_TRUE(IsDirectory(static_cast<int16_t>(i))) << "slot " << i;
            for (int i = 5; i <= State.EntryCount; ++i) EXPECT_FALSE(IsDirectory(static_cast<int16_t>(i)));
            EXPECT_EQ(TextAt(3, 3, 12), "..          ");
            Desk::ExpectInvariants();
        }
    }
    // By name after scrolling: the same listing as a fresh read.
    Desk fresh(dir, o);
    const Names expected = Desk::Names();
    for (int i = 0; i < 7; ++i) ScrollListDown();
    SortTable(1);
    EXPECT_EQ(Desk::Names(), expected);
}

// Only directories: the table is left rotated and ".." sorts like any other.
TEST(SortTable, OnlyDirectoriesStayRotated) {
    TempDir dir;
    for (int i = 0; i < 19; ++i) MakeDir(dir / ("SUB/D" + std::to_string(10 + i)));
    DeskOptions o;
    o.start = "D:\\SUB";
    o.displayMode = 1;
    Desk desk(dir, o);
    ASSERT_EQ(State.EntryCount, 20);
    ASSERT_EQ(State.FileTable[1].Name.View(), "..");
    ScrollListDown();
    SortTable(4);  // every directory has size 0: nothing moves
    EXPECT_EQ(State.FileTable[1].Name.View(), "D10");
    EXPECT_EQ(State.FileTable[20].Name.View(), "..");
    SortTable(1);  // "." sorts before the digits and letters
    EXPECT_EQ(State.FileTable[1].Name.View(), "..");
    EXPECT_EQ(State.FileTable[2].Name.View(), "D10");
    Desk::ExpectInvariants();
}
