// The disk prompt, the write-protect test and the way back into the current
// directory, over real directories mapped as drives, on the headless
// machine driven from the test thread.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "commands/DiskReady.h"
#include "core/ProgramState.h"
#include "disk_image.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

class DiskTest : public ::testing::Test {
protected:
    HeadlessHost host;
    TempDir d, e;  // drive D: and drive E:

    void SetUp() override {
        StartHeadless(host);
        uint8_t* v = VideoMemory();
        for (int i = 0; i < VideoBytes; i += 2) {
            v[i] = static_cast<uint8_t>('a' + (i / 2) % 26);
            v[i + 1] = static_cast<uint8_t>((i / 2) % 97 + 1);
        }
    }
    void TearDown() override { SetHost(nullptr); }

    // D: and E: (E: read-only when asked); the program stands in `start`.
    void Drives(bool eReadOnly, const char* start = "D:\\") {
        std::vector<DriveMapping> drives{{'D', d.Path(), false, ""}, {'E', e.Path(), eReadOnly, ""}};
        ASSERT_EQ(DosInit(drives, d.Path(), start), 0);
        PString<67> cwd;
        DosGetCurrentDir(0, cwd);
        State.CurrentDir = cwd;
        State.CurrentDrive = cwd.At(1);
    }
    std::string DosCwd() {
        PString<67> cwd;
        DosGetCurrentDir(0, cwd);
        return std::string(cwd.View());
    }

    // Calls `each` once for every box that opens (each box beeps as it
    // opens), at the first wait with the script used up; `each` gets the
    // number of boxes so far and returns the keys to type into it, or
    // nothing to end the run. Other waits pass.
    void OnEveryBox(std::function<std::string(int)> each) {
        auto answered = std::make_shared<int>(0);
        auto idles = std::make_shared<int>(0);
        host.SetIdleHandler([this, answered, idles, each] {
            if (++*idles > 100000) throw ScriptExhausted{};  // a box that never closes
            if (host.Tones() == *answered) return;
            *answered = host.Tones();
            std::string keys = each(*answered);
            if (keys.empty()) throw ScriptExhausted{};
            host.Queue(keys);
        });
    }
};

// ---- The disk prompt ---------------------------------------------------------

TEST_F(DiskTest, PromptComesBackAfterOkUntilTheDiskIsThere) {
    MakeFile(e / "sub/file.txt", "x");
    Drives(false, "E:\\SUB");
    fs::rename(e.Path(), e.Path() + ".out");  // the disk is taken out
    const std::string text = ScreenText(), attrs = AttrDump();
    std::vector<std::string> seen;
    OnEveryBox([&](int n) -> std::string {
        seen.push_back(TextAt(26, 12, 25));
        if (n == 3) fs::rename(e.Path() + ".out", e.Path());  // and put back in
        if (n > 3) return {};
        return n == 2 ? "<Click 40 14>" : "x";
    });
    MachinePushKey('q', 0);  // typed before the prompt: does not answer it
    EnsureDiskReady();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) EXPECT_EQ(s, "Insert disk into drive E:");
    EXPECT_EQ(DosCwd(), "E:\\") << "the drive's root, not the directory it was in";
    EXPECT_EQ(ScreenText(), text);
    EXPECT_EQ(AttrDump(), attrs);
    EXPECT_TRUE(MachineKeyBufferEmpty());
    EXPECT_EQ(State.LastKey, 0);
    EXPECT_EQ(host.Tones(), 3) << "a beep each time the box opens";
    EXPECT_EQ(MouseHideCount(), 0);
}

TEST_F(DiskTest, AnEmptyReadableDiskPassesThePrompt) {
    Drives(false, "E:\\");
    int waits = 0;
    OnEveryBox([&](int n) -> std::string { waits = n; return n == 1 ? "<F10>" : ""; });
    EnsureDiskReady();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(DosCwd(), "E:\\");
    EXPECT_TRUE(MachineKeyBufferEmpty()) << "the extended key is discarded whole";
}

