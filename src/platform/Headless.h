// Headless.h: the machine without a terminal, for tests, benchmarks and the
// replay tool. Input comes from a script of keys and mouse actions; time is
// a virtual clock: pauses advance it and never sleep, every poll advances
// it by 1 ms, so a held button can be scripted, and a copy by the time its
// bytes take at CopyBytesPerMs, so a key can be typed in the middle of one.
//
// The scripted user acts when the program waits for input: when it looks for
// a key twice in a row and finds none. A look for a key in the middle of a
// copy is never such a wait: the scripted user may type there, but with the
// script used up the copy goes on. When it waits with the script used up,
// the host is idle: with an idle handler set (a test driving the program on its own thread) the
// handler decides what happens; without one, ScriptExhausted is thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"

struct ScriptEvent {
    enum Kind : uint8_t { Key, Press, Wait, Screen, Paste, Wheel } kind = Key;
    uint8_t ch = 0;         // Key: character, 0 for an extended key
    uint8_t scan = 0;       // Key: scan code of an extended key
    uint8_t buttons = 0;    // Press: 1 left, 2 right
    bool down = false;      // Wheel: a notch down, else up
    int column = 0, row = 0;  // Press, Wheel: where the pointer is
    unsigned ms = 0;        // Press: how long it is held; Wait: how long to wait
    std::string text;       // Paste: code-page-437 characters
};

// Script syntax: plain characters are typed; "<<" types "<"; <Enter> <Esc>
// <Tab> <BS> <Space> <F1>..<F10> <Up> <Down> <Left> <Right> <PgUp> <PgDn>
// <Home> <End> <Alt-X> <Ctrl-X> <Click C R> <Hold C R MS> <RClick C R>
// <WheelUp C R> <WheelDown C R> <Wait MS> <Screen>; <Paste TEXT> is a
// bracketed paste of TEXT, where ">>" stands for ">"; whitespace between
// tokens is ignored.
bool ParseScript(std::string_view text, std::vector<ScriptEvent>& out, std::string* error);

struct ScriptExhausted {};  // thrown by an idle host without an idle handler

class HeadlessHost : public Host {
public:
    explicit HeadlessHost(bool mousePresent = true);
    void Queue(const std::vector<ScriptEvent>& events);
    bool Queue(std::string_view script, std::string* error = nullptr);
    // Called when the program polls with nothing left to do; it may queue
    // more events, block, or throw to end the run.
    void SetIdleHandler(std::function<void()> handler);
    // Called for each <Screen> event.
    void SetScreenHandler(std::function<void()> handler);
    // Rings counted for tests: every Tone(hz) with hz > 0.
    int Tones() const { return tones_; }

    void Present() override {}
    void PollInput(int waitMs) override;
    void PollMouse(int /*waitMs*/) override { Advance(1); }
    void Sleep(unsigned ms) override;
    uint64_t Milliseconds() override { return clock_; }
    void DataCopied(int64_t bytes) override;
    static constexpr int64_t CopyBytesPerMs = 100 * 1000;  // a disk of 100 MB/s
    void DropPendingInput() override {}
    bool MousePresent() override { return mouse_; }
    void Tone(unsigned hz) override { if (hz) ++tones_; }
    void BeginChild() override {}
    void EndChild() override {}

private:
    void Advance(unsigned ms);
    void Step();  // delivers what is due

    mutable std::mutex mutex_;
    std::deque<ScriptEvent> events_;
    bool mouse_;
    uint64_t clock_ = 0;
    int64_t copiedBytes_ = 0;   // copied bytes not yet a whole millisecond
    bool copiedSinceLook_ = false;
    uint64_t busyUntil_ = 0;    // a press is held or a wait runs until then
    bool holding_ = false;
    int quietPolls_ = 0;        // key polls in a row that found nothing to do
    int heldColumn_ = 1, heldRow_ = 1;
    int tones_ = 0;
    std::function<void()> idle_, screen_;
};

// The screen as text (UTF-8 of the code-page-437 glyphs) and attributes.
std::string ScreenText();                    // 25 lines, each ended by "\n"
std::string RowText(int row);                // 80 characters
std::string TextAt(int column, int row, int length);
uint8_t AttrAt(int column, int row);
std::string AttrDump();                      // 25 lines of 80 two-digit hex attributes
