// Figures.cpp: decimal figures cut to their field by whole K, M, G or T.
// Used by the file-information line and every value of the disk status
// panel, so a 10 GiB file and a disk of many terabytes read the same way.
#include "core/Figures.h"

namespace {

constexpr char UnitLetters[] = {'K', 'M', 'G', 'T'};
constexpr int64_t UnitStep = 1024;

// Decimal digits of value, a minus sign first when negative.
FigureText Decimal(int64_t value) {
    char digits[24];
    int n = 0;
    // Work on the negative side so that the smallest int64 needs no special case.
    int64_t v = value < 0 ? value : -value;
    do {
        digits[n++] = static_cast<char>('0' - v % 10);
        v /= 10;
    } while (v != 0);
    FigureText text;
    if (value < 0) text.Append('-');
    while (n > 0) text.Append(digits[--n]);
    return text;
}

}  // namespace

FigureText FormatFigure(int64_t value, int width) {
    FigureText text = Decimal(value);
    if (width <= 0 || static_cast<int>(text.Size()) <= width) return text;
    int64_t scaled = value;
    for (char unit : UnitLetters) {
        scaled /= UnitStep;
        text = Decimal(scaled);
        text.Append(unit);
        if (static_cast<int>(text.Size()) <= width) break;
    }
    return text;
}

FigureText FormatFigureRight(int64_t value, int width) {
    FigureText figure = FormatFigure(value, width);
    FigureText text;
    for (int i = static_cast<int>(figure.Size()); i < width; ++i) text.Append(' ');
    text.Append(figure.View());
    return text;
}
