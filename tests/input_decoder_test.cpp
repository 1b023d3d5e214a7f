// The terminal input decoder: byte strings as xterm, rxvt/PuTTY, the Linux
// console and tmux send them, and the BIOS keys and mouse states they must
// give, whole and split across reads at every point.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/InputDecoder.h"

// Feeds byte strings to an InputDecoder under made-up clock times and compares the events that
// come back with the expected ones. Small builders make the expected events and the mouse reports;
// DecodeAll, DecodeSplit and DecodeBytewise deliver the same bytes cut differently, let the time
// run out, and CheckCases demands one answer from the three. Where timing or state kept between
// calls matters, the tests call Feed, Timeout, TimeoutIn, DropPendingKeys and Buttons themselves.
// A decoder holds unfinished input and pressed buttons from call to call, so the table checks
// start a new one for each delivery. PrintTo makes a failed comparison readable.
void PrintTo(const InputEvent& e, std::ostream* os) {
    char text[64];
    if (e.kind == InputEvent::Key)
        std::snprintf(text, sizeof text, "Key{%02X,%02X}", e.ch, e.scan);
    else if (e.kind == InputEvent::Paste)
        std::snprintf(text, sizeof text, "Paste{%02X}", e.ch);
    else if (e.kind == InputEvent::Wheel)
        std::snprintf(text, sizeof text, "Wheel{%s}", e.down ? "down" : "up");
    else
        std::snprintf(text, sizeof text, "Mouse{%u,%d,%d}", e.buttons, e.column, e.row);
    *os << text;
}

namespace {

using Events = std::vector<InputEvent>;

InputEvent K(uint8_t ch, uint8_t scan) { return InputEvent::MakeKey(ch, scan); }
// A key without a character: ch is 0 and the scan code alone tells it, as the BIOS reports arrows,
// function keys and Alt letters.
InputEvent X(uint8_t scan) { return InputEvent::MakeKey(0, scan); }
InputEvent M(uint16_t buttons, int column, int row) { return InputEvent::MakeMouse(buttons, column, row); }
InputEvent P(uint8_t ch) { return InputEvent::MakePaste(ch); }
const InputEvent WheelUp = InputEvent::MakeWheel(false), WheelDown = InputEvent::MakeWheel(true);

const InputEvent Up = X(0x48), Down = X(0x50), Left = X(0x4B), Right = X(0x4D);
const InputEvent Home = X(0x47), End = X(0x4F), PgUp = X(0x49), PgDn = X(0x51);
const InputEvent Ins = X(0x52), Del = X(0x53);
// F1 to F10 have consecutive scan codes: F(1) is 3Bh and F(10) is 3Bh + 9 = 44h. Not valid for 11
// and up, whose BIOS codes do not follow on.
InputEvent F(int n) { return X(static_cast<uint8_t>(0x3B + n - 1)); }
// Unlike the keys above, these carry a character as well as a scan code, so both bytes have to
// match.
const InputEvent Enter = K(0x0D, 0x1C), Escape = K(0x1B, 0x01), Bs = K(0x08, 0x0E), Tab = K(0x09, 0x0F);

// Everything a byte string gives, once no more bytes follow.
Events DecodeAll(InputDecoder& d, const std::string& bytes) {
    Events out = d.Feed(bytes, 1000);
    // SequenceTimeoutMs is longer than EscTimeoutMs, so this one call settles a lone Esc as well
    // as a half-received sequence. The clock is only a number passed in; nothing sleeps.
    Events rest = d.Timeout(1000 + SequenceTimeoutMs);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A new decoder for the string, so neither pending bytes nor a held button from an earlier case
// can change the result.
Events DecodeAll(const std::string& bytes) {
    InputDecoder d;
    return DecodeAll(d, bytes);
}

// The same bytes in two reads, split at `at`, the second a moment later.
Events DecodeSplit(const std::string& bytes, std::size_t at) {
    InputDecoder d;
    Events out = d.Feed(bytes.substr(0, at), 1000);
    // Five milliseconds is less than EscTimeoutMs. With a longer gap, a split right after an Esc
    // would rightly give the Escape key and then plain characters, and the comparison with the
    // whole string would fail.
    Events more = d.Feed(bytes.substr(at), 1005);
    out.insert(out.end(), more.begin(), more.end());
    // Counted from the second read, since that is when the last bytes arrived.
    more = d.Timeout(1005 + SequenceTimeoutMs);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// One byte a read, each a millisecond after the last.
Events DecodeBytewise(const std::string& bytes) {
    InputDecoder d;
    Events out;
    uint64_t t = 1000;
    for (char c : bytes) {
        // Built with a length of one rather than from a C string, so a NUL byte is fed too.
        Events more = d.Feed(std::string(1, c), t++);
        out.insert(out.end(), more.begin(), more.end());
    }
    Events more = d.Timeout(t + SequenceTimeoutMs);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// `bytes` is a std::string so that a case can hold a NUL, built as std::string(1, '\0'); a literal
// would end there. An empty `events` means that the bytes must give nothing at all.
struct Case {
    const char* what;
    std::string bytes;
    Events events;
};

// Checks a table whole, split at every point and byte by byte.
void CheckCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeAll(c.bytes), c.events) << c.what;
        // Both parts hold at least one byte: Esc [ A is split at 1 and at 2, and a one-byte string
        // is not split. A split inside a UTF-8 character or a mouse report is covered the same
        // way.
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            EXPECT_EQ(DecodeSplit(c.bytes, at), c.events) << c.what << " split at " << at;
        EXPECT_EQ(DecodeBytewise(c.bytes), c.events) << c.what << " byte by byte";
    }
}

// The SGR form writes its numbers in decimal, so positions have no upper limit: Sgr(0, 10, 5, 'M')
// is Esc [ < 0;10;5M. A final M is a press or a motion, a final m a release of the button named by
// the code.
std::string Sgr(int code, int column, int row, char final) {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(column) + ";" + std::to_string(row) + final;
}

// The older form sends each number as one byte, 32 added: X10(0, 80, 25) ends in the bytes 32, 112
// and 57. A column or row above 223 would not fit in a byte.
std::string X10(int code, int column, int row) {
    return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + column) +
           static_cast<char>(32 + row);
}

