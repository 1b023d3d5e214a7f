// Help.cpp: the online help, one topic at a time over a fixed list of 33.
// It opens no window of its own: it takes over the Directories panel at the
// bottom of the main screen and the status line, and rebuilds both from the
// program state when it closes, so nothing else of the screen is touched.
#include "ui/Help.h"

#include <array>

#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/Dispatch.h"

namespace {

// Each topic is two single rows: ShowHelpTopic writes the title on row 22 and the text on row 23.
// Neither is wrapped, so both have to fit one row.
struct HelpTopic {
    std::string_view title;
    std::string_view text;
};

// Topic 0 tells how to reach help; 1..32 follow the pull-down menus in order.
constexpr std::array<HelpTopic, 33> Topics = {{
    {"To Get Direct Help", "Click on an option from a pull-down menu with the righthand mouse button."},
    {"Attribute File -  A", "This allows you to set the attributes of the file beneath the cursor."},
    {"Attribute Tagged Files -  Ctrl-A", "This allows you to set the attributes of all of the tagged files."},
    {"Delete File -  D", "Deletes the file beneath the cursor."},
    {"Delete Tagged Files -  Ctrl-D", "This allows you to delete all of the tagged files."},
    {"Rename File -  Ctrl-R", "Renames the file/directory beneath the cursor."},
    {"View File -  Ctrl-V", "Displays the contents of the file beneath the cursor on screen (in ASCII)."},
    {"Print File -  P", "Prints out the file beneath the cursor."},
    {"Execute File -  \x11\xC4\xD9", "This command allows you to execute the file beneath the cursor."},
    {"Make a Directory -  M", "This allows you to make a directory."},
    {"Remove Directory -  R", "Removes the directory beneath the cursor (if it is empty)."},
    {"Change Target  - ^C", "This allows you to enter a new 'Target Directory' using the keyboard."},
    {"Target=Current -  E", "The 'Current Directory' will be selected as the 'Target Directory'."},
    {"Goto Target Directory -  G", "Takes you directly into the 'Target Directory'."},
    {"Show Treeview -  Ctrl-S", "This allows you to display the whole directory structure in a tree-like form."},
    {"Change Directory -  \x11\xC4\xD9", "Takes you into the directory that is beneath the cursor."},
    {"Parent Directory -  .", "Takes you up to the parent directory."},
    {"Root Directory -  \\", "Takes you to the root directory of the current disk."},
    {"Tag File -  T", "Tags/Untags the file beneath the cursor."},
    {"Tag All -  Ctrl-T", "Tags every file in the current directory."},
    {"Untag All -  U", "Untags every file in the current_directory."},
    {"Invert Tagged -  I", "Inverts the tagged settings (ie. The tagged become untagged and vice-versa)."},
    {"Copy Tagged Files -  C", "Copies the tagged files to the 'Target Directory'."},
    {"Move Tagged Files -  V", "Moves the tagged files to the 'Target Directory'."},
    {"Sort by Name", "Displays the filenames in alphabetic order."},
    {"Sort by Extension", "Displays the files' extensions in alphabetic order."},
    {"Sort by Time", "Displays the files in chronological order."},
    {"Sort by Size", "Displays the files so that the smaller ones appear at the start."},
    {"Log in Disk -  L", "Allows you to select another disk/disk-drive to use."},
    {"Change Wildcard -  W", "Allows you to change the wildcard to list only the matching files."},
    {"File Information on\xB3off-  Ctrl-I", "Displays extra information about each file - Size, Time, Date, Attributes"},
    {"DOS Shell -  S", "Takes you temporarily into DOS to enter DOS commands."},
    {"QUIT -  Q", "Exits Korvanel and returns you back to DOS."},
}};
// With 33 topics this is 32, the highest valid index. HelpTitle and HelpText check against it, and
// ShowHelp stops stepping there.
constexpr uint8_t LastTopic = Topics.size() - 1;

// The limit 78 is the width of the text area, columns 2 to 79 inclusive (79 - 2 + 1). It is a
// literal here, so a change to TextLeft or TextRight must be carried over by hand.
constexpr bool TopicsFitTheirRows() {
    for (const HelpTopic& t : Topics)
        if (t.title.size() > 78 || t.text.size() > 78) return false;
    return true;
}
// A topic that is too long stops the build, so no length check is needed when a topic is drawn.
static_assert(TopicsFitTheirRows(), "titles and explanations fit from column 2 to 79");

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3, Yellow = 14, White = 15;
constexpr uint8_t LeftButtonAlone = 1;
constexpr uint8_t ClearedStatusLine = 0, MainStatusLine = 1;

// The Directories panel, frame (1, 21)-(80, 24), and the help drawn over it.
constexpr int TextLeft = 2, TextRight = 79, TitleRow = 22, TextRow = 23;
constexpr int PanelTitleColumn = 34, TopRow = 21, BottomRow = 24, FrameColumn = 1;
// Both panel titles are 13 characters long and start at column 34, so each one fully overwrites
// the other without any clearing.
constexpr std::string_view HelpPanelTitle = " Online Help ";
constexpr std::string_view DirectoriesPanelTitle = " Directories ";
// The arrows replace the two left corners of the panel frame, at (1, 21) and (1, 24), and double
// as click targets. RestoreDirectoriesPanel puts the corners back.
constexpr uint8_t PreviousArrow = 30, NextArrow = 31;         // ▲ and ▼
constexpr uint8_t CornerTopLeft = 0xDA, CornerBottomLeft = 0xC0;  // ┌ and └

constexpr int StatusRow = 25;
constexpr int EscColumn = 2, ReturnColumn = 8;
constexpr std::string_view EscLabel = "[Esc]", ReturnLabel = "to return.";
// The labels cover columns 2 to 6 and 8 to 17. The click range 1 to 18 takes in the gap between
// them and one cell on either side.
constexpr int CloseColumn1 = 1, CloseColumn2 = 18;

constexpr unsigned ClickStepMs = 100;

bool PointerAt(int column, int row) { return MouseColumn() == column && MouseRow() == row; }

bool PointerOnCloseLabel() {
    const int column = MouseColumn();
    return column >= CloseColumn1 && column <= CloseColumn2 && MouseRow() == StatusRow;
}

}  // namespace

