// Headless.cpp: the scripted machine. The "user" acts only when the program
// waits for input, that is, looks for a key and, finding none, looks again: a
// key is typed once the previous one was read, a press is held for its time
// and then released, a wait lets time pass. Pauses move
// the virtual clock and release held buttons when their time is up, but
// never type, so a key cannot be lost to a dialog that empties the buffer
// after its beep.
#include "platform/Headless.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/Cp437.h"
#include "platform/Machine.h"

namespace {

struct NamedKey {
    const char* name;
    uint8_t ch, scan;
};

constexpr NamedKey NamedKeys[] = {
    {"Enter", 0x0D, 0}, {"Esc", 0x1B, 0},   {"Tab", 0x09, 0},    {"BS", 0x08, 0},
    {"Space", ' ', 0},  {"F1", 0, 0x3B},    {"F2", 0, 0x3C},     {"F3", 0, 0x3D},
    {"F4", 0, 0x3E},    {"F5", 0, 0x3F},    {"F6", 0, 0x40},     {"F7", 0, 0x41},
    {"F8", 0, 0x42},    {"F9", 0, 0x43},    {"F10", 0, 0x44},    {"Up", 0, 0x48},
    {"Down", 0, 0x50},  {"Left", 0, 0x4B},  {"Right", 0, 0x4D},  {"PgUp", 0, 0x49},
    {"PgDn", 0, 0x51},  {"Home", 0, 0x47},  {"End", 0, 0x4F},
};

// BIOS scan codes of the letter keys, A to Z, as Alt-letters give them.
constexpr uint8_t LetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

bool ParseNumbers(std::string_view text, int* values, int count) {
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        std::size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == start || pos - start > 6) return false;
        values[i] = std::atoi(std::string(text.substr(start, pos - start)).c_str());
    }
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return pos == text.size();
}

bool ParseToken(std::string_view token, std::vector<ScriptEvent>& out) {
    ScriptEvent e;
    for (const auto& k : NamedKeys)
        if (token == k.name) {
            e.ch = k.ch;
            e.scan = k.scan;
            out.push_back(e);
            return true;
        }
    auto letter = [&](std::string_view prefix) -> int {
        if (token.size() == prefix.size() + 1 && token.substr(0, prefix.size()) == prefix &&
            std::isalpha(static_cast<unsigned char>(token.back())))
            return std::toupper(static_cast<unsigned char>(token.back())) - 'A';
        return -1;
    };
    if (int l = letter("Alt-"); l >= 0) {
        e.ch = 0;
        e.scan = LetterScan[l];
        out.push_back(e);
        return true;
    }
    if (int l = letter("Ctrl-"); l >= 0) {
        e.ch = static_cast<uint8_t>(l + 1);
        out.push_back(e);
        return true;
    }
    int v[3];
    auto args = [&](std::string_view prefix) -> std::string_view {
        if (token.substr(0, prefix.size()) == prefix) return token.substr(prefix.size());
        return {};
    };
    if (auto a = args("Click "); !a.empty() && ParseNumbers(a, v, 2)) {
        e.kind = ScriptEvent::Press; e.buttons = 1; e.column = v[0]; e.row = v[1]; e.ms = 50;
    } else if (auto a = args("RClick "); !a.empty() && ParseNumbers(a, v, 2)) {
        e.kind = ScriptEvent::Press; e.buttons = 2; e.column = v[0]; e.row = v[1]; e.ms = 50;
    } else if (auto a = args("Hold "); !a.empty() && ParseNumbers(a, v, 3)) {
        e.kind = ScriptEvent::Press; e.buttons = 1; e.column = v[0]; e.row = v[1];
        e.ms = static_cast<unsigned>(v[2]);
    } else if (auto a = args("WheelUp "); !a.empty() && ParseNumbers(a, v, 2)) {
        e.kind = ScriptEvent::Wheel; e.column = v[0]; e.row = v[1];
    } else if (auto a = args("WheelDown "); !a.empty() && ParseNumbers(a, v, 2)) {
        e.kind = ScriptEvent::Wheel; e.down = true; e.column = v[0]; e.row = v[1];
    } else if (auto a = args("Wait "); !a.empty() && ParseNumbers(a, v, 1)) {
        e.kind = ScriptEvent::Wait; e.ms = static_cast<unsigned>(v[0]);
    } else if (token == "Screen") {
        e.kind = ScriptEvent::Screen;
    } else {
        return false;
    }
    if ((e.kind == ScriptEvent::Press || e.kind == ScriptEvent::Wheel) &&
        (e.column < 1 || e.column > 80 || e.row < 1 || e.row > 25))
        return false;
    out.push_back(e);
    return true;
}

