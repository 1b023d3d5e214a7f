// Host.h: the face of the machine that differs between the real terminal and
// the headless machine. Machine.cpp keeps video memory, the console, the
// keyboard buffer and the mouse driver's state, and calls the active host to
// show the screen, take in input and let time pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What input the host hands to the machine.
void MachinePushKey(uint8_t ch, uint8_t scan);  // ch 0 = extended key with `scan`
// A bracketed paste, as code-page-437 characters without control bytes: it
// waits among the keys as one paste, never as keys (see BiosTakePaste).
void MachinePushPaste(std::string_view text);
// One notch of the mouse wheel, up (away from the user) or down; it waits
// among the keys for a screen that scrolls with it (BiosKeyOrWheelWaiting).
void MachinePushWheel(bool down);
void MachineSetMouse(uint16_t buttons, int column, int row);  // text cell, 1-based
void MachineSetMousePixels(uint16_t buttons, uint16_t x, uint16_t y);
bool MachineKeyBufferEmpty();
// The program did some work (a DOS service): its next key test is a look in
// passing, not a wait.
void MachineNoteWork();
// The layer copied `bytes` of a file's data in one step (DosCopyData).
void MachineNoteCopied(int64_t bytes);
void MachineSetVideoMode(uint8_t mode);  // 7 plays a monochrome adapter

class Host {
public:
    virtual ~Host() = default;
    // Show video memory as it is now (the terminal sends the changed cells).
    virtual void Present() = 0;
    // The same when the program looks for input with its screen complete
    // (it found no key and has drawn nothing since): the screen goes out
    // now, before anything waits, within the frame rate.
    virtual void PresentSettled() { Present(); }
    // Take in pending input through MachinePushKey / MachineSetMouse; wait at
    // most waitMs for some to arrive: 0 for a key test in passing, which must
    // not sleep; UntilInput when the program waits for the user, so that only
    // input, a signal or a deadline of the host's own ends the wait. The
    // headless machine advances its clock and tells waits by itself.
    static constexpr int UntilInput = -1;
    virtual void PollInput(int waitMs) = 0;
    // The same for a read of the mouse state. The headless machine only lets
    // its clock run here: its scripted user acts when the program looks for
    // a key, so a click is never taken for the answer to an earlier key.
    virtual void PollMouse(int waitMs) { PollInput(waitMs); }
    // Let ms pass while input keeps queueing.
    virtual void Sleep(unsigned ms) = 0;
    virtual uint64_t Milliseconds() = 0;
    // `bytes` of a file were copied: a real clock has run meanwhile by
    // itself; the headless machine lets the time pass that the copy takes on
    // a disk of its own speed, so a long copy looks at the keyboard and
    // draws its progress there as it does on a terminal.
    virtual void DataCopied(int64_t /*bytes*/) {}
    // Drop input that arrived but has not been decoded into keys yet; mouse
    // reports in it still update the button state.
    virtual void DropPendingInput() = 0;
    virtual bool MousePresent() = 0;
    virtual void Tone(unsigned hz) = 0;  // 0 = off
    // A child program gets the real terminal in its normal mode meanwhile:
    // BeginChild before it starts (the screen as the program left it for
    // the child goes to the terminal's normal screen), EndChild once it
    // has ended.
    virtual void BeginChild() = 0;
    virtual void EndChild() = 0;
    // The terminal a child runs on as its foreground job (its input, output
    // and error), or -1: then the child's input and output are /dev/null.
    virtual int ChildTerminal() { return -1; }
    // The child's job was stopped (Ctrl-Z): the program stops as well, as
    // the job of the shell that started it, leaving the terminal in its
    // normal mode; it returns once continued, with the child's modes back.
    virtual void SuspendWithChild() {}
    // After a child, its screen stays up until the program clears the
    // screen: console output meanwhile is written there as well, at the
    // place where the child left the cursor.
    virtual bool ShowsChildScreen() { return false; }
    virtual void WriteOnChildScreen(uint8_t /*ch*/) {}
    virtual void CloseChildScreen() {}
};

// The active host; the machine uses a headless one with an empty script
// until one is installed.
void SetHost(Host* host);
Host* CurrentHost();

// Resets video memory, console, keyboard buffer and mouse to power-on state.
void ResetMachine();
