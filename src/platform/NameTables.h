// NameTables.h: the compact tables the DOS layer keeps names in. A big
// directory has tens of thousands of entries, and a node of a standard map
// per name costs about a hundred bytes: here names stand one after another
// in one block of text, and a table finds them by open addressing over
// 32-bit numbers (linear probing, at most half full, deletion by moving
// back the entries that follow).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dosimpl {

inline std::size_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

// A host name in 16 bytes: up to 14 bytes in the record itself, a longer
// one in a block of its own. Always ended by a NUL, for the host's calls.
class HostText {
public:
    HostText() { b_[0] = 0; b_[15] = 0; }
    HostText(std::string_view s) { Set(s); }  // NOLINT: names convert freely
    HostText(const char* s) { Set(s); }        // NOLINT
    HostText(const HostText& o) { Set(o.View()); }
    HostText(HostText&& o) noexcept {
        std::memcpy(b_, o.b_, sizeof b_);
        o.b_[0] = 0;
        o.b_[15] = 0;
    }
    HostText& operator=(const HostText& o) {
        if (this != &o) Assign(o.View());
        return *this;
    }
    HostText& operator=(HostText&& o) noexcept {
        if (this != &o) {
            Free();
            std::memcpy(b_, o.b_, sizeof b_);
            o.b_[0] = 0;
            o.b_[15] = 0;
        }
        return *this;
    }
    HostText& operator=(std::string_view s) { Assign(s); return *this; }
    HostText& operator=(const char* s) { Assign(s); return *this; }
    ~HostText() { Free(); }

    const char* c_str() const { return OnHeap() ? Heap() : b_; }
    std::size_t size() const {
        if (!OnHeap()) return static_cast<uint8_t>(b_[15]);
        uint32_t n;
        std::memcpy(&n, b_ + 8, sizeof n);
        return n;
    }
    bool empty() const { return size() == 0; }
    std::string_view View() const { return std::string_view(c_str(), size()); }
    operator std::string_view() const { return View(); }  // NOLINT

    friend bool operator==(const HostText& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const HostText& a, const char* b) { return a.View() == b; }
    friend bool operator==(const HostText& a, const HostText& b) { return a.View() == b.View(); }
    friend bool operator<(const HostText& a, const HostText& b) { return a.View() < b.View(); }

private:
    static constexpr uint8_t HeapTag = 0xFF;
    bool OnHeap() const { return static_cast<uint8_t>(b_[15]) == HeapTag; }
    char* Heap() const {
        char* p;
        std::memcpy(&p, b_, sizeof p);
        return p;
    }
    void Set(std::string_view s) {
        if (s.size() < 15) {
            std::memcpy(b_, s.data(), s.size());
            b_[s.size()] = 0;
            b_[15] = static_cast<char>(s.size());
            return;
        }
        char* p = new char[s.size() + 1];
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
        const auto n = static_cast<uint32_t>(s.size());
        std::memcpy(b_, &p, sizeof p);
        std::memcpy(b_ + 8, &n, sizeof n);
        b_[15] = static_cast<char>(HeapTag);
    }
    void Assign(std::string_view s) {
        if (OnHeap()) {  // s may lie in this very text
            char* old = Heap();
            Set(s);
            delete[] old;
        } else {
            char copy[15];
            std::memcpy(copy, s.data(), s.size() < 15 ? s.size() : 0);
            Set(s.size() < 15 ? std::string_view(copy, s.size()) : s);
        }
    }
    void Free() {
        if (OnHeap()) delete[] Heap();
    }

    alignas(8) char b_[16];  // inline: bytes, NUL, length at [15]; else pointer, length, HeapTag at [15]
};

// Numbers (records of the caller's, places in its text) found by the name
// each stands for, which the caller tells: nameOf(number). Every number
// stands for another name.
class NumberIndex {
public:
    static constexpr uint32_t None = UINT32_MAX;

