// InputDecoder.cpp: the byte-level grammar of terminal input (xterm, rxvt
// and PuTTY, the Linux console, tmux and screen) and the key tables that
// turn it into BIOS keys. Everything here is a pure function of the bytes
// held and the time; the terminal host does the reading.
#include "platform/InputDecoder.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/Cp437.h"

namespace {

// ---- Key tables ---------------------------------------------------------------

constexpr uint8_t Esc = 0x1B;

// BIOS scan codes of the extended keys the decoder produces.
constexpr uint8_t ScanF1 = 0x3B;   // F1..F10 run on to 44h
constexpr uint8_t ScanHome = 0x47;
constexpr uint8_t ScanUp = 0x48;
constexpr uint8_t ScanPgUp = 0x49;
constexpr uint8_t ScanLeft = 0x4B;
constexpr uint8_t ScanRight = 0x4D;
constexpr uint8_t ScanEnd = 0x4F;
constexpr uint8_t ScanDown = 0x50;
constexpr uint8_t ScanPgDn = 0x51;
constexpr uint8_t ScanIns = 0x52;
constexpr uint8_t ScanDel = 0x53;
constexpr uint8_t ScanAlt1 = 0x78;  // Alt-1..Alt-9, Alt-0, Alt--, Alt-= run on to 83h

// Scan codes of the keys that type the printable ASCII characters on a US
// keyboard (20h..7Eh); the same key gives the Alt and Ctrl forms.
constexpr std::array<uint8_t, 95> PrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

constexpr uint8_t ScanOf(uint8_t ch) {
    return ch >= 0x20 && ch <= 0x7E ? PrintableScan[ch - 0x20] : 0;
}

constexpr bool IsLetter(uint8_t ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

InputEvent Typed(uint8_t ch) { return InputEvent::MakeKey(ch, ScanOf(ch)); }
InputEvent Extended(uint8_t scan) { return InputEvent::MakeKey(0, scan); }
InputEvent AltLetter(uint8_t letter) { return Extended(ScanOf(letter)); }

const InputEvent EnterKey = InputEvent::MakeKey(0x0D, 0x1C);
const InputEvent EscKey = InputEvent::MakeKey(0x1B, 0x01);
const InputEvent BackspaceKey = InputEvent::MakeKey(0x08, 0x0E);
const InputEvent TabKey = InputEvent::MakeKey(0x09, 0x0F);

// The keys of ESC [ n ~ (and rxvt's ESC [ n ^, $, @ with Ctrl and Shift);
// 0 where n names no key of a PC keyboard's basic set.
uint8_t TildeKeyScan(int n) {
    switch (n) {
    case 1: case 7: return ScanHome;  // xterm/Linux console 1, rxvt 7
    case 2: return ScanIns;
    case 3: return ScanDel;
    case 4: case 8: return ScanEnd;
    case 5: return ScanPgUp;
    case 6: return ScanPgDn;
    case 11: case 12: case 13: case 14: case 15:  // rxvt/PuTTY F1-F4, everyone's F5
        return static_cast<uint8_t>(ScanF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21:  // F6-F10
        return static_cast<uint8_t>(ScanF1 + 5 + n - 17);
    default: return 0;
    }
}

// The keys of ESC [ X and ESC O X, whatever modifiers came with them.
uint8_t FinalKeyScan(uint8_t final) {
    switch (final) {
    case 'A': case 'a': return ScanUp;     // a-d: rxvt's Shift (CSI) and Ctrl (SS3) arrows
    case 'B': case 'b': return ScanDown;
    case 'C': case 'c': return ScanRight;
    case 'D': case 'd': return ScanLeft;
    case 'H': return ScanHome;
    case 'F': return ScanEnd;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(ScanF1 + final - 'P');
    default: return 0;
    }
}

// The first number of a parameter string ("15;5" gives 15); -1 when none.
int FirstParameter(std::string_view p) {
    int n = -1;
    for (char c : p) {
        if (c < '0' || c > '9') break;
        n = (n < 0 ? 0 : n) * 10 + (c - '0');
        if (n > 100000) return -1;
    }
    return n;
}

// Exactly three numbers separated by ';'; false otherwise.
bool ThreeParameters(std::string_view p, int (&v)[3]) {
    int count = 0;
    std::size_t i = 0;
    while (count < 3) {
        if (i >= p.size() || p[i] < '0' || p[i] > '9') return false;
        int n = 0;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
            n = n * 10 + (p[i] - '0');
            if (n > 100000) return false;
            ++i;
        }
        v[count++] = n;
        if (count < 3) {
            if (i >= p.size() || p[i] != ';') return false;
            ++i;
        }
    }
    return i == p.size();
}

constexpr bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the UTF-8 sequence a lead byte opens; 0 for a byte that opens none.
constexpr std::size_t Utf8Length(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// The code point of a complete sequence of `n` bytes; -1 when it is an
// overlong form, a surrogate or beyond Unicode.
long Utf8CodePoint(std::string_view in, std::size_t n) {
    auto b = [&](std::size_t i) { return static_cast<uint8_t>(in[i]); };
    long cp = b(0) & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) cp = cp << 6 | (b(i) & 0x3F);
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return -1;
    if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
    return cp;
}

// A typed Unicode character as a CP437 key; false when CP437 lacks it or has
// it only among the glyphs of the control bytes (typing those would be Ctrl keys).
bool Cp437Key(long cp, InputEvent& key) {
    int v = UnicodeToCp437(static_cast<uint32_t>(cp));
    if (v < 0x80 || v > 0xFF) return false;
    key = InputEvent::MakeKey(static_cast<uint8_t>(v), 0);
    return true;
}

constexpr std::string_view PasteEnd = "\x1b[201~";
// A control sequence that runs on longer than this without its final byte
// is not kept; its remaining bytes are skipped up to the final byte.
constexpr std::size_t LongestSequence = 48;

}  // namespace

// ---- Driving ----------------------------------------------------------------------

std::vector<InputEvent> InputDecoder::Feed(std::string_view bytes, uint64_t nowMs) {
    std::vector<InputEvent> out;
    if (!buffer_.empty() && nowMs >= since_ + Limit()) Decode(true, out);
    EndStringAfterPause(nowMs);
    if (bytes.empty()) return out;
    buffer_.append(bytes);
    since_ = nowMs;
    Decode(false, out);
    return out;
}

std::vector<InputEvent> InputDecoder::Timeout(uint64_t nowMs) {
    std::vector<InputEvent> out;
    if (!buffer_.empty() && nowMs >= since_ + Limit()) Decode(true, out);
    EndStringAfterPause(nowMs);
    return out;
}

// A string that stopped short of its terminator ends once its bytes stopped
// coming for a while.
void InputDecoder::EndStringAfterPause(uint64_t nowMs) {
    if (string_ && buffer_.empty() && nowMs >= since_ + StringPauseMs) string_ = false;
}

int InputDecoder::TimeoutIn(uint64_t nowMs) const {
    uint64_t limit = Limit();
    if (buffer_.empty() || limit == std::numeric_limits<uint64_t>::max()) return -1;
    uint64_t due = since_ + limit;
    return nowMs >= due ? 0 : static_cast<int>(due - nowMs);
}

// A lone Esc, Esc Esc, ESC O (Alt-Shift-O) or a lone byte with the high bit
// (a meta letter or the start of a UTF-8 character) is decided quickly; a
// begun sequence gets longer, as its bytes may come in separate reads.
uint64_t InputDecoder::Limit() const {
    if (buffer_.empty() || paste_) return std::numeric_limits<uint64_t>::max();
    if (string_) return StringPauseMs;  // an Esc that may begin the string's terminator
    const uint8_t first = static_cast<uint8_t>(buffer_[0]);
    if (buffer_.size() == 1) return EscTimeoutMs;
    if (buffer_.size() == 2 && first == Esc && (buffer_[1] == '\x1b' || buffer_[1] == 'O'))
        return EscTimeoutMs;
    return SequenceTimeoutMs;
}

void InputDecoder::Decode(bool expired, std::vector<InputEvent>& out) {
    std::size_t pos = 0;
    std::vector<InputEvent> events;
    while (pos < buffer_.size()) {
        std::string_view rest(buffer_.data() + pos, buffer_.size() - pos);
        std::size_t used = 0;
        events.clear();
        const bool wasDiscarding = discarding_, wasPaste = paste_, wasString = string_;
        if (DecodeOne(rest, expired, used, events) == Step::NeedMore) break;
        const bool dropKeys = pos < dropBytes_;
        for (const InputEvent& e : events)
            if (!(dropKeys && e.kind == InputEvent::Key)) out.push_back(e);
        // A token may use no byte only when it changed the decoder's mode.
        if (used == 0 && wasDiscarding == discarding_ && wasPaste == paste_ && wasString == string_) used = 1;
        pos += used;
    }
    buffer_.erase(0, pos);
    dropBytes_ = dropBytes_ > pos ? dropBytes_ - pos : 0;
}

// ---- Tokens -------------------------------------------------------------------------

InputDecoder::Step InputDecoder::DecodeOne(std::string_view in, bool expired, std::size_t& used,
                                           std::vector<InputEvent>& out) {
    const uint8_t b = static_cast<uint8_t>(in[0]);
    if (paste_) return DecodePaste(in, used, out);
    if (string_) return DecodeString(in, expired, used);
    if (discarding_) {
        if (b >= 0x20 && b <= 0x3F) {
            used = 1;
        } else {
            discarding_ = false;
            used = b >= 0x40 && b <= 0x7E ? 1 : 0;  // anything else starts afresh
        }
        return Step::Done;
    }
    used = 1;
    switch (b) {
    case Esc: return DecodeEscape(in, expired, used, out);
    case 0x0D: case 0x0A: out.push_back(EnterKey); return Step::Done;
    case 0x08: case 0x7F: out.push_back(BackspaceKey); return Step::Done;
    case 0x09: out.push_back(TabKey); return Step::Done;
    case 0x00: return Step::Done;  // Ctrl-Space: no key of the basic set
    default: break;
    }
    if (b <= 0x1A) {
        out.push_back(InputEvent::MakeKey(b, ScanOf(static_cast<uint8_t>('a' + b - 1))));
    } else if (b < 0x20) {
        out.push_back(InputEvent::MakeKey(b, 0));  // Ctrl-\ ] ^ _
    } else if (b < 0x80) {
        out.push_back(Typed(b));
    } else {
        return DecodeHighByte(in, expired, used, out);
    }
    return Step::Done;
}

InputDecoder::Step InputDecoder::DecodeEscape(std::string_view in, bool expired, std::size_t& used,
                                              std::vector<InputEvent>& out) {
    if (in.size() == 1) {
        if (!expired) return Step::NeedMore;
        out.push_back(EscKey);
        used = 1;
        return Step::Done;
    }
    const uint8_t c = static_cast<uint8_t>(in[1]);
    if (c == '[') return DecodeCsi(in, expired, used, out);
    if (c == 'O') return DecodeSs3(in, expired, used, out);
    if (c == Esc) {
        // Esc Esc: two presses, or rxvt's Alt with a key that sends a sequence.
        if (in.size() == 2 && !expired) return Step::NeedMore;
        if (in.size() > 2 && (in[2] == '[' || in[2] == 'O')) {
            std::size_t inner = 0;
            Step s = in[2] == '[' ? DecodeCsi(in.substr(1), expired, inner, out)
                                  : DecodeSs3(in.substr(1), expired, inner, out);
            used = 1 + inner;
            return s;
        }
        out.push_back(EscKey);
        used = 1;
        return Step::Done;
    }
    // Terminal strings: OSC, DCS, SOS, PM and APC. Their introducers are
    // also Alt with ] P X ^ _, none of which has a use.
    if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        string_ = true;
        stringBytes_ = 0;
        used = 2;
        return Step::Done;
    }
    if (c == 'N') {  // single shift 2 and the character it shifts (Alt-Shift-N has no use)
        if (in.size() < 3 && !expired) return Step::NeedMore;
        used = in.size() >= 3 && in[2] >= 0x20 && in[2] <= 0x7E ? 3 : 2;
        return Step::Done;
    }
    used = 2;
    if (IsLetter(c)) {
        out.push_back(AltLetter(c));
    } else if (c >= '1' && c <= '9') {
        out.push_back(Extended(static_cast<uint8_t>(ScanAlt1 + c - '1')));
    } else if (c == '0') {
        out.push_back(Extended(ScanAlt1 + 9));
    } else if (c == '-') {
        out.push_back(Extended(ScanAlt1 + 10));
    } else if (c == '=') {
        out.push_back(Extended(ScanAlt1 + 11));
    } else if (c >= 0x80) {
        // Alt with a non-ASCII character has no code: the whole character goes.
        const std::size_t n = Utf8Length(c);
        std::size_t k = 2;
        while (k < in.size() && k < 1 + n && IsContinuation(static_cast<uint8_t>(in[k]))) ++k;
        if (k < 1 + n && k == in.size() && !expired) return Step::NeedMore;
        used = k;
    }
    // Alt with any other key has no code of its own: dropped.
    return Step::Done;
}