// Several byte strings stand for one key: Home is a final H, or a tilde form numbered 1 or 7; End
// a final F, or 4 or 8. Esc Esc [ A is a single Up here because its bytes come close together;
// LoneEscWaitsForItsTimeout has the same bytes give Escape and Up when the first Esc came long
// before.
TEST(InputDecoder, CursorAndEditingKeysOfEveryTerminal) {
    CheckCases({
        // xterm, normal and application cursor mode
        {"xterm Up", "\x1b[A", {Up}}, {"xterm Down", "\x1b[B", {Down}},
        {"xterm Right", "\x1b[C", {Right}}, {"xterm Left", "\x1b[D", {Left}},
        {"xterm app Up", "\x1bOA", {Up}}, {"xterm app Down", "\x1bOB", {Down}},
        {"xterm app Right", "\x1bOC", {Right}}, {"xterm app Left", "\x1bOD", {Left}},
        {"xterm Home", "\x1b[H", {Home}}, {"xterm End", "\x1b[F", {End}},
        {"xterm app Home", "\x1bOH", {Home}}, {"xterm app End", "\x1bOF", {End}},
        {"xterm PgUp", "\x1b[5~", {PgUp}}, {"xterm PgDn", "\x1b[6~", {PgDn}},
        {"xterm Ins", "\x1b[2~", {Ins}}, {"xterm Del", "\x1b[3~", {Del}},
        // modifier forms give the plain key
        {"xterm Ctrl-Up", "\x1b[1;5A", {Up}}, {"xterm Shift-Left", "\x1b[1;2D", {Left}},
        {"xterm Ctrl-Home", "\x1b[1;5H", {Home}}, {"xterm Alt-End", "\x1b[1;3F", {End}},
        {"xterm Ctrl-PgDn", "\x1b[6;5~", {PgDn}}, {"kitty-style subparameter", "\x1b[1;5:1A", {Up}},
        // rxvt
        {"rxvt Home", "\x1b[7~", {Home}}, {"rxvt End", "\x1b[8~", {End}},
        {"rxvt Shift-Up", "\x1b[a", {Up}}, {"rxvt Ctrl-Down", "\x1bOb", {Down}},
        {"rxvt Ctrl-PgUp", "\x1b[5^", {PgUp}}, {"rxvt Shift-End", "\x1b[8$", {End}},
        {"rxvt Alt-Up", "\x1b\x1b[A", {Up}}, {"rxvt Alt-Home", "\x1b\x1b[7~", {Home}},
        // Linux console, tmux and screen
        {"linux Home", "\x1b[1~", {Home}}, {"linux End", "\x1b[4~", {End}},
        {"tmux app Up", "\x1bOA", {Up}}, {"tmux PgUp", "\x1b[5~", {PgUp}},
        {"tmux Home", "\x1b[1~", {Home}},
        // the keypad in application mode
        {"keypad Enter", "\x1bOM", {Enter}}, {"keypad 7", "\x1bOw", {K('7', 0x08)}},
    });
}