// A topic above 32 gives an empty view instead of reading past the table, and ShowHelpTopic then
// leaves the title row blank. The view points into the constant table, so it stays valid for the
// whole run.
std::string_view HelpTitle(uint8_t topic) { return topic <= LastTopic ? Topics[topic].title : std::string_view{}; }

std::string_view HelpText(uint8_t topic) { return topic <= LastTopic ? Topics[topic].text : std::string_view{}; }

// Draws the parts that stay the same for every topic: status line, panel title and arrows.
// ShowHelp calls it once, and stepping through topics redraws only the two text rows.
void DrawHelpFrame() {
    ShowStatusLine(ClearedStatusLine);
    SetColors(Black, Cyan);
    WriteHotLabel(EscColumn, StatusRow, EscLabel, ReturnColumn, StatusRow, ReturnLabel);
    HideMouse();
    SetColors(Yellow, Blue);
    WriteAt(PanelTitleColumn, TopRow, HelpPanelTitle);
    SetColors(White, Blue);
    WriteCharAt(FrameColumn, TopRow, PreviousArrow);
    WriteCharAt(FrameColumn, BottomRow, NextArrow);
    ShowMouse();
}

// Both rows are cleared first because the texts differ in length; without that, the tail of a
// longer topic would remain behind a shorter one.
void ShowHelpTopic(uint8_t topic) {
    HideMouse();
    SetColors(White, Blue);
    ClearWindowArea(TextLeft, TitleRow, TextRight, TextRow);
    SetColors(Yellow, Blue);
    WriteAt(TextLeft, TitleRow, HelpTitle(topic));
    SetColors(White, Blue);
    WriteAt(TextLeft, TextRow, HelpText(topic));
    ShowMouse();
}

// Runs until Esc or a click on the close label. `topic` is a local copy, so the caller does not
// learn where the user stopped. The list does not wrap: Up on topic 0 and Down on topic 32 just
// redraw the same topic.
void ShowHelp(uint8_t topic) {
    DrawHelpFrame();
    ShowHelpTopic(topic);
    bool closed = false;
    while (!closed) {
        // A notch of the wheel steps as a click on the arrow on its side does.
        while (!KeyOrWheelWaiting(Scan::Up, Scan::Down) && MouseButtons() != LeftButtonAlone) {
        }
        // A waiting key is handled before the mouse. The else branch is reached when the wait
        // ended on the left button with no key pending.
        if (KeyWaiting()) {
            const uint8_t key = ReadKeyRaw();
            if (key == Key::Esc) {
                closed = true;
            } else if (key == Key::Extended) {
                // An extended key arrives as two reads, the 0 prefix and then the scan code. The
                // second read is needed even for keys that do nothing here, or the scan code would
                // be taken for an ordinary key on the next pass.
                const uint8_t scan = ReadKeyRaw();
                if (scan == Scan::Up && topic > 0) --topic;
                if (scan == Scan::Down && topic < LastTopic) ++topic;
                ShowHelpTopic(topic);
            }
        } else {
            // The position is read when the click is handled. A click away from both arrows and
            // the close label only redraws the current topic.
            if (PointerAt(FrameColumn, TopRow) && topic > 0) --topic;
            if (PointerAt(FrameColumn, BottomRow) && topic < LastTopic) ++topic;
            if (PointerOnCloseLabel()) closed = true;
            // No redraw when closing, since RestoreDirectoriesPanel clears these rows right after
            // the loop.
            if (!closed) ShowHelpTopic(topic);
            // A held button steps once every pause.
            Pause(ClickStepMs);
        }
    }
    RestoreDirectoriesPanel();
}

// Undoes DrawHelpFrame and ShowHelpTopic piece by piece, from constants and program state, as
// nothing was saved when help opened. Anything new that help draws must be undone here too.
void RestoreDirectoriesPanel() {
    HideMouse();
    SetColors(White, Blue);
    ClearWindowArea(TextLeft, TitleRow, TextRight, TextRow);
    WriteCharAt(FrameColumn, TopRow, CornerTopLeft);
    WriteCharAt(FrameColumn, BottomRow, CornerBottomLeft);
    SetColors(Yellow, Blue);
    WriteAt(PanelTitleColumn, TopRow, DirectoriesPanelTitle);
    ShowMouse();
    // The paths are written after the clearing above, which blanked the rows they stand on.
    DrawCurrentPath();
    DrawTargetPath();
    ShowStatusLine(MainStatusLine);
}
