// Renderer.cpp: the difference between video memory and what the terminal
// shows, as ANSI output. BIOS colour numbers put blue in bit 0 and red in
// bit 2, ANSI ones the other way round, so the two bits swap.
#include "platform/Renderer.h"

#include <cstring>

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

// The glyph of every byte, checked once: a glyph that would not print is
// shown as "?" rather than reach the terminal as a control.
struct GlyphTable {
    std::array<std::string, 256> text;
    GlyphTable() {
        for (int ch = 0; ch < 256; ++ch) {
            std::string_view g = Cp437ToUtf8(static_cast<uint8_t>(ch));
            text[ch] = PrintableUtf8(g) ? std::string(g) : std::string("?");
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

}  // namespace

Renderer::Renderer(bool boldBright) : boldBright_(boldBright) {}

void Renderer::SetBoldBright(bool boldBright) {
    if (boldBright == boldBright_) return;
    boldBright_ = boldBright;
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
    const int fg = attr & 0x0F, bg = attr >> 4 & 0x07;
    std::string p = "0;";
    if (fg >= 8 && boldBright_) p += "1;";
    AppendNumber(p, (fg >= 8 && !boldBright_ ? 90 : 30) + AnsiColour(fg & 7));
    p += ';';
    AppendNumber(p, 40 + AnsiColour(bg));
    if (attr & 0x80) p += ";5";
    return p;
}

void Renderer::MoveTo(std::string& out, int column, int row) {
    if (column == column_ && row == row_) return;
    out += "\x1b[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, column);
    out += 'H';
    column_ = column;
    row_ = row;
}

// Changes only what differs from the rendition in force; from an unknown
// one it starts from the default rendition.
void Renderer::SelectAttribute(std::string& out, uint8_t attr) {
    if (attrKnown_ && attr == attr_) return;
    if (!attrKnown_) {
        out += "\x1b[";
        out += SgrParameters(attr);
        out += 'm';
    } else {
        const int fg = attr & 0x0F, bg = attr >> 4 & 0x07;
        const int oldFg = attr_ & 0x0F, oldBg = attr_ >> 4 & 0x07;
        std::string p;
        auto add = [&](int n) {
            if (!p.empty()) p += ';';
            AppendNumber(p, n);
        };
        if (fg != oldFg) {
            if (boldBright_) {
                if ((fg >= 8) != (oldFg >= 8)) add(fg >= 8 ? 1 : 22);
                if ((fg & 7) != (oldFg & 7)) add(30 + AnsiColour(fg & 7));
            } else {
                add((fg >= 8 ? 90 : 30) + AnsiColour(fg & 7));
            }
        }
        if (bg != oldBg) add(40 + AnsiColour(bg));
        if ((attr ^ attr_) & 0x80) add(attr & 0x80 ? 5 : 25);
        out += "\x1b[";
        out += p;
        out += 'm';
    }
    attr_ = attr;
    attrKnown_ = true;
}

std::string Renderer::Frame(const uint8_t* video, uint16_t cursorShape, int cursorColumn, int cursorRow) {
    std::string out;
    if (WindowTooSmall()) {
        if (requestShown_) return out;
        out = "\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H";
        out += EnlargeWindowText.substr(0, static_cast<std::size_t>(windowColumns_ > 0 ? windowColumns_ : 1));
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
    }
    const GlyphTable& glyphs = Glyphs();
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            const int i = (row - 1) * ScreenColumns + (column - 1);
            const uint8_t ch = video[i * 2], attr = video[i * 2 + 1];
            if (!full && shown_[i * 2] == ch && shown_[i * 2 + 1] == attr) continue;
            MoveTo(cells, column, row);
            SelectAttribute(cells, attr);
            cells += glyphs.text[ch];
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