// The tilde numbers are not consecutive: F5 is 15 but F6 is 17, so the key cannot be had by
// subtracting a constant. In the Linux console's Esc [ [ A the second bracket must not end the
// sequence, or F1 would become nothing and a typed A.
TEST(InputDecoder, FunctionKeysOfEveryTerminal) {
    std::vector<Case> cases = {
        {"xterm F1", "\x1bOP", {F(1)}}, {"xterm F2", "\x1bOQ", {F(2)}},
        {"xterm F3", "\x1bOR", {F(3)}}, {"xterm F4", "\x1bOS", {F(4)}},
        {"xterm Shift-F1", "\x1b[1;2P", {F(1)}}, {"xterm old Ctrl-F3", "\x1bO5R", {F(3)}},
        {"rxvt F1", "\x1b[11~", {F(1)}}, {"rxvt F2", "\x1b[12~", {F(2)}},
        {"rxvt F3", "\x1b[13~", {F(3)}}, {"rxvt F4", "\x1b[14~", {F(4)}},
        {"linux F1", "\x1b[[A", {F(1)}}, {"linux F2", "\x1b[[B", {F(2)}},
        {"linux F3", "\x1b[[C", {F(3)}}, {"linux F4", "\x1b[[D", {F(4)}},
        {"linux F5", "\x1b[[E", {F(5)}},
        {"F5", "\x1b[15~", {F(5)}}, {"F6", "\x1b[17~", {F(6)}}, {"F7", "\x1b[18~", {F(7)}},
        {"F8", "\x1b[19~", {F(8)}}, {"F9", "\x1b[20~", {F(9)}}, {"F10", "\x1b[21~", {F(10)}},
        {"Ctrl-F10", "\x1b[21;5~", {F(10)}},
    };
    CheckCases(cases);
}

// A Ctrl letter gives its control code with the scan code of the letter's own key: Ctrl-A is 01h
// with 1Eh, as for a. The codes 08h, 09h, 0Ah and 0Dh are taken as Backspace, Tab and Enter
// instead of Ctrl-H, Ctrl-I, Ctrl-J and Ctrl-M.
TEST(InputDecoder, PlainAndControlKeys) {
    CheckCases({
        {"letters and digits", "aZ7 ", {K('a', 0x1E), K('Z', 0x2C), K('7', 0x08), K(' ', 0x39)}},
        {"punctuation", "\\.*", {K('\\', 0x2B), K('.', 0x34), K('*', 0x09)}},
        {"Enter as CR", "\r", {Enter}}, {"Enter as LF", "\n", {Enter}},
        {"Backspace as DEL", "\x7f", {Bs}}, {"Backspace as BS", "\x08", {Bs}},
        {"Tab", "\t", {Tab}},
        {"Ctrl-A", "\x01", {K(0x01, 0x1E)}}, {"Ctrl-D", "\x04", {K(0x04, 0x20)}},
        {"Ctrl-Z", "\x1a", {K(0x1A, 0x2C)}}, {"Ctrl-T", "\x14", {K(0x14, 0x14)}},
        {"Ctrl-Space has no basic key", std::string(1, '\0'), {}},
    });
}

