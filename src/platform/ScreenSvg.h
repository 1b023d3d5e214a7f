// ScreenSvg.h: a picture of the 80 x 25 text screen as SVG, in the colours
// of the PC's text palette: one background rectangle for each run of cells
// of one background, and for each row one text element with a run for each
// foreground, each character at its cell, so the picture's text is the
// screen's text, row by row.
#pragma once

#include <cstdint>
#include <string>

// `video`: VideoBytes bytes in the layout of text video memory.
std::string ScreenSvg(const uint8_t* video);