    template <class NameOf>
    uint32_t Find(std::string_view name, NameOf nameOf) const {
        if (slots_.empty()) return None;
        for (std::size_t at = NameHash(name) & Mask();; at = (at + 1) & Mask()) {
            const uint32_t n = slots_[at];
            if (n == None) return None;
            if (nameOf(n) == name) return n;
        }
    }
    // Puts a number whose name is not there yet.
    template <class NameOf>
    void Insert(uint32_t number, NameOf nameOf) {
        if ((count_ + 1) * 2 > slots_.size()) Grow(nameOf);
        Place(number, NameHash(nameOf(number)));
        ++count_;
    }
    // Takes out the number standing for name; false when none does.
    template <class NameOf>
    bool Erase(std::string_view name, NameOf nameOf) {
        if (slots_.empty()) return false;
        std::size_t at = NameHash(name) & Mask();
        for (;; at = (at + 1) & Mask()) {
            if (slots_[at] == None) return false;
            if (nameOf(slots_[at]) == name) break;
        }
        // Each entry after the gap that would no longer be found moves into it.
        for (std::size_t next = (at + 1) & Mask(); slots_[next] != None; next = (next + 1) & Mask()) {
            const std::size_t home = NameHash(nameOf(slots_[next])) & Mask();
            if (((next - home) & Mask()) >= ((next - at) & Mask())) {
                slots_[at] = slots_[next];
                at = next;
            }
        }
        slots_[at] = None;
        --count_;
        return true;
    }
    std::size_t Size() const { return count_; }
    void Clear() {
        std::vector<uint32_t>().swap(slots_);
        count_ = 0;
    }

private:
    std::size_t Mask() const { return slots_.size() - 1; }
    void Place(uint32_t number, std::size_t hash) {
        std::size_t at = hash & Mask();
        while (slots_[at] != None) at = (at + 1) & Mask();
        slots_[at] = number;
    }
    template <class NameOf>
    void Grow(NameOf nameOf) {
        std::vector<uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, None);
        old.swap(slots_);
        for (uint32_t n : old)
            if (n != None) Place(n, NameHash(nameOf(n)));
    }

    std::vector<uint32_t> slots_;  // a power of two of them, None where free
    std::size_t count_ = 0;
};

uint8_t FoldChar(uint8_t c);  // DosNames.cpp: ASCII and CP437 letters upper-cased

// Names to names, each pair given once and kept: the first value given a
// name stays. Both stand in one block of text as [length][bytes] twice,
// the lengths two bytes each; a name that is its value upper-cased (a
// plain 8.3 name and the host's spelling of it) is not written out but
// made again from the value when it is looked at (length FromValue).
class NameMap {
public:
    // The value of name; false when the name has none.
    bool Find(std::string_view name, std::string_view& value) const {
        const uint32_t at = index_.Find(name, KeyOf());
        if (at == NumberIndex::None) return false;
        value = ValueAt(at);
        return true;
    }
    bool Has(std::string_view name) const { return index_.Find(name, KeyOf()) != NumberIndex::None; }
    // Gives name its value unless it has one already; true when given.
    bool Insert(std::string_view name, std::string_view value) {
        if (Has(name)) return false;
        const auto at = static_cast<uint32_t>(text_.size());
        if (IsFoldOf(name, value)) {
            PutLength(FromValue);
        } else {
            Append(name);
        }
        Append(value);
        index_.Insert(at, KeyOf());
        return true;
    }
    // Room for about `bytes` more of names and values (four a pair for
    // the lengths), made at once where there is not enough.
    void Expect(std::size_t bytes) {
        if (text_.capacity() - text_.size() < bytes) text_.reserve(text_.size() + bytes);
    }
    std::size_t Size() const { return index_.Size(); }
    void Clear() {
        std::vector<char>().swap(text_);
        index_.Clear();
    }

private:
    static constexpr std::size_t FromValue = 0xFFFF;
    static constexpr std::size_t LongestFolded = 12;

    static bool IsFoldOf(std::string_view name, std::string_view value) {
        if (name.size() != value.size() || name.size() > LongestFolded) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (static_cast<char>(FoldChar(static_cast<uint8_t>(value[i]))) != name[i]) return false;
        return true;
    }
    std::size_t LengthAt(uint32_t at) const {
        return static_cast<std::size_t>(static_cast<uint8_t>(text_[at]) | static_cast<uint8_t>(text_[at + 1]) << 8);
    }
    std::string_view TextAt(uint32_t at) const { return std::string_view(text_.data() + at + 2, LengthAt(at)); }
    std::string_view ValueAt(uint32_t at) const {
        const std::size_t keyLength = LengthAt(at);
        return TextAt(at + 2 + static_cast<uint32_t>(keyLength == FromValue ? 0 : keyLength));
    }
    // The name of the pair at `at`; one made from its value stands in
    // folded_ until the next call.
    std::string_view KeyAt(uint32_t at) const {
        if (LengthAt(at) != FromValue) return TextAt(at);
        const std::string_view value = TextAt(at + 2);
        for (std::size_t i = 0; i < value.size(); ++i)
            folded_[i] = static_cast<char>(FoldChar(static_cast<uint8_t>(value[i])));
        return std::string_view(folded_, value.size());
    }
    struct KeyOf_ {
        const NameMap* Map;
        std::string_view operator()(uint32_t at) const { return Map->KeyAt(at); }
    };
    KeyOf_ KeyOf() const { return KeyOf_{this}; }
    void PutLength(std::size_t len) {
        text_.push_back(static_cast<char>(len & 0xFF));
        text_.push_back(static_cast<char>(len >> 8));
    }
    void Append(std::string_view s) {
        const std::size_t len = s.size() < FromValue ? s.size() : FromValue - 1;
        PutLength(len);
        text_.insert(text_.end(), s.data(), s.data() + len);
    }

