// The viewer's line splitting, over a real file: the lines the text reader
// gives are exactly those of a plain reading of the bytes (a line ends at
// CR, LF or CR LF, the text ends at a Ctrl-Z, each line cut to the width
// asked for), wherever the file's 32 KiB buffers fall; and a reader put back
// at the position a line began reads that line again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Dos.h"
#include "viewer/TextReader.h"

namespace {

const std::string& Root() {
    static const std::string root = [] {
        std::string dir = FuzzDirectory("kv-lines-fuzz");
        DosInit({DriveMapping{'D', dir, false, "", -1, -1}}, dir);
        return dir;
    }();
    return root;
}

std::vector<std::string> PlainLines(const std::string& bytes, std::size_t max) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] != '\x1a') {
        const std::size_t start = i;
        while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != '\x1a') ++i;
        lines.push_back(bytes.substr(start, std::min(max, i - start)));
        if (i < bytes.size() && bytes[i] == '\r') {
            ++i;
            if (i < bytes.size() && bytes[i] == '\n') ++i;
        } else if (i < bytes.size() && bytes[i] == '\n') {
            ++i;
        }
    }
    return lines;
}

TextReader Reader;  // 32 KiB: not on the stack

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t max = in.ConsumeIntegralInRange<std::size_t>(0, 255);
    const unsigned copies = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(1, 200) : 1;
    const std::size_t back = in.ConsumeIntegral<uint16_t>();
    const std::string piece = in.ConsumeRemainingBytesAsString();
    std::string bytes;
    // Repeated, the text crosses the reader's buffer boundaries at many places.
    for (unsigned c = 0; c < copies && bytes.size() < 200'000; ++c) bytes += piece;

    const std::string path = Root() + "/TEXT.TXT";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    Require(OpenText(Reader, "D:\\TEXT.TXT") == DosOk, "the text opens", piece);
    std::vector<std::string> lines;
    std::vector<int64_t> starts;
    char line[256];
    while (!TextAtEnd(Reader)) {
        starts.push_back(TextPosition(Reader));
        uint8_t len = 0;
        ReadTextLine(Reader, line, len, max);
        Require(len <= max, "a line is cut to the width asked for", piece);
        lines.emplace_back(line, len);
        Require(lines.size() <= bytes.size(), "every line uses a byte", piece);
    }
    Require(!Reader.Failed, "a plain file reads without errors", piece);
    Require(lines == PlainLines(bytes, max), "the lines are those of a plain reading", piece);

    if (!starts.empty()) {
        const std::size_t k = back % starts.size();
        Require(SeekText(Reader, starts[k]) == DosOk, "the reader goes back", piece);
        uint8_t len = 0;
        ReadTextLine(Reader, line, len, max);
        Require(std::string(line, len) == lines[k], "a line read again is the same line", piece);
    }
    Require(CloseText(Reader) == DosOk, "the text closes", piece);
    return 0;
}
