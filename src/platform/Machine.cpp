// Machine.cpp: the state of the PC that both faces of the machine share:
// text video memory, the console (window, cursor, colours), the BIOS cursor
// shape, the keyboard buffer and the mouse driver with its hide counter.
// Whatever shows the screen or takes in input is the active Host.
#include "platform/Machine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"

namespace {

// ---- Video memory and console ---------------------------------------------

std::array<uint8_t, VideoBytes> Video;

struct Console {
    int x1 = 1, y1 = 1, x2 = ScreenColumns, y2 = ScreenRows;  // the window
    int column = 1, row = 1;   // absolute screen position of the cursor
    bool wrapPending = false;  // the last write filled the window's last column
    uint8_t fg = 7, bg = 0;
};
Console Con;
uint16_t CursorShape = 0x0607;
uint8_t VideoMode = 3;

// ---- Keyboard buffer --------------------------------------------------------

constexpr int KeyBufferSize = 128;
enum class Entry : uint8_t { Key, Paste, WheelUp, WheelDown };
struct KeyBuffer {
    std::array<uint16_t, KeyBufferSize> keys{};  // character in the low byte, scan code high
    std::array<Entry, KeyBufferSize> kinds{};
    int head = 0, count = 0;
    bool scanPending = false;  // the 0 of an extended key was read; its scan code is next
    uint8_t scan = 0;
};
KeyBuffer Keys;
// The text of each Paste entry in the buffer, oldest first; all of them
// together hold at most PasteLimit characters (no field is longer than 67).
std::deque<std::string> Pastes;
constexpr std::size_t PasteLimit = 4096;
std::size_t PastedBytes = 0;
bool TakingPaste = false;

// What the program had done when its last key test found nothing, to tell
// a wait from a look in passing.
struct LastLook {
    bool Empty = false;      // the last key test found nothing
    uint64_t Work = 0;       // WorkDone then
    std::array<uint8_t, VideoBytes> Screen{};
    int Column = 0, Row = 0;
    uint16_t Shape = 0;
};
LastLook Look;
uint64_t WorkDone = 0;       // DOS services and pauses so far

// ---- Mouse driver -------------------------------------------------------------

struct Mouse {
    uint16_t buttons = 0;
    uint16_t x = 0, y = 0;  // pixels of the 640 x 200 screen
    int hideCount = 1;      // a reset leaves the pointer hidden
};
Mouse Rat;

HeadlessHost& FallbackHost() {
    static HeadlessHost host;
    return host;
}
Host* Active = nullptr;

Host& TheHost() { return Active ? *Active : FallbackHost(); }

// A bell rings once for each screen shown: a page full of BEL bytes written
// between two frames sounds one bell, not one for every byte.
bool BellRung = false;

void ShowScreen() {
    BellRung = false;
    TheHost().Present();
}

void PutCell(int column, int row, uint8_t ch, uint8_t attr) {
    std::size_t at = (static_cast<std::size_t>(row - 1) * ScreenColumns + (column - 1)) * 2;
    Video[at] = ch;
    Video[at + 1] = attr;
}

void ScrollWindowUp() {
    for (int r = Con.y1; r < Con.y2; ++r)
        for (int c = Con.x1; c <= Con.x2; ++c) {
            std::size_t to = (static_cast<std::size_t>(r - 1) * ScreenColumns + (c - 1)) * 2;
            std::size_t from = to + ScreenColumns * 2;
            Video[to] = Video[from];
            Video[to + 1] = Video[from + 1];
        }
    for (int c = Con.x1; c <= Con.x2; ++c) PutCell(c, Con.y2, ' ', ConsoleAttribute());
}

void LineFeed() {
    if (Con.row < Con.y2) ++Con.row;
    else ScrollWindowUp();
}

// A write that fills the window's last column moves on to the next line only
// when something more is written, so a text ending in the bottom-right cell
// does not scroll the window.
void ResolvePendingWrap() {
    if (!Con.wrapPending) return;
    Con.wrapPending = false;
    Con.column = Con.x1;
    LineFeed();
}

}  // namespace

