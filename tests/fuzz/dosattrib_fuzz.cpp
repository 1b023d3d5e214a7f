// The user.DOSATTRIB parser: a value we write parses back to the attributes
// written, a parsed value re-encodes to the same bytes, and an update of a
// binary record written by another server changes nothing of it but the
// attribute field and its valid flag.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "platform/DosInternal.h"

using namespace dosimpl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const uint32_t attr = in.ConsumeIntegral<uint32_t>();
    const std::string old = in.ConsumeRemainingBytesAsString();

    uint32_t parsed = 0;
    const bool hadValue = ParseDosAttrib(old, parsed);

    // What we write reads back as written, and writing it again with the
    // value it holds gives the very same bytes.
    const std::string written = EncodeDosAttrib(old, attr);
    uint32_t back = ~attr;
    Require(ParseDosAttrib(written, back) && back == attr, "a written value parses to what was written", old);
    Require(EncodeDosAttrib(written, attr) == written, "a parsed value re-encodes to the same bytes", old);

    if (hadValue) {
        const std::string again = EncodeDosAttrib(old, parsed);
        uint32_t same = ~parsed;
        Require(ParseDosAttrib(again, same) && same == parsed, "re-encoding keeps the attributes", old);
        Require(EncodeDosAttrib(again, parsed) == again, "re-encoding is stable", old);
    }

    // An update of a binary record keeps every byte of the record but its
    // first eight (the flags word and the attribute field lie there): the
    // record starts after the hex text's NUL, the version (aligned to 2) and
    // the level (aligned to 4), aligned to 4.
    const std::size_t nul = old.find('\0');
    if (nul != std::string::npos && written.find('\0') != std::string::npos) {
        auto align = [](std::size_t at, std::size_t to) { return (at + to - 1) / to * to; };
        const std::size_t info = align(align(align(nul + 1, 2) + 2, 4) + 2, 4);
        Require(info <= old.size() && written.size() >= old.size() - info, "the record is kept whole", old);
        const std::string record = old.substr(info);
        const std::string kept = written.substr(written.size() - record.size());
        for (std::size_t i = 8; i < record.size(); ++i)
            Require(kept[i] == record[i], "an update touches only the flags and the attribute field", old);
    }
    return 0;
}