InputDecoder::Step InputDecoder::DecodeCsi(std::string_view in, bool expired, std::size_t& used,
                                           std::vector<InputEvent>& out) {
    // `in` starts with ESC [.
    auto incomplete = [&]() {
        if (!expired) return Step::NeedMore;
        used = in.size();  // a sequence that never completed is dropped whole
        return Step::Done;
    };
    if (in.size() < 3) return incomplete();
    const uint8_t third = static_cast<uint8_t>(in[2]);
    if (third == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (in.size() < 4) return incomplete();
        used = 4;
        if (in[3] >= 'A' && in[3] <= 'E') out.push_back(Extended(static_cast<uint8_t>(ScanF1 + in[3] - 'A')));
        return Step::Done;
    }
    if (third == 'M') {  // X10 mouse: ESC [ M and three bytes, each 32 + value
        if (in.size() < 6) return incomplete();
        used = 6;
        MouseReport(static_cast<uint8_t>(in[3]) - 32, static_cast<uint8_t>(in[4]) - 32,
                    static_cast<uint8_t>(in[5]) - 32, false, out);
        return Step::Done;
    }
    std::size_t j = 2;
    while (j < in.size() && in[j] >= 0x30 && in[j] <= 0x3F) ++j;
    const std::size_t paramEnd = j;
    // rxvt ends its Shift forms of the editing keys in '$', otherwise an
    // intermediate byte; no reply that ends that way is ever asked for.
    const bool rxvtShift = j < in.size() && in[j] == '$' && (j == 2 || in[2] < 0x3C);
    while (!rxvtShift && j < in.size() && in[j] >= 0x20 && in[j] <= 0x2F) ++j;
    // An overlong sequence is skipped up to its final byte, from here on as
    // when it came in pieces and its start was dropped while it was still
    // arriving: whatever breaks it off decides the same way in both cases.
    if (j > LongestSequence) {
        discarding_ = true;
        used = j;
        return Step::Done;
    }
    if (j == in.size()) return incomplete();
    const uint8_t final = static_cast<uint8_t>(in[j]);
    if ((final < 0x40 || final > 0x7E) && !rxvtShift) {
        used = j;  // broken off by another byte, which is decoded afresh
        return Step::Done;
    }
    used = j + 1;
    std::string_view params = in.substr(2, paramEnd - 2);
    const bool intermediates = j > paramEnd;
    const char prefix = params.empty() ? 0 : params[0];

    if (prefix == '<' && (final == 'M' || final == 'm') && !intermediates) {  // SGR mouse
        int v[3];
        if (ThreeParameters(params.substr(1), v)) MouseReport(v[0], v[1], v[2], final == 'm', out);
        return Step::Done;
    }
    if (intermediates || (prefix >= 0x3C && prefix <= 0x3F)) return Step::Done;  // private: not a key
    if (final == 'M') {  // urxvt's decimal mouse report: ESC [ b;x;y M, b = 32 + value
        int v[3];
        if (ThreeParameters(params, v)) MouseReport(v[0] - 32, v[1], v[2], false, out);
        return Step::Done;
    }
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        const int n = FirstParameter(params);
        if (final == '~' && n == 200) {
            paste_ = true;
            return Step::Done;
        }
        if (uint8_t scan = TildeKeyScan(n)) out.push_back(Extended(scan));
        return Step::Done;
    }
    // Arrows, Home/End and F1-F4 in every modifier form ("1;5A" is Ctrl-Up:
    // the plain key). Their first number is 1 when present; another number
    // there makes it a report (a cursor position ends in R) and no key.
    if (FirstParameter(params) <= 1)
        if (uint8_t scan = FinalKeyScan(final)) out.push_back(Extended(scan));
    return Step::Done;  // Shift-Tab (Z), focus reports and the rest: dropped
}

