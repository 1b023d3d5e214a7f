// Renderer.cpp: the difference between video memory and what the terminal
// shows, as ANSI output. BIOS colour numbers put blue in bit 0 and red in
// bit 2, ANSI ones the other way round, so the two bits swap.
#include "platform/Renderer.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <langinfo.h>
#include <strings.h>

#include "platform/Cp437.h"

namespace {

// ---- Glyphs ---------------------------------------------------------------------

// Whether UTF-8 text decodes to printable characters only: no C0 or C1
// control, no DEL, nothing malformed.
bool PrintableUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = 0;
        std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        i += n;
    }
    return !s.empty();
}

// ASCII stand-ins for the glyphs outside ASCII: 00h-1Fh and 7Fh (faces,
// suits, arrows), then 80h-FFh (letters with accents as their base
// letter, boxes as + - |, shades and blocks as #, Greek and mathematics
// as the nearest ASCII).
constexpr char ControlStandIns[33] = " oov***.#o#mfddo><|!PS_|^v><L-^v";
constexpr char HighStandIns[129] =
    "CueaaaaceeeiiiAA"   // 80h
    "EaAooouuyOUcLYPf"   // 90h
    "aiounNao?--%%!<>"   // A0h
    "###||||++||+++++"   // B0h
    "++++-+||++==|=+="   // C0h
    "=++++++++++#_||-"   // D0h
    "aBGpSsutFTOdBfen"   // E0h
    "=+><()/~o..vn2# ";  // F0h