constexpr std::string_view PasteToken = "<Paste ";

ScriptEvent Typed(uint8_t ch) {
    ScriptEvent e;
    e.ch = ch;
    return e;
}

// A character of a script, UTF-8 as its CP437 letter where there is one;
// -1 where there is none. `n` is set to its length.
int ScriptCharacter(std::string_view text, std::size_t i, std::size_t& n) {
    uint32_t cp = 0;
    n = DecodeUtf8(text, i, cp);
    const int b = n ? UnicodeToCp437(cp) : static_cast<uint8_t>(text[i]);
    if (n == 0) n = 1;
    return b;
}

// The text of <Paste TEXT> from `i` up to its lone ">", which `end` is set
// past; ">>" is a ">" of the text. Control characters are no text, as
// the terminal's paste leaves them out too.
bool ParsePaste(std::string_view text, std::size_t i, std::size_t& end, std::vector<ScriptEvent>& out) {
    ScriptEvent e;
    e.kind = ScriptEvent::Paste;
    while (i < text.size()) {
        if (text[i] == '>') {
            if (i + 1 < text.size() && text[i + 1] == '>') {
                e.text += '>';
                i += 2;
                continue;
            }
            end = i + 1;
            out.push_back(e);
            return true;
        }
        std::size_t n = 0;
        const int b = ScriptCharacter(text, i, n);
        if (b >= 0x20 && b != 0x7F) e.text += static_cast<char>(b);
        i += n;
    }
    return false;
}

}  // namespace

bool ParseScript(std::string_view text, std::vector<ScriptEvent>& out, std::string* error) {
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') { ++i; continue; }
        if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            out.push_back(Typed('<'));
            i += 2;
            continue;
        }
        if (text.substr(i, PasteToken.size()) == PasteToken) {
            std::size_t end = 0;
            if (!ParsePaste(text, i + PasteToken.size(), end, out)) {
                if (error) *error = "unterminated <Paste at offset " + std::to_string(i);
                return false;
            }
            i = end;
            continue;
        }
        if (c == '<') {
            std::size_t end = text.find('>', i);
            std::string_view token = end == std::string_view::npos ? std::string_view{} : text.substr(i + 1, end - i - 1);
            if (end == std::string_view::npos || !ParseToken(token, out)) {
                if (error) *error = "unknown script token at offset " + std::to_string(i) + ": " +
                                    std::string(text.substr(i, end == std::string_view::npos ? 20 : end - i + 1));
                return false;
            }
            i = end + 1;
            continue;
        }
        // A plain character; UTF-8 text types its CP437 letter where there is one.
        std::size_t n = 0;
        const int b = ScriptCharacter(text, i, n);
        if (b >= 0) out.push_back(Typed(static_cast<uint8_t>(b)));
        i += n;
    }
    return true;
}

HeadlessHost::HeadlessHost(bool mousePresent) : mouse_(mousePresent) {}

void HeadlessHost::Queue(const std::vector<ScriptEvent>& events) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.insert(events_.end(), events.begin(), events.end());
}

bool HeadlessHost::Queue(std::string_view script, std::string* error) {
    std::vector<ScriptEvent> events;
    if (!ParseScript(script, events, error)) return false;
    Queue(events);
    return true;
}

