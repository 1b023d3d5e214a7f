// Dialogs.cpp: the yes/no confirmation asked before leaving the program or
// deleting all tagged files, and the About box of the menu bar. Both are
// modal, blue on cyan with a shadow, and put back what they covered.
#include "ui/Dialogs.h"

#include <string_view>

#include "core/ProgramState.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3;
constexpr uint8_t ShadowOn = 1;

struct Button {
    int column, row;
    std::string_view hot, rest;
    int LastColumn() const { return column + static_cast<int>(hot.size() + rest.size()) - 1; }
};

// ---- Confirmation box -------------------------------------------------------

constexpr uint8_t ConfirmSaveX1 = 27, ConfirmSaveY1 = 10, ConfirmSaveX2 = 53, ConfirmSaveY2 = 17;
constexpr uint8_t ConfirmX1 = 28, ConfirmY1 = 10, ConfirmX2 = 51, ConfirmY2 = 16;
constexpr int QuestionColumn = 33, QuestionRow = 12;
constexpr std::string_view Question = "Please Confirm";
constexpr Button YesButton{33, 14, " Y", "es "};
constexpr Button NoButton{42, 14, " N", "o! "};

// ---- About box --------------------------------------------------------------

constexpr uint8_t AboutSaveX1 = 22, AboutSaveY1 = 7, AboutSaveX2 = 59, AboutSaveY2 = 20;
constexpr uint8_t AboutX1 = 23, AboutY1 = 7, AboutX2 = 57, AboutY2 = 19;

struct Line {
    int column, row;
    std::string_view text;
};
constexpr Line AboutLines[] = {
    {34, 9, "Korvanel v1.6"},
    {29, 11, "A text-mode file manager"},
    {29, 13, "built with care by the"},
    {33, 15, "Pelmarinwerk team"},
};
constexpr bool AboutLinesFit() {
    for (const auto& line : AboutLines)
        if (line.column + static_cast<int>(line.text.size()) - 1 > AboutX2 - 1) return false;
    return true;
}
static_assert(AboutLinesFit(), "the About texts stay inside the frame");

constexpr Button AboutOk{36, 17, "   Ok   ", ""};

// The About title of the menu bar in its plain form.
constexpr int AboutTitleHotColumn = 72, AboutTitleRestColumn = 74, MenuBarRow = 1;
constexpr std::string_view AboutTitleHot = " A", AboutTitleRest = "bout ";

void Draw(const Button& b) { DrawButton(b.column, b.row, b.hot, b.rest, Cyan); }
void Press(const Button& b) { PressButton(b.column, b.row, b.hot, b.rest, Cyan); }
bool Clicked(const Button& b) { return LeftClickOn(b.column, b.LastColumn(), b.row); }

}  // namespace

void ConfirmBox(bool& answer) {
    SaveRegion(ConfirmSaveX1, ConfirmSaveY1, ConfirmSaveX2, ConfirmSaveY2);
    DrawBox(ConfirmX1, ConfirmY1, ConfirmX2, ConfirmY2, ShadowOn, Blue, Cyan);
    HideMouse();
    SetColors(Blue, Cyan);
    WriteAt(QuestionColumn, QuestionRow, Question);
    ShowMouse();
    Draw(YesButton);
    Draw(NoButton);

    FlushKeyboard();  // keys typed ahead do not answer
    bool yes = false, no = false;
    while (!yes && !no) {
        if (KeyWaiting()) ReadKeyUpper();
        yes = State.LastKey == 'Y' || Clicked(YesButton);
        no = !yes && (State.LastKey == 'N' || Clicked(NoButton));
    }
    answer = yes;
    Press(yes ? YesButton : NoButton);
    RestoreRegion(ConfirmSaveX1, ConfirmSaveY1, ConfirmSaveX2, ConfirmSaveY2);
}

void AboutBox(bool& done) {
    SaveRegion(AboutSaveX1, AboutSaveY1, AboutSaveX2, AboutSaveY2);
    DrawBox(AboutX1, AboutY1, AboutX2, AboutY2, ShadowOn, Blue, Cyan);
    HideMouse();
    SetColors(Blue, Cyan);
    for (const auto& line : AboutLines) WriteAt(line.column, line.row, line.text);
    ShowMouse();
    Draw(AboutOk);

    // The key that closes the box stays in the buffer for the caller.
    while (!KeyWaiting() && !Clicked(AboutOk)) {
    }
    Press(AboutOk);
    RestoreRegion(AboutSaveX1, AboutSaveY1, AboutSaveX2, AboutSaveY2);

    SetColors(Black, Cyan);
    WriteHotLabel(AboutTitleHotColumn, MenuBarRow, AboutTitleHot, AboutTitleRestColumn, MenuBarRow,
                  AboutTitleRest);
    done = true;
}
