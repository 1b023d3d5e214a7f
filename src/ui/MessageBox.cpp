// MessageBox.cpp: the one box through which every command failure reaches
// the user. The 26 messages are stored already centred in 39 characters;
// the box is modal, beeps, ignores keys typed before it appeared, and puts
// back exactly what it covered.
#include "ui/MessageBox.h"

#include <array>

#include "core/ProgramState.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"

namespace {

constexpr std::size_t MessageLength = 39;

constexpr std::array<std::string_view, 27> Messages = {
    "",                                         // no code 0
    "      UNABLE TO CHANGE DIRECTORY       ",  // 1
    "  CANNOT ALTER DIRECTORIES ATTRIBUTES  ",  // 2
    "         INVALID DRIVE LETTER          ",  // 3
    "           FILE IS READ ONLY           ",  // 4
    "       THERE ARE NO TAGGED FILES       ",  // 5
    "        CANNOT TAG A DIRECTORY         ",  // 6
    "          FILE DOES NOT EXIST          ",  // 7
    "      THE DIRECTORY IS NOT EMPTY       ",  // 8
    "       DIRECTORY ALREADY EXISTS        ",  // 9
    "          DIRECTORY NOT FOUND          ",  // 10
    "        FILENAME ALREADY EXISTS        ",  // 11
    "     THERE IS NO TARGET DIRECTORY      ",  // 12
    "     CANNOT FIND TARGET DIRECTORY      ",  // 13
    "            DISK I/O ERROR             ",  // 14
    "  CANNOT REMOVE THE PARENT DIRECTORY   ",  // 15
    "  CANNOT RENAME THE PARENT DIRECTORY   ",  // 16
    "       CANNOT ACCESS COMMAND.COM       ",  // 17
    "        CANNOT VIEW A DIRECTORY        ",  // 18
    "          THERE ARE NO FILES           ",  // 19
    "          PRINTING I/O ERROR           ",  // 20
    "      CANNOT REMOVE THE DIRECTORY      ",  // 21
    "       CANNOT PRINT A DIRECTORY        ",  // 22
    "  UNABLE TO SET THE FILES ATTRIBUTES   ",  // 23
    " NOT ENOUGH ROOM TO STORE EXTRA FILES  ",  // 24
    "           FATAL DISK ERROR!           ",  // 25
    "          CANNOT RENAME FILE           ",  // 26
};

constexpr bool AllMessagesFit() {
    for (std::size_t code = 1; code < Messages.size(); ++code)
        if (Messages[code].size() != MessageLength) return false;
    return true;
}
static_assert(AllMessagesFit(), "every message is exactly 39 characters");

constexpr uint8_t Blue = 1, Cyan = 3;
constexpr uint8_t ShadowOn = 1;

// The box (20, 10)-(60, 16); saved with its shadow as columns 20-62, rows 10-17.
constexpr uint8_t SaveX1 = 19, SaveY1 = 10, SaveX2 = 62, SaveY2 = 17;
constexpr uint8_t BoxX1 = 20, BoxY1 = 10, BoxX2 = 60, BoxY2 = 16;
constexpr int MessageColumn = 21, MessageRow = 12;
constexpr int OkColumn = 36, OkRow = 14;
constexpr std::string_view OkLabel = "   Ok   ";
constexpr int OkLastColumn = OkColumn + static_cast<int>(OkLabel.size()) - 1;

}  // namespace

std::string_view ErrorMessage(uint8_t code) {
    if (code < 1 || code >= Messages.size()) return {};
    return Messages[code];
}

void ShowError(uint8_t code) {
    SaveRegion(SaveX1, SaveY1, SaveX2, SaveY2);
    DrawBox(BoxX1, BoxY1, BoxX2, BoxY2, ShadowOn, Blue, Cyan);

    HideMouse();
    SetColors(Blue, Cyan);
    WriteAt(MessageColumn, MessageRow, ErrorMessage(code));
    ShowMouse();
    DrawButton(OkColumn, OkRow, OkLabel, "", Cyan);

    // Keys typed before or during the beep do not close the box.
    Beep();
    FlushKeyboard();
    while (!KeyWaiting() && !LeftClickOn(OkColumn, OkLastColumn, OkRow)) {
    }
    PressButton(OkColumn, OkRow, OkLabel, "", Cyan);
    FlushKeyboard();  // the key that closed the box is discarded
    RestoreRegion(SaveX1, SaveY1, SaveX2, SaveY2);
}
