// DosNames.cpp: the 8.3 name rules of the DOS layer. How a host name is
// shown to DOS (itself upper-cased, or the stem and extension of a
// STEM~N.EXT alias), how a name the program passes is cleaned the way DOS
// cleans it, and FCB-style wildcard matching on aliases. Pure functions of
// their arguments; the alias table itself lives in Dos.cpp.
#include <array>
#include <cstring>

#include "platform/Cp437.h"
#include "platform/DosInternal.h"

namespace dosimpl {

namespace {

// CP437 lower-case letters that have an upper-case letter in the code page.
constexpr std::array<std::pair<uint8_t, uint8_t>, 8> Cp437Upper = {{
    {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
    {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
}};

constexpr std::string_view DosPunctuation = "!#$%&'()-@^_`{}~";

constexpr std::array<std::string_view, 4> PlainDevices = {"CON", "PRN", "AUX", "NUL"};

bool IsCp437Letter(uint8_t c) {
    return (c >= 0x80 && c <= 0x9A) || c == 0x9F || (c >= 0xA0 && c <= 0xA5) ||
           (c >= 0xE0 && c <= 0xEB) || c == 0xED || c == 0xEE;
}

// One character of a host name in CP437, advancing pos: -1 for a byte that
// is not UTF-8 or a character CP437 lacks.
int NextHostChar(std::string_view name, std::size_t& pos) {
    uint8_t b = static_cast<uint8_t>(name[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    uint32_t cp = 0;
    std::size_t len = DecodeUtf8(name, pos, cp);
    if (len == 0) {
        ++pos;
        return -1;
    }
    pos += len;
    int c = UnicodeToCp437(cp);
    return c >= 0x80 ? c : -1;
}

// A character for an alias: upper-cased, or '_' outside the DOS set.
char AliasChar(int c) {
    if (c < 0) return '_';
    uint8_t u = FoldChar(static_cast<uint8_t>(c));
    return IsDosNameChar(u) ? static_cast<char>(u) : '_';
}

}  // namespace

uint8_t FoldChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    for (const auto& [lower, upper] : Cp437Upper)
        if (c == lower) return upper;
    return c;
}

std::string FoldText(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(FoldChar(static_cast<uint8_t>(ch)));
    return out;
}

bool IsDosNameChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    if (c >= 0x80) return IsCp437Letter(c);
    return c != 0 && DosPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsReservedDevice(std::string_view base) {
    for (auto d : PlainDevices)
        if (base == d) return true;
    if (base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT"))
        return base[3] >= '1' && base[3] <= '9';
    return false;
}

bool PlainAlias(std::string_view hostName, std::string& alias) {
    alias.clear();
    std::size_t baseLen = 0, extLen = 0;
    bool dot = false;
    for (std::size_t pos = 0; pos < hostName.size();) {
        const int c = NextHostChar(hostName, pos);
        if (c == '.') {
            if (dot || baseLen == 0) return false;
            dot = true;
            alias.push_back('.');
            continue;
        }
        if (c < 0) return false;
        uint8_t u = FoldChar(static_cast<uint8_t>(c));
        if (!IsDosNameChar(u)) return false;
        if (dot ? ++extLen > 3 : ++baseLen > 8) return false;
        alias.push_back(static_cast<char>(u));
    }
    if (baseLen == 0 || (dot && extLen == 0)) return false;
    std::string_view base = std::string_view(alias).substr(0, baseLen);
    return !IsReservedDevice(base);
}

void AliasBase(std::string_view hostName, std::string& stem, std::string& ext, std::size_t stemLength) {
    stem.clear();
    ext.clear();
    // Two decodings of the name, none kept: the first finds where the stem
    // begins (after any leading dots) and the last dot, the second takes the
    // characters.
    std::size_t count = 0, first = 0, lastDot = std::string_view::npos;
    for (std::size_t pos = 0; pos < hostName.size(); ++count) {
        const int c = NextHostChar(hostName, pos);
        if (c == '.' && first == count) ++first;
        else if (c == '.') lastDot = count;
    }
    if (lastDot == std::string_view::npos) lastDot = count;
    std::size_t i = 0;
    for (std::size_t pos = 0; pos < hostName.size() && ext.size() < 3; ++i) {
        const int c = NextHostChar(hostName, pos);
        if (i < first || c == ' ' || i == lastDot) continue;
        if (i < lastDot) {
            if (c != '.' && stem.size() < stemLength) stem.push_back(AliasChar(c));
        } else {
            ext.push_back(AliasChar(c));
        }
    }
    if (stem.empty()) stem = "_";
}

std::string MakeAlias(const std::string& stem, const std::string& ext, unsigned n) {
    std::string suffix = "~" + std::to_string(n);
    std::size_t keep = suffix.size() < 8 ? 8 - suffix.size() : 0;
    std::string alias = stem.substr(0, keep) + suffix;
    if (!ext.empty()) alias += "." + ext;
    return alias;
}

bool NormalizeName(std::string_view in, std::string& out) {
    out.clear();
    while (!in.empty() && in.back() == ' ') in.remove_suffix(1);
    if (in == "." || in == "..") {
        out = std::string(in);
        return true;
    }
    std::size_t dot = in.find('.');
    std::string_view base = in.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : in.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return false;
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    if (base.empty()) return false;
    out = FoldText(base.substr(0, 8));
    if (!ext.empty()) out += "." + FoldText(ext.substr(0, 3));
    return true;
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool CreatableName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    std::size_t dot = name.find('.');
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dot && !IsDosNameChar(static_cast<uint8_t>(name[i]))) return false;
    return !IsReservedDevice(name.substr(0, dot));
}

std::string DosNameToHost(std::string_view dosName) {
    std::string out;
    for (char ch : dosName) {
        uint8_t b = static_cast<uint8_t>(ch);
        if (b < 0x80) out.push_back(ch);
        else out += Cp437ToUtf8(b);
    }
    return out;
}

FcbPattern MakePattern(std::string_view p) {
    FcbPattern pat;
    std::memset(pat.c, ' ', sizeof pat.c);
    std::size_t pos = 0;
    // Fills one field (name or extension) the way the FCB parser does.
    auto field = [&](int start, int width) {
        int i = 0;
        while (pos < p.size() && p[pos] != '.') {
            if (p[pos] == '*') {
                while (i < width) pat.c[start + i++] = '?';
            } else if (i < width) {
                pat.c[start + i++] = static_cast<char>(FoldChar(static_cast<uint8_t>(p[pos])));
            }
            ++pos;
        }
    };
    field(0, 8);
    if (pos < p.size() && p[pos] == '.') {
        ++pos;
        field(8, 3);
    }
    return pat;
}

bool MatchPattern(const FcbPattern& pattern, std::string_view alias) {
    if (std::memcmp(pattern.c, "???????????", sizeof pattern.c) == 0) return true;  // *.*: every name
    char fcb[11];
    std::memset(fcb, ' ', sizeof fcb);
    if (alias == "." || alias == "..") {
        for (std::size_t i = 0; i < alias.size(); ++i) fcb[i] = alias[i];
    } else {
        std::size_t dot = alias.find('.');
        std::string_view base = alias.substr(0, dot);
        std::string_view ext = dot == std::string_view::npos ? std::string_view() : alias.substr(dot + 1);
        for (std::size_t i = 0; i < base.size() && i < 8; ++i) fcb[i] = base[i];
        for (std::size_t i = 0; i < ext.size() && i < 3; ++i) fcb[8 + i] = ext[i];
    }
    for (int i = 0; i < 11; ++i) {
        if (pattern.c[i] == '?') continue;
        if (pattern.c[i] != static_cast<char>(FoldChar(static_cast<uint8_t>(fcb[i])))) return false;
    }
    return true;
}

std::string LabelName(std::string_view label) {
    std::string l = FoldText(label.substr(0, 11));
    if (l.size() <= 8) return l;
    return l.substr(0, 8) + "." + l.substr(8);
}

}  // namespace dosimpl