// ---- Host plumbing -----------------------------------------------------------

void SetHost(Host* host) { Active = host; }
Host* CurrentHost() { return &TheHost(); }

void ResetMachine() {
    for (std::size_t i = 0; i < Video.size(); i += 2) {
        Video[i] = ' ';
        Video[i + 1] = 0x07;
    }
    Con = Console{};
    BellRung = false;
    CursorShape = 0x0607;
    VideoMode = 3;
    Keys = KeyBuffer{};
    Pastes.clear();
    PastedBytes = 0;
    TakingPaste = false;
    Look = LastLook{};
    Rat = Mouse{};
}

namespace {

bool PushEntry(Entry kind, uint16_t key) {
    if (Keys.count == KeyBufferSize) return false;  // a full buffer drops it
    const int at = (Keys.head + Keys.count) % KeyBufferSize;
    Keys.keys[at] = key;
    Keys.kinds[at] = kind;
    ++Keys.count;
    return true;
}

Entry& HeadKind() { return Keys.kinds[Keys.head]; }
Entry& LastKind() { return Keys.kinds[(Keys.head + Keys.count - 1) % KeyBufferSize]; }

void PopEntry() {
    if (HeadKind() == Entry::Paste) {
        PastedBytes -= Pastes.front().size();
        Pastes.pop_front();
    }
    Keys.head = (Keys.head + 1) % KeyBufferSize;
    --Keys.count;
}

void Ring() {
    TheHost().Tone(800);
    TheHost().Tone(0);
}

// Brings a key, or a paste the program takes, to the head of the buffer:
// pastes nobody takes go with a beep, wheel notches become the keys given
// or go silently.
void SettleHead(uint8_t upScan = 0, uint8_t downScan = 0) {
    bool discarded = false;
    while (Keys.count > 0 && HeadKind() != Entry::Key) {
        const Entry kind = HeadKind();
        if (kind == Entry::Paste && TakingPaste) break;
        if (kind != Entry::Paste && upScan != 0) {
            Keys.keys[Keys.head] = static_cast<uint16_t>((kind == Entry::WheelUp ? upScan : downScan) << 8);
            HeadKind() = Entry::Key;
            break;
        }
        if (kind == Entry::Paste) discarded = true;
        PopEntry();
    }
    if (discarded) Ring();
}

}  // namespace

void MachinePushKey(uint8_t ch, uint8_t scan) { PushEntry(Entry::Key, static_cast<uint16_t>(ch | (scan << 8))); }

void MachinePushPaste(std::string_view text) {
    text = text.substr(0, std::min(text.size(), PasteLimit - PastedBytes));
    if (text.empty()) return;
    // The pieces of one paste that came in several reads are one paste.
    if (Keys.count > 0 && LastKind() == Entry::Paste) {
        Pastes.back().append(text);
    } else {
        if (!PushEntry(Entry::Paste, 0)) return;
        Pastes.emplace_back(text);
    }
    PastedBytes += text.size();
}

void MachinePushWheel(bool down) { PushEntry(down ? Entry::WheelDown : Entry::WheelUp, 0); }

void MachineSetMousePixels(uint16_t buttons, uint16_t x, uint16_t y) {
    Rat.buttons = buttons;
    Rat.x = std::min<uint16_t>(x, 639);
    Rat.y = std::min<uint16_t>(y, 199);
}

void MachineSetMouse(uint16_t buttons, int column, int row) {
    column = std::clamp(column, 1, ScreenColumns);
    row = std::clamp(row, 1, ScreenRows);
    MachineSetMousePixels(buttons, static_cast<uint16_t>((column - 1) * 8),
                          static_cast<uint16_t>((row - 1) * 8));
}

bool MachineKeyBufferEmpty() { return Keys.count == 0 && !Keys.scanPending; }

// ---- Video memory and console --------------------------------------------------

uint8_t* VideoMemory() { return Video.data(); }

void ConsoleSetWindow(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > ScreenColumns || y2 > ScreenRows || x1 > x2 || y1 > y2) return;
    Con.x1 = x1; Con.y1 = y1; Con.x2 = x2; Con.y2 = y2;
    Con.column = x1; Con.row = y1;
    Con.wrapPending = false;
}

