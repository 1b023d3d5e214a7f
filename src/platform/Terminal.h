// Terminal.h: the real face of the machine, the controlling terminal. It
// shows video memory through the Renderer and feeds what the terminal
// sends, through the InputDecoder, into the machine's keyboard buffer and
// mouse state. It owns the terminal's modes while the program runs and puts
// them back on every way out: a normal stop, a terminating signal, a crash,
// a suspension (until the program continues) and a child program.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Host.h"
#include "platform/InputDecoder.h"
#include "platform/Renderer.h"

// Opens the controlling terminal, switches it to the program's modes and
// installs the terminal host with SetHost(). False, with the reason in
// `error`, when there is no terminal to take.
bool StartTerminal(std::string* error);
// Gives the terminal back in its normal mode; the host stays installed but idle.
void StopTerminal();

class TerminalHost : public Host {
public:
    bool Start(std::string* error);  // open /dev/tty, raw mode, modes on
    void Stop();                     // modes off, termios back, tty closed

    void Present() override;
    void PresentSettled() override;
    void PollInput(int waitMs) override;
    void PollMouse(int waitMs) override;
    void Sleep(unsigned ms) override;
    uint64_t Milliseconds() override;
    void DropPendingInput() override;
    bool MousePresent() override { return tty_ >= 0; }
    void Tone(unsigned hz) override;
    void BeginChild() override;
    void EndChild() override;
    int ChildTerminal() override { return tty_; }
    void SuspendWithChild() override;
    bool ShowsChildScreen() override { return childScreen_; }
    void WriteOnChildScreen(uint8_t ch) override;
    void CloseChildScreen() override;

private:
    void Flush();                    // sends the frame now
    bool ScreenChanged() const;      // video memory or the cursor differs from the last frame
    uint64_t FrameDue() const;       // when a frame held back may go out
    void Wait(int timeoutMs);        // poll() for input, signals, the frame and decoder timeouts
    bool ReadAvailable(bool dropKeys);  // true when bytes came
    void Deliver(const std::vector<InputEvent>& events, bool dropKeys);
    void ApplyMouse();               // the queued mouse states that are due
    InputEvent OnScreen(InputEvent e) const;  // a report's cell as a cell of the centred screen
    void ServiceSignals();           // resizes and continuations reported through the self-pipe
    void TakeTerminal();             // raw mode and modes on, everything redrawn
    void TakeInput();                // raw mode only: keys are read, the screen is left alone
    void QueryWindowSize();

    int tty_ = -1;
    bool inChild_ = false;
    bool childScreen_ = false;       // the child's screen is up until the program clears it
    std::string childText_;          // console output for the child's screen, not sent yet
    bool framePending_ = false;      // the screen changed since the last frame
    uint64_t pendingSince_ = 0;      // when that was first seen
    uint64_t lastFrame_ = 0;         // when the last frame was sent
    bool anyFrame_ = false;
    std::array<uint8_t, VideoBytes> sent_{};  // video memory as the last frame took it
    uint16_t sentShape_ = 0;
    int sentColumn_ = 0, sentRow_ = 0;
    bool looked_ = false;            // a look in passing polled at lastLook_
    uint64_t lastLook_ = 0;
    InputDecoder decoder_;
    // Mouse states not shown to the machine yet: a press stays visible for a
    // while even when its release came in the same read, so a poll sees it.
    std::deque<InputEvent> mouseQueue_;
    uint64_t mouseHoldUntil_ = 0;
    bool stateSeen_ = true;          // the program read the mouse since its state last changed
    uint64_t stateSince_ = 0;        // when it changed
    uint64_t NextMouseDue() const;   // when the next queued state may reach the machine
    uint16_t mouseButtons_ = 0;      // as last handed to the machine
    Renderer renderer_;
};
