// Renderer.h: keeps what the terminal shows of the 80 x 25 text screen and
// turns video memory into the bytes that bring the terminal up to date:
// only the cells that changed, a cursor move (CUP) where the next cell is
// not where the terminal's cursor stands, SGR only when the colours change,
// and every cell as the UTF-8 of its code page 437 glyph, so nothing from a
// cell ever reaches the terminal as a control byte. Pure: it does no I/O.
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

class Renderer {
public:
    // `boldBright`: bright foregrounds as bold with the normal colour, for
    // terminals of 8 colours; otherwise as the bright colours 90-97.
    explicit Renderer(bool boldBright = false);
    void SetBoldBright(bool boldBright);
    // The window's size in cells; 0 when it is not known (taken as big enough).
    void SetWindowSize(int columns, int rows);
    bool WindowTooSmall() const;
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

    std::array<uint8_t, VideoBytes> shown_{};  // in the layout of video memory
    bool valid_ = false;         // shown_ is what the terminal shows
    bool boldBright_;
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
