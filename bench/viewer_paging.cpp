// viewer_paging.cpp: the text viewer over a large file, on the headless
// machine (no terminal: this measures the program's own work, the reading,
// the line splitting and the page drawing). In one run of the real program:
//   first   the time from Ctrl-V to the first page shown;
//   forward PgDn from the first page to the last one, pages a second;
//   back    one PgUp across a block at the end of the file, and one near
//           its start (after four PgDn), each the time of that one key;
//   end     End from the first page, in a viewer opened afresh.
//
// Usage: viewer_paging DIR            (DIR holds one file, BIG.TXT)
//        viewer_paging --make FILE MiB (writes a text file with LF line ends)
// Prints "lines N", "first MS", "forward PAGES_PER_S", "back_end MS",
// "back_start MS", "end MS".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"

namespace {

struct Stop {};
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lines of 0 to 99 characters (about 50 on average), numbered, LF ended.
int MakeFile(const char* path, long mib) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 2;
    const long long target = static_cast<long long>(mib) * 1024 * 1024;
    long long written = 0, lines = 0;
    std::string chunk;
    const std::string words = "the quick brown fox jumps over the lazy dog while the text goes on and on ";
    while (written < target) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) {
            char head[24];
            int n = std::snprintf(head, sizeof head, "%09lld", lines + 1);
            std::string line(head, static_cast<std::size_t>(n));
            const std::size_t len = static_cast<std::size_t>((lines * 37) % 100);
            while (line.size() < len) line += words.substr(0, len - line.size());
            line.resize(len < 9 ? 9 : len);
            chunk += line;
            chunk += '\n';
            ++lines;
        }
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        written += static_cast<long long>(chunk.size());
    }
    std::fclose(f);
    std::printf("lines %lld\n", lines);
    return 0;
}

long long CountLines(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::vector<char> buf(1 << 20);
    long long lines = 0;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        for (std::size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    std::fclose(f);
    return lines;
}

std::vector<ScriptEvent> Keys(const char* key, long long count) {
    std::vector<ScriptEvent> one;
    ParseScript(key, one, nullptr);
    return std::vector<ScriptEvent>(static_cast<std::size_t>(count), one.front());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return MakeFile(argv[2], std::atol(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: viewer_paging DIR | viewer_paging --make FILE MIB\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long long lines = CountLines(dir + "/BIG.TXT");
    if (lines < 0) {
        std::fprintf(stderr, "viewer_paging: no %s/BIG.TXT\n", dir.c_str());
        return 2;
    }
    const long long pages = (lines + 20) / 21;
    constexpr long long Batch = 100'000;

    HeadlessHost host;
    ResetMachine();
    SetHost(&host);
    State = ProgramState{};
    std::vector<DriveMapping> drives{DriveMapping{'D', dir, false, ""}};
    if (DosInit(drives, dir, "D:\\") != 0) {
        std::fprintf(stderr, "viewer_paging: cannot map %s as D:\n", dir.c_str());
        return 2;
    }

    // Phases, each begun when the program waits for the next key.
    enum Phase { Open, First, Forward, ToBlockStart, BackEnd, Leave, Reopen, FourDown, BackStart, LeaveAgain, ToEnd, End, Done };
    int phase = Open;
    long long queued = 0;
    Clock::time_point mark{};
    double first = 0, forward = 0, backEnd = 0, backStart = 0, end = 0;
    std::string lastRow, endRow;
    host.SetIdleHandler([&] {
        const Clock::time_point now = Clock::now();
        switch (phase) {
        case Open:
            mark = now;
            host.Queue("<Ctrl-V>");
            phase = First;
            break;
        case First:
            first = Ms(now - mark);
            mark = Clock::now();
            phase = Forward;
            [[fallthrough]];
        case Forward:
            if (queued < pages - 1) {
                const long long n = std::min(Batch, pages - 1 - queued);
                host.Queue(Keys("<PgDn>", n));
                queued += n;
                break;
            }
            forward = static_cast<double>(pages - 1) / (Ms(now - mark) / 1000.0);
            lastRow = TextAt(2, 3, 9);
            // The last page lies somewhere in its block: back to the block's
            // first page inside the block, then one PgUp across it.
            host.Queue(Keys("<PgUp>", ((pages - 1) % 4)));
            phase = ToBlockStart;
            break;
        case ToBlockStart:
            mark = Clock::now();
            host.Queue("<PgUp>");
            phase = BackEnd;
            break;
        case BackEnd:
            backEnd = Ms(now - mark);
            host.Queue("X");
            phase = Leave;
            break;
        case Leave:
            host.Queue("<Ctrl-V>");
            phase = Reopen;
            break;
        case Reopen:
            host.Queue(Keys("<PgDn>", 4));
            phase = FourDown;
            break;
        case FourDown:
            mark = Clock::now();
            host.Queue("<PgUp>");
            phase = BackStart;
            break;
        case BackStart:
            backStart = Ms(now - mark);
            host.Queue("X");
            phase = LeaveAgain;
            break;
        case LeaveAgain:
            host.Queue("<Ctrl-V>");
            phase = ToEnd;
            break;
        case ToEnd:
            mark = Clock::now();
            host.Queue("<End>");
            phase = End;
            break;
        case End:
            end = Ms(now - mark);
            endRow = TextAt(2, 3, 9);
            phase = Done;
            throw Stop{};
        }
    });
    const char* args[] = {"korvanel"};
    try {
        ProgramMain(1, args);
    } catch (const Stop&) {
    }
    char expected[24];
    std::snprintf(expected, sizeof expected, "%09lld", (pages - 1) * 21 + 1);
    if (lastRow != expected) {
        std::fprintf(stderr, "viewer_paging: the last page starts with \"%s\", not line %s\n", lastRow.c_str(), expected);
        return 1;
    }
    if (endRow != expected) {
        std::fprintf(stderr, "viewer_paging: End shows \"%s\" first, not line %s\n", endRow.c_str(), expected);
        return 1;
    }
    std::printf("lines %lld\nfirst %.2f\nforward %.0f\nback_end %.3f\nback_start %.3f\nend %.1f\n", lines, first,
                forward, backEnd, backStart, end);
    return 0;
}