InputDecoder::Step InputDecoder::DecodeSs3(std::string_view in, bool expired, std::size_t& used,
                                           std::vector<InputEvent>& out) {
    // `in` starts with ESC O.
    if (in.size() < 3) {
        if (!expired) return Step::NeedMore;
        out.push_back(AltLetter('O'));  // nothing followed: it was Alt-Shift-O
        used = 2;
        return Step::Done;
    }
    std::size_t j = 2;
    while (j < in.size() && j < 10 && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) ++j;
    if (j == in.size()) {
        if (!expired) return Step::NeedMore;
        used = in.size();
        return Step::Done;
    }
    const uint8_t final = static_cast<uint8_t>(in[j]);
    if (final < 0x40 || final > 0x7E) {
        used = j;
        return Step::Done;
    }
    used = j + 1;
    if (uint8_t scan = FinalKeyScan(final)) {
        out.push_back(Extended(scan));
        return Step::Done;
    }
    // The keypad in application mode.
    static constexpr std::string_view Keypad = "*+,-./0123456789";  // ESC O j .. y
    if (final == 'M') out.push_back(EnterKey);
    else if (final == 'X') out.push_back(Typed('='));
    else if (final >= 'j' && final <= 'y') out.push_back(Typed(static_cast<uint8_t>(Keypad[final - 'j'])));
    return Step::Done;
}

