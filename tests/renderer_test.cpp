// The terminal renderer, checked by playing its output into a small ANSI
// terminal written here (cursor position, the SGR subset, erase, cursor
// visibility, UTF-8, the DEC line drawing set, autowrap off). Anything else
// in the output fails the test, and so does any control byte outside an
// escape sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/Cp437.h"
#include "platform/Machine.h"
#include "platform/Renderer.h"
#include "support/Harness.h"

namespace {

struct TermCell {
    uint32_t cp = ' ';
    int fg = -1, bg = -1;  // ANSI 0-15 / 0-7; -1 the default
    bool bold = false, blink = false, underline = false, reverse = false;
    bool operator==(const TermCell&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TermCell& c) {
    return os << "{U+" << std::hex << c.cp << std::dec << " fg " << c.fg << " bg " << c.bg
              << (c.bold ? " bold" : "") << (c.blink ? " blink" : "") << (c.underline ? " underline" : "")
              << (c.reverse ? " reverse" : "") << "}";
}

// What a VT100 shows for 5Fh-7Eh in its special graphics set.
constexpr uint32_t DecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// A terminal of the given size that understands just what a renderer may send.
class Term {
public:
    Term(int columns, int rows) : columns_(columns), rows_(rows), cells_(columns * rows) {}

    void Fill(uint32_t cp) {
        for (TermCell& c : cells_) c = TermCell{cp, 2, 5, true, true, true, true};
    }

    // Plays bytes; returns the cells written, as column + row * 1000.
    std::set<int> Play(const std::string& bytes) {
        std::set<int> written;
        std::size_t i = 0;
        while (i < bytes.size()) {
            const uint8_t b = static_cast<uint8_t>(bytes[i]);
            if (b == 0x1B) {
                i = Escape(bytes, i);
                continue;
            }
            uint32_t cp = 0;
            std::size_t n = DecodeUtf8(bytes, i, cp);
            if (n == 0) {
                ADD_FAILURE() << "malformed UTF-8 at " << i;
                return written;
            }
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                ADD_FAILURE() << "control character U+" << std::hex << cp << " at " << std::dec << i;
                return written;
            }
            i += n;
            if (lineDrawing_ && cp >= 0x5F && cp <= 0x7E) cp = DecGraphics[cp - 0x5F];
            if (column_ <= columns_ && row_ <= rows_) {
                At(column_, row_) = TermCell{cp, fg_, bg_, bold_, blink_, underline_, reverse_};
                written.insert(column_ + row_ * 1000);
            }
            if (column_ < columns_) ++column_;  // autowrap off: the last column is written over
        }
        return written;
    }

    TermCell& At(int column, int row) { return cells_[(row - 1) * columns_ + (column - 1)]; }
    int CursorColumn() const { return column_; }
    int CursorRow() const { return row_; }
    bool CursorVisible() const { return cursorVisible_; }

