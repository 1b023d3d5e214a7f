// ScreenSvg.cpp: the screen as an SVG document. Cells are 10 x 20 pixels,
// and every character is placed at its cell (a list of x positions), so
// the grid holds whatever the font's advance. Fonts differ most in their
// box and block glyphs, which must meet their neighbours: those cells are
// drawn as lines and rectangles, and their characters stay in the text
// unpainted, so the text of a row is still the whole row. The blink bit is
// shown as its background colour, as on an adapter set for bright
// backgrounds.
#include "platform/ScreenSvg.h"

#include <string_view>

#include "platform/Cp437.h"
#include "platform/Machine.h"

namespace {

constexpr int CellWidth = 10, CellHeight = 20, Baseline = 16, FontSize = 17;

// The PC's sixteen text colours, by BIOS number.
constexpr std::string_view Palette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// The arms of the box glyphs B3h-DAh: up, down, left, right; 0 none,
// 1 a single line, 2 a double one.
struct Arms { uint8_t up, down, left, right; };
constexpr Arms BoxArms[0xDA - 0xB3 + 1] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0},  // │┤╡╢╖╕
    {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},  // ╣║╗╝╜╛
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},  // ┐└┴┬├─
    {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},  // ┼╞╟╚╔╩
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},  // ╦╠═╬╧╨
    {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},  // ╤╥╙╘╒╓
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},                              // ╫╪┘┌
};

// Blocks and shades: the part of the cell they fill (x, y, width, height)
// and how much of the ink shows.
struct Block { uint8_t ch; int x, y, w, h; std::string_view opacity; };
constexpr Block Blocks[] = {
    {0xDB, 0, 0, 10, 20, "1"}, {0xDC, 0, 10, 10, 10, "1"}, {0xDF, 0, 0, 10, 10, "1"},
    {0xDD, 0, 0, 5, 20, "1"},  {0xDE, 5, 0, 5, 20, "1"},
    {0xB0, 0, 0, 10, 20, "0.25"}, {0xB1, 0, 0, 10, 20, "0.5"}, {0xB2, 0, 0, 10, 20, "0.75"},
};

bool IsBox(uint8_t ch) { return ch >= 0xB3 && ch <= 0xDA; }
const Block* BlockOf(uint8_t ch) {
    for (const Block& b : Blocks)
        if (b.ch == ch) return &b;
    return nullptr;
}
bool Drawn(uint8_t ch) { return IsBox(ch) || BlockOf(ch); }

std::string Num(int n) { return std::to_string(n); }
// Half a pixel: a 1-pixel line on a pixel centre stays sharp.
std::string Half(int twice) { return std::to_string(twice / 2) + (twice % 2 ? ".5" : ""); }

// One line from (x1, y1) to (x2, y2) in half pixels.
void Line(std::string& out, int x1, int y1, int x2, int y2) {
    out += "<line x1=\"" + Half(x1) + "\" y1=\"" + Half(y1) + "\" x2=\"" + Half(x2) + "\" y2=\"" + Half(y2) + "\"/>";
}

// The arms of a box glyph in the cell at (x, y). A double arm is two lines
// 2 pixels either side of the centre line, drawn on past the centre far
// enough to close the corners.
void DrawBox(std::string& out, uint8_t ch, int x, int y) {
    const Arms a = BoxArms[ch - 0xB3];
    const int cx = 2 * x + CellWidth - 1, cy = 2 * y + CellHeight - 1;  // centre, half pixels
    const int left = 2 * x, right = 2 * (x + CellWidth), top = 2 * y, bottom = 2 * (y + CellHeight);
    auto vertical = [&](int kind, int from, int to) {
        if (kind == 1) Line(out, cx, from, cx, to);
        if (kind == 2) {
            Line(out, cx - 4, from, cx - 4, to);
            Line(out, cx + 4, from, cx + 4, to);
        }
    };
    auto horizontal = [&](int kind, int from, int to) {
        if (kind == 1) Line(out, from, cy, to, cy);
        if (kind == 2) {
            Line(out, from, cy - 4, to, cy - 4);
            Line(out, from, cy + 4, to, cy + 4);
        }
    };
    const int reachH = (a.left == 2 || a.right == 2) ? 4 : 1;  // how far up and down arms pass the centre
    const int reachV = (a.up == 2 || a.down == 2) ? 4 : 1;     // how far left and right arms pass it
    vertical(a.up, top, cy + reachH);
    vertical(a.down, cy - reachH, bottom);
    horizontal(a.left, left, cx + reachV);
    horizontal(a.right, cx - reachV, right);
}

