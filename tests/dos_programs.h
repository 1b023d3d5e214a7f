// dos_programs.h: tiny DOS programs, as bytes of .COM files, for the suites
// that run DOS programs in DOSBox.
#pragma once

#include <string>

// Creates MADE.TXT, writes its command tail (the bytes at 81h, as many as
// the byte at 80h says) into it, closes it and exits with 0.
inline const std::string MakeFileProgram(
    "\xB4\x3C\x31\xC9\xBA\x21\x01\xCD\x21"   // create MADE.TXT (name at 121h)
    "\x89\xC3\xB4\x40\x8A\x0E\x80\x00\x30\xED\xBA\x81\x00\xCD\x21"  // write the tail
    "\xB4\x3E\xCD\x21"                       // close
    "\xB8\x00\x4C\xCD\x21"                   // exit 0
    "MADE.TXT\0", 42);
