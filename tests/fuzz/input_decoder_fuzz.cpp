// The terminal input decoder: any bytes, cut into any pieces that arrive
// closer together than the lone-Esc timeout, give exactly the events of the
// same bytes read whole; keys only come out in BIOS form, mouse reports
// only with cells a terminal can report, pastes and wheel notches as neither.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/InputDecoder.h"

namespace {

using Events = std::vector<InputEvent>;

void Append(Events& to, const Events& from) { to.insert(to.end(), from.begin(), from.end()); }

constexpr uint64_t Start = 1000, Later = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const uint32_t cuts = in.ConsumeIntegral<uint32_t>();
    const uint32_t gaps = in.ConsumeIntegral<uint32_t>();
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    InputDecoder whole;
    Events expected = whole.Feed(bytes, Start);
    Append(expected, whole.Timeout(Later));

    // Pieces of 1 to 8 bytes drawn from `cuts`, each after a gap of 0 to 29 ms.
    InputDecoder split;
    Events got;
    uint64_t now = Start;
    std::size_t pos = 0;
    for (unsigned i = 0; pos < bytes.size(); ++i) {
        std::size_t len = 1 + ((cuts >> (3 * (i % 10))) & 7);
        if (len > bytes.size() - pos) len = bytes.size() - pos;
        Append(got, split.Feed(std::string_view(bytes).substr(pos, len), now));
        // A wait in between, as the host's poll() would make it.
        if (split.TimeoutIn(now) == 0) Append(got, split.Timeout(now));
        now += (gaps >> (i % 27)) % (EscTimeoutMs - 1);
        pos += len;
    }
    Append(got, split.Timeout(now + Later));

    Require(got == expected, "decoding in pieces equals decoding whole", bytes);
    for (const InputEvent& e : expected) {
        if (e.kind == InputEvent::Mouse) {
            Require(e.column >= 1 && e.row >= 1, "a mouse report names a cell from (1, 1)", bytes);
            Require((e.buttons & ~7u) == 0, "only the three buttons", bytes);
        } else if (e.kind == InputEvent::Key) {
            Require(e.ch != 0 || e.scan != 0, "an extended key has its scan code", bytes);
        } else {
            Require(e.scan == 0 && e.buttons == 0, "a pasted character or a wheel notch is no key", bytes);
        }
    }
    Require(whole.TimeoutIn(Later) == -1 && split.TimeoutIn(now + Later) == -1,
            "nothing is left pending once the time ran out", bytes);
    return 0;
}
