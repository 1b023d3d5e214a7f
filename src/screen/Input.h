// Input.h: the mouse driver in text cells, and the keyboard conventions of
// every reading loop.
#pragma once

#include <cstdint>

void MouseReset();
void ShowMouse();
void HideMouse();
int16_t MouseColumn();   // 1..80
int16_t MouseRow();      // 1..25
uint8_t MouseButtons();  // bit 0 left, bit 1 right, bit 2 middle; 0 without a mouse
bool LeftButtonHeld();
void WaitMouseRelease();
void FlushKeyboard();    // buffer emptied, LastKey := 0

bool KeyWaiting();
// KeyWaiting, where a notch of the mouse wheel becomes the extended key
// `upScan` or `downScan` (what the screen's scroll arrows do).
bool KeyOrWheelWaiting(uint8_t upScan, uint8_t downScan);
// While on, a paste types its text key by key and emptying the buffer keeps
// it; while off (everywhere but the line editor) it is discarded with a beep.
void TakePaste(bool on);
// One key upper-cased (a..z only) into LastKey; returns it.
uint8_t ReadKeyUpper();
// One key as it is into LastKey; returns it.
uint8_t ReadKeyRaw();
// True when the left button alone is down and the pointer is on row `row`,
// columns c1..c2 (column, row and buttons each read afresh).
bool LeftClickOn(int c1, int c2, int row);