void ConsoleGotoXY(int column, int row) {
    int c = Con.x1 + column - 1, r = Con.y1 + row - 1;
    if (column < 1 || row < 1 || c > Con.x2 || r > Con.y2) return;  // outside the window: ignored
    Con.column = c;
    Con.row = r;
    Con.wrapPending = false;
}

int ConsoleWhereX() { return Con.column - Con.x1 + 1; }
int ConsoleWhereY() { return Con.row - Con.y1 + 1; }
void ConsoleSetForeground(uint8_t fg) { Con.fg = fg & 0x0F; }
void ConsoleSetBackground(uint8_t bg) { Con.bg = bg & 0x07; }
uint8_t ConsoleAttribute() { return static_cast<uint8_t>(Con.bg << 4 | Con.fg); }

void ConsoleWriteChar(uint8_t ch) {
    if (TheHost().ShowsChildScreen()) TheHost().WriteOnChildScreen(ch);
    switch (ch) {
    case 0x07:
        if (BellRung) return;
        BellRung = true;
        TheHost().Tone(800);
        TheHost().Tone(0);
        return;
    case 0x08:
        Con.wrapPending = false;
        if (Con.column > Con.x1) --Con.column;
        return;
    case 0x0A:
        Con.wrapPending = false;
        LineFeed();
        return;
    case 0x0D:
        Con.wrapPending = false;
        Con.column = Con.x1;
        return;
    default:
        break;
    }
    ResolvePendingWrap();
    PutCell(Con.column, Con.row, ch, ConsoleAttribute());
    if (Con.column < Con.x2) ++Con.column;
    else Con.wrapPending = true;
}

void ConsoleWrite(std::string_view text) {
    for (char c : text) ConsoleWriteChar(static_cast<uint8_t>(c));
}

void ConsoleWriteNumber(int64_t value, int width) {
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    for (int i = n; i < width; ++i) ConsoleWriteChar(' ');
    ConsoleWrite(std::string_view(digits, static_cast<std::size_t>(n)));
}

void ConsoleClearWindow() {
    if (TheHost().ShowsChildScreen()) TheHost().CloseChildScreen();
    for (int r = Con.y1; r <= Con.y2; ++r)
        for (int c = Con.x1; c <= Con.x2; ++c) PutCell(c, r, ' ', ConsoleAttribute());
    Con.column = Con.x1;
    Con.row = Con.y1;
    Con.wrapPending = false;
}

void ConsoleClearToEol() {
    for (int c = Con.column; c <= Con.x2; ++c) PutCell(c, Con.row, ' ', ConsoleAttribute());
}

// ---- BIOS video ------------------------------------------------------------------

uint8_t BiosVideoMode() { return VideoMode; }
void MachineSetVideoMode(uint8_t mode) { VideoMode = mode; }
void BiosSetCursorShape(uint16_t cx) { CursorShape = cx; }
uint16_t BiosCursorShape() { return CursorShape; }
int BiosCursorColumn() { return Con.column; }
int BiosCursorRow() { return Con.row; }

// ---- BIOS keyboard ---------------------------------------------------------------

namespace {
// A program that finds no key and looks again with nothing done in between
// (no DOS service, no pause, no change on the screen) is waiting: the host
// may then block until input comes. While a button is down the program
// measures how long it is held and reads the button again and again for one
// click, so a key test then waits no longer than a mouse read: 1 ms, well
// inside the time a press stays visible.
constexpr int MousePollWaitMs = 1;
constexpr int HeldButtonWaitMs = MousePollWaitMs;


bool NothingSinceLastLook() {
    return Look.Empty && Look.Work == WorkDone && Look.Column == Con.column && Look.Row == Con.row &&
           Look.Shape == CursorShape && std::memcmp(Look.Screen.data(), Video.data(), VideoBytes) == 0;
}

void RememberLook() {
    Look.Empty = true;
    Look.Work = WorkDone;
    Look.Column = Con.column;
    Look.Row = Con.row;
    Look.Shape = CursorShape;
    std::memcpy(Look.Screen.data(), Video.data(), VideoBytes);
}
}  // namespace