    std::string RowText(int row) {
        std::string s;
        for (int c = 1; c <= columns_; ++c) {
            uint32_t cp = At(c, row).cp;
            s += cp < 0x80 ? static_cast<char>(cp) : '#';
        }
        return s;
    }

private:
    std::size_t Escape(const std::string& s, std::size_t i) {
        if (i + 2 < s.size() && s[i + 1] == '(' && (s[i + 2] == '0' || s[i + 2] == 'B')) {
            lineDrawing_ = s[i + 2] == '0';
            return i + 3;
        }
        if (i + 1 >= s.size() || s[i + 1] != '[') {
            ADD_FAILURE() << "escape other than CSI at " << i;
            return s.size();
        }
        std::size_t j = i + 2;
        bool priv = false;
        if (j < s.size() && s[j] == '?') {
            priv = true;
            ++j;
        }
        std::vector<int> params;
        int n = -1;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
            if (s[j] == ';') {
                params.push_back(n);
                n = -1;
            } else {
                n = (n < 0 ? 0 : n) * 10 + (s[j] - '0');
            }
            ++j;
        }
        params.push_back(n);
        if (j >= s.size()) {
            ADD_FAILURE() << "unfinished sequence at " << i;
            return s.size();
        }
        const char final = s[j];
        auto p = [&](std::size_t k, int def) { return k < params.size() && params[k] >= 0 ? params[k] : def; };
        if (priv) {
            if ((final == 'h' || final == 'l') && params.size() == 1 && params[0] == 25) cursorVisible_ = final == 'h';
            else ADD_FAILURE() << "unexpected private mode " << s.substr(i, j + 1 - i);
        } else if (final == 'H') {
            row_ = std::min(p(0, 1), rows_);
            column_ = std::min(p(1, 1), columns_);
        } else if (final == 'J' && p(0, 0) == 2) {
            for (TermCell& c : cells_) c = TermCell{' ', fg_, bg_};
        } else if (final == 'm') {
            for (std::size_t k = 0; k < params.size(); ++k) Sgr(p(k, 0));
        } else {
            ADD_FAILURE() << "unexpected sequence " << s.substr(i + 1, j - i);
        }
        return j + 1;
    }

    void Sgr(int n) {
        if (n == 0) { fg_ = bg_ = -1; bold_ = blink_ = underline_ = reverse_ = false; }
        else if (n == 1) bold_ = true;
        else if (n == 22) bold_ = false;
        else if (n == 4) underline_ = true;
        else if (n == 24) underline_ = false;
        else if (n == 7) reverse_ = true;
        else if (n == 27) reverse_ = false;
        else if (n == 5) blink_ = true;
        else if (n == 25) blink_ = false;
        else if (n == 39) fg_ = -1;
        else if (n == 49) bg_ = -1;
        else if (n >= 30 && n <= 37) fg_ = n - 30;
        else if (n >= 90 && n <= 97) fg_ = n - 90 + 8;
        else if (n >= 40 && n <= 47) bg_ = n - 40;
        else ADD_FAILURE() << "unexpected SGR " << n;
    }

    int columns_, rows_;
    std::vector<TermCell> cells_;
    int column_ = 1, row_ = 1;
    int fg_ = -1, bg_ = -1;
    bool bold_ = false, blink_ = false, underline_ = false, reverse_ = false;
    bool lineDrawing_ = false;
    bool cursorVisible_ = true;
};

// BIOS colour -> ANSI colour: black blue green cyan red magenta brown grey
// against ANSI's black red green yellow blue magenta cyan white.
constexpr int BiosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint32_t GlyphOf(uint8_t ch) {
    uint32_t cp = 0;
    DecodeUtf8(Cp437ToUtf8(ch), 0, cp);
    return cp;
}

// What the line drawing mode shows for the glyphs that have a line drawing
// form: every box glyph as its single-line shape, the shades as the
// checkerboard, a few symbols as themselves. 0 for the others.
uint32_t LineDrawingShape(uint8_t ch) {
    const struct { uint32_t shape; const char* glyphs; } families[] = {
        {0x2502, "│║"}, {0x2500, "─═"}, {0x250C, "┌╔╒╓"}, {0x2510, "┐╗╖╕"}, {0x2514, "└╚╙╘"},
        {0x2518, "┘╝╜╛"}, {0x251C, "├╠╞╟"}, {0x2524, "┤╣╡╢"}, {0x252C, "┬╦╤╥"}, {0x2534, "┴╩╧╨"},
        {0x253C, "┼╬╫╪"}, {0x2592, "░▒▓"}, {0x25C6, "♦"}, {0x00B7, "•∙·"}, {0x00A3, "£"}, {0x03C0, "π"},
        {0x00B1, "±"}, {0x2265, "≥"}, {0x2264, "≤"}, {0x00B0, "°"},
    };
    const std::string glyph(Cp437ToUtf8(ch));
    for (const auto& f : families)
        if (std::string_view(f.glyphs).find(glyph) != std::string_view::npos) return f.shape;
    return 0;
}

