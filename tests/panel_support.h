// panel_support.h: the main screen on the headless machine, driven from the
// test's own thread. The real DOS layer serves a temporary directory as
// drive D:, the state is set up the way start-up sets it, and the first
// listing is read by the real Rescan. Operations of the file panel and the
// main screen are then called directly and the screen inspected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FilePanel.h"
#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "support/Harness.h"

struct DeskOptions {
    std::string start = "D:\\";      // DOS directory the program starts in
    std::string label;                // the drive's volume label; empty: none
    std::string wildcard = "*.*";
    uint8_t displayMode = 2;
    uint8_t sortMode = 1;
    int64_t sizeBytes = -1;           // fixed disk figures; -1: the host's own
    int64_t freeBytes = -1;
};

class Desk {
public:
    explicit Desk(const TempDir& dir, const DeskOptions& o = {}) {
        ResetMachine();
        SetHost(&host);
        // Reading the mouse takes in input; with nothing scripted that is
        // not an error here. Something that waits for a key would wait
        // forever: that ends the run instead.
        host.SetIdleHandler([this] {
            if (++idlePolls > MaxIdlePolls) throw ScriptExhausted{};
        });
        State = ProgramState{};
        std::vector<DriveMapping> drives{DriveMapping{'D', dir.Path(), false, o.label, o.sizeBytes, o.freeBytes}};
        EXPECT_EQ(DosInit(drives, dir.Path(), o.start), 0);
        MouseReset();
        State.Wildcard = o.wildcard;
        State.CurrentDir = " ";
        State.TargetDir = " ";
        State.DisplayMode = o.displayMode;
        State.SortMode = o.sortMode;
        SetColors(15, 1);
        ClearWindowArea(1, 1, 80, 25);
        EXPECT_EQ(DosGetCurrentDir(0, State.CurrentDir), 0);
        State.CurrentDrive = State.CurrentDir.At(1);
        DrawMainScreen();
        Rescan();
        DrawScrollArrows();
        HighlightCursor();
    }
    ~Desk() { SetHost(nullptr); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // Names of slots 1..EntryCount, in table order.
    static std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (int i = 1; i <= State.EntryCount; ++i)
            out.emplace_back(State.FileTable[static_cast<std::size_t>(i)].Name.View());
        return out;
    }
    static void ExpectInvariants() {
        const char* why = "";
        EXPECT_TRUE(CheckInvariants(&why)) << why;
    }

    HeadlessHost host;
    static constexpr int MaxIdlePolls = 100000;
    int idlePolls = 0;
};

inline std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
