// Buttons.cpp: the small pieces that menus and dialogs share: a label whose
// hot-key letters stand out in red, a push-button with its half-block
// shadow and the short animation of it being pressed, the status line on
// row 25 in its kinds, the wait notice, and the warning beep.
#include "screen/Buttons.h"

#include "core/MainScreen.h"
#include "core/ProgramState.h"
#include "platform/Machine.h"
#include "screen/Input.h"
#include "screen/Screen.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3, Red = 4, White = 15;

constexpr uint8_t HalfBlockUpper = 0xDF;  // ▀, the shadow row under a button
constexpr uint8_t HalfBlockLower = 0xDC;  // ▄, the shadow right of its face

constexpr unsigned PressedMs = 150;
constexpr unsigned BeepHz = 350;
constexpr unsigned BeepMs = 300;

constexpr int StatusRow = 25;
constexpr uint8_t ArrowUp = 0x18;    // ↑
constexpr uint8_t ArrowDown = 0x19;  // ↓

struct HotLabel {
    int hotColumn;
    const char* hot;
    int restColumn;
    const char* rest;
};
constexpr HotLabel MainStatusLabels[] = {{2, "F1", 5, "Help"}, {11, "F10", 15, "Menus"}};

constexpr int TreeStatusColumn = 24;
constexpr const char* TreeStatusKeys = "   [PgUp] [PgDn]  [Home] [End]";
constexpr int ViewerStatusColumn = 33;
constexpr const char* ViewerStatusKeys = "[PgUp]   [PgDn]";
constexpr const char* PleaseWaitText = " Please wait a moment.....";

int FaceLength(std::string_view hot, std::string_view rest) { return static_cast<int>(hot.size() + rest.size()); }

// The face: hot text white on blue, rest black on blue straight after it.
void DrawFace(int x, int y, std::string_view hot, std::string_view rest) {
    SetColors(White, Blue);
    WriteAt(x, y, hot);
    SetColors(Black, Blue);
    ConsoleWrite(rest);
}

// The half-block shadow, black on the box's background.
void DrawShadow(int x, int y, int n, uint8_t shadowBg) {
    SetColors(Black, shadowBg);
    ConsoleGotoXY(x + 1, y + 1);
    for (int i = 0; i < n; ++i) ConsoleWriteChar(HalfBlockUpper);
    WriteCharAt(x + n, y, HalfBlockLower);
}

}  // namespace

void WriteHotLabel(int hotColumn, int hotRow, std::string_view hot, int restColumn, int restRow,
                   std::string_view rest) {
    HideMouse();
    ConsoleSetForeground(Black);
    WriteAt(restColumn, restRow, rest);
    ConsoleSetForeground(Red);
    WriteAt(hotColumn, hotRow, hot);
    ShowMouse();
}

void DrawButton(int x, int y, std::string_view hot, std::string_view rest, uint8_t shadowBg) {
    HideMouse();
    DrawFace(x, y, hot, rest);
    DrawShadow(x, y, FaceLength(hot, rest), shadowBg);
    ShowMouse();
}

void PressButton(int x, int y, std::string_view hot, std::string_view rest, uint8_t shadowBg) {
    const int n = FaceLength(hot, rest);
    HideMouse();
    // Face, right half-block and shadow row sink into the box's background.
    ConsoleSetBackground(shadowBg);
    for (int row = y; row <= y + 1; ++row) {
        ConsoleGotoXY(x, row);
        for (int i = 0; i <= n; ++i) ConsoleWriteChar(' ');
    }
    // The face one column to the right, without a shadow: pressed.
    DrawFace(x + 1, y, hot, rest);
    if (MouseButtons() == 1) WaitMouseRelease();
    else Pause(PressedMs);
    DrawShadow(x, y, n, shadowBg);
    DrawFace(x, y, hot, rest);
    Pause(PressedMs);
    ShowMouse();
}

void ShowStatusLine(uint8_t kind) {
    HideMouse();
    SetColors(Black, Cyan);
    ConsoleGotoXY(1, StatusRow);
    ConsoleClearToEol();
    ShowMouse();
    switch (kind) {
    case 1:
        for (const auto& label : MainStatusLabels)
            WriteHotLabel(label.hotColumn, StatusRow, label.hot, label.restColumn, StatusRow, label.rest);
        ShowHostName();
        break;
    case 2:
        HideMouse();
        ConsoleGotoXY(TreeStatusColumn, StatusRow);
        ConsoleWriteChar(ArrowUp);
        ConsoleWrite("  ");
        ConsoleWriteChar(ArrowDown);
        ConsoleWrite(TreeStatusKeys);
        ShowMouse();
        break;
    case 3:
        HideMouse();
        WriteAt(ViewerStatusColumn, StatusRow, ViewerStatusKeys);
        ShowMouse();
        break;
    default:
        break;
    }
}

void ShowPleaseWait() {
    SetColors(Black, Cyan);
    if (State.TaggedCount > 1) {
        HideMouse();
        WriteAt(1, StatusRow, PleaseWaitText);
        ConsoleClearToEol();
        ShowMouse();
    }
}

void Beep() {
    SpeakerOff();
    SpeakerOn(BeepHz);
    Pause(BeepMs);
    SpeakerOff();
}