constexpr uint32_t AnyAscii = 0xFFFFFFFF;

TermCell Expected(uint8_t ch, uint8_t attr, OutputMode mode) {
    const int fg = attr & 15, bg = attr >> 4 & 7;
    TermCell c;
    c.cp = GlyphOf(ch);
    if (mode.glyphs == GlyphSet::LineDrawing && c.cp >= 0x7F) {
        const uint32_t shape = LineDrawingShape(ch);
        c.cp = shape ? shape : AnyAscii;
    }
    switch (mode.colours) {
    case ColourSet::Sixteen:
        c.bg = BiosToAnsi[bg];
        c.fg = BiosToAnsi[fg & 7] + (fg >= 8 ? 8 : 0);
        c.blink = (attr & 0x80) != 0;
        break;
    case ColourSet::Eight:  // bright as bold, and nothing blinks
        c.bg = BiosToAnsi[bg];
        c.fg = BiosToAnsi[fg & 7];
        c.bold = fg >= 8;
        break;
    case ColourSet::Monochrome: {
        const MonochromeForm m = MonochromeFormOf(attr);
        c.bold = m.bold;
        c.underline = m.underline;
        c.reverse = m.reverse;
        break;
    }
    }
    return c;
}

bool Matches(const TermCell& got, const TermCell& want) {
    if (want.cp != AnyAscii) return got == want;
    TermCell g = got, w = want;
    g.cp = w.cp = 0;
    return got.cp >= 0x20 && got.cp < 0x7F && g == w;
}

using Video = std::vector<uint8_t>;

// Every character 00h-FFh in turn, with random attributes.
Video RandomVideo(std::mt19937& rng) {
    Video v(VideoBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < ScreenColumns * ScreenRows; ++i) {
        v[i * 2] = static_cast<uint8_t>(i % 256);
        v[i * 2 + 1] = static_cast<uint8_t>(byte(rng));
    }
    return v;
}

// The screen stands `left` columns and `top` rows into the window.
void ExpectShows(Term& term, const Video& v, OutputMode mode, int left = 0, int top = 0) {
    int wrong = 0;
    for (int row = 1; row <= ScreenRows; ++row)
        for (int column = 1; column <= ScreenColumns; ++column) {
            const int i = (row - 1) * ScreenColumns + (column - 1);
            const TermCell want = Expected(v[i * 2], v[i * 2 + 1], mode);
            if (!Matches(term.At(column + left, row + top), want) && wrong++ < 5)
                ADD_FAILURE() << "cell " << column << "," << row << " shows " << term.At(column + left, row + top)
                              << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0);
}

void ExpectShows(Term& term, const Video& v, bool boldBright, int left = 0, int top = 0) {
    ExpectShows(term, v, OutputMode{GlyphSet::Unicode, boldBright ? ColourSet::Eight : ColourSet::Sixteen}, left, top);
}

constexpr uint16_t Hidden = 0x2000, Underline = 0x0607;

