// The command line: whatever the first argument holds, the wildcard the
// program starts with has at most 12 characters, no lower-case letter,
// and "*.*" when the argument is empty or missing.
#include <string>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string arg(reinterpret_cast<const char*>(data), size);
    arg = arg.substr(0, arg.find('\0'));  // an argument of the C runtime ends at its NUL
    const char* argv[] = {"korvanel", arg.c_str(), nullptr};
    TakeWildcardArgument(size == 0 ? 1 : 2, argv);
    const std::string_view w = State.Wildcard.View();
    Require(!w.empty() && w.size() <= 12, "the wildcard has 1 to 12 characters", arg);
    if (arg.empty()) Require(w == "*.*", "no argument is *.*", arg);
    for (char c : w) Require(!(c >= 'a' && c <= 'z'), "the wildcard is upper case", arg);
    return 0;
}
