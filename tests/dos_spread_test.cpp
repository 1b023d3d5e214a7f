// A big directory's entries are read on several threads: what a search
// returns (names, order, attributes, sizes, stamps) is exactly what one
// read at a time gives, over every kind of entry whose reads answer
// differently, and a file removed while the directory is read is simply
// not there.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "dos_support.h"
#include "platform/DosInternal.h"

namespace {

using namespace dostest;
using DosSpread = DriveD;

// Every line a search of `pattern` returns: name, attribute, size, stamp.
std::vector<std::string> Lines(std::string_view pattern) {
    std::vector<std::string> out;
    SearchRec r;
    for (uint16_t err = DosFindFirst(pattern, 0x3F, r); err == DosOk; err = DosFindNext(r))
        out.push_back(std::string(r.Name.View()) + " " + std::to_string(r.Attr) + " " + std::to_string(r.Size) +
                      " " + std::to_string(r.Time));
    return out;
}

// The same read afresh on `threads` threads.
std::vector<std::string> ReadOn(unsigned threads, std::string_view pattern = "*.*") {
    dosimpl::ForgetAllListings();
    dosimpl::SetSpreadThreads(threads);
    std::vector<std::string> lines = Lines(pattern);
    dosimpl::SetSpreadThreads(0);
    return lines;
}

void SetAttrib(const std::string& path, std::string_view value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << path;
}

// What a search shows of one name, out of a listing's lines.
std::string LineOf(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines)
        if (l.compare(0, name.size() + 1, name + " ") == 0) return l.substr(name.size() + 1);
    return "missing";
}

std::string AttrOf(const std::vector<std::string>& lines, const std::string& name) {
    const std::string line = LineOf(lines, name);
    return line.substr(0, line.find(' '));
}

TEST_F(DosSpread, ABigDirectoryReadOnThreadsAnswersAsOneReadAtATime) {
    // More plain files than the read spreads from, made in an order that is
    // not the order of their names, so the order found must come from their
    // births and not from where each thread read them.
    for (int i = 0; i < 2100; ++i) MakeFile(dir / ("f" + std::to_string((i * 7919) % 2100 + 1000) + ".txt"), "x");
    MakeFile(dir / "hidden.txt", "h");
    SetAttrib(dir / "hidden.txt", "0x22");
    MakeFile(dir / "system.txt", "s");
    SetAttrib(dir / "system.txt", "0x4");
    MakeFile(dir / ".dotfile", "d");                 // hidden by its dot
    MakeFile(dir / ".shown", "d");
    SetAttrib(dir / ".shown", "0x20");               // not hidden: the attribute says so
    MakeFile(dir / "garbage.txt", "g");
    SetAttrib(dir / "garbage.txt", "zz");            // no DOS value: as if absent
    MakeFile(dir / "toolong.txt", "t");
    SetAttrib(dir / "toolong.txt", "0x2" + std::string(600, '0'));  // longer than is read
    MakeFile(dir / "readonly.txt", "r");
    chmod((dir / "readonly.txt").c_str(), 0444);
    MakeDir(dir / "sub");
    MakeDir(dir / "hidsub");
    SetAttrib(dir / "hidsub", "0x12");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("hidden.txt", (dir / "tohidden").c_str()), 0);  // the target's attribute
    ASSERT_EQ(symlink("sub", (dir / "tosub").c_str()), 0);

    // The reference: the listing read for another call first, so that the
    // search reads each entry's attribute itself, one after the other.
    dosimpl::ForgetAllListings();
    uint8_t attr = 0;
    ASSERT_EQ(DosGetAttr("SYSTEM.TXT", attr), DosOk);
    const std::vector<std::string> one = Lines("*.*");
    ASSERT_GT(one.size(), 2100u);
    // The odd cases as a read one at a time has always answered them.
    const struct {
        const char* name;
        const char* attr;
    } odd[] = {{"HIDDEN.TXT", "34"},  {"SYSTEM.TXT", "4"},   {"DOTFIL~1", "34"}, {"SHOWN~1", "32"},
               {"GARBAGE.TXT", "32"}, {"TOOLONG.TXT", "32"}, {"READONLY.TXT", "33"}, {"SUB", "16"},
               {"HIDSUB", "18"},      {"PIPE", "36"},        {"DANGLING", "32"},  {"TOHIDDEN", "34"},
               {"TOSUB", "16"}};
    for (const auto& o : odd) EXPECT_EQ(AttrOf(one, o.name), o.attr) << o.name;
    EXPECT_EQ(LineOf(one, "PIPE").substr(0, 5), "36 0 ") << "a FIFO is never opened and has size 0";

    for (unsigned threads : {1u, 2u, 4u, 7u}) EXPECT_EQ(ReadOn(threads), one) << threads << " threads";
    // A search that takes only some of the entries: the others' attributes
    // read with them serve no later call.
    EXPECT_EQ(ReadOn(4, "F10*.TXT").size(), 100u);
    SetAttrib(dir / "hidden.txt", "0x20");
    ASSERT_EQ(DosGetAttr("HIDDEN.TXT", attr), DosOk);
    EXPECT_EQ(attr, 0x20);
    EXPECT_EQ(AttrOf(Lines("*.*"), "HIDDEN.TXT"), "32");
}

TEST_F(DosSpread, AFileRemovedWhileTheDirectoryIsReadIsNotListed) {
    for (int i = 0; i < 1100; ++i) MakeFile(dir / ("keep" + std::to_string(1000 + i) + ".txt"), "k");
    for (int i = 0; i < 1100; ++i) MakeFile(dir / ("gone" + std::to_string(1000 + i) + ".txt"), "g");
    const std::vector<std::string> all = ReadOn(1);
    ASSERT_EQ(all.size(), 2200u);
    const std::set<std::string> whole(all.begin(), all.end());
    // Removed from another thread while the read goes on: each line read is
    // a line of the whole listing, and no file kept is missing.
    std::atomic<bool> go{false};
    std::thread remover([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 1100; ++i) unlink((dir / ("gone" + std::to_string(1000 + i) + ".txt")).c_str());
    });
    dosimpl::ForgetAllListings();
    dosimpl::SetSpreadThreads(4);
    go = true;
    const std::vector<std::string> during = Lines("*.*");
    dosimpl::SetSpreadThreads(0);
    remover.join();
    std::size_t kept = 0;
    for (const std::string& l : during) {
        EXPECT_TRUE(whole.count(l)) << l;
        if (l.rfind("KEEP", 0) == 0) ++kept;
    }
    EXPECT_EQ(kept, 1100u);
    EXPECT_EQ(ReadOn(4).size(), 1100u);
}

}  // namespace
