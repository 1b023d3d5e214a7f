// A bracketed paste as the whole program meets it: typed into the line
// editor's field, discarded with one beep everywhere else, so that pasted
// text never runs a command ("Dear friend" pasted into the panel once
// deleted the file under the cursor). Every file of the fixture is looked at
// before and after.
#include <gtest/gtest.h>

#include "disk_image.h"
#include "support/Harness.h"
#include "ui_support.h"

namespace {

TempDir PasteFixture() {
    auto dir = Fixture({"sub/", "sub/inner.txt", "dear.txt", "friend.txt", "note.txt"});
    MakeFile(dir / "dear.txt", "Dear friend,\n");
    return dir;
}

// Elsewhere than in a field a paste is dropped with one beep: nothing on
// the disk changes, and the screen is what the keys around it leave.
TEST(Paste, AnywhereButAFieldIsDiscardedWithOneBeep) {
    const struct {
        const char* where;
        const char* before;  // keys that bring up the screen
        const char* after;   // keys that close it again
    } cases[] = {
        {"panel", "", ""},
        {"panel with file information", "<Tab>", "<Tab>"},
        {"pulled-down menu", "<Alt-F>", "<Esc><Esc>"},
        {"menu bar", "<F10>", "<Esc><Esc>"},
        {"viewer", "<Down><Ctrl-V>", "x"},
        {"help", "<F1>", "<Esc>"},
        {"tree", "<Ctrl-S>", "x"},
    };
    for (const auto& c : cases) {
        auto dir = PasteFixture();
        const DiskImage before = FullImageOf(dir.Path());
        std::string expected;
        {
            Pc typed(In(dir));  // one program at a time: they share the machine
            typed.Run(std::string(c.before) + c.after);
            expected = typed.Screen();
        }

        Pc pc(In(dir));
        pc.Run(c.before);
        const int tones = pc.Tones();
        pc.Run("<Paste Dear friend, d r m x c v \\ .>");
        EXPECT_EQ(pc.Tones(), tones + 1) << c.where << ": one beep";
        pc.Run(c.after);
        EXPECT_EQ(pc.Screen(), expected) << c.where;
        EXPECT_FALSE(pc.Exited()) << c.where;
        EXPECT_EQ(FullImageOf(dir.Path()), before) << c.where;
    }
}

// In a field the paste is typed; the disk changes only by what the command
// of the accepted field does.
TEST(Paste, IntoAFieldIsTypedAndOnlyTheAcceptedCommandChangesTheDisk) {
    const DiskImage fixture = ImageOf(PasteFixture().Path());
    const struct {
        const char* keys;
        DiskImage after;
        int tones;
    } made[] = {
        {"M<Paste newdir><Enter>", Changed(fixture, {}, {{"NEWDIR", "dir"}}), 0},
        {"<Down><Ctrl-R><Paste b2.txt><Enter>", Changed(fixture, {"dear.txt"}, {{"B2.TXT", fixture.at("dear.txt")}}), 0},
        // A paste that comes after the field was accepted is the panel's: a beep.
        {"M<Paste ab><Enter><Paste dd>", Changed(fixture, {}, {{"AB", "dir"}}), 1},
    };
    for (const auto& m : made) {
        auto dir = PasteFixture();
        Pc pc(In(dir));
        pc.Run(m.keys);
        EXPECT_EQ(ImageOf(dir.Path()), m.after) << m.keys;
        EXPECT_EQ(pc.Tones(), m.tones) << m.keys;
    }
    const struct {
        const char* keys;
        int column, row;
        const char* shown;
    } fields[] = {
        {"W<Paste *.txt><Enter>", 68, 12, "*.TXT"},
        {"<Ctrl-C><Paste dsub><Enter>", 12, 23, "D:\\SUB"},
    };
    for (const auto& f : fields) {
        auto dir = PasteFixture();
        const DiskImage before = FullImageOf(dir.Path());
        Pc pc(In(dir));
        pc.Run(f.keys);
        EXPECT_EQ(pc.Text(f.column, f.row, 6).substr(0, std::string(f.shown).size()), f.shown) << f.keys;
        EXPECT_EQ(FullImageOf(dir.Path()), before) << f.keys;
        EXPECT_EQ(pc.Tones(), 0) << f.keys;
    }
}

}  // namespace