TEST(InputDecoder, AltLettersAsEscPrefixAndMetaBit) {
    const struct { char letter; uint8_t scan; } letters[] = {
        {'a', 0x1E}, {'b', 0x30}, {'c', 0x2E}, {'d', 0x20}, {'e', 0x12}, {'f', 0x21}, {'g', 0x22},
        {'h', 0x23}, {'i', 0x17}, {'j', 0x24}, {'k', 0x25}, {'l', 0x26}, {'m', 0x32}, {'n', 0x31},
        {'o', 0x18}, {'p', 0x19}, {'q', 0x10}, {'r', 0x13}, {'s', 0x1F}, {'t', 0x14}, {'u', 0x16},
        {'v', 0x2F}, {'w', 0x11}, {'x', 0x2D}, {'y', 0x15}, {'z', 0x2C},
    };
    std::vector<Case> cases;
    for (const auto& l : letters) {
        const char upper = static_cast<char>(l.letter - 'a' + 'A');
        // The Shift state is lost: Esc a and Esc A both give character 0 and scan code 1Eh.
        cases.push_back({"ESC + lower", std::string("\x1b") + l.letter, {X(l.scan)}});
        // ESC N, ESC P and ESC X begin a single shift, a DCS and an SOS string
        // (their Alt letters have no use); every other one is an Alt letter.
        if (upper != 'N' && upper != 'P' && upper != 'X')
            cases.push_back({"ESC + upper (Shift or Caps Lock)", std::string("\x1b") + upper, {X(l.scan)}});
        // A letter with its top bit set can look like the start of a UTF-8 character: a becomes
        // E1h, the lead byte of a three-byte one. Alone, it has to be settled by the timeout.
        cases.push_back({"meta bit", std::string(1, static_cast<char>(l.letter | 0x80)), {X(l.scan)}});
        // The q is no continuation byte, so it shows that the byte before was an Alt letter, and
        // it must still come out as a key of its own.
        cases.push_back({"meta bit, then a key",
                         std::string(1, static_cast<char>(l.letter | 0x80)) + "q", {X(l.scan), K('q', 0x10)}});
    }
    // The literal is in two parts because a hex escape takes every hex digit that follows: "\x1b1"
    // would be one oversized character. Alt-1 is scan code 78h, and Alt-0, last in the row, 81h.
    cases.push_back({"Alt-digit", "\x1b" "1", {X(0x78)}});
    cases.push_back({"Alt-0", "\x1b" "0", {X(0x81)}});
    // Esc O also begins the application-mode keys, such as Esc O A for Up, so it can be Alt-O only
    // once nothing has followed in time.
    cases.push_back({"Alt-Shift-O then a key later", "\x1bO", {X(0x18)}});
    cases.push_back({"Alt with a non-letter is dropped", "\x1b,x", {K('x', 0x2D)}});
    // The two bytes of the character go together with the Esc; dropping only the first would leave
    // a stray byte behind.
    cases.push_back({"Alt with a non-ASCII letter is dropped", "\x1b\xc3\xa9x", {K('x', 0x2D)}});
    CheckCases(cases);
}

