// TextReader.h: a file read as text, one line at a time from front to back,
// the way the viewer and the printer read it. A line ends at a carriage
// return, at a line feed, or at both together (CR LF is one line end); a
// Ctrl-Z ends the text as the end of the file does. Reading goes through one
// fixed buffer; the byte position of the next line is known, so a reader can
// be put back at a line it passed before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/PString.h"

constexpr std::size_t TextBufferSize = 32768;

struct TextReader {
    int Handle = -1;          // the DOS handle; -1 while closed
    int64_t BufferOffset = 0; // file position of Buffer[0]
    uint32_t Pos = 0;         // next unread byte in Buffer
    uint32_t Fill = 0;        // bytes in Buffer
    bool NoMoreBytes = false; // the file gave nothing more (its end, or nothing ready)
    bool Failed = false;      // a read reported an error
    uint8_t Buffer[TextBufferSize] = {};
};

uint16_t OpenText(TextReader& r, std::string_view name);  // DOS open for reading; 0 or its error
uint16_t CloseText(TextReader& r);                         // 0 or the close's error; closed afterwards
// Whether the text is at its end: the end of the file, or a Ctrl-Z next.
// A read error on the way sets Failed and counts as the end.
bool TextAtEnd(TextReader& r);
// One line: its first `max` characters into data/len, the rest of it and its
// line end skipped. Stops in front of a Ctrl-Z.
void ReadTextLine(TextReader& r, char* data, uint8_t& len, std::size_t max);
template <std::size_t N>
void ReadTextLine(TextReader& r, PString<N>& line) { ReadTextLine(r, line.Data, line.Len, N); }
// One line as glyphs, the way the viewer shows it: a valid UTF-8 sequence
// of two to four bytes is one glyph (CP437's, '?' where it has none), also
// when the buffer's edge cuts it; every other byte is itself. At most `max`
// glyphs; decoded[i] tells whether glyph i came from a sequence. The rest
// of the line and its end are skipped as by ReadTextLine.
void ReadTextGlyphLine(TextReader& r, char* data, uint8_t& len, std::size_t max, bool* decoded);
int64_t TextPosition(const TextReader& r);                 // file position of the next unread byte
uint16_t SeekText(TextReader& r, int64_t position);        // 0 or the seek's error