// ---- The write-protect test -------------------------------------------------------

TEST_F(DiskTest, WritableDiskShowsNoBoxAndLeavesTheKeyboardAlone) {
    Drives(false);
    const std::string text = ScreenText();
    MachinePushKey('k', 0);
    uint8_t abort = 7;
    CheckWriteProtect('E', abort);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(ScreenText(), text);
    EXPECT_FALSE(MachineKeyBufferEmpty()) << "the typed-ahead key is still there";
}

// The test asks; it creates, truncates and deletes nothing, whatever the
// drive's root holds under the test file's name: the user's own file, a
// hard link to a file outside every drive, links to a file or a directory.
TEST_F(DiskTest, TheWriteTestChangesNothingOnAnyDisk) {
    TempDir outside;
    MakeFile(outside / "precious.txt", "keep me");
    MakeDir(outside / "keepdir");
    MakeFile(outside / "keepdir/inside.txt", "also");
    MakeFile(d / "other.txt", "d");
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;  // makes the name in the root
    } cases[] = {
        {"nothing of that name", [](const std::string&) {}},
        {"the user's own korvanel.wpt", [](const std::string& root) { MakeFile(root + "/korvanel.wpt", "mine"); }},
        {"the user's own KORVANEL.WPT", [](const std::string& root) { MakeFile(root + "/KORVANEL.WPT", "MINE"); }},
        {"a hard link to a file outside the drives",
         [&](const std::string& root) { fs::create_hard_link(outside / "precious.txt", root + "/KORVANEL.WPT"); }},
        {"a link to a file outside the drives",
         [&](const std::string& root) { fs::create_symlink(outside / "precious.txt", root + "/KORVANEL.WPT"); }},
        {"a dangling link", [&](const std::string& root) { fs::create_symlink(outside / "never", root + "/KORVANEL.WPT"); }},
        {"a link to a directory",
         [&](const std::string& root) { fs::create_symlink(outside / "keepdir", root + "/KORVANEL.WPT"); }},
    };
    for (const auto& c : cases) {
        for (const std::string& root : {d.Path(), e.Path()}) {
            fs::remove(root + "/KORVANEL.WPT");
            fs::remove(root + "/korvanel.wpt");
            c.make(root);
        }
        Drives(false);
        const DiskImage dBefore = FullImageOf(d.Path()), eBefore = FullImageOf(e.Path()),
                        outsideBefore = FullImageOf(outside.Path());
        const std::string text = ScreenText();
        EXPECT_FALSE(TestWriteProtect('D')) << c.what;
        uint8_t abort = 7;
        CheckWriteProtect('E', abort);
        EXPECT_EQ(abort, 0) << c.what;
        EXPECT_EQ(ScreenText(), text) << c.what;
        EXPECT_EQ(FullImageOf(d.Path()), dBefore) << c.what;
        EXPECT_EQ(FullImageOf(e.Path()), eBefore) << c.what;
        EXPECT_EQ(FullImageOf(outside.Path()), outsideBefore) << c.what;
        EXPECT_FALSE(Exists(outside / "never")) << c.what;
    }
    EXPECT_FALSE(TestWriteProtect('A')) << "a letter that is not mapped is not write-protected";
}