    std::vector<char> text_;
    NumberIndex index_;
    mutable char folded_[LongestFolded];
};

// Names of at most 12 characters (8.3 names), each with two counts (how
// many entries have it as their plain name, and how many were given it),
// kept in one table: most names are counted in both. A name whose counts
// are both 0 goes. Each slot holds its name itself.
class NameCounts {
public:
    enum Column { Plain = 0, Given = 1 };

    int Get(Column c, std::string_view name) const {
        const std::size_t at = Find(name);
        return at == NotThere ? 0 : slots_[at].Count[c];
    }
    bool Has(Column c, std::string_view name) const { return Get(c, name) != 0; }
    // Adds delta to the name's count; the new count.
    int Add(Column c, std::string_view name, int delta) {
        if (delta == 0) return Get(c, name);
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        const Key k = KeyFrom(name);
        std::size_t at = Hash(k) & Mask();
        for (; !Free(slots_[at]); at = (at + 1) & Mask())
            if (std::memcmp(slots_[at].Name, k.Name, sizeof k.Name) == 0) break;
        if (Free(slots_[at])) {
            std::memcpy(slots_[at].Name, k.Name, sizeof k.Name);
            ++used_;
        }
        slots_[at].Count[c] = static_cast<int16_t>(slots_[at].Count[c] + delta);
        const int now = slots_[at].Count[c];
        if (Free(slots_[at])) Remove(at);
        return now;
    }
    void Drop(Column c, std::string_view name) {
        const int n = Get(c, name);
        if (n != 0) Add(c, name, -n);
    }
    void Clear() {
        for (Slot& s : slots_) s.Count[0] = s.Count[1] = 0;
        used_ = 0;
    }
    void Release() {
        std::vector<Slot>().swap(slots_);
        used_ = 0;
    }

private:
    static constexpr std::size_t NotThere = SIZE_MAX;
    struct Key {
        char Name[12];
    };
    struct Slot {
        char Name[12];
        int16_t Count[2] = {0, 0};  // both 0: free
    };
    static bool Free(const Slot& s) { return s.Count[0] == 0 && s.Count[1] == 0; }
    static Key KeyFrom(std::string_view name) {
        Key k{};
        std::memcpy(k.Name, name.data(), name.size() < 12 ? name.size() : 12);
        return k;
    }
    static std::size_t Hash(const Key& k) { return NameHash(std::string_view(k.Name, sizeof k.Name)); }
    std::size_t Mask() const { return slots_.size() - 1; }
    std::size_t Find(std::string_view name) const {
        if (slots_.empty() || name.size() > 12) return NotThere;
        const Key k = KeyFrom(name);
        for (std::size_t at = Hash(k) & Mask();; at = (at + 1) & Mask()) {
            if (Free(slots_[at])) return NotThere;
            if (std::memcmp(slots_[at].Name, k.Name, sizeof k.Name) == 0) return at;
        }
    }
    // The slot at `at` became free: the slots after it that would no longer be found move back.
    void Remove(std::size_t at) {
        --used_;
        for (std::size_t next = (at + 1) & Mask(); !Free(slots_[next]); next = (next + 1) & Mask()) {
            const std::size_t home = Hash(KeyOf(slots_[next])) & Mask();
            if (((next - home) & Mask()) >= ((next - at) & Mask())) {
                slots_[at] = slots_[next];
                at = next;
            }
        }
        slots_[at].Count[0] = slots_[at].Count[1] = 0;
    }
    static Key KeyOf(const Slot& s) {
        Key k;
        std::memcpy(k.Name, s.Name, sizeof k.Name);
        return k;
    }
    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (Free(s)) continue;
            std::size_t at = Hash(KeyOf(s)) & Mask();
            while (!Free(slots_[at])) at = (at + 1) & Mask();
            slots_[at] = s;
        }
    }

    std::vector<Slot> slots_;  // a power of two of them
    std::size_t used_ = 0;
};

}  // namespace dosimpl