// A bigger window shows the screen in its middle (an odd cell to spare
// goes right and below), the cursor and later changes with it.
TEST(Renderer, FramesStandInTheMiddleOfABiggerWindow) {
    const struct { int columns, rows, left, top; } windows[] = {
        {100, 30, 10, 2}, {120, 40, 20, 7}, {81, 26, 0, 0}, {83, 28, 1, 1}, {80, 25, 0, 0},
    };
    for (const auto& w : windows)
        for (bool boldBright : {false, true}) {
            std::mt19937 rng(7);
            Video v = RandomVideo(rng);
            Renderer r(boldBright);
            r.SetWindowSize(w.columns, w.rows);
            EXPECT_EQ(r.LeftMargin(), w.left);
            EXPECT_EQ(r.TopMargin(), w.top);
            Term term(w.columns, w.rows);
            term.Fill('X');
            term.Play(r.Frame(v.data(), Underline, 7, 9));
            ExpectShows(term, v, boldBright, w.left, w.top);
            // Outside the screen the window is cleared to the default rendition.
            for (auto [column, row] : {std::pair{1, 1}, {w.columns, w.rows}, {w.left + 81, w.top + 1}, {1, w.top + 26}}) {
                if (column <= w.columns && row <= w.rows && (column <= w.left || column > w.left + 80 || row > w.top + 25)) {
                    EXPECT_EQ(term.At(column, row), TermCell{}) << column << "," << row;
                }
            }
            EXPECT_TRUE(term.CursorVisible());
            EXPECT_EQ(term.CursorColumn(), 7 + w.left);
            EXPECT_EQ(term.CursorRow(), 9 + w.top);
            v[0] = 'Q';
            term.Play(r.Frame(v.data(), Hidden, 7, 9));
            ExpectShows(term, v, boldBright, w.left, w.top);
        }
}

TEST(Renderer, GlyphsOfControlBytesAndGraphics) {
    const struct { uint8_t ch; uint32_t cp; } cases[] = {
        {0x00, 0x0020}, {0x01, 0x263A}, {0x07, 0x2022}, {0x0A, 0x25D9}, {0x0D, 0x266A},
        {0x1B, 0x2190}, {0x7F, 0x2302}, {0xC4, 0x2500}, {0xDB, 0x2588}, {0xFF, 0x00A0},
    };
    Video v(VideoBytes, 0);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        v[k * 2] = cases[k].ch;
        v[k * 2 + 1] = 0x07;
    }
    Renderer r;
    Term term(80, 25);
    term.Play(r.Frame(v.data(), Hidden, 1, 1));
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(term.At(static_cast<int>(k) + 1, 1).cp, cases[k].cp) << "byte " << int(cases[k].ch);
}

TEST(Renderer, LaterFramesSendOnlyTheChangedCells) {
    std::mt19937 rng(11);
    Video v = RandomVideo(rng);
    Renderer r;
    Term term(80, 25);
    term.Play(r.Frame(v.data(), Hidden, 1, 1));

    EXPECT_EQ(r.Frame(v.data(), Hidden, 1, 1), "");  // nothing changed: nothing sent

    std::uniform_int_distribution<int> cell(0, ScreenColumns * ScreenRows - 1), byte(0, 255);
    for (int round = 0; round < 20; ++round) {
        std::set<int> changed;
        // A run along a row, the last column, the bottom row and random cells;
        // sometimes only the attribute changes, sometimes only the character.
        std::vector<int> cells = {cell(rng), 79, 24 * 80 + 79, 24 * 80};
        const int start = cell(rng) / 80 * 80 + 10;
        for (int k = 0; k < 5; ++k) cells.push_back(start + k);
        for (int i : cells) {
            uint8_t ch = v[i * 2], attr = v[i * 2 + 1];
            switch (byte(rng) % 3) {
            case 0: ch = static_cast<uint8_t>(ch + 1 + byte(rng) % 255); break;
            case 1: attr = static_cast<uint8_t>(attr + 1 + byte(rng) % 255); break;
            default: ch = static_cast<uint8_t>(ch + 1); attr = static_cast<uint8_t>(attr ^ 0x10); break;
            }
            v[i * 2] = ch;
            v[i * 2 + 1] = attr;
            changed.insert(i % 80 + 1 + (i / 80 + 1) * 1000);
        }
        const std::string out = r.Frame(v.data(), Hidden, 1, 1);
        EXPECT_EQ(term.Play(out), changed) << "round " << round;
        ExpectShows(term, v, false);
    }
}

constexpr OutputMode AllModes[] = {
    {GlyphSet::Unicode, ColourSet::Sixteen},      {GlyphSet::Unicode, ColourSet::Eight},
    {GlyphSet::Unicode, ColourSet::Monochrome},   {GlyphSet::LineDrawing, ColourSet::Sixteen},
    {GlyphSet::LineDrawing, ColourSet::Eight},    {GlyphSet::LineDrawing, ColourSet::Monochrome},
};

