// Figures.h: the one way a byte count, a total, a disk figure or an entry
// count is written into its field. Host files and disks are far beyond what
// a field of ten or twelve columns holds in bytes; a figure that needs more
// digits than its field is shown in whole K, M, G or T (powers of 1024).
#pragma once

#include <cstdint>

#include "core/PString.h"

using FigureText = PString<24>;

// The decimal form of value when it fits in width columns (or width <= 0),
// else the first of value / 1024^n with a K, M, G or T suffix that fits;
// the T form when nothing fits. Whole units: the quotient is cut, not rounded.
FigureText FormatFigure(int64_t value, int width);
// The same figure right-aligned in a field of width columns.
FigureText FormatFigureRight(int64_t value, int width);
