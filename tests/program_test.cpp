// The whole program from start to a confirmed Quit, on the headless machine
// over real directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "platform/Dos.h"
#include "platform/Headless.h"
#include "platform/Host.h"
#include "platform/Machine.h"
#include "support/Harness.h"

namespace {

// A box answered by a key shows its button pressed for a moment; the pause
// after an answer lets that finish before the screen is looked at.
constexpr const char* Moment = "<Wait 400>";
// The pause goes after the keys, so Then("n") plays "n<Wait 400>". It belongs wherever a test
// looks at the screen or at Exited() right after answering a box.
std::string Then(const char* keys) { return std::string(keys) + Moment; }

// No key is sent here: constructing the Pc is enough to bring the program to its first listing,
// and State can be read straight after it.
TEST(Program, StartsWithTheDefaultsAndTheListing) {
    auto dir = Fixture({"A.TXT", "B.TXT", "SUB/"});
    Pc pc(In(dir));
    ASSERT_FALSE(pc.Exited());
    EXPECT_EQ(std::string(State.Wildcard.View()), "*.*");
    EXPECT_EQ(std::string(State.TargetDir.View()), " ") << "no target chosen yet";
    // Columns 2 to 12: ten of label and spacing, then the first column of the target itself, blank
    // while TargetDir is a single space.
    EXPECT_EQ(pc.Text(2, 23, 11), "Target  :  ");
    EXPECT_EQ(State.CurrentDrive, 'D');
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(State.DisplayMode, 2);
    EXPECT_EQ(State.SortMode, 1);
    // The directory counts as an entry like the two files.
    EXPECT_EQ(State.EntryCount, 3);
    EXPECT_EQ(BiosCursorShape(), 0x2000) << "the hardware cursor is hidden";
    EXPECT_EQ(State.CursorColumn, 1);
    EXPECT_EQ(State.CursorRow, 3);
    // The high four bits of an attribute are the background plus the blink bit. The shift keeps
    // both, so a blinking cell would fail here too.
    EXPECT_EQ(pc.Attr(3, 3) >> 4, 3) << "the cursor cell is highlighted on cyan";
}

TEST(Program, QuitAnsweredNoReturnsWithTheCursorWhereItWas) {
    auto dir = Fixture({"A.TXT", "B.TXT", "C.TXT", "D.TXT"});
    Pc pc(In(dir));
    pc.Run("<Down><Down>");
    // The listing starts in row 3, so two steps down give row 5. The fourth file leaves row 6 free
    // for the last step of the test.
    ASSERT_EQ(State.CursorRow, 5);
    // Text and colours are both kept before the box opens, because a box could give back the
    // characters and still leave its colours behind.
    const std::string screen = pc.Screen(), attrs = pc.Attrs();
    pc.Run("q");
    EXPECT_EQ(pc.Text(33, 12, 14), "Please Confirm");
    EXPECT_EQ(pc.Text(33, 14, 15), " Yes ▄    No! ▄");
    pc.Run("<Esc><Enter>x");  // nothing but Y and N answers
    EXPECT_EQ(pc.Text(33, 12, 14), "Please Confirm");
    pc.Run(Then("n"));
    ASSERT_FALSE(pc.Exited());
    EXPECT_FALSE(State.QuitRequested);
    EXPECT_EQ(State.CursorColumn, 1);
    EXPECT_EQ(State.CursorRow, 5);
    EXPECT_EQ(pc.Screen(), screen);
    EXPECT_EQ(pc.Attrs(), attrs);
    pc.Run("<Down>");
    EXPECT_EQ(State.CursorRow, 6) << "the loop goes on as before";
}

TEST(Program, QuitConfirmedEndsWithExitCodeZeroOnAClearedScreen) {
    auto dir = Fixture({"A.TXT"});
    Pc pc(In(dir));
    // The Yes button starts at column 33 of row 14, so column 35 falls inside its label. This
    // covers the mouse answer; the next test uses the keyboard.
    pc.Run(Then("Q<Click 35 14>"));
    ASSERT_TRUE(pc.Exited());
    EXPECT_EQ(pc.ExitCode(), 0);
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(pc.Row(r), std::string(80, ' ')) << "row " << r;
        // ASSERT rather than EXPECT: the first wrong cell ends the test instead of reporting up to
        // 2000 of them.
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(pc.Attr(c, r), 0x07) << c << "," << r;
    }
    EXPECT_EQ(BiosCursorShape(), 0x0607) << "the normal cursor is back";
    EXPECT_GE(MouseHideCount(), 1) << "the pointer is hidden";
}