TEST(InputDecoder, LoneEscWaitsForItsTimeout) {
    // One decoder serves the whole test under a rising clock, so each step relies on the one
    // before having left nothing pending.
    InputDecoder d;
    EXPECT_EQ(d.Feed("\x1b", 100), Events{});
    EXPECT_EQ(d.TimeoutIn(100), static_cast<int>(EscTimeoutMs));
    EXPECT_EQ(d.Timeout(100 + EscTimeoutMs - 1), Events{});
    // TimeoutIn counts down to the moment when Timeout will decide, and the limit itself is
    // included: one millisecond earlier nothing comes, at EscTimeoutMs the key does. With nothing
    // pending it answers -1.
    EXPECT_EQ(d.TimeoutIn(100 + EscTimeoutMs - 1), 1);
    EXPECT_EQ(d.Timeout(100 + EscTimeoutMs), Events{Escape});
    EXPECT_EQ(d.TimeoutIn(200), -1);

    // A letter soon after the Esc is Alt with it; one after the timeout is
    // an Esc and then the letter, even when Timeout was not called between.
    EXPECT_EQ(d.Feed("\x1b", 300), Events{});
    EXPECT_EQ(d.Feed("f", 310), Events{X(0x21)});
    EXPECT_EQ(d.Feed("\x1b", 400), Events{});
    // Feed has to look at the clock before it takes the new bytes; otherwise this f would join the
    // old Esc as Alt-F.
    EXPECT_EQ(d.Feed("f", 400 + EscTimeoutMs), (Events{Escape, K('f', 0x21)}));

    // Two presses of Esc, and Esc in front of an arrow that came late.
    EXPECT_EQ(d.Feed("\x1b\x1b", 500), Events{});
    // Two Escs are held back together because they may begin rxvt's Alt-arrow, Esc Esc [ A. When
    // nothing follows, both presses are given.
    EXPECT_EQ(d.Timeout(500 + EscTimeoutMs), (Events{Escape, Escape}));
    EXPECT_EQ(d.Feed("\x1b", 600), Events{});
    EXPECT_EQ(d.Feed("\x1b[A", 700), (Events{Escape, Up}));

    // A begun sequence waits longer than a lone Esc, and is then dropped.
    EXPECT_EQ(d.Feed("\x1b[1;", 800), Events{});
    EXPECT_EQ(d.Timeout(800 + EscTimeoutMs), Events{});
    // The pieces join to Esc [ 1;5A, Ctrl-Up, although more than EscTimeoutMs lies between them.
    EXPECT_EQ(d.Feed("5A", 800 + EscTimeoutMs + 10), Events{Up});
    EXPECT_EQ(d.Feed("\x1b[1;", 1000), Events{});
    EXPECT_EQ(d.Timeout(1000 + SequenceTimeoutMs), Events{});
    // Only the x comes out: neither an Escape nor the characters [ 1 ; of the dropped sequence are
    // typed.
    EXPECT_EQ(d.Feed("x", 1400), Events{K('x', 0x2D)});
}

// The codes 0, 1 and 2 (left, middle, right) become the button bits 1, 4 and 2. Adding 32 marks a
// motion, 16 a modifier key, and 64 the wheel: 64 is up, 65 down, and 65 + 16 = 81 still down. The
// urxvt form adds 32 to the code but not to the position, so 35 is 3, a release, at column 14, row
// 9.
TEST(InputDecoder, MouseReportsKeepButtonStateAndPosition) {
    // Events carry all buttons held, not the one that changed: left then right gives 1 and 3, and
    // letting the right one go gives 1 again. X10's release code 3 names no button, so it clears
    // the state to 0. A wheel notch leaves held buttons alone.
    CheckCases({
        {"SGR left press and release", Sgr(0, 10, 5, 'M') + Sgr(0, 10, 5, 'm'), {M(1, 10, 5), M(0, 10, 5)}},
        {"SGR right press", Sgr(2, 3, 4, 'M'), {M(2, 3, 4)}},
        {"SGR middle press", Sgr(1, 80, 25, 'M'), {M(4, 80, 25)}},
        {"SGR motion while held", Sgr(0, 10, 5, 'M') + Sgr(32, 11, 5, 'M') + Sgr(32, 12, 6, 'M') +
                                      Sgr(0, 12, 6, 'm'),
         {M(1, 10, 5), M(1, 11, 5), M(1, 12, 6), M(0, 12, 6)}},
        {"SGR both buttons", Sgr(0, 1, 1, 'M') + Sgr(2, 1, 1, 'M') + Sgr(2, 1, 1, 'm'),
         {M(1, 1, 1), M(3, 1, 1), M(1, 1, 1)}},
        {"SGR with modifiers", Sgr(16, 7, 8, 'M'), {M(1, 7, 8)}},
        {"SGR far beyond the screen", Sgr(0, 300, 120, 'M'), {M(1, 300, 120)}},
        {"SGR wheel: notches, no buttons", Sgr(64, 5, 5, 'M') + Sgr(65, 5, 5, 'M') + Sgr(65 + 16, 5, 5, 'M'),
         {WheelUp, WheelDown, WheelDown}},
        {"X10 wheel", X10(64, 9, 9) + X10(65, 9, 9), {WheelUp, WheelDown}},
        {"wheel tilted sideways is dropped", Sgr(66, 5, 5, 'M') + Sgr(67, 5, 5, 'M'), {}},
        {"wheel while a button is held", Sgr(0, 3, 4, 'M') + Sgr(65, 3, 4, 'M') + Sgr(0, 3, 4, 'm'),
         {M(1, 3, 4), WheelDown, M(0, 3, 4)}},
        {"X10 left press and release", X10(0, 10, 5) + X10(3, 10, 5), {M(1, 10, 5), M(0, 10, 5)}},
        {"X10 right press", X10(2, 40, 12), {M(2, 40, 12)}},
        {"X10 motion while held", X10(0, 2, 2) + X10(32, 3, 2), {M(1, 2, 2), M(1, 3, 2)}},
        {"X10 column 80 row 25", X10(0, 80, 25), {M(1, 80, 25)}},
        {"urxvt decimal report", "\x1b[32;14;9M\x1b[35;14;9M", {M(1, 14, 9), M(0, 14, 9)}},
        {"a report among keys", "a" + Sgr(0, 2, 3, 'M') + "b", {K('a', 0x1E), M(1, 2, 3), K('b', 0x30)}},
    });
}

