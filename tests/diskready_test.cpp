// The disk prompt, the write-protect test and the way back into the current
// directory, over real directories mapped as drives, on the headless
// machine driven from the test thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "commands/DiskReady.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "support/Harness.h"

namespace fs = std::filesystem;

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    MakeFile(e / "KORVANEL.WPT", "stale contents");
    const std::string text = ScreenText();
    MachinePushKey('k', 0);
    uint8_t abort = 7;
    CheckWriteProtect('E', abort);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(ScreenText(), text);
    EXPECT_FALSE(MachineKeyBufferEmpty()) << "the typed-ahead key is still there";
    EXPECT_FALSE(Exists(e / "KORVANEL.WPT")) << "the stale test file is removed";
    EXPECT_TRUE(fs::is_empty(e.Path()));
}

TEST_F(DiskTest, TestFileNeverFollowsALinkOfItsName) {
    Drives(false);
    MakeFile(d / "precious.txt", "keep me");
    MakeDir(d / "keepdir");
    MakeFile(d / "keepdir/inside.txt", "also");
    const struct {
        const char* what;
        std::string target;
        bool removed;  // the DOS layer refuses to create over a link to a directory
    } cases[] = {
        {"a link to a file", d / "precious.txt", true},
        {"a dangling link", d / "never-made.txt", true},
        {"a link to a directory", d / "keepdir", false},
    };
    for (const auto& c : cases) {
        fs::remove(e / "KORVANEL.WPT");
        fs::create_symlink(c.target, e / "KORVANEL.WPT");
        EXPECT_FALSE(TestWriteProtect('E')) << c.what;
        if (c.removed) {
            EXPECT_FALSE(Exists(e / "KORVANEL.WPT")) << "the link is gone: " << c.what;
        }
        EXPECT_EQ(Contents(d / "precious.txt"), "keep me") << c.what;
        EXPECT_FALSE(Exists(d / "never-made.txt")) << c.what;
        EXPECT_EQ(Contents(d / "keepdir/inside.txt"), "also") << c.what;
    }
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