// The glyphs that the DEC line drawing set has, as its characters: single
// and double lines alike as single lines, shades as the checkerboard.
struct LineDrawingGlyph { uint8_t ch; char dec; };
constexpr LineDrawingGlyph LineDrawingGlyphs[] = {
    {0xB3, 'x'}, {0xBA, 'x'},
    {0xC4, 'q'}, {0xCD, 'q'},
    {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},
    {0xBF, 'k'}, {0xBB, 'k'}, {0xB7, 'k'}, {0xB8, 'k'},
    {0xC0, 'm'}, {0xC8, 'm'}, {0xD3, 'm'}, {0xD4, 'm'},
    {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},
    {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},
    {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},
    {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},
    {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'},
    {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'},
    {0x04, '`'}, {0x07, '~'}, {0xF9, '~'}, {0xFA, '~'},
    {0x9C, '}'}, {0xE3, '{'}, {0xF1, 'g'}, {0xF2, 'z'}, {0xF3, 'y'}, {0xF8, 'f'},
};

// The glyph of every byte, checked once: a glyph that would not print is
// shown as "?" rather than reach the terminal as a control. For the line
// drawing mode, each byte's ASCII character and whether it is one of the
// line drawing set.
struct GlyphTable {
    std::array<std::string, 256> text;
    std::array<char, 256> ascii;
    std::array<bool, 256> lineDrawing;
    GlyphTable() {
        for (int ch = 0; ch < 256; ++ch) {
            std::string_view g = Cp437ToUtf8(static_cast<uint8_t>(ch));
            text[ch] = PrintableUtf8(g) ? std::string(g) : std::string("?");
            if (ch < 0x20) ascii[ch] = ControlStandIns[ch];
            else if (ch < 0x7F) ascii[ch] = static_cast<char>(ch);
            else if (ch == 0x7F) ascii[ch] = '^';
            else ascii[ch] = HighStandIns[ch - 0x80];
            lineDrawing[ch] = false;
        }
        for (const LineDrawingGlyph& g : LineDrawingGlyphs) {
            ascii[g.ch] = g.dec;
            lineDrawing[g.ch] = true;
        }
    }
};

const GlyphTable& Glyphs() {
    static const GlyphTable table;
    return table;
}

// ---- Colours ---------------------------------------------------------------------

constexpr int AnsiColour(int bios) { return (bios & 2) | (bios & 1) << 2 | (bios & 4) >> 2; }

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// What SGR selects for an attribute: colour numbers (30-37 or 90-97,
// 40-47; 0 for the terminal's default) and the rendition flags.
struct Rendition {
    int fg = 0, bg = 0;
    bool bold = false, underline = false, reverse = false, blink = false;
};

Rendition RenditionOf(uint8_t attr, ColourSet colours) {
    Rendition r;
    const int fg = attr & 0x0F, bg = attr >> 4 & 0x07;
    switch (colours) {
    case ColourSet::Sixteen:
        r.fg = (fg >= 8 ? 90 : 30) + AnsiColour(fg & 7);
        r.bg = 40 + AnsiColour(bg);
        r.blink = (attr & 0x80) != 0;
        break;
    case ColourSet::Eight:
        r.fg = 30 + AnsiColour(fg & 7);
        r.bg = 40 + AnsiColour(bg);
        r.bold = fg >= 8;
        break;
    case ColourSet::Monochrome: {
        const MonochromeForm m = MonochromeFormOf(attr);
        r.bold = m.bold;
        r.underline = m.underline;
        r.reverse = m.reverse;
        break;
    }
    }
    return r;
}

// The SGR parameters that take the rendition `from` to `to`; with `from`
// unknown, from the default rendition (parameter 0 first).
std::string SgrChange(const Rendition* from, const Rendition& to) {
    std::string p = from ? "" : "0";
    auto add = [&](int n) {
        if (!p.empty()) p += ';';
        AppendNumber(p, n);
    };
    const Rendition none;
    const Rendition& f = from ? *from : none;
    if (to.bold != f.bold) add(to.bold ? 1 : 22);
    if (to.underline != f.underline) add(to.underline ? 4 : 24);
    if (to.reverse != f.reverse) add(to.reverse ? 7 : 27);
    if (to.fg != f.fg) add(to.fg ? to.fg : 39);
    if (to.bg != f.bg) add(to.bg ? to.bg : 49);
    if (to.blink != f.blink) add(to.blink ? 5 : 25);
    return p;
}

// ---- The environment ----------------------------------------------------------------

bool NameSaysUtf8(const char* name) {
    if (!name) return false;
    std::string s;
    for (const char* c = name; *c; ++c) s += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

const char* NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The character set of the user's locale, asked of the C library and put
// back at once, so the program's own logic keeps the "C" locale. A locale
// that is not installed is judged by its name.
bool LocaleIsUtf8() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current ? current : "C";
    bool utf8;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    } else {
        const char* name = NonEmptyEnv("LC_ALL");
        if (!name) name = NonEmptyEnv("LC_CTYPE");
        if (!name) name = NonEmptyEnv("LANG");
        utf8 = NameSaysUtf8(name);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Terminals that say so in their name, or are known, show 16 colours or
// more; every other one is taken for 8 (xterm, linux, screen, tmux, vt100).
bool SixteenColourTerminal() {
    if (const char* ct = NonEmptyEnv("COLORTERM")) {
        if (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0) return true;
    }
    const char* term = NonEmptyEnv("TERM");
    if (!term) return false;
    const std::string_view t(term);
    for (std::string_view tail : {"-256color", "-88color", "-16color", "-direct", "-truecolor", "-24bit"})
        if (EndsWith(t, tail)) return true;
    for (std::string_view known : {"xterm-kitty", "alacritty", "foot", "foot-extra", "wezterm", "contour",
                                   "xterm-ghostty", "rxvt-unicode", "iterm2", "mintty"})
        if (t == known) return true;
    return false;
}

}  // namespace

MonochromeForm MonochromeFormOf(uint8_t attr) {
    const int fg = attr & 0x0F, bg = attr >> 4 & 0x07;
    constexpr int Black = 0, Blue = 1, LightGrey = 7;
    MonochromeForm m;
    if (bg == Black || bg == Blue) {
        m.bold = fg >= 8;
        // Bright on black is an entry field in the blue: underlined, as
        // fields are on monochrome screens (dim on black is a shadow).
        m.underline = bg == Black && fg >= 8;
    } else {
        if (bg == LightGrey) m.underline = true;
        else m.reverse = true;
        m.bold = (fg & 7) != Black && (fg & 7) != Blue;
    }
    return m;
}

OutputMode OutputModeFromEnvironment() {
    OutputMode mode;
    mode.glyphs = LocaleIsUtf8() ? GlyphSet::Unicode : GlyphSet::LineDrawing;
    if (NonEmptyEnv("NO_COLOR")) mode.colours = ColourSet::Monochrome;
    else mode.colours = SixteenColourTerminal() ? ColourSet::Sixteen : ColourSet::Eight;
    return mode;
}

Renderer::Renderer(bool boldBright) { mode_.colours = boldBright ? ColourSet::Eight : ColourSet::Sixteen; }

Renderer::Renderer(OutputMode mode) : mode_(mode) {}

void Renderer::SetBoldBright(bool boldBright) {
    OutputMode mode = mode_;
    mode.colours = boldBright ? ColourSet::Eight : ColourSet::Sixteen;
    SetOutputMode(mode);
}

void Renderer::SetOutputMode(OutputMode mode) {
    if (mode.glyphs == mode_.glyphs && mode.colours == mode_.colours) return;
    mode_ = mode;
    Invalidate();
}

void Renderer::SetWindowSize(int columns, int rows) {
    if (columns == windowColumns_ && rows == windowRows_) return;
    windowColumns_ = columns;
    windowRows_ = rows;
    Invalidate();
}

bool Renderer::WindowTooSmall() const {
    return (windowColumns_ > 0 && windowColumns_ < ScreenColumns) ||
           (windowRows_ > 0 && windowRows_ < ScreenRows);
}

void Renderer::Invalidate() {
    valid_ = false;
    requestShown_ = false;
    column_ = row_ = 0;
    attrKnown_ = false;
    cursorVisibleKnown_ = false;
}

std::string Renderer::SgrParameters(uint8_t attr) const {
    return SgrChange(nullptr, RenditionOf(attr, mode_.colours));
}

void Renderer::MoveTo(std::string& out, int column, int row) {
    if (column == column_ && row == row_) return;
    out += "\x1b[";
    AppendNumber(out, row + TopMargin());
    out += ';';
    AppendNumber(out, column + LeftMargin());
    out += 'H';
    column_ = column;
    row_ = row;
}

// Changes only what differs from the rendition in force; from an unknown
// one it starts from the default rendition.
void Renderer::SelectAttribute(std::string& out, uint8_t attr) {
    if (attrKnown_ && attr == attr_) return;
    const Rendition to = RenditionOf(attr, mode_.colours);
    std::string p;
    if (attrKnown_) {
        const Rendition from = RenditionOf(attr_, mode_.colours);
        p = SgrChange(&from, to);
    } else {
        p = SgrChange(nullptr, to);
    }
    if (!p.empty()) {
        out += "\x1b[";
        out += p;
        out += 'm';
    }
    attr_ = attr;
    attrKnown_ = true;
}

// One cell's glyph; in the line drawing mode, the character set switched
// only where the glyph needs the other one.
void Renderer::PutGlyph(std::string& out, uint8_t ch) {
    const GlyphTable& glyphs = Glyphs();
    if (mode_.glyphs == GlyphSet::Unicode) {
        out += glyphs.text[ch];
        return;
    }
    if (glyphs.lineDrawing[ch] != lineDrawingOn_) {
        out += glyphs.lineDrawing[ch] ? "\x1b(0" : "\x1b(B";
        lineDrawingOn_ = glyphs.lineDrawing[ch];
    }
    out += glyphs.ascii[ch];
}

std::string Renderer::Frame(const uint8_t* video, uint16_t cursorShape, int cursorColumn, int cursorRow) {
    std::string out;
    if (WindowTooSmall()) {
        if (requestShown_) return out;
        out = "\x1b[?25l\x1b[0m\x1b[2J";
        if (mode_.glyphs == GlyphSet::LineDrawing) out += "\x1b(B";  // the request is plain text
        lineDrawingOn_ = false;
        // Wrapped at blanks to the window's width, as many lines as it has.
        const std::size_t width = static_cast<std::size_t>(windowColumns_ > 0 ? windowColumns_ : ScreenColumns);
        std::string_view rest = EnlargeWindowText;
        for (int line = 1; !rest.empty() && (windowRows_ <= 0 || line <= windowRows_); ++line) {
            std::size_t cut = rest.size() <= width ? rest.size() : rest.rfind(' ', width);
            if (cut == std::string_view::npos || cut == 0) cut = width;
            out += "\x1b[" + std::to_string(line) + ";1H";
            out += rest.substr(0, cut);
            rest.remove_prefix(cut);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        }
        Invalidate();
        requestShown_ = true;
        cursorVisibleKnown_ = true;
        cursorVisible_ = false;
        return out;
    }

    const bool visible = CursorShapeVisible(cursorShape) && cursorColumn >= 1 &&
                         cursorColumn <= ScreenColumns && cursorRow >= 1 && cursorRow <= ScreenRows;
    // The program asks for frames far more often than the screen changes.
    if (valid_ && cursorVisibleKnown_ && visible == cursorVisible_ &&
        (!visible || (cursorColumn == column_ && cursorRow == row_)) &&
        std::memcmp(video, shown_.data(), VideoBytes) == 0)
        return out;

    const bool full = !valid_;
    std::string cells;
    if (full) {
        cells = "\x1b[0m\x1b[2J";
        attrKnown_ = false;
        if (mode_.glyphs == GlyphSet::LineDrawing) cells += "\x1b(B";
        lineDrawingOn_ = false;
    }
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            const int i = (row - 1) * ScreenColumns + (column - 1);
            const uint8_t ch = video[i * 2], attr = video[i * 2 + 1];
            if (!full && shown_[i * 2] == ch && shown_[i * 2 + 1] == attr) continue;
            MoveTo(cells, column, row);
            SelectAttribute(cells, attr);
            PutGlyph(cells, ch);
            shown_[i * 2] = ch;
            shown_[i * 2 + 1] = attr;
            // With autowrap off the last column keeps the cursor where it
            // is; some terminals still count it as one beyond, so forget it.
            if (column < ScreenColumns) column_ = column + 1;
            else column_ = row_ = 0;
        }
    }
    valid_ = true;

    // The cursor stays hidden while cells are drawn, so it never flickers along.
    if (!cells.empty() && (!cursorVisibleKnown_ || cursorVisible_)) {
        out += "\x1b[?25l";
        cursorVisibleKnown_ = true;
        cursorVisible_ = false;
    }
    out += cells;
    if (visible) {
        MoveTo(out, cursorColumn, cursorRow);
        if (!cursorVisibleKnown_ || !cursorVisible_) out += "\x1b[?25h";
    } else if (!cursorVisibleKnown_ || cursorVisible_) {
        out += "\x1b[?25l";
    }
    cursorVisibleKnown_ = true;
    cursorVisible_ = visible;
    return out;
}