TEST(InputDecoder, BracketedPasteIsTextWithoutControlBytesNeverKeys) {
    // Inside a paste, Esc [ A loses only its Esc, and the rest arrives as the text [A. Characters
    // above ASCII are turned into CP437 here too: e acute is 82h, and the euro sign, which has no
    // place there, vanishes.
    CheckCases({
        {"paste", "\x1b[200~ab\r\ncd\t\x1b" "e\x7f\x1b[201~", {P('a'), P('b'), P('c'), P('d'), P('e')}},
        {"escape sequence inside a paste", "\x1b[200~x\x1b[Ay\x1b[201~", {P('x'), P('['), P('A'), P('y')}},
        {"UTF-8 inside a paste", "\x1b[200~\xc3\xa9\xe2\x82\xac\x1b[201~", {P(0x82)}},
        {"keys after a paste", "\x1b[200~q\x1b[201~\r\x1b[A", {P('q'), Enter, Up}},
        {"a lone paste end is dropped", "\x1b[201~z", {K('z', 0x2C)}},
    });
    // Within a paste an Esc is removed at once, never waited on as a key.
    InputDecoder d;
    EXPECT_EQ(d.Feed("\x1b[200~k\x1b[20", 0), Events{P('k')});
    // The bytes Esc [ 20 may be the start of the paste's end mark, yet no timer runs for them.
    EXPECT_EQ(d.TimeoutIn(0), -1);
    // Five seconds later the mark is completed, and the CR after it is Enter. Had the mark been
    // given up, the paste would go on and the CR would be removed as a control byte.
    EXPECT_EQ(d.Feed("1~\r", 5000), Events{Enter});
}

TEST(InputDecoder, Utf8BecomesCp437OrNothing) {
    // These keys have scan code 0. The face E2 98 BA is glyph 01h in CP437, which would read as
    // Ctrl-A, so it is dropped. E0 80 AF is a slash written in too many bytes; it must not come
    // out as one.
    CheckCases({
        {"e acute", "\xc3\xa9", {K(0x82, 0)}}, {"u umlaut", "\xc3\xbc", {K(0x81, 0)}},
        {"box drawing", "\xe2\x94\x80", {K(0xC4, 0)}}, {"pound", "\xc2\xa3", {K(0x9C, 0)}},
        {"euro has no CP437 glyph", "\xe2\x82\xac", {}},
        {"a CJK character", "\xe6\x97\xa5", {}},
        {"an emoji", "\xf0\x9f\x98\x80", {}},
        {"a control glyph is no Ctrl key", "\xe2\x98\xba", {}},
        {"stray continuation bytes", "\x80\xbf" "a", {K('a', 0x1E)}},
        {"overlong form", "\xe0\x80\xaf" "a", {K('a', 0x1E)}},
        {"mixed", "a\xc3\xa9z", {K('a', 0x1E), K(0x82, 0), K('z', 0x2C)}},
    });
}

