// Random keys and clicks over real listings: whatever the user does, the
// program keeps its invariants after every command, never hangs, and only a
// confirmed Quit ends it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/ProgramState.h"
#include "support/Harness.h"

namespace {

// Keys of the main screen, menus, boxes and help, with the ones that end or
// steer the program weighted in.
const char* const Keys[] = {
    "<Up>", "<Down>", "<Left>", "<Right>", "<Up>", "<Down>", "<Left>", "<Right>",
    "<Enter>", "<Esc>", "<Tab>", "<F1>", "<F10>", "<PgUp>", "<PgDn>", "<Home>", "<End>",
    "<Alt-F>", "<Alt-D>", "<Alt-T>", "<Alt-C>", "<Alt-S>", "<Alt-E>", "<Alt-O>", "<Alt-A>",
    "t", "T", "u", "i", "<Ctrl-T>", "e", "q", "n", "y", "a", "x", ".", "\\", "<Space>", "<BS>",
};

std::string RandomEvent(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    int k = kind(rng);
    if (k < 7) {
        std::uniform_int_distribution<std::size_t> key(0, std::size(Keys) - 1);
        return Keys[key(rng)];
    }
    std::uniform_int_distribution<int> column(1, 80), row(1, 25), ms(1, 400);
    char event[48];
    if (k == 7) std::snprintf(event, sizeof event, "<Click %d %d>", column(rng), row(rng));
    else if (k == 8) std::snprintf(event, sizeof event, "<RClick %d %d>", column(rng), row(rng));
    else std::snprintf(event, sizeof event, "<Hold %d %d %d>", column(rng), row(rng), ms(rng));
    return event;
}

void Wander(const TempDir& dir, unsigned seed, int steps) {
    std::mt19937 rng(seed);
    auto pc = std::make_unique<Pc>(In(dir));
    std::string trail;
    for (int i = 0; i < steps; ++i) {
        const std::string event = RandomEvent(rng);
        trail += event;
        pc->Run(event);  // asserts the invariants each time the program waits
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ", after: " << trail;
            return;
        }
        if (pc->Exited()) {
            EXPECT_EQ(pc->ExitCode(), 0);
            // Only a confirmed Quit ends the program: Q (or the Dos menu) then Y.
            EXPECT_NE(trail.find_last_of("yY"), std::string::npos) << trail;
            pc.reset();  // one program at a time: they share the machine
            pc = std::make_unique<Pc>(In(dir));
            trail.clear();
        }
    }
}

TEST(RandomInput, SmallListingKeepsItsInvariants) {
    TempDir dir = Fixture({"sub/", "other/", "readme.txt", "a.bat", "b.exe", "notes.doc"});
    for (unsigned seed = 1; seed <= 20; ++seed) Wander(dir, seed, 400);
}

TEST(RandomInput, ListingLongerThanThePanelKeepsItsInvariants) {
    TempDir dir;
    for (int i = 0; i < 90; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "f%02d.%s", i, i % 3 ? "txt" : "dat");
        MakeFile(dir / name, std::string(static_cast<std::size_t>(i * 7 % 50), 'x'));
    }
    for (int i = 0; i < 6; ++i) MakeDir(dir / ("dir" + std::to_string(i)));
    for (unsigned seed = 100; seed <= 119; ++seed) Wander(dir, seed, 400);
}

TEST(RandomInput, EmptyDirectoryKeepsItsInvariants) {
    TempDir dir;
    Wander(dir, 7, 300);
}

}  // namespace
