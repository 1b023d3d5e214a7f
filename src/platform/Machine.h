// Machine.h: what the program sees of the PC besides DOS: text video memory,
// console output, BIOS video and keyboard, the mouse driver, the timer, the
// speaker and the printer port. One implementation of the state behind these
// calls (Machine.cpp) serves both faces of the machine, the real terminal and
// the headless machine of the tests; they differ only in their Host (Host.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr int VideoBytes = ScreenColumns * ScreenRows * 2;

// ---- Text video memory ----------------------------------------------------
// 80 x 25 cells, character byte then attribute byte; the cell of column c,
// row r (1-based) lies at ((r - 1) * 80 + (c - 1)) * 2. It is the truth of
// what is on screen: the host shows it whenever the program waits.
uint8_t* VideoMemory();

// ---- Console output -------------------------------------------------------
// Positions count from the window's top-left corner. Writing wraps at the
// window's right edge and scrolls at its bottom; 07h rings, 08h steps back,
// 0Ah goes down a line, 0Dh to the window's left edge; every other byte is
// shown as its glyph.
void ConsoleSetWindow(int x1, int y1, int x2, int y2);
void ConsoleGotoXY(int column, int row);
int ConsoleWhereX();  // relative to the window
int ConsoleWhereY();
void ConsoleSetForeground(uint8_t fg);  // 0..15
void ConsoleSetBackground(uint8_t bg);  // 0..7 (the blink bit is not set)
uint8_t ConsoleAttribute();             // background * 16 + foreground
void ConsoleWrite(std::string_view text);
void ConsoleWriteChar(uint8_t ch);
// Decimal, right-aligned in a field of `width` when width > 0.
void ConsoleWriteNumber(int64_t value, int width = 0);
void ConsoleClearWindow();   // blanks in the current colours; cursor to top-left
void ConsoleClearToEol();    // from the cursor to the window's right edge

// ---- BIOS video -----------------------------------------------------------
uint8_t BiosVideoMode();              // INT 10h/0Fh: 3 colour, 7 monochrome
void BiosSetCursorShape(uint16_t cx); // INT 10h/01h: 2000h hides it
uint16_t BiosCursorShape();
// The hardware cursor's place on screen (1-based), where the console cursor is.
int BiosCursorColumn();
int BiosCursorRow();

// ---- BIOS keyboard --------------------------------------------------------
// True while a key is waiting, also while the second half of an extended key
// is pending. Shows the screen and takes in input; waits a few milliseconds
// in the host when nothing is pending, so polling loops never burn the CPU.
bool BiosKeyWaiting();
// The waiting key: its character, or 0 and then, on the next read, its scan
// code. Waits for one when none is there.
uint8_t BiosReadKey();
// Empties the buffer (the head and tail pointers both set to its start);
// input that reached the host but was not read yet is dropped as well.
void BiosFlushKeyboard();

// ---- Beyond the BIOS: pasted text and the mouse wheel -----------------------
// A paste and a wheel notch wait in the keyboard buffer in the order they
// came among the keys. A paste is text, never keys: while the program takes
// pastes (the line editor), BiosReadKey gives its characters one by one as
// if typed, and emptying the buffer keeps it; otherwise a key test, a key
// read or emptying the buffer that reaches it discards it with one beep, so
// a paste never runs a command. A wheel notch is a key only to
// BiosKeyOrWheelWaiting; everything else drops it without a sound.
void BiosTakePaste(bool on);
// BiosKeyWaiting, where a wheel notch at the head of the buffer becomes the
// extended key `upScan` or `downScan`.
bool BiosKeyOrWheelWaiting(uint8_t upScan, uint8_t downScan);

// ---- Mouse driver (INT 33h) ----------------------------------------------
uint16_t MouseDriverReset();  // function 0: FFFFh with a mouse, 0 without; pointer hidden
void MouseDriverShow();       // function 1
void MouseDriverHide();       // function 2
// Function 3: buttons (bit 0 left, bit 1 right, bit 2 middle) and the
// position in pixels of a 640 x 200 screen (8 x 8 pixels a text cell).
void MouseDriverState(uint16_t& buttons, uint16_t& x, uint16_t& y);
int MouseHideCount();  // 0 while the pointer shows

// ---- Timer, speaker, printer ---------------------------------------------
void Pause(unsigned ms);  // input keeps queueing meanwhile
void SpeakerOn(unsigned hz);
void SpeakerOff();
uint64_t MachineMilliseconds();  // the machine's clock (virtual when headless)
uint8_t PrinterStatusPort();     // port 379h: DFh when LPT1 takes output