TEST(InputDecoder, UnknownSequencesAreDroppedNeverTyped) {
    // The q at the end is a probe: as the only key it shows that the sequence was swallowed up to
    // its last byte and no further. In Esc [ 1 space q q the first q ends the sequence and the
    // second is typed. After the overlong run of digits, $ no longer ends the sequence as it does
    // in Esc [ 8 $, so the [ does.
    CheckCases({
        {"Shift-Tab", "\x1b[Zq", {K('q', 0x10)}},
        {"focus in and out", "\x1b[I\x1b[Oq", {K('q', 0x10)}},
        {"F11 and F12", "\x1b[23~\x1b[24~q", {K('q', 0x10)}},
        {"unknown tilde key", "\x1b[99~q", {K('q', 0x10)}},
        {"device attributes reply", "\x1b[?1;2cq", {K('q', 0x10)}},
        {"cursor position report", "\x1b[12;40Rq", {K('q', 0x10)}},
        {"kitty key report", "\x1b[97;5uq", {K('q', 0x10)}},
        {"intermediate byte", "\x1b[1 qq", {K('q', 0x10)}},
        {"unknown SS3", "\x1bO~q", {K('q', 0x10)}},
        {"unknown Linux console key", "\x1b[[Zq", {K('q', 0x10)}},
        {"broken SGR mouse", "\x1b[<0;5Mq", {K('q', 0x10)}},
        {"overlong sequence", "\x1b[" + std::string(100, '1') + "~q", {K('q', 0x10)}},
        {"overlong sequence with a parameter after its intermediate",
         "\x1b[<" + std::string(60, '3') + "+0;5Mq", {K('q', 0x10)}},
        {"overlong rxvt Shift form", "\x1b[2" + std::string(60, '6') + "$[q", {K('q', 0x10)}},
        {"sequence broken off by another", "\x1b[12\x1b[Bq", {Down, K('q', 0x10)}},
    });
}

// A terminal's replies and strings (to a query a child program made and
// never read, say) are no keys: ESC ] 0 ; d BEL once ran Delete File.
TEST(InputDecoder, TerminalStringsAndSingleShiftsAreNeverKeys) {
    // Each entry must be complete, because the loop below puts a q after it and expects that q as
    // a key. Esc N needs no terminator: it takes exactly one character.
    const std::string strings[] = {
        "\x1b]0;d\x07",                                  // OSC title, BEL-terminated
        "\x1b]11;rgb:0000/0000/0000\x1b\\",              // a late colour reply, ST-terminated
        "\x1b]52;c;ZGVsZXRl\x07",                        // a clipboard reply
        "\x1bP1$r0;1m\x1b\\",                            // DCS: a status string reply
        "\x1bP>|xterm(390)\x1b\\",                       // DCS: the terminal's version
        "\x1b_Gi=1;OK\x1b\\",                            // APC: a graphics reply
        "\x1b^private d\x1b\\",                          // PM
        "\x1bXstart of string\x07",                      // SOS
        "\x1b]0;\xc4\x9c\xc5\x93\x07",                     // UTF-8 inside (9Ch is no terminator here)
        "\x1b]2;dm\x18",                                 // cancelled by CAN
        "\x1b]2;dm\x1a",                                 // ... and by SUB
        "\x1bNd",                                         // single shift 2 and its character
    };
    std::vector<Case> cases;
    for (const std::string& s : strings) {
        cases.push_back({"string alone", s, {}});
        cases.push_back({"string, then a key", s + "q", {K('q', 0x10)}});
        cases.push_back({"a key, then the string", "q" + s, {K('q', 0x10)}});
    }
    cases.push_back({"unterminated OSC", "\x1b]0;d", {}});
    cases.push_back({"unterminated DCS", "\x1bP1$rdr", {}});
    // The final Esc may be the first half of the terminator Esc \, so it must not turn into the
    // Escape key when the time runs out.
    cases.push_back({"a string ending in a torn terminator", "\x1b]0;d\x1b", {}});
    // The last characters of the literal are Esc, a backslash and the letter r, not a carriage
    // return, hence the key r.
    cases.push_back({"two strings in a row", "\x1b]10;rgb:ffff/ffff/ffff\x07\x1b]11;rgb:0/0/0\x1b\\r",
                     {K('r', 0x13)}});
    // An Esc not followed by a backslash ends the string and begins a sequence of its own, so the
    // arrow is not lost.
    cases.push_back({"a string broken off by a key's sequence", "\x1b]0;dd\x1b[B", {Down}});
    CheckCases(cases);

    // Unterminated, a string ends after a pause: keys typed later are keys.
    InputDecoder d;
    EXPECT_EQ(d.Feed("\x1b]0;dd", 1000), Events{});
    EXPECT_EQ(d.Feed("d", 1000 + StringPauseMs - 1), Events{});
    // This comes StringPauseMs + 1 after the byte before it, and Feed alone notices the pause,
    // without a Timeout call.
    EXPECT_EQ(d.Feed("d", 1000 + 2 * StringPauseMs), Events{K('d', 0x20)});
    EXPECT_EQ(d.Feed("\x1bP", 5000), Events{});
    EXPECT_EQ(d.Timeout(5000 + StringPauseMs), Events{});
    EXPECT_EQ(d.Feed("r", 5000 + StringPauseMs), Events{K('r', 0x13)});
    // ... and after LongestString bytes.
    InputDecoder longer;
    EXPECT_EQ(longer.Feed("\x1b]" + std::string(LongestString, 'x'), 0), Events{});
    // Only a millisecond has passed, so it is the length and not the pause that ended the string.
    EXPECT_EQ(longer.Feed("q", 1), Events{K('q', 0x10)});
}

