// ScreenSvg.cpp: the screen as an SVG document. Cells are 10 x 20 pixels;
// the blink bit is shown as its background colour, as on an adapter set
// for bright backgrounds.
#include "platform/ScreenSvg.h"

#include <string_view>

#include "platform/Cp437.h"
#include "platform/Machine.h"

namespace {

constexpr int CellWidth = 10, CellHeight = 20, Baseline = 15, FontSize = 16;

// The PC's sixteen text colours, by BIOS number.
constexpr std::string_view Palette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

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
    out.reserve(64 * 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\" font-size=\"" +
           std::to_string(FontSize) + "\">\n";
    auto cell = [&](int row, int column, int k) { return video[((row - 1) * ScreenColumns + (column - 1)) * 2 + k]; };

    out += "<g shape-rendering=\"crispEdges\">\n";
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns;) {
            const int bg = cell(row, column, 1) >> 4 & 7;
            int end = column;
            while (end <= ScreenColumns && (cell(row, end, 1) >> 4 & 7) == bg) ++end;
            out += "<rect x=\"" + std::to_string((column - 1) * CellWidth) + "\" y=\"" +
                   std::to_string((row - 1) * CellHeight) + "\" width=\"" + std::to_string((end - column) * CellWidth) +
                   "\" height=\"" + std::to_string(CellHeight) + "\" fill=\"" + std::string(Palette[bg]) + "\"/>\n";
            column = end;
        }
    }
    out += "</g>\n";

    for (int row = 1; row <= ScreenRows; ++row) {
        out += "<text y=\"" + std::to_string((row - 1) * CellHeight + Baseline) + "\" xml:space=\"preserve\">";
        for (int column = 1; column <= ScreenColumns;) {
            const int fg = cell(row, column, 1) & 15;
            int end = column;
            while (end <= ScreenColumns && (cell(row, end, 1) & 15) == fg) ++end;
            out += "<tspan x=\"" + std::to_string((column - 1) * CellWidth) + "\" textLength=\"" +
                   std::to_string((end - column) * CellWidth) + "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" +
                   std::string(Palette[fg]) + "\">";
            for (int c = column; c < end; ++c) AppendEscaped(out, Cp437ToUtf8(cell(row, c, 0)));
            out += "</tspan>";
            column = end;
        }
        out += "</text>\n";
    }
    out += "</svg>\n";
    return out;
}
