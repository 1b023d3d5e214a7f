// The FCB wildcard matcher: any name DOS can hold matches itself and "*.*";
// the pattern is case-blind; turning one character of a matching pattern
// into '?' never loses the match; a pattern without wildcards matches
// exactly the one name it stands for.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzSupport.h"
#include "platform/DosInternal.h"

using namespace dosimpl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string pattern = in.ConsumeRandomLengthString(20);
    const std::string candidate = in.ConsumeRandomLengthString(16);
    const std::size_t at = in.ConsumeIntegral<uint8_t>();

    std::string name;
    // Names as a listing holds them: a clean 8.3 name DOS can create.
    if (!NormalizeName(candidate, name) || !CreatableName(name)) return 0;
    const std::string both = pattern + "|" + name;

    Require(MatchPattern(MakePattern(name), name), "a name matches itself", both);
    Require(MatchPattern(MakePattern("*.*"), name), "*.* matches every name", both);
    Require(MatchPattern(MakePattern(FoldText(name)), name) ==
                MatchPattern(MakePattern(name), FoldText(name)),
            "case does not matter", both);

    const bool matches = MatchPattern(MakePattern(pattern), name);
    std::string lower = pattern;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    Require(MatchPattern(MakePattern(lower), name) == matches, "the pattern is case-blind", both);

    if (matches && !pattern.empty()) {
        std::string wider = pattern;
        char& c = wider[at % wider.size()];
        if (c != '.' && c != '*') {
            c = '?';
            Require(MatchPattern(MakePattern(wider), name), "a '?' in place of a character keeps the match",
                    both);
        }
    }

    std::string exact;
    if (NormalizeName(pattern, exact) && CreatableName(exact))
        Require(matches == (exact == FoldText(name)), "a plain pattern matches only its own name", both);
    return 0;
}