void MachineNoteWork() { ++WorkDone; }
void MachineNoteCopied(int64_t bytes) {
    if (bytes > 0) TheHost().DataCopied(bytes);
}

bool BiosKeyOrWheelWaiting(uint8_t upScan, uint8_t downScan) {
    SettleHead(upScan, downScan);
    if (!MachineKeyBufferEmpty()) return true;
    const bool waiting = NothingSinceLastLook();
    ShowScreen();
    TheHost().PollInput(!waiting ? 0 : Rat.buttons ? HeldButtonWaitMs : Host::UntilInput);
    SettleHead(upScan, downScan);
    if (!MachineKeyBufferEmpty()) {
        Look.Empty = false;
        return true;
    }
    if (!waiting) RememberLook();
    return false;
}

bool BiosKeyWaiting() { return BiosKeyOrWheelWaiting(0, 0); }

uint8_t BiosReadKey() {
    if (Keys.scanPending) {
        Keys.scanPending = false;
        return Keys.scan;
    }
    for (SettleHead(); Keys.count == 0; SettleHead()) {
        ShowScreen();
        TheHost().PollInput(Host::UntilInput);
    }
    Look.Empty = false;
    if (HeadKind() == Entry::Paste) {  // taken: its next character, as if typed
        std::string& text = Pastes.front();
        const uint8_t ch = static_cast<uint8_t>(text.front());
        text.erase(0, 1);
        --PastedBytes;
        if (text.empty()) PopEntry();
        return ch;
    }
    uint16_t key = Keys.keys[Keys.head];
    PopEntry();
    uint8_t ch = key & 0xFF;
    if (ch == 0) {
        Keys.scanPending = true;
        Keys.scan = static_cast<uint8_t>(key >> 8);
    }
    return ch;
}

void BiosFlushKeyboard() {
    TheHost().DropPendingInput();
    // A paste the program takes stays, at the head; any other goes with a beep.
    const bool keep = TakingPaste;
    bool discarded = false;
    KeyBuffer kept;
    while (Keys.count > 0) {
        if (HeadKind() == Entry::Paste && keep) {
            kept.kinds[kept.count++] = Entry::Paste;
            Keys.head = (Keys.head + 1) % KeyBufferSize;
            --Keys.count;
            continue;
        }
        if (HeadKind() == Entry::Paste) discarded = true;
        PopEntry();
    }
    Keys = kept;
    if (discarded) Ring();
}

void BiosTakePaste(bool on) { TakingPaste = on; }

// ---- Mouse driver -----------------------------------------------------------------

uint16_t MouseDriverReset() {
    Rat.hideCount = 1;
    return TheHost().MousePresent() ? 0xFFFF : 0;
}

void MouseDriverShow() {
    if (Rat.hideCount > 0) --Rat.hideCount;
}

void MouseDriverHide() { ++Rat.hideCount; }

void MouseDriverState(uint16_t& buttons, uint16_t& x, uint16_t& y) {
    // A mouse read right after a key test that found nothing, with nothing
    // drawn in between, is the program waiting for input in its loop: what
    // its last key drew goes out before the read waits.
    BellRung = false;
    if (NothingSinceLastLook()) TheHost().PresentSettled();
    else TheHost().Present();
    TheHost().PollMouse(MousePollWaitMs);
    buttons = Rat.buttons;
    x = Rat.x;
    y = Rat.y;
}

int MouseHideCount() { return Rat.hideCount; }

// ---- Timer, speaker, printer ---------------------------------------------------

void Pause(unsigned ms) {
    MachineNoteWork();
    ShowScreen();
    TheHost().Sleep(ms);
}

void SpeakerOn(unsigned hz) { TheHost().Tone(hz); }
void SpeakerOff() { TheHost().Tone(0); }
uint64_t MachineMilliseconds() { return TheHost().Milliseconds(); }

uint8_t PrinterStatusPort() { return DosPrinterReady() ? 0xDF : 0x00; }
