// The whole program from start to a confirmed Quit, on the headless machine
// over real directories.
#include <gtest/gtest.h>

#include <string>

#include "core/ProgramState.h"
#include "platform/Machine.h"
#include "support/Harness.h"

namespace {

// A box answered by a key shows its button pressed for a moment; the pause
// after an answer lets that finish before the screen is looked at.
constexpr const char* Moment = "<Wait 400>";
std::string Then(const char* keys) { return std::string(keys) + Moment; }

TEST(Program, StartsWithTheDefaultsAndTheListing) {
    auto dir = Fixture({"A.TXT", "B.TXT", "SUB/"});
    Pc pc(In(dir));
    ASSERT_FALSE(pc.Exited());
    EXPECT_EQ(std::string(State.Wildcard.View()), "*.*");
    EXPECT_EQ(std::string(State.TargetDir.View()), " ") << "no target chosen yet";
    EXPECT_EQ(pc.Text(2, 23, 11), "Target  :  ");
    EXPECT_EQ(State.CurrentDrive, 'D');
    EXPECT_EQ(std::string(State.CurrentDir.View()), "D:\\");
    EXPECT_EQ(State.DisplayMode, 2);
    EXPECT_EQ(State.SortMode, 1);
    EXPECT_EQ(State.EntryCount, 3);
    EXPECT_EQ(BiosCursorShape(), 0x2000) << "the hardware cursor is hidden";
    EXPECT_EQ(State.CursorColumn, 1);
    EXPECT_EQ(State.CursorRow, 3);
    EXPECT_EQ(pc.Attr(3, 3) >> 4, 3) << "the cursor cell is highlighted on cyan";
}

TEST(Program, QuitAnsweredNoReturnsWithTheCursorWhereItWas) {
    auto dir = Fixture({"A.TXT", "B.TXT", "C.TXT", "D.TXT"});
    Pc pc(In(dir));
    pc.Run("<Down><Down>");
    ASSERT_EQ(State.CursorRow, 5);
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
    pc.Run(Then("Q<Click 35 14>"));
    ASSERT_TRUE(pc.Exited());
    EXPECT_EQ(pc.ExitCode(), 0);
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(pc.Row(r), std::string(80, ' ')) << "row " << r;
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
    for (const auto& c : cases) {
        auto dir = Fixture({"A.PAS", "B.TXT", "SUB/"});
        Pc pc(In(dir, {c.arg}));
        EXPECT_EQ(std::string(State.Wildcard.View()), c.wildcard) << c.arg;
    }
    auto dir = Fixture({"A.PAS", "B.TXT", "SUB/"});
    Pc pc(In(dir, {"*.pas"}));
    const std::string screen = pc.Screen();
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

}  // namespace
