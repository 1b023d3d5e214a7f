// DosCopy.h: a file copied through DOS handles the plain way a DOS program
// copies (open, create, a loop of 5000-byte reads and writes, the source's
// stamp, close), for the suites and the benchmarks of the drives.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Dos.h"

namespace dostest {

// 0xFFFF when a write comes back short (the disk is full). `exclusive`
// creates with create new (5Bh) instead of create (3Ch).
inline uint16_t CopyByHandles(std::string_view from, std::string_view to, bool exclusive = false) {
    int in = -1, out = -1;
    if (uint16_t err = DosOpen(from, DosRead, in)) return err;
    if (uint16_t err = exclusive ? DosCreateNew(to, 0, out) : DosCreate(to, 0, out)) {
        DosClose(in);
        return err;
    }
    char buf[5000];
    uint16_t err = 0;
    for (;;) {
        uint32_t got = 0, put = 0;
        if ((err = DosReadFile(in, buf, sizeof buf, got)) || got == 0) break;
        if ((err = DosWriteFile(out, buf, got, put))) break;
        if (put != got) {
            err = 0xFFFF;
            break;
        }
    }
    uint32_t stamp = 0;
    if (!err && !DosGetFileTime(in, stamp)) DosSetFileTime(out, stamp);
    DosClose(in);
    uint16_t closed = DosClose(out);
    return err ? err : closed;
}

}  // namespace dostest