TEST(Program, LowerCaseYEndsTheProgramToo) {
    auto dir = Fixture({"A.TXT"});
    Pc pc(In(dir));
    pc.Run(Then("qy"));
    ASSERT_TRUE(pc.Exited());
    EXPECT_EQ(pc.ExitCode(), 0);
}

TEST(Program, WildcardArgument) {
    const struct {
        const char* arg;
        const char* wildcard;
    } cases[] = {
        {"*.pas", "*.PAS"},
        {"abcdefghijklmnop.txt", "ABCDEFGHIJKL"},  // cut to 12
        {"x?z.Tx*", "X?Z.TX*"},
        {"", "*.*"},  // an empty argument is no argument
    };
    // State is global, so it has to be read while this round's Pc is the latest program started.
    // The long argument shows that the cut ignores the dot: of its 20 characters the first 12 stay
    // and the extension is lost.
    for (const auto& c : cases) {
        auto dir = Fixture({"A.PAS", "B.TXT", "SUB/"});
        Pc pc(In(dir, {c.arg}));
        EXPECT_EQ(std::string(State.Wildcard.View()), c.wildcard) << c.arg;
    }
    auto dir = Fixture({"A.PAS", "B.TXT", "SUB/"});
    Pc pc(In(dir, {"*.pas"}));
    const std::string screen = pc.Screen();
    // The panel pads the name to eight columns before the dot, so a search for "A.PAS" would find
    // nothing.
    EXPECT_NE(screen.find("A       .PAS"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("B       .TXT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("SUB"), std::string::npos) << "directories are listed whatever the mask";
}

TEST(Program, EmptyDirectoryShowsNoFilesOnDisk) {
    TempDir dir;
    Pc pc(In(dir));
    EXPECT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
    EXPECT_EQ(State.EntryCount, 0);
    EXPECT_EQ(pc.Attr(3, 3) >> 4, 1) << "no cursor is drawn";
    pc.Run("t");  // a command that needs an entry
    EXPECT_EQ(pc.Text(21, 12, 39), "          THERE ARE NO FILES           ");
    pc.Run(Then("x"));
    EXPECT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
    pc.Run(Then("qn"));
    EXPECT_FALSE(pc.Exited());
    EXPECT_EQ(pc.Text(20, 11, 17), "NO FILES ON DISK.");
    pc.Run(Then("qy"));
    EXPECT_TRUE(pc.Exited());
}

// The disk is taken out after the machine has mapped the drive and before
// the program starts: the program itself runs on this thread, and the host's
// idle handler plays the user at each wait.
TEST(Program, StartedOnAnEmptyDriveAsksForTheDiskBeforeListing) {
    const struct {
        const char* what;
        const char* start;
        bool removeDirOnly;  // the start directory goes, the disk stays
    } cases[] = {
        {"drive not ready", "D:\\", false},
        {"start directory gone", "D:\\SUB", true},
    };
    for (const auto& c : cases) {
        TempDir base;
        // The disk is a directory below the temporary one, so it can be removed and made again
        // while base itself stays.
        const std::string disk = base / "disk";
        MakeFile(disk + "/SUB/INSIDE.TXT");
        ResetMachine();
        HeadlessHost host;
        SetHost(&host);
        State = ProgramState{};
        // The mapping has to succeed while the start directory still exists, so the removal comes
        // only after it.
        ASSERT_EQ(DosInit({DriveMapping{'D', disk, false, ""}}, disk, c.start), 0) << c.what;
        if (c.removeDirOnly) {
            std::filesystem::remove_all(disk + "/SUB");
        } else {
            std::filesystem::remove_all(disk);
        }

        std::vector<std::string> prompts;
        std::string menuBarUnderPrompt, listing;
        host.SetIdleHandler([&] {
            // Each prompt beeps once and is recorded once, so more tones than prompts means a new
            // one. With the drive missing: tone 1 against 0 recorded, Enter, tone 2 against 1,
            // then 2 against 2, which is the listing.
            if (host.Tones() > static_cast<int>(prompts.size())) {  // a prompt has just opened
                prompts.push_back(TextAt(26, 12, 25));
                menuBarUnderPrompt = RowText(1);
                if (prompts.size() == 1 && !c.removeDirOnly) {
                    host.Queue("<Enter>");  // Ok with no disk in yet: asked again
                    return;
                }
                // In the first case this also brings back the removed disk directory; in the
                // second the root was there all along and only gains a file.
                MakeFile(disk + "/ROOT.TXT");  // the disk goes in
                host.Queue("x");
                return;
            }
            // The captured screen text is never empty, so this branch is taken once and Quit is
            // queued once.
            if (listing.empty()) {
                listing = ScreenText();
                host.Queue("qy");
                return;
            }
            // Still waiting after the confirmed Quit: the throw ends the run instead of letting it
            // hang, and code stays -1, which fails the check below.
            throw ScriptExhausted{};
        });
        int code = -1;
        try {
            // Only the program name is passed, so the default wildcard applies. The temporary
            // vector lives until the whole call has returned.
            code = ProgramMain(1, std::vector<const char*>{"korvanel"}.data());
        } catch (const ScriptExhausted&) {
        }
        // The host is local to this round and its handler refers to local variables, so it is
        // detached before they go.
        SetHost(nullptr);
        EXPECT_EQ(code, 0) << c.what;
        const std::size_t expected = c.removeDirOnly ? 1 : 2;
        EXPECT_EQ(prompts.size(), expected) << c.what;
        for (const auto& p : prompts) EXPECT_EQ(p, "Insert disk into drive D:") << c.what;
        EXPECT_NE(menuBarUnderPrompt.find("File"), std::string::npos)
            << "the main screen is drawn under the prompt: " << c.what;
        EXPECT_NE(listing.find("ROOT    .TXT"), std::string::npos) << c.what << "\n" << listing;
        EXPECT_EQ(listing.find("Insert disk"), std::string::npos) << c.what;
        EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\") << c.what;
    }
}

// ---- The invariant check ---------------------------------------------------------

void Blank(FileEntry& e) {
    // A fresh entry first drops any size, tag and tree level the slot had; the name is then one
    // space, not an empty string.
    e = FileEntry{};
    e.Name = " ";
    e.Display = "            ";
}

FileEntry Entry(const char* name, bool dir, int64_t size, bool tagged = false) {
    FileEntry e;
    e.Name = name;
    // Padded or cut to 12 characters: "SUB" is followed by nine spaces.
    e.Display = (std::string(name) + "            ").substr(0, 12);
    e.Attr = dir ? 0x10 : 0x20;
    e.Size = size;
    e.Tagged = tagged;
    return e;
}

// A listing of one directory and two files, one of them tagged, the cursor
// on the last entry.
void ValidListing() {
    State = ProgramState{};
    for (auto& e : State.FileTable) Blank(e);
    State.FileTable[1] = Entry("SUB", true, 0);
    State.FileTable[2] = Entry("A.TXT", false, 10, true);
    State.FileTable[3] = Entry("B.TXT", false, 5);
    State.EntryCount = 3;
    // One past the last entry. The figures below must agree with the entries: 0 + 10 + 5 = 15
    // bytes, of which the tagged file has 10, and row 5 is entry 3 because entry 1 stands in row
    // 3.
    State.EndIndex = 4;
    State.TotalBytes = 15;
    State.TaggedCount = 1;
    State.TaggedBytes = 10;
    State.CursorColumn = 1;
    State.CursorRow = 5;
}

// The root, SUB and SUB\IN as the tree keeps them in the table.
void TreeOfThree() {
    for (auto& e : State.FileTable) Blank(e);
    State.FileTable[1] = Entry("D:\\", true, 0);
    State.FileTable[2] = Entry("SUB", true, 0);
    State.FileTable[2].TreeLevel = 1;
    State.FileTable[3] = Entry("IN", true, 0);
    State.FileTable[3].TreeLevel = 2;
    // The listing's count and totals are zero while the tree has the table. EndIndex is not
    // touched and keeps the 4 from ValidListing.
    State.EntryCount = 0;
    State.TotalBytes = State.TaggedCount = State.TaggedBytes = 0;
}

TEST(Invariants, EachBrokenRuleIsCaught) {
    const struct {
        const char* what;
        void (*breakIt)();
        bool holds;
    } cases[] = {
        {"a valid listing", [] {}, true},
        {"the state before the first read", [] { State = ProgramState{}; }, true},
        {"EndIndex not EntryCount + 1", [] { State.EndIndex = 5; }, false},
        {"a blank slot inside the listing", [] { Blank(State.FileTable[2]); }, false},
        // Written as the program writes, through Slot().
        {"a blank slot with a size", [] { Slot(7).Size = 3; }, false},
        {"TotalBytes off", [] { State.FileTable[3].Size = 6; }, false},
        {"TaggedCount off", [] { State.TaggedCount = 2; }, false},
        {"TaggedBytes off", [] { State.TaggedBytes = 15; }, false},
        {"a tagged directory", [] { State.FileTable[1].Tagged = 1; }, false},
        {"the cursor beyond the last entry", [] { State.CursorRow = 6; }, false},
        {"the cursor in column 2 of a short listing", [] { State.CursorColumn = 2; }, false},
        {"directories and files interleaved",
         [] { State.FileTable[4] = State.FileTable[3]; State.FileTable[3] = Entry("DIR2", true, 0);
              // Count and end are raised to match the fourth entry, and DIR2 has size 0, so the
              // totals still agree and only the order SUB, A.TXT, DIR2, B.TXT is wrong.
              State.EntryCount = 4; State.EndIndex = 5; },
         false},
        {"the ring rotated by scrolling",
         [] { FileEntry first = State.FileTable[1];
              // The slots become A.TXT, B.TXT, SUB, with SUB copied into slot 4 as well. The check
              // must accept files ahead of a directory when the order is merely rotated.
              State.FileTable[1] = State.FileTable[2]; State.FileTable[2] = State.FileTable[3];
              State.FileTable[3] = first; State.FileTable[4] = first; },
         true},
        {"the tree holding the table",
         [] { TreeOfThree(); },
         true},
        {"a tree node two levels below the one before it",
         [] { TreeOfThree(); State.FileTable[3].TreeLevel = 3; },
         false},
        {"a tree node below depth 13",
         [] { TreeOfThree(); State.FileTable[2].TreeLevel = 14; },
         false},
        {"a slot after the tree's last node not blank",
         [] { TreeOfThree(); Slot(5) = State.FileTable[3]; },
         false},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh valid listing, so one breakage cannot hide or cause
        // another.
        ValidListing();
        c.breakIt();
        const char* why = "";
        EXPECT_EQ(CheckInvariants(&why), c.holds) << c.what << ": " << why;
    }
}

}  // namespace
