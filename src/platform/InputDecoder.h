// InputDecoder.h: turns the bytes a terminal sends into the keys a PC BIOS
// would give and the mouse driver's button state. Pure and incremental: it
// is fed bytes together with the time they arrived and keeps whatever
// incomplete sequence ends a read until the next one, so a sequence split
// across reads decodes exactly like one read whole. It does no I/O.
//
// Keys come out in BIOS form: an ordinary character (with its scan code
// where a plain PC keyboard has one), or character 0 and the scan code of
// an extended key. Escape sequences the decoder does not know are dropped,
// never typed, and so are the strings a terminal sends (its replies to a
// query and the like: OSC, DCS, APC, PM and SOS, up to their terminator)
// and single shifts. A lone Esc is told from the start of a sequence by time: it
// becomes a key once EscTimeoutMs passed without a following byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct InputEvent {
    // Paste: one character of a bracketed paste, never a key. Wheel: a
    // notch of the mouse wheel.
    enum Kind : uint8_t { Key, Mouse, Paste, Wheel } kind = Key;
    uint8_t ch = 0;        // Key, Paste: the character; 0 for an extended key
    uint8_t scan = 0;      // Key: the scan code
    bool down = false;     // Wheel: towards the user (scrolling down)
    uint16_t buttons = 0;  // Mouse: bit 0 left, bit 1 right, bit 2 middle
    int column = 0;        // Mouse: text cell, 1-based, as the terminal reports it
    int row = 0;

    static InputEvent MakeKey(uint8_t ch, uint8_t scan) {
        InputEvent e;
        e.ch = ch;
        e.scan = scan;
        return e;
    }
    static InputEvent MakeMouse(uint16_t buttons, int column, int row) {
        InputEvent e;
        e.kind = Mouse;
        e.buttons = buttons;
        e.column = column;
        e.row = row;
        return e;
    }
    static InputEvent MakePaste(uint8_t ch) {
        InputEvent e;
        e.kind = Paste;
        e.ch = ch;
        return e;
    }
    static InputEvent MakeWheel(bool down) {
        InputEvent e;
        e.kind = Wheel;
        e.down = down;
        return e;
    }
    bool operator==(const InputEvent&) const = default;
};

// How long a lone Esc (or a lone byte with the meta bit that could begin a
// UTF-8 character) waits for the rest of a sequence.
constexpr uint64_t EscTimeoutMs = 30;
// How long a begun sequence (ESC [ ..., ESC O ..., a mouse report) may take
// to complete before its bytes are dropped.
constexpr uint64_t SequenceTimeoutMs = 250;
// A terminal string (ESC ] ... BEL and the like) without its terminator
// ends after this pause without a byte, or after this many bytes, so that
// keys typed later are keys again.
constexpr uint64_t StringPauseMs = SequenceTimeoutMs;
constexpr std::size_t LongestString = 64 * 1024;

class InputDecoder {
public:
    // Decodes `bytes`, which arrived at `nowMs`, and returns the events they
    // complete. A pending sequence whose time ran out is resolved first.
    std::vector<InputEvent> Feed(std::string_view bytes, uint64_t nowMs);
    // Resolves a pending sequence whose time ran out by `nowMs`: a lone Esc
    // becomes the Esc key, a begun sequence is dropped.
    std::vector<InputEvent> Timeout(uint64_t nowMs);
    // Milliseconds from `nowMs` until Timeout has something to resolve;
    // -1 when nothing is pending.
    int TimeoutIn(uint64_t nowMs) const;
    // Keys from the bytes held now (an incomplete sequence) are dropped when
    // they complete; mouse reports among them still come out.
    void DropPendingKeys() { dropBytes_ = buffer_.size(); }
    // The button state and pointer cell as the reports so far left them.
    uint16_t Buttons() const { return buttons_; }
    int Column() const { return column_; }
    int Row() const { return row_; }
    // Forgets held buttons, whose release the terminal may never report
    // (it went to a child program or came while the program was stopped).
    void ReleaseButtons() { buttons_ = 0; }

private:
    enum class Step { Done, NeedMore };
    // Each decodes the token at the start of `in`, appends its events and
    // sets `used` to its length; NeedMore when `in` ends inside it. With
    // `expired` set no more bytes will come for `in`, so every token resolves.
    void Decode(bool expired, std::vector<InputEvent>& out);
    Step DecodeOne(std::string_view in, bool expired, std::size_t& used, std::vector<InputEvent>& out);
    Step DecodeEscape(std::string_view in, bool expired, std::size_t& used, std::vector<InputEvent>& out);
    Step DecodeCsi(std::string_view in, bool expired, std::size_t& used, std::vector<InputEvent>& out);
    Step DecodeSs3(std::string_view in, bool expired, std::size_t& used, std::vector<InputEvent>& out);
    Step DecodeHighByte(std::string_view in, bool expired, std::size_t& used, std::vector<InputEvent>& out);
    Step DecodePaste(std::string_view in, std::size_t& used, std::vector<InputEvent>& out);
    Step DecodeString(std::string_view in, bool expired, std::size_t& used);
    void EndStringAfterPause(uint64_t nowMs);
    void MouseReport(int code, int column, int row, bool release, std::vector<InputEvent>& out);
    uint64_t Limit() const;

    std::string buffer_;       // bytes not decoded yet: at most one incomplete sequence
    uint64_t since_ = 0;       // when the last byte of buffer_ arrived
    std::size_t dropBytes_ = 0;  // leading bytes of buffer_ whose keys are dropped
    bool paste_ = false;       // inside a bracketed paste
    bool discarding_ = false;  // inside an overlong control sequence, up to its final byte
    bool string_ = false;      // inside a terminal string, up to its terminator
    std::size_t stringBytes_ = 0;  // of it so far
    uint16_t buttons_ = 0;
    int column_ = 1, row_ = 1;
};