// A byte of 80h or above: a UTF-8 character, or a letter with the meta bit
// (terminals that send Alt that way), or noise.
InputDecoder::Step InputDecoder::DecodeHighByte(std::string_view in, bool expired, std::size_t& used,
                                                std::vector<InputEvent>& out) {
    const uint8_t b = static_cast<uint8_t>(in[0]);
    const uint8_t plain = b & 0x7F;
    auto notUtf8 = [&]() {
        if (IsLetter(plain)) out.push_back(AltLetter(plain));
        used = 1;
        return Step::Done;
    };
    const std::size_t n = Utf8Length(b);
    if (n == 0) return notUtf8();
    for (std::size_t k = 1; k < n; ++k) {
        if (k >= in.size()) {
            if (!expired) return Step::NeedMore;
            if (k == 1) return notUtf8();
            used = 1;  // a cut-off character: its bytes are dropped
            return Step::Done;
        }
        if (!IsContinuation(static_cast<uint8_t>(in[k]))) {
            if (k == 1) return notUtf8();
            used = 1;
            return Step::Done;
        }
    }
    used = n;
    InputEvent key;
    if (long cp = Utf8CodePoint(in, n); cp >= 0 && Cp437Key(cp, key)) out.push_back(key);
    return Step::Done;
}

// Inside a bracketed paste every printable character is pasted text, never
// a key; control bytes (Enter, Tab and Esc among them) are removed.
InputDecoder::Step InputDecoder::DecodePaste(std::string_view in, std::size_t& used,
                                             std::vector<InputEvent>& out) {
    const uint8_t b = static_cast<uint8_t>(in[0]);
    used = 1;
    if (b == Esc) {
        const std::size_t n = std::min(in.size(), PasteEnd.size());
        if (in.substr(0, n) == PasteEnd.substr(0, n)) {
            if (n < PasteEnd.size()) return Step::NeedMore;
            paste_ = false;
            used = PasteEnd.size();
        }
        return Step::Done;
    }
    if (b < 0x20 || b == 0x7F) return Step::Done;
    if (b < 0x80) {
        out.push_back(InputEvent::MakePaste(b));
        return Step::Done;
    }
    const std::size_t n = Utf8Length(b);
    if (n == 0) return Step::Done;
    for (std::size_t k = 1; k < n; ++k) {
        if (k >= in.size()) return Step::NeedMore;
        if (!IsContinuation(static_cast<uint8_t>(in[k]))) return Step::Done;
    }
    used = n;
    InputEvent key;
    if (long cp = Utf8CodePoint(in, n); cp >= 0 && Cp437Key(cp, key)) out.push_back(InputEvent::MakePaste(key.ch));
    return Step::Done;
}