// Arbitrary input, much of it escape sequences and their pieces, decodes
// the same however the reads cut it.
TEST(InputDecoder, ArbitraryInputDecodesTheSameInAnyPieces) {
    // Fragments rather than whole sequences, so that random joins give complete, broken and nested
    // ones: Esc, [ and 200~ in a row open a paste.
    const std::string pieces[] = {"\x1b", "[", "O", "<", ";", "1", "5", "~", "A", "M", "m", "?", "$",
                                  "\xc3", "\xa9", "\xe2", "\x94", "\x80", "200~", "201~", "q", "\r", "\x7f",
                                  "]", "P", "N", "\x07", "\\", "\x18"};
    // The fixed seed makes a failing round come back on the next run. The distributions may draw
    // differently in another standard library, so a round number means the same input only with
    // the same one.
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(1, 60);
    for (int round = 0; round < 500; ++round) {
        std::string bytes;
        for (std::size_t k = length(rng); k > 0; --k) bytes += pieces[pick(rng)];
        InputDecoder whole;
        // The expected events come from the decoder itself, so this test finds differences between
        // deliveries, not wrong keys; the tables above check those.
        Events expected = whole.Feed(bytes, 0);
        Events rest = whole.Timeout(SequenceTimeoutMs);
        expected.insert(expected.end(), rest.begin(), rest.end());

        InputDecoder cut;
        Events got;
        std::uniform_int_distribution<std::size_t> chunk(1, 7);
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t n = std::min(chunk(rng), bytes.size() - at);
            // The clock stays at 0 as it did for the whole string, so no pending Esc can time out
            // between pieces and the cuts are the only difference.
            Events more = cut.Feed(bytes.substr(at, n), 0);
            got.insert(got.end(), more.begin(), more.end());
            at += n;
        }
        rest = cut.Timeout(SequenceTimeoutMs);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected) << "round " << round;
    }
}

TEST(InputDecoder, DroppedPendingKeysStillLetMouseReportsThrough) {
    InputDecoder d;
    EXPECT_EQ(d.Feed("\x1b[1;", 0), Events{});
    d.DropPendingKeys();
    // The decoder still knows that it is inside a sequence after the drop: 5A is swallowed as its
    // end instead of being typed.
    EXPECT_EQ(d.Feed("5Ax", 1), Events{K('x', 0x2D)});  // the Up typed ahead is lost

    EXPECT_EQ(d.Feed("\x1b[<0;7", 10), Events{});
    d.DropPendingKeys();
    // A begun mouse report is kept through the drop and completed here; losing a press or a
    // release would leave the button state wrong.
    EXPECT_EQ(d.Feed(";9M", 11), Events{M(1, 7, 9)});
    EXPECT_EQ(d.Buttons(), 1);

    EXPECT_EQ(d.Feed("\x1b", 20), Events{});
    d.DropPendingKeys();
    // The dropped Esc gives no Escape when its time comes, and the y after it is a plain y, not
    // Alt-Y.
    EXPECT_EQ(d.Timeout(20 + EscTimeoutMs), Events{});
    EXPECT_EQ(d.Feed("y", 100), Events{K('y', 0x15)});
}

}  // namespace