std::string Describe(OutputMode m) {
    return std::string(m.glyphs == GlyphSet::Unicode ? "unicode" : "line drawing") + ", " +
           (m.colours == ColourSet::Sixteen ? "16 colours" : m.colours == ColourSet::Eight ? "8 colours" : "mono");
}

// Random screens in every output mode, with the terminal's state carried
// from frame to frame (and the renderer's forgotten now and then): every
// cell shows what the mode promises, no control byte is sent, and the line
// drawing mode sends ASCII only.
TEST(Renderer, NoControlByteEverReachesTheTerminal) {
    int seed = 3;
    for (const OutputMode mode : AllModes) {
        SCOPED_TRACE(Describe(mode));
        std::mt19937 rng(seed++);
        Renderer r(mode);
        Term term(80, 25);
        std::uniform_int_distribution<int> byte(0, 255), cell(0, 1999);
        Video v = RandomVideo(rng);
        for (int round = 0; round < 50; ++round) {
            for (int k = 0; k < 300; ++k) {
                const int i = cell(rng);
                v[i * 2] = static_cast<uint8_t>(byte(rng));
                v[i * 2 + 1] = static_cast<uint8_t>(byte(rng));
            }
            if (round % 10 == 0) r.Invalidate();
            const std::string out = r.Frame(v.data(), round % 2 ? Underline : Hidden, 1 + round, 1 + round % 25);
            for (char c : out) {
                const uint8_t b = static_cast<uint8_t>(c);
                ASSERT_TRUE(b >= 0x20 || b == 0x1B) << "control byte " << int(b);
                ASSERT_NE(b, 0x7F);
                if (mode.glyphs == GlyphSet::LineDrawing) {
                    ASSERT_LT(b, 0x80) << "a byte beyond ASCII";
                }
            }
            term.Play(out);  // fails on a C1 control or a sequence outside the subset
            ExpectShows(term, v, mode);
        }
    }
}

TEST(Renderer, LineDrawingSetAndAsciiStandIns) {
    const struct { uint8_t ch; uint32_t shows; } cases[] = {
        {0xC9, 0x250C}, {0xCD, 0x2500}, {0xBB, 0x2510}, {0xBA, 0x2502}, {0xC8, 0x2514}, {0xBC, 0x2518},
        {0xDA, 0x250C}, {0xC4, 0x2500}, {0xB3, 0x2502}, {0xC3, 0x251C}, {0xB4, 0x2524}, {0xC5, 0x253C},
        {0xB1, 0x2592}, {0xF9, 0x00B7},            // shade, the attribute field's dot
        {0x10, '>'}, {0x11, '<'}, {0x1E, '^'}, {0x1F, 'v'}, {0x18, '^'}, {0x19, 'v'},  // arrows
        {0x1A, '>'}, {0x1B, '<'}, {0xDF, '-'}, {0xDC, '_'}, {0xDB, '#'}, {0xFE, '#'},  // blocks
        {0x81, 'u'}, {0x82, 'e'}, {0x8E, 'A'}, {0xA4, 'n'}, {0xE1, 'B'},               // letters
        {0x00, ' '}, {0xFF, ' '}, {'a', 'a'}, {'q', 'q'}, {'~', '~'}, {'`', '`'},
    };
    Video v(VideoBytes, 0);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        v[k * 2] = cases[k].ch;
        v[k * 2 + 1] = 0x1F;
    }
    Renderer r(OutputMode{GlyphSet::LineDrawing, ColourSet::Sixteen});
    Term term(80, 25);
    const std::string out = r.Frame(v.data(), Hidden, 1, 1);
    term.Play(out);
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(term.At(static_cast<int>(k) + 1, 1).cp, cases[k].shows) << "byte " << int(cases[k].ch);
    // ASCII letters among the boxes switch the set back and forth, and only there.
    EXPECT_EQ(out.find("\x1b(0"), out.find("\x1b(0\x6c"));
}