void AppendEscaped(std::string& out, std::string_view glyph) {
    if (glyph == "&") out += "&amp;";
    else if (glyph == "<") out += "&lt;";
    else if (glyph == ">") out += "&gt;";
    else out += glyph;
}

}  // namespace

std::string ScreenSvg(const uint8_t* video) {
    const int width = ScreenColumns * CellWidth, height = ScreenRows * CellHeight;
    std::string out;
    out.reserve(96 * 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" + Num(height) +
           "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) +
           "\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\" font-size=\"" +
           Num(FontSize) + "\">\n";
    auto cell = [&](int row, int column, int k) { return video[((row - 1) * ScreenColumns + (column - 1)) * 2 + k]; };

    // Backgrounds, one rectangle for each run of one background in a row.
    out += "<g shape-rendering=\"crispEdges\">\n";
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns;) {
            const int bg = cell(row, column, 1) >> 4 & 7;
            int end = column;
            while (end <= ScreenColumns && (cell(row, end, 1) >> 4 & 7) == bg) ++end;
            out += "<rect x=\"" + Num((column - 1) * CellWidth) + "\" y=\"" + Num((row - 1) * CellHeight) +
                   "\" width=\"" + Num((end - column) * CellWidth) + "\" height=\"" + Num(CellHeight) + "\" fill=\"" +
                   std::string(Palette[bg]) + "\"/>\n";
            column = end;
        }
    }
    out += "</g>\n";

    // Boxes and blocks, in their cells' foreground.
    out += "<g shape-rendering=\"crispEdges\" stroke-width=\"1\">\n";
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            const uint8_t ch = cell(row, column, 0);
            if (!Drawn(ch)) continue;
            const std::string ink(Palette[cell(row, column, 1) & 15]);
            const int x = (column - 1) * CellWidth, y = (row - 1) * CellHeight;
            if (const Block* b = BlockOf(ch)) {
                out += "<rect x=\"" + Num(x + b->x) + "\" y=\"" + Num(y + b->y) + "\" width=\"" + Num(b->w) +
                       "\" height=\"" + Num(b->h) + "\" fill=\"" + ink + "\"";
                if (b->opacity != "1") out += " fill-opacity=\"" + std::string(b->opacity) + "\"";
                out += "/>\n";
            } else {
                out += "<g stroke=\"" + ink + "\">";
                DrawBox(out, ch, x, y);
                out += "</g>\n";
            }
        }
    }
    out += "</g>\n";

    // The text: each row one element, a run for each foreground; the
    // characters drawn above are there unpainted.
    for (int row = 1; row <= ScreenRows; ++row) {
        out += "<text y=\"" + Num((row - 1) * CellHeight + Baseline) + "\" xml:space=\"preserve\">";
        for (int column = 1; column <= ScreenColumns;) {
            const int fg = cell(row, column, 1) & 15;
            const bool drawn = Drawn(cell(row, column, 0));
            int end = column;
            while (end <= ScreenColumns && (cell(row, end, 1) & 15) == fg && Drawn(cell(row, end, 0)) == drawn) ++end;
            out += "<tspan x=\"";
            for (int c = column; c < end; ++c) {
                if (c > column) out += ' ';
                out += Num((c - 1) * CellWidth);
            }
            out += "\" fill=\"" + (drawn ? std::string("none") : std::string(Palette[fg])) + "\">";
            for (int c = column; c < end; ++c) AppendEscaped(out, Cp437ToUtf8(cell(row, c, 0)));
            out += "</tspan>";
            column = end;
        }
        out += "</text>\n";
    }
    out += "</svg>\n";
    return out;
}