// Inside a terminal string every byte is dropped up to its terminator: ST
// (ESC \) or BEL; CAN and SUB cancel it, another Esc breaks it off and is
// decoded afresh, and a string that runs on past LongestString ends there.
InputDecoder::Step InputDecoder::DecodeString(std::string_view in, bool expired, std::size_t& used) {
    const uint8_t b = static_cast<uint8_t>(in[0]);
    if (b == 0x07 || b == 0x18 || b == 0x1A) {
        string_ = false;
        used = 1;
        return Step::Done;
    }
    if (b == Esc) {
        if (in.size() == 1 && !expired) return Step::NeedMore;
        string_ = false;
        // A lone Esc that nothing followed is taken for a torn terminator.
        used = in.size() == 1 ? 1 : in[1] == '\\' ? 2 : 0;
        return Step::Done;
    }
    std::size_t n = 1;
    while (n < in.size() && stringBytes_ + n < LongestString) {
        const uint8_t c = static_cast<uint8_t>(in[n]);
        if (c == 0x07 || c == 0x18 || c == 0x1A || c == Esc) break;
        ++n;
    }
    used = n;
    stringBytes_ += n;
    if (stringBytes_ >= LongestString) string_ = false;
    return Step::Done;
}

// ---- Mouse ------------------------------------------------------------------------------

// `code` as the terminal encodes it: bits 0-1 the button (0 left, 1 middle,
// 2 right, 3 none or released), 4/8/16 modifiers, 32 motion, 64 the wheel.
void InputDecoder::MouseReport(int code, int column, int row, bool release,
                               std::vector<InputEvent>& out) {
    if (code < 0 || (code & 128)) return;  // extra buttons are no driver buttons
    if (code & 64) {  // the wheel: 64 up, 65 down (with any modifiers); 66 and 67 tilt it sideways
        if (!release && (code & 3) < 2) out.push_back(InputEvent::MakeWheel((code & 3) == 1));
        return;
    }
    column_ = column < 1 ? 1 : column;
    row_ = row < 1 ? 1 : row;
    static constexpr uint16_t Bit[4] = {1, 4, 2, 0};
    const int button = code & 3;
    if (button == 3) {
        buttons_ = 0;  // X10 release (it does not say which) or motion with nothing held
    } else if (release) {
        buttons_ &= static_cast<uint16_t>(~Bit[button]);
    } else {
        buttons_ |= Bit[button];  // press, or motion while held
    }
    out.push_back(InputEvent::MakeMouse(buttons_, column_, row_));
}