TEST(Renderer, MonochromeFormsOfTheProgramsColours) {
    const struct { uint8_t attr; const char* sgr; MonochromeForm form; } cases[] = {
        {0x1F, "0;1", {true, false, false}},     // white on blue: files, frames
        {0x1E, "0;1", {true, false, false}},     // yellow on blue: labels
        {0x17, "0", {false, false, false}},      // light grey on blue: directories
        {0x07, "0", {false, false, false}},      // light grey on black: shadows
        {0x74, "0;1;4", {true, true, false}},    // red on light grey: tagged
        {0x70, "0;4", {false, true, false}},     // black on light grey
        {0x31, "0;7", {false, false, true}},     // blue on cyan: the cursor, boxes
        {0x30, "0;7", {false, false, true}},     // black on cyan: the menu bar
        {0x34, "0;1;7", {true, false, true}},    // red on cyan: hot keys, the cursor on a tagged entry
        {0x4F, "0;1;7", {true, false, true}},    // white on red
        {0x0F, "0;1;4", {true, true, false}},    // white on black: a field typed in place
        {0x8F, "0;1;4", {true, true, false}},    // the blink bit: no blinking
    };
    for (const auto& c : cases) {
        const MonochromeForm m = MonochromeFormOf(c.attr);
        EXPECT_EQ(m.bold, c.form.bold) << int(c.attr);
        EXPECT_EQ(m.underline, c.form.underline) << int(c.attr);
        EXPECT_EQ(m.reverse, c.form.reverse) << int(c.attr);
        EXPECT_EQ(Renderer(OutputMode{GlyphSet::Unicode, ColourSet::Monochrome}).SgrParameters(c.attr), c.sgr)
            << int(c.attr);
    }
}

// The monochrome form of a terminal cell, without its character.
struct Form {
    bool bold, underline, reverse, blink;
    bool operator==(const Form&) const = default;
};
Form FormAt(Term& term, int column, int row) {
    const TermCell& c = term.At(column, row);
    EXPECT_EQ(c.fg, -1) << "a colour in monochrome at " << column << "," << row;
    EXPECT_EQ(c.bg, -1) << "a colour in monochrome at " << column << "," << row;
    return Form{c.bold, c.underline, c.reverse, c.blink};
}

// The program's own screens in monochrome: every highlight stays visible.
TEST(Renderer, MonochromeKeepsEveryHighlightOfTheProgram) {
    auto dir = Fixture({"SUB/", "A.TXT", "B.TXT", "C.TXT"});
    Pc pc(In(dir));
    auto show = [](Term& term) {
        Renderer r(OutputMode{GlyphSet::Unicode, ColourSet::Monochrome});
        term.Play(r.Frame(VideoMemory(), Hidden, 1, 1));
    };
    // Rows 3-6: SUB, A.TXT, B.TXT, C.TXT; the names from column 3.
    pc.Run("<Down>T<Up>");  // A tagged, the cursor on SUB
    ASSERT_EQ(pc.Text(3, 3, 3), "SUB");
    Term first(80, 25);
    show(first);
    const Form cursor = FormAt(first, 3, 3), tagged = FormAt(first, 3, 4), file = FormAt(first, 3, 5);
    EXPECT_NE(cursor, tagged);
    EXPECT_NE(cursor, file);
    EXPECT_NE(tagged, file);

    pc.Run("<Down>");  // the cursor on the tagged A
    Term second(80, 25);
    show(second);
    const Form cursorOnTagged = FormAt(second, 3, 4), directory = FormAt(second, 3, 3);
    EXPECT_NE(cursorOnTagged, tagged);
    EXPECT_NE(cursorOnTagged, cursor);
    EXPECT_NE(cursorOnTagged, file);
    EXPECT_NE(directory, file);
    EXPECT_NE(directory, cursor);

    pc.Run("W");  // the wildcard typed in place, from column 68 of row 12
    Term field(80, 25);
    show(field);
    EXPECT_NE(FormAt(field, 68, 12), FormAt(field, 67, 12)) << "the field typed in place";
    EXPECT_NE(FormAt(field, 68, 12), FormAt(field, 3, 5)) << "the field and a file";
    pc.Run("<Esc>");

    pc.Run("<Esc><Alt-F><Down>");  // the File menu, its second entry chosen
    ASSERT_EQ(pc.Text(4, 3, 11), "ttrib File ");
    Term menu(80, 25);
    show(menu);
    EXPECT_NE(FormAt(menu, 3, 3), FormAt(menu, 4, 3)) << "hot letter of an entry";
    EXPECT_NE(FormAt(menu, 4, 4), FormAt(menu, 4, 3)) << "the chosen entry";
    EXPECT_NE(FormAt(menu, 2, 1), FormAt(menu, 10, 1)) << "the open menu's title";
    EXPECT_NE(FormAt(menu, 8, 1), FormAt(menu, 9, 1)) << "hot letter on the bar";
    for (int row = 1; row <= ScreenRows; ++row)
        for (int column = 1; column <= ScreenColumns; ++column) FormAt(menu, column, row);
}

