// TextReader.cpp: line reading over the DOS file services. The buffer is
// refilled only when it is used up, so a long file costs one DOS read per
// 32 KiB whatever its line lengths.
#include "viewer/TextReader.h"

#include <cstring>

#include "platform/Cp437.h"
#include "platform/Dos.h"

namespace {

constexpr uint8_t CarriageReturn = 0x0D, LineFeed = 0x0A, CtrlZ = 0x1A;

// True when bytes are waiting in the buffer afterwards.
bool Refill(TextReader& r) {
    if (r.Pos < r.Fill) return true;
    if (r.NoMoreBytes || r.Failed || r.Handle < 0) return false;
    r.BufferOffset += r.Fill;
    r.Pos = r.Fill = 0;
    uint32_t done = 0;
    if (DosReadFile(r.Handle, r.Buffer, TextBufferSize, done) != DosOk) {
        r.Failed = true;
        return false;
    }
    if (done == 0) {
        r.NoMoreBytes = true;
        return false;
    }
    r.Fill = done;
    return true;
}

// Where the rest of a long line ends in [p, end): at its line end or Ctrl-Z,
// else at `end`.
const uint8_t* NextStop(const uint8_t* p, const uint8_t* end) {
    const uint8_t* stop = end;
    for (uint8_t c : {LineFeed, CarriageReturn, CtrlZ})
        if (const void* q = std::memchr(p, c, static_cast<std::size_t>(stop - p))) stop = static_cast<const uint8_t*>(q);
    return stop;
}

// Over a hole where the rest of a line is being skipped: a hole reads as
// zero bytes, none of them a line end, so a sparse file of any length with
// no line end in its hole is passed at once.
void SkipHole(TextReader& r) {
    if (r.NoMoreBytes || r.Failed || r.Handle < 0) return;
    int64_t at = 0;
    if (DosSkipHole(r.Handle, at) == DosOk && at > r.BufferOffset + r.Fill) {
        r.BufferOffset = at;
        r.Pos = r.Fill = 0;
    }
}

// The length of the UTF-8 sequence a lead byte begins; 1 for any other byte.
uint32_t SequenceLength(uint8_t lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

// At least n bytes waiting in the buffer from Pos, as far as the file has
// them: the few bytes left at its end move to its start, and the rest of
// the buffer is read behind them.
void Gather(TextReader& r, uint32_t n) {
    if (!Refill(r)) return;
    while (r.Fill - r.Pos < n && !r.NoMoreBytes && !r.Failed) {
        const uint32_t kept = r.Fill - r.Pos;
        std::memmove(r.Buffer, r.Buffer + r.Pos, kept);
        r.BufferOffset += r.Pos;
        r.Pos = 0;
        r.Fill = kept;
        uint32_t done = 0;
        if (DosReadFile(r.Handle, r.Buffer + kept, TextBufferSize - kept, done) != DosOk) r.Failed = true;
        else if (done == 0) r.NoMoreBytes = true;
        r.Fill += done;
    }
}

}  // namespace

uint16_t OpenText(TextReader& r, std::string_view name) {
    r.BufferOffset = 0;
    r.Pos = r.Fill = 0;
    r.NoMoreBytes = r.Failed = false;
    return DosOpen(name, DosRead, r.Handle);
}

uint16_t CloseText(TextReader& r) {
    if (r.Handle < 0) return DosInvalidHandle;
    const uint16_t err = DosClose(r.Handle);
    r.Handle = -1;
    return err;
}

bool TextAtEnd(TextReader& r) { return !Refill(r) || r.Buffer[r.Pos] == CtrlZ; }

void ReadTextLine(TextReader& r, char* data, uint8_t& len, std::size_t max) {
    len = 0;
    while (Refill(r)) {
        const uint8_t* p = r.Buffer + r.Pos;
        const uint8_t* end = r.Buffer + r.Fill;
        while (p < end && len < max && *p != CarriageReturn && *p != LineFeed && *p != CtrlZ)
            data[len++] = static_cast<char>(*p++);
        if (len >= max) p = NextStop(p, end);
        r.Pos = static_cast<uint32_t>(p - r.Buffer);
        if (p == end) {
            if (len >= max) SkipHole(r);
            continue;
        }
        const uint8_t c = *p;
        if (c == CtrlZ) return;  // left for TextAtEnd: nothing after it is read
        ++r.Pos;
        if (c == CarriageReturn && Refill(r) && r.Buffer[r.Pos] == LineFeed) ++r.Pos;
        return;
    }
}

void ReadTextGlyphLine(TextReader& r, char* data, uint8_t& len, std::size_t max, bool* decoded) {
    len = 0;
    while (len < max && Refill(r)) {
        const uint8_t* p = r.Buffer + r.Pos;
        const uint8_t* end = r.Buffer + r.Fill;
        bool lineEnd = false;
        while (p < end && len < max) {
            // A run of ASCII at once.
            const uint8_t* q = p;
            const uint8_t* stop = end - p > static_cast<std::ptrdiff_t>(max - len) ? p + (max - len) : end;
            while (q < stop && *q < 0x80 && *q != CarriageReturn && *q != LineFeed && *q != CtrlZ) ++q;
            if (q > p) {
                const auto n = static_cast<std::size_t>(q - p);
                std::memcpy(data + len, p, n);
                std::memset(decoded + len, 0, n);
                len = static_cast<uint8_t>(len + n);
                p = q;
                continue;
            }
            const uint8_t b = *p;
            if (b < 0x80) {
                lineEnd = true;
                break;
            }
            const uint32_t want = SequenceLength(b);
            if (want > 1 && static_cast<uint32_t>(end - p) < want) {
                r.Pos = static_cast<uint32_t>(p - r.Buffer);
                Gather(r, want);
                p = r.Buffer + r.Pos;
                end = r.Buffer + r.Fill;
            }
            uint8_t glyph = b;
            const std::size_t n =
                want > 1 ? Utf8Glyph(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0, glyph) : 0;
            decoded[len] = n > 1;
            data[len++] = static_cast<char>(glyph);
            p += n > 1 ? n : 1;
        }
        r.Pos = static_cast<uint32_t>(p - r.Buffer);
        if (lineEnd) {
            const uint8_t c = *p;
            if (c == CtrlZ) return;  // left for TextAtEnd
            ++r.Pos;
            if (c == CarriageReturn && Refill(r) && r.Buffer[r.Pos] == LineFeed) ++r.Pos;
            return;
        }
    }
    // The rest of a long line and its end, as a line of no characters.
    char rest = 0;
    uint8_t none = 0;
    ReadTextLine(r, &rest, none, 0);
}

int64_t TextPosition(const TextReader& r) { return r.BufferOffset + r.Pos; }

uint16_t SeekText(TextReader& r, int64_t position) {
    r.Pos = r.Fill = 0;
    r.NoMoreBytes = r.Failed = false;
    int64_t at = 0;
    const uint16_t err = DosSeek(r.Handle, position, 0, at);
    r.BufferOffset = at;
    return err;
}
