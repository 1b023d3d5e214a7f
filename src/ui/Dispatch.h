// Dispatch.h: keys and clicks of the main screen, and the key table of the
// commands.
#pragma once

#include <cstdint>

// Ordinary keys as LastKey holds them (upper-cased letters, control codes).
namespace Key {
constexpr uint8_t CtrlA = 0x01, CtrlC = 0x03, CtrlD = 0x04, Tab = 0x09, Enter = 0x0D;
constexpr uint8_t CtrlR = 0x12, CtrlS = 0x13, CtrlT = 0x14, CtrlV = 0x16, Esc = 0x1B;
constexpr uint8_t Extended = 0x00;  // the prefix of an extended key
}  // namespace Key

// Scan codes of the extended keys the program answers.
namespace Scan {
constexpr uint8_t AltE = 0x12, AltT = 0x14, AltO = 0x18, AltA = 0x1E, AltS = 0x1F;
constexpr uint8_t AltD = 0x20, AltF = 0x21, AltC = 0x2E;
constexpr uint8_t F1 = 0x3B, F10 = 0x44;
constexpr uint8_t Up = 0x48, Left = 0x4B, Right = 0x4D, Down = 0x50;
constexpr uint8_t Home = 0x47, PgUp = 0x49, End = 0x4F, PgDn = 0x51;
// The mouse wheel's notches as the main screen takes them: codes no key has.
constexpr uint8_t WheelUp = 0xF0, WheelDown = 0xF1;
}  // namespace Scan

// Reads one key, runs what it means, and returns the cursor step of an arrow.
void HandleKey(int16_t& rowDelta, int16_t& columnDelta);
// Acts on a left click wherever the pointer is on the main screen.
void HandleMouseClick();
// Runs the command bound to LastKey on a copy of the cursor, writes the copy
// back and clamps it to the listing.
void RunCommand();
// Runs the command bound to `key` without write-back: the commands that may
// move the cursor change `column` and `row` (File Information only the column).
void RunKeyCommand(uint8_t key, uint8_t& column, uint8_t& row);
