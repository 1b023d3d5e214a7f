// Renderer.h: keeps what the terminal shows of the 80 x 25 text screen and
// turns video memory into the bytes that bring the terminal up to date:
// only the cells that changed, a cursor move (CUP) where the next cell is
// not where the terminal's cursor stands, SGR only when the colours change,
// and every cell as the UTF-8 of its code page 437 glyph, so nothing from a
// cell ever reaches the terminal as a control byte. Pure: it does no I/O.
//
// Output modes for terminals that take less: a character set other than
// UTF-8 gets ASCII, with boxes and shades in the terminal's line drawing
// set (DEC special graphics, ESC ( 0) and ASCII stand-ins for the other
// glyphs; a terminal of 8 colours gets bright foregrounds as bold and
// bright backgrounds without blinking; a monochrome screen (NO_COLOR) gets
// the forms of a monochrome adapter: normal, bright, reverse, underline.
//
// The screen sits at the top left of the window. In a window smaller than
// 80 x 25 the frame is a one-line request to enlarge it; once the size is
// right again the next frame redraws everything.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Machine.h"

// The request shown in a window too small for the screen.
constexpr std::string_view EnlargeWindowText = "Please enlarge the window to at least 80 x 25 characters.";

enum class GlyphSet : uint8_t {
    Unicode,      // the UTF-8 of every glyph
    LineDrawing,  // ASCII; boxes and shades in the DEC line drawing set
};
enum class ColourSet : uint8_t {
    Sixteen,     // foregrounds 8-15 as SGR 90-97; the blink bit as SGR 5
    Eight,       // foregrounds 8-15 as bold; the blink bit shows nothing
    Monochrome,  // no colour at all: bold, underline and reverse (MonochromeForm)
};
struct OutputMode {
    GlyphSet glyphs = GlyphSet::Unicode;
    ColourSet colours = ColourSet::Sixteen;
};
// What the user's terminal takes, from the environment: the locale's
// character set (LC_ALL, LC_CTYPE, LANG), NO_COLOR (set and not empty),
// COLORTERM and TERM (8 colours unless it says more, as xterm-256color,
// or is a terminal known for 16 or more).
OutputMode OutputModeFromEnvironment();

// The monochrome form of a colour attribute. Every highlight of the
// program stays visible: bars on a coloured background (cyan, green,
// brown, red, magenta) are reverse; light grey backgrounds (the tagged
// entries) are underlined; on those two, an ink other than black or blue
// (hot-key letters, tagged names) is bright; on black and blue, the bright
// colours 8-15 are bright, and on black also underlined (entry fields).
struct MonochromeForm {
    bool bold = false, underline = false, reverse = false;
};
MonochromeForm MonochromeFormOf(uint8_t attr);

class Renderer {
public:
    // `boldBright`: bright foregrounds as bold with the normal colour, for
    // terminals of 8 colours; otherwise as the bright colours 90-97.
    explicit Renderer(bool boldBright = false);
    explicit Renderer(OutputMode mode);
    void SetBoldBright(bool boldBright);
    void SetOutputMode(OutputMode mode);
    OutputMode Mode() const { return mode_; }
    // The window's size in cells; 0 when it is not known (taken as big enough).
    void SetWindowSize(int columns, int rows);
    bool WindowTooSmall() const;
    // The screen stands in the middle of a larger window: the window's
    // columns left of it and rows above it.
    int LeftMargin() const { return windowColumns_ > ScreenColumns ? (windowColumns_ - ScreenColumns) / 2 : 0; }
    int TopMargin() const { return windowRows_ > ScreenRows ? (windowRows_ - ScreenRows) / 2 : 0; }
    // The terminal's contents are unknown (after a resize, a suspension or
    // a child program): the next frame clears the window and draws it all.
    void Invalidate();
    // The bytes that make the terminal show `video` (VideoBytes bytes) and
    // the hardware cursor: shown at (cursorColumn, cursorRow), 1-based,
    // unless `cursorShape` hides it (2000h). Empty when nothing changed.
    std::string Frame(const uint8_t* video, uint16_t cursorShape, int cursorColumn, int cursorRow);
    // The SGR parameters (without ESC [ and m) that select a BIOS attribute
    // from the default rendition.
    std::string SgrParameters(uint8_t attr) const;

private:
    void MoveTo(std::string& out, int column, int row);
    void SelectAttribute(std::string& out, uint8_t attr);
    void PutGlyph(std::string& out, uint8_t ch);

    std::array<uint8_t, VideoBytes> shown_{};  // in the layout of video memory
    bool valid_ = false;         // shown_ is what the terminal shows
    OutputMode mode_;
    bool lineDrawingOn_ = false; // the terminal's G0 is the line drawing set (known when valid_)
    int windowColumns_ = 0, windowRows_ = 0;
    bool requestShown_ = false;  // the enlarge request is on the terminal
    int column_ = 0, row_ = 0;   // the terminal's cursor, 1-based; 0 when not known
    bool attrKnown_ = false;
    uint8_t attr_ = 0;           // the attribute the terminal's rendition selects
    bool cursorVisibleKnown_ = false;
    bool cursorVisible_ = false;
};

// True when a BIOS cursor shape shows the cursor (bit 13 of CX hides it).
constexpr bool CursorShapeVisible(uint16_t shape) { return (shape & 0x2000) == 0; }
