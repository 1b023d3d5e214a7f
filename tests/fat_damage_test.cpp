// Damaged FAT images: every kind of damage reads as a disk error (154),
// in a child process under a time limit so that a hang or a crash shows as
// what it is, and nothing the engine does to a damaged image changes a byte
// of it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "fat_support.h"
#include "platform/Dos.h"

using namespace fattest;

namespace {

// Low half first, as FAT stores its numbers: 0x7FFFFFFF puts 0xFFFF at `at` and 0x7FFF two bytes
// on.
void Put32(std::string& b, std::size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// Runs `body` in a child under a time limit; its exit code, or -signal.
int InChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        // The alarm's default action ends the child with signal 14, so a hang comes back as -14
        // after ten seconds.
        alarm(10);
        // _exit and not exit: the child must not run the exit handlers or flush the output buffers
        // it inherited from the test process.
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

TEST(FatDamage, EveryDamageIsADiskErrorAndWritesNothing) {
    SKIP_WITHOUT_FAT_TOOLS();
    const Fat16Sample f;
    const std::string& clean = f.Clean;
    // Each damage works on its own copy of the good image. To claim too many sectors, the 16-bit
    // count at 19 is set to zero first, because the 32-bit count at 32 holds only when that one is
    // zero.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        bool deletable = false;  // the chain itself is whole: the file may go
    } cases[] = {
        {"bytes per sector 0", [](std::string& b) { Put16(b, 11, 0); }},
        {"bytes per sector 520", [](std::string& b) { Put16(b, 11, 520); }},
        {"sectors per cluster 3", [](std::string& b) { b[13] = 3; }},
        {"no reserved sectors", [](std::string& b) { Put16(b, 14, 0); }},
        {"no FATs", [](std::string& b) { b[16] = 0; }},
        {"no root entries", [](std::string& b) { Put16(b, 17, 0); }},
        {"more sectors than the image", [](std::string& b) { Put16(b, 19, 0); Put32(b, 32, 0x7FFFFFFF); }},
        {"a FAT too small", [](std::string& b) { Put16(b, 22, 1); }},
        {"no boot signature", [](std::string& b) { b[510] = 0; }},
        {"the image cut short", [](std::string& b) { b.resize(b.size() / 2); }},
        {"a chain that loops on itself", [&f](std::string& b) { f.SetFat(b, f.NextOf(b, f.A), f.NextOf(b, f.A)); }},
        {"a chain that loops to its start", [&f](std::string& b) { f.SetFat(b, f.NextOf(b, f.A), f.A); }},
        {"a chain that leaves the disk", [&f](std::string& b) { f.SetFat(b, f.A, f.Clusters + 10); }},
        {"a chain into a free cluster", [&f](std::string& b) { f.SetFat(b, f.A, f.Clusters); }},
        {"a chain into a bad cluster", [&f](std::string& b) { f.SetFat(b, f.A, 0xFFF7); }},
        {"cross-linked files", [&f](std::string& b) { f.SetFat(b, f.B, f.NextOf(b, f.A)); }},
        {"a directory that never ends", [&f](std::string& b) { f.SetFat(b, f.Sub, f.Sub); }},
        {"a chain shorter than its file", [&f](std::string& b) { f.SetFat(b, f.NextOf(b, f.A), 0xFFFF); f.SetFat(b, f.NextOf(b, f.NextOf(b, f.A)), 0); }, true},
        {"two entries at one cluster", [&f](std::string& b) { Put16(b, f.BEntry + 26, f.A); }},
        {"a file at a directory's cluster", [&f](std::string& b) { Put16(b, f.BEntry + 26, f.Sub); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = clean;
        c.damage(damaged);
        {
            // The block closes the stream, so that all bytes are in the file before the child
            // opens it.
            std::ofstream out(f.Img.Path, std::ios::binary | std::ios::trunc);
            out << damaged;
        }
        int code = InChild([&]() {
            std::unique_ptr<fat::FatVolume> v;
            std::string message;
            uint16_t err = fat::FatVolume::Open(f.Img.Path, false, v, message);
            // A volume that will not open passes only with the disk error and a message for the
            // user. Damage found at this point ends the child here, and the steps below are for
            // images that open.
            if (err) return err == DosDataError && !message.empty() ? 0 : 1;
            bool sawError = false;
            // Success and the disk error are both allowed for a single call, since one damage need
            // not touch every path. Any other error ends the child at once with 2.
            auto check = [&](uint16_t e) {
                if (e == DosDataError) sawError = true;
                else if (e != 0) _exit(2);
            };
            std::vector<fat::FatEntry> list;
            check(v->List("\\", list));
            check(v->List("SUB", list));
            uint16_t found = v->Find("SUB\\*.*", 0x16, list);
            // Running out of matches is how a search ends normally, so it counts as success.
            check(found == DosNoMoreFiles ? 0 : found);
            std::string got;
            for (const char* p : {"A.TXT", "B.TXT", "SUB\\C.TXT"}) check(ReadAll(*v, p, got));
            // Changes that would meet the damage are refused before they write.
            for (const char* p : {"A.TXT", "B.TXT", "SUB\\C.TXT"}) {
                fat::FatFile file;
                uint16_t e = v->OpenFile(p, true, file);
                // Only files that cannot be opened for writing go on to the delete and create
                // below, so an undamaged file does not change the image and spoil the byte
                // comparison.
                if (!e) continue;  // an intact file: left alone
                check(e);
                check(v->Delete(p));
                check(v->Create(p, 0, false, file));
            }
            uint16_t rm = v->RemoveDir("SUB");
            // SUB holds C.TXT, so a refusal because it is not empty is as good an answer as the
            // disk error.
            if (rm != DosAccessDenied) check(rm);
            return sawError ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "1: a wrong error; 2: not a disk error; 3: no error; <0: a signal (14: a hang)";
        if (!c.deletable) {
            // Compared inside EXPECT_TRUE, so that a failure does not print two whole images.
            EXPECT_TRUE(FileBytes(f.Img.Path) == damaged) << "the damaged image was written to";
        }
    }
}

}  // namespace
