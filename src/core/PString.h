// PString.h: fixed-capacity texts with a length, the way the program stores
// every name, path and label. Assigning a longer text keeps its first N
// characters. Bytes are code page 437; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

template <std::size_t N>
struct PString {
    static_assert(N < 256, "the length lives in one byte");
    uint8_t Len = 0;
    char Data[N] = {};

    PString() = default;
    constexpr PString(std::string_view s) { Assign(s); }  // NOLINT: texts convert freely
    constexpr PString(const char* s) { Assign(s); }        // NOLINT

    constexpr void Assign(std::string_view s) {
        Len = static_cast<uint8_t>(s.size() < N ? s.size() : N);
        if (std::is_constant_evaluated()) {  // a text of a record made when the program is built
            for (std::size_t i = 0; i < Len; ++i) Data[i] = s[i];
            return;
        }
        std::memcpy(Data, s.data(), Len);
    }
    PString& operator=(std::string_view s) { Assign(s); return *this; }
    PString& operator=(const char* s) { Assign(s); return *this; }
    template <std::size_t M>
    PString& operator=(const PString<M>& other) { Assign(other.View()); return *this; }

    // Appends as much of s as still fits.
    void Append(std::string_view s) {
        std::size_t room = N - Len;
        std::size_t n = s.size() < room ? s.size() : room;
        std::memcpy(Data + Len, s.data(), n);
        Len = static_cast<uint8_t>(Len + n);
    }
    void Append(char c) { if (Len < N) Data[Len++] = c; }
    // Drops the blanks at the end, as the callers of the line editor do.
    void TrimTrailingBlanks() { while (Len > 0 && Data[Len - 1] == ' ') --Len; }

    std::string_view View() const { return std::string_view(Data, Len); }
    operator std::string_view() const { return View(); }  // NOLINT
    std::size_t Size() const { return Len; }
    static constexpr std::size_t Capacity() { return N; }
    bool Empty() const { return Len == 0; }

    // 1-based access, as the design numbers positions.
    char& At(std::size_t pos) { return Data[pos - 1]; }
    char At(std::size_t pos) const { return Data[pos - 1]; }
    char Last() const { return Len ? Data[Len - 1] : '\0'; }

    bool operator==(std::string_view s) const { return View() == s; }
};

template <std::size_t N, std::size_t M>
bool operator==(const PString<N>& a, const PString<M>& b) { return a.View() == b.View(); }