TEST(Renderer, ColoursFollowTheBiosPalette) {
    const struct { uint8_t attr; const char* sgr; const char* boldSgr; } cases[] = {
        {0x07, "0;37;40", "0;37;40"},       // light grey on black
        {0x1E, "0;93;44", "0;1;33;44"},     // yellow on blue
        {0x31, "0;34;46", "0;34;46"},       // blue on cyan
        {0x4F, "0;97;41", "0;1;37;41"},     // white on red
        {0x62, "0;32;43", "0;32;43"},       // green on brown
        {0x8C, "0;91;40;5", "0;1;31;40"},   // light red on black, blink bit: no blinking on 8 colours
        {0x78, "0;90;47", "0;1;30;47"},     // dark grey on light grey
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Renderer(false).SgrParameters(c.attr), c.sgr) << int(c.attr);
        EXPECT_EQ(Renderer(true).SgrParameters(c.attr), c.boldSgr) << int(c.attr);
    }
    // Between cells only what differs is sent.
    Video v(VideoBytes, 0);
    for (int i = 0; i < 2000; ++i) v[i * 2 + 1] = 0x1E;
    v[3] = 0x1F;
    v[5] = 0x9F;
    Renderer r;
    const std::string out = r.Frame(v.data(), Hidden, 1, 1);
    EXPECT_NE(out.find("\x1b[0;93;44m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[97m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[5m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[93;25m"), std::string::npos);
    Term term(80, 25);
    term.Play(out);
    ExpectShows(term, v, false);
}

TEST(Renderer, HardwareCursorShowsAtItsPlaceUnlessHidden) {
    Video v(VideoBytes, 0x07);
    Renderer r;
    Term term(80, 25);
    term.Play(r.Frame(v.data(), Underline, 10, 5));
    EXPECT_TRUE(term.CursorVisible());
    EXPECT_EQ(term.CursorColumn(), 10);
    EXPECT_EQ(term.CursorRow(), 5);

    // Drawing elsewhere leaves it where it belongs; moving it alone is sent too.
    v[(20 * 80 + 40) * 2] = 'A';
    term.Play(r.Frame(v.data(), Underline, 10, 5));
    EXPECT_TRUE(term.CursorVisible());
    EXPECT_EQ(term.CursorColumn(), 10);
    EXPECT_EQ(term.CursorRow(), 5);
    term.Play(r.Frame(v.data(), 0x0B0C, 80, 25));
    EXPECT_EQ(term.CursorColumn(), 80);
    EXPECT_EQ(term.CursorRow(), 25);

    term.Play(r.Frame(v.data(), Hidden, 80, 25));
    EXPECT_FALSE(term.CursorVisible());
    EXPECT_EQ(r.Frame(v.data(), Hidden, 3, 3), "");
}

