// Input.cpp: the mouse driver answered in text cells, and the keyboard
// conventions of every reading loop. Nothing here waits on events: loops
// poll KeyWaiting and MouseButtons and act on whichever they see.
#include "screen/Input.h"

#include "core/ProgramState.h"
#include "platform/Machine.h"

namespace {

constexpr uint16_t PixelsPerCell = 8;
constexpr uint8_t LeftButtonAlone = 1;

uint8_t UpperCase(uint8_t key) { return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key; }

}  // namespace

// Only the low byte of the driver's answer is kept; MouseButtons reports no buttons while it is
// zero.
void MouseReset() { State.MousePresent = static_cast<uint8_t>(MouseDriverReset() & 0xFF); }

void ShowMouse() { MouseDriverShow(); }

void HideMouse() { MouseDriverHide(); }

int16_t MouseColumn() {
    uint16_t buttons, x, y;
    MouseDriverState(buttons, x, y);
    // Pixels count from 0 and cells from 1: x = 7 gives column 1, x = 8 gives column 2.
    return static_cast<int16_t>(x / PixelsPerCell + 1);
}

int16_t MouseRow() {
    uint16_t buttons, x, y;
    MouseDriverState(buttons, x, y);
    return static_cast<int16_t>(y / PixelsPerCell + 1);
}

uint8_t MouseButtons() {
    if (State.MousePresent == 0) return 0;
    uint16_t buttons, x, y;
    MouseDriverState(buttons, x, y);
    return static_cast<uint8_t>(buttons & 0xFF);
}

// Two polls in a row must both read exactly 1; left and right together read 3 and fail.
bool LeftButtonHeld() { return MouseButtons() == LeftButtonAlone && MouseButtons() == LeftButtonAlone; }

// Waits for every button, not just the left; without a mouse it returns at once.
void WaitMouseRelease() {
    while (MouseButtons() != 0) {
    }
}

void FlushKeyboard() {
    BiosFlushKeyboard();
    State.LastKey = 0;
}

bool KeyWaiting() { return BiosKeyWaiting(); }

bool KeyOrWheelWaiting(uint8_t upScan, uint8_t downScan) { return BiosKeyOrWheelWaiting(upScan, downScan); }

void TakePaste(bool on) { BiosTakePaste(on); }

uint8_t ReadKeyUpper() {
    State.LastKey = UpperCase(BiosReadKey());
    return State.LastKey;
}

// After ReadKeyUpper returns 0, this fetches the scan code unchanged, since upper-casing would
// alter codes from 61h to 7Ah.
uint8_t ReadKeyRaw() {
    State.LastKey = BiosReadKey();
    return State.LastKey;
}

bool LeftClickOn(int c1, int c2, int row) {
    const int column = MouseColumn();
    if (column < c1 || column > c2) return false;
    if (MouseRow() != row) return false;
    // Without a mouse this is false, whatever position was read.
    return MouseButtons() == LeftButtonAlone;
}
