// Cp437.h: the glyphs of code page 437 as UTF-8, all 256 of them (the
// graphic glyphs of 00h-1Fh and 7Fh included), and the way back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string_view Cp437ToUtf8(uint8_t ch);
// The CP437 byte of one Unicode code point; -1 when CP437 has no such glyph.
int UnicodeToCp437(uint32_t codePoint);
// Decodes one UTF-8 sequence at text[pos]; returns its length (0 when the
// bytes there are not valid UTF-8) and the code point.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, uint32_t& codePoint);
// The glyph that shows the UTF-8 character at text[pos]: CP437's, or '?'
// for a character CP437 has no glyph for (the control characters included).
// Returns the character's length in bytes; 0 when the bytes there are not
// valid UTF-8 (glyph unchanged).
std::size_t Utf8Glyph(std::string_view text, std::size_t pos, uint8_t& glyph);
std::string Cp437StringToUtf8(std::string_view text);