TEST(Renderer, SmallWindowAsksToBeEnlargedThenRedrawsInFull) {
    std::mt19937 rng(13);
    Video v = RandomVideo(rng);
    Renderer r;
    r.SetWindowSize(40, 20);
    EXPECT_TRUE(r.WindowTooSmall());
    Term small(40, 20);
    small.Fill('X');
    small.Play(r.Frame(v.data(), Underline, 5, 5));
    // Wrapped at a blank to the window's width.
    EXPECT_EQ(small.RowText(1), std::string(EnlargeWindowText.substr(0, 40)));
    EXPECT_EQ(small.RowText(2), "x 25 characters." + std::string(24, ' '));
    EXPECT_EQ(small.RowText(3), std::string(40, ' '));
    EXPECT_FALSE(small.CursorVisible());
    v[0] = 'Q';
    EXPECT_EQ(r.Frame(v.data(), Underline, 5, 5), "");  // nothing more while it stays small

    r.SetWindowSize(79, 40);  // too narrow still
    EXPECT_TRUE(r.WindowTooSmall());
    Term narrow(79, 40);
    narrow.Play(r.Frame(v.data(), Underline, 5, 5));
    EXPECT_EQ(narrow.RowText(1).substr(0, EnlargeWindowText.size()), std::string(EnlargeWindowText));

    // Narrower than a word: the word is cut; no more lines than the window has.
    r.SetWindowSize(6, 3);
    Term tiny(6, 3);
    tiny.Play(r.Frame(v.data(), Underline, 5, 5));
    EXPECT_EQ(tiny.RowText(1), "Please");
    EXPECT_EQ(tiny.RowText(2), "enlarg");
    EXPECT_EQ(tiny.RowText(3), "e the ");

    r.SetWindowSize(80, 25);
    EXPECT_FALSE(r.WindowTooSmall());
    Term term(80, 25);
    term.Fill('X');
    term.Play(r.Frame(v.data(), Underline, 5, 5));
    ExpectShows(term, v, false);
    EXPECT_TRUE(term.CursorVisible());
}

// The request goes out in ASCII even when the last frame left the
// terminal in the line drawing set.
TEST(Renderer, SmallWindowRequestIsPlainTextAfterLineDrawing) {
    std::mt19937 rng(19);
    Video v = RandomVideo(rng);
    v[(ScreenColumns * ScreenRows - 1) * 2] = 0xC4;  // the last cell a line: the set stays switched
    Renderer r(OutputMode{GlyphSet::LineDrawing, ColourSet::Sixteen});
    Term term(80, 25);
    term.Play(r.Frame(v.data(), Hidden, 1, 1));
    r.SetWindowSize(60, 20);
    term.Play(r.Frame(v.data(), Hidden, 1, 1));
    EXPECT_EQ(term.RowText(1).substr(0, EnlargeWindowText.size()), std::string(EnlargeWindowText));
    r.SetWindowSize(80, 25);
    term.Play(r.Frame(v.data(), Hidden, 1, 1));
    ExpectShows(term, v, r.Mode());
}

TEST(Renderer, InvalidateRedrawsEverything) {
    std::mt19937 rng(17);
    Video v = RandomVideo(rng);
    Renderer r;
    Term term(80, 25);
    term.Play(r.Frame(v.data(), Underline, 2, 2));
    term.Fill('Z');  // a child program wrote all over the terminal
    r.Invalidate();
    term.Play(r.Frame(v.data(), Underline, 2, 2));
    ExpectShows(term, v, false);
    EXPECT_TRUE(term.CursorVisible());
    EXPECT_EQ(term.CursorColumn(), 2);
}

}  // namespace