// A drive whose file system is mounted read-only is write-protected
// though its mapping does not say so; found out without a write.
TEST_F(DiskTest, AReadOnlyMountIsWriteProtected) {
    if (std::string why = EnterPrivateMountNamespace(); !why.empty())
        GTEST_SKIP() << "no private mount namespace here (" << why << ")";
    MakeFile(e / "KORVANEL.WPT", "the user's");
    if (mount(e.Path().c_str(), e.Path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, e.Path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "cannot mount E: read-only here: " << std::strerror(errno);
    Drives(false);
    const DiskImage before = FullImageOf(e.Path());
    EXPECT_TRUE(TestWriteProtect('E'));
    EXPECT_FALSE(TestWriteProtect('D'));
    EXPECT_EQ(FullImageOf(e.Path()), before);
    umount2(e.Path().c_str(), MNT_DETACH);
}

TEST_F(DiskTest, ProtectedDiskRetryRepeatsAndAbortReturnsOne) {
    Drives(true);
    const std::string text = ScreenText(), attrs = AttrDump();
    std::vector<std::string> boxes;
    OnEveryBox([&](int n) -> std::string {
        boxes.push_back(TextAt(29, 11, 20) + "|" + TextAt(31, 12, 15));
        switch (n) {
        case 1: return "x<Esc><Enter>r";   // other keys do nothing; r retries
        case 2: return "<Click 33 14>";    // Retry by mouse
        case 3: return "<Click 38 14> a";  // between the buttons: nothing; a aborts
        default: return {};
        }
    });
    uint8_t abort = 0;
    CheckWriteProtect('E', abort);
    EXPECT_EQ(abort, 1);
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& b : boxes) EXPECT_EQ(b, "Disk in drive E: is |write protected");
    EXPECT_EQ(host.Tones(), 3);
    EXPECT_EQ(ScreenText(), text);
    EXPECT_EQ(AttrDump(), attrs);
    EXPECT_TRUE(MachineKeyBufferEmpty());
    EXPECT_EQ(MouseHideCount(), 0);
}

TEST_F(DiskTest, AbortByMouseCountsEvenWhenTheDiskBecameWritable) {
    Drives(true);
    OnEveryBox([&](int n) -> std::string {
        if (n > 1) return {};
        Drives(false);  // the protection is taken off while the box is up
        return "<Click 45 14>";
    });
    uint8_t abort = 0;
    CheckWriteProtect('E', abort);
    EXPECT_EQ(abort, 1);
    EXPECT_FALSE(Exists(e / "KORVANEL.WPT"));
}

TEST_F(DiskTest, RetryAfterTheProtectionIsRemovedGoesAhead) {
    Drives(true);
    OnEveryBox([&](int n) -> std::string {
        if (n > 1) return {};
        Drives(false);
        return "R";
    });
    uint8_t abort = 1;
    CheckWriteProtect('E', abort);
    EXPECT_EQ(abort, 0);
    EXPECT_FALSE(Exists(e / "KORVANEL.WPT"));
}

// ---- Back into the current directory ------------------------------------------------

TEST_F(DiskTest, ReenterGoesBackToCurrentDir) {
    MakeDir(d / "sub");
    Drives(false, "D:\\SUB");
    ASSERT_EQ(DosChangeDir("\\"), 0);  // a child program moved away
    ReenterCurrentDir();
    EXPECT_EQ(DosCwd(), "D:\\SUB");
}

TEST_F(DiskTest, ReenterGoesToTheRootWhenTheDirectoryWasRemoved) {
    MakeFile(d / "sub/deeper/x.txt");
    Drives(false, "D:\\SUB\\DEEPER");
    fs::remove_all(d / "sub");
    ReenterCurrentDir();
    EXPECT_EQ(DosCwd(), "D:\\");
}

TEST_F(DiskTest, ReenterRunsTheDiskPromptWhenTheDriveIsEmpty) {
    MakeDir(e / "sub");
    Drives(false, "E:\\SUB");
    fs::rename(e.Path(), e.Path() + ".out");
    std::string prompt;
    OnEveryBox([&](int n) -> std::string {
        if (n > 1) return {};
        prompt = TextAt(26, 12, 25);
        fs::rename(e.Path() + ".out", e.Path());
        return "<Enter>";
    });
    ReenterCurrentDir();
    EXPECT_EQ(prompt, "Insert disk into drive E:");
    EXPECT_EQ(DosCwd(), "E:\\");
}

}  // namespace