void HeadlessHost::SetIdleHandler(std::function<void()> handler) { idle_ = std::move(handler); }
void HeadlessHost::SetScreenHandler(std::function<void()> handler) { screen_ = std::move(handler); }

void HeadlessHost::Advance(unsigned ms) {
    clock_ += ms;
    if (holding_ && clock_ >= busyUntil_) {
        holding_ = false;
        uint16_t b, x, y;
        b = 0;
        // Keep the position where the press was; only the buttons go up.
        x = static_cast<uint16_t>((heldColumn_ - 1) * 8);
        y = static_cast<uint16_t>((heldRow_ - 1) * 8);
        MachineSetMousePixels(b, x, y);
    }
}

void HeadlessHost::Sleep(unsigned ms) { Advance(ms); }

void HeadlessHost::DataCopied(int64_t bytes) {
    copiedBytes_ += bytes;
    Advance(static_cast<unsigned>(copiedBytes_ / CopyBytesPerMs));
    copiedBytes_ %= CopyBytesPerMs;
    copiedSinceLook_ = true;
}

void HeadlessHost::PollInput(int /*waitMs*/) {
    Advance(1);
    if (holding_ || clock_ < busyUntil_ || !MachineKeyBufferEmpty()) {
        quietPolls_ = 0;
        return;
    }
    // A program that looks for a key once in passing is not waiting for one;
    // a program that looks again and still finds none is. Only then does the
    // user act, as a person at the keyboard would.
    if (++quietPolls_ < 2) return;
    quietPolls_ = 0;
    const bool copying = copiedSinceLook_;
    copiedSinceLook_ = false;
    for (;;) {
        ScriptEvent e;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (events_.empty()) {
                lock.unlock();
                if (copying) return;
                if (!idle_) throw ScriptExhausted{};
                idle_();  // may queue more events, or throw to end the run
                {
                    std::lock_guard<std::mutex> again(mutex_);
                    if (events_.empty()) return;
                }
                continue;
            }
            e = events_.front();
            events_.pop_front();
        }
        switch (e.kind) {
        case ScriptEvent::Key:
            MachinePushKey(e.ch, e.scan);
            return;
        case ScriptEvent::Press:
            holding_ = true;
            heldColumn_ = e.column;
            heldRow_ = e.row;
            busyUntil_ = clock_ + e.ms;
            MachineSetMouse(e.buttons, e.column, e.row);
            return;
        case ScriptEvent::Wait:
            busyUntil_ = clock_ + e.ms;
            return;
        case ScriptEvent::Paste:
            MachinePushPaste(e.text);
            return;
        case ScriptEvent::Wheel:
            if (!holding_) MachineSetMouse(0, e.column, e.row);
            MachinePushWheel(e.down);
            return;
        case ScriptEvent::Screen:
            if (screen_) screen_();
            continue;
        }
    }
}

// ---- Screen helpers ------------------------------------------------------------

std::string TextAt(int column, int row, int length) {
    std::string out;
    const uint8_t* v = VideoMemory();
    for (int c = column; c < column + length && c <= ScreenColumns; ++c)
        out += Cp437ToUtf8(v[((row - 1) * ScreenColumns + (c - 1)) * 2]);
    return out;
}

std::string RowText(int row) { return TextAt(1, row, ScreenColumns); }

std::string ScreenText() {
    std::string out;
    for (int r = 1; r <= ScreenRows; ++r) out += RowText(r) + "\n";
    return out;
}

uint8_t AttrAt(int column, int row) {
    return VideoMemory()[((row - 1) * ScreenColumns + (column - 1)) * 2 + 1];
}

std::string AttrDump() {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int r = 1; r <= ScreenRows; ++r) {
        for (int c = 1; c <= ScreenColumns; ++c) {
            uint8_t a = AttrAt(c, r);
            out += hex[a >> 4];
            out += hex[a & 15];
        }
        out += "\n";
    }
    return out;
}
