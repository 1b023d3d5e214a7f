// EditField.cpp: the one line editor. Every form runs the same loop (one key
// at a time, typed and erased only at the end of the text, Enter accepts,
// Esc cancels); the forms differ in where the field is, which characters it
// takes, how long it is, and the small rules that tables below name.
//
// Two forms sit in a box with two push-buttons the mouse can press, and
// empty the keyboard buffer after every echo so that keys typed during it
// are lost; the three others are typed in place on the main screen, with the
// status line telling the user what to do, and let typing ahead work.
#include "commands/EditField.h"

#include <string_view>

#include "core/FilePanel.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"

namespace {

constexpr uint8_t Black = 0, Blue = 1, Cyan = 3, White = 15;
constexpr uint8_t ShadowOn = 1;
constexpr uint8_t EnterKey = 13, EscKey = 27, BackspaceKey = 8;
constexpr uint8_t BoxFill = 0xF9;  // the dots of an empty boxed field
constexpr uint8_t LeftButtonAlone = 1;
constexpr int StatusRow = 25;

struct Button {
    int column, row;
    std::string_view hot, rest;
    constexpr int LastColumn() const { return column + static_cast<int>(hot.size() + rest.size()) - 1; }
};

// ---- Boxed forms -------------------------------------------------------------------

struct BoxLayout {
    uint8_t saveX1, saveY1, saveX2, saveY2;
    uint8_t x1, y1, x2, y2;
    int titleColumn, titleRow;
    std::string_view title;
    int bracketColumn, fieldRow;  // "[" here, the field from the next column
    Button cancel, accept;
};

constexpr BoxLayout DirNameBox{
    30, 9, 54, 18, 31, 9, 52, 17, 34, 9, " Directory Name ", 37, 11,
    {35, 13, " ESC ", "to abort "}, {35, 15, " \x11\xC4\xD9 ", "continue "}};
constexpr BoxLayout ParamsBox{
    16, 10, 66, 17, 17, 10, 64, 16, 33, 10, " Add Parameters ", 18, 12,
    {25, 14, " ESC", " to abort "}, {43, 14, " \x11\xC4\xD9", " execute  "}};

static_assert(DirNameBox.cancel.LastColumn() == 48 && DirNameBox.accept.LastColumn() == 48);
static_assert(ParamsBox.cancel.LastColumn() == 38 && ParamsBox.accept.LastColumn() == 56);
static_assert(DirNameBox.bracketColumn + FieldLength(DirNameField) + 1 == 46, "\"]\" at column 46");
static_assert(ParamsBox.bracketColumn + FieldLength(ParamsField) + 1 == 63, "\"]\" at column 63");

// ---- Status-line forms -------------------------------------------------------------

struct PromptLayout {
    std::string_view prompt;
    int escColumn;
};
constexpr std::string_view EscLabel = "[Esc]";
constexpr PromptLayout RenamePrompt{" Enter new filename or       to abort.", 24};
constexpr PromptLayout WildcardPrompt{" Enter new wildcard or       to abort.", 24};
constexpr PromptLayout TargetPrompt{" Enter new target directory or       to abort.", 32};

constexpr int WildcardBaseColumn = 67;  // display column c shows at 67 + c
constexpr int WildcardRow = 12;
constexpr uint8_t WildcardNameEnd = 8, WildcardDotColumn = 9, WildcardExtEnd = 12;
constexpr int TargetColumn = 12, TargetRow = 23;
constexpr uint8_t DirectoryNameLength = 8;

// What one call of the editor works on.
struct Edit {
    FieldForm form;
    uint8_t length;      // N
    uint8_t position;    // the text position the next character fills
    uint8_t column;      // wildcard only: the display column of the next character
    uint8_t dotTyped;
    uint8_t directory;   // rename only: the entry under the cursor is a directory
    int fieldColumn, fieldRow;
    uint8_t accepted, cancelled;
};

bool Boxed(FieldForm form) { return form == DirNameField || form == ParamsField; }

// The characters a form takes, after upper-casing. The wildcard is a name
// pattern only, so it refuses the path characters as well.
bool InFormSet(FieldForm form, uint8_t ch) {
    switch (form) {
    case DirNameField:
        return ch == 33 || (ch >= 35 && ch <= 41) || ch == 43 || ch == 45 || (ch >= 48 && ch <= 57) ||
               (ch >= 64 && ch <= 90) || ch == 123 || ch == 125 || ch == 126;
    case RenameField: return ch >= 33;
    case WildcardField: return ch >= 33 && ch != '\\' && ch != '/' && ch != ':';
    case TargetField: return ch >= 33 && ch != '.';
    case ParamsField: return ch >= 32;
    }
    return false;
}

// The form's extra rule for appending `ch` at the current position.
bool ExtraRuleAllows(const Edit& e, uint8_t ch) {
    switch (e.form) {
    case RenameField:
        if (e.directory) return e.position <= DirectoryNameLength && ch != '.';
        return ch != '.' || !e.dotTyped;
    case WildcardField:
        if (ch == '.') return !e.dotTyped && e.column > 1;
        return e.column <= (e.dotTyped ? WildcardExtEnd : WildcardNameEnd);
    default:
        return true;
    }
}

void Append(Edit& e, PString<67>& text, uint8_t ch) {
    if (Boxed(e.form)) HideMouse();
    if (e.form == WildcardField) {
        if (ch == '.') {
            e.dotTyped = 1;
            e.column = WildcardDotColumn;  // the dot always shows at column 76
        }
        text.At(e.position) = static_cast<char>(ch);
        WriteCharAt(WildcardBaseColumn + e.column, WildcardRow, ch);
        ++e.position;
        ++e.column;
    } else {
        if (ch == '.') e.dotTyped = 1;
        text.At(e.position) = static_cast<char>(ch);
        ConsoleWriteChar(ch);
        ++e.position;
        if (e.form == TargetField && e.position == 2) {
            text.At(2) = ':';
            text.At(3) = '\\';
            ConsoleWrite(":\\");
            e.position = 4;
        }
    }
    if (Boxed(e.form)) {
        ShowMouse();
        FlushKeyboard();
    }
}

void Erase(Edit& e, PString<67>& text) {
    if (Boxed(e.form)) HideMouse();
    if (e.form == TargetField && e.position == 4) {
        for (uint8_t p = 1; p <= 3; ++p) text.At(p) = ' ';
        WriteAt(TargetColumn, TargetRow, "   ");
        e.position = 1;
        ConsoleGotoXY(TargetColumn, TargetRow);
    } else if (e.form == WildcardField) {
        --e.position;
        --e.column;
        const bool dot = text.At(e.position) == '.';
        text.At(e.position) = ' ';
        WriteCharAt(WildcardBaseColumn + e.column, WildcardRow, ' ');
        if (dot) {
            e.dotTyped = 0;
            e.column = e.position;  // back to the column after the name part
        }
        ConsoleGotoXY(WildcardBaseColumn + e.column, WildcardRow);
    } else {
        --e.position;
        if (text.At(e.position) == '.') e.dotTyped = 0;
        text.At(e.position) = ' ';
        const int column = ConsoleWhereX() - 1, row = ConsoleWhereY();
        WriteCharAt(column, row, Boxed(e.form) ? BoxFill : ' ');
        ConsoleGotoXY(column, row);
    }
    if (Boxed(e.form)) {
        ShowMouse();
        FlushKeyboard();
    }
}

// One key, or a click on a box's button. Boxed forms poll the keyboard and
// the mouse; the others wait for a key with the pointer hidden. Returns
// false when a button was clicked (accepted or cancelled is then set).
bool NextKey(Edit& e, const BoxLayout* box, uint8_t& key) {
    if (box == nullptr) {
        key = ReadKeyUpper();
        return true;
    }
    for (;;) {
        if (KeyWaiting()) {
            // The parameters are passed to programs that tell -l from -L.
            key = e.form == ParamsField ? ReadKeyRaw() : ReadKeyUpper();
            return true;
        }
        if (MouseButtons() != LeftButtonAlone) continue;
        const Button& c = box->cancel;
        const Button& a = box->accept;
        if (LeftClickOn(c.column, c.LastColumn(), c.row)) e.cancelled = 1;
        else if (LeftClickOn(a.column, a.LastColumn(), a.row)) e.accepted = 1;
        if (e.accepted || e.cancelled) return false;
    }
}

void RunLoop(Edit& e, PString<67>& text, const BoxLayout* box, uint8_t fg, uint8_t bg) {
    CursorOn();
    SetColors(fg, bg);
    ConsoleGotoXY(e.fieldColumn, e.fieldRow);
    e.position = 1;
    e.column = 1;
    while (!e.accepted && !e.cancelled) {
        uint8_t key = 0;
        if (!NextKey(e, box, key)) break;
        if (key == EnterKey) e.accepted = 1;
        else if (key == EscKey) e.cancelled = 1;
        else if (key == BackspaceKey) {
            if (e.position > 1) Erase(e, text);
        } else if (InFormSet(e.form, key) && e.position <= e.length && ExtraRuleAllows(e, key)) {
            Append(e, text, key);
        }
    }
    CursorOff();
}

void DrawFieldBox(const BoxLayout& box, uint8_t length) {
    SaveRegion(box.saveX1, box.saveY1, box.saveX2, box.saveY2);
    DrawBox(box.x1, box.y1, box.x2, box.y2, ShadowOn, Blue, Cyan);
    HideMouse();
    SetColors(Blue, Cyan);
    WriteAt(box.titleColumn, box.titleRow, box.title);
    ConsoleGotoXY(box.bracketColumn, box.fieldRow);
    ConsoleWriteChar('[');
    for (uint8_t i = 0; i < length; ++i) ConsoleWriteChar(BoxFill);
    ConsoleWriteChar(']');
    ShowMouse();
    DrawButton(box.cancel.column, box.cancel.row, box.cancel.hot, box.cancel.rest, Cyan);
    DrawButton(box.accept.column, box.accept.row, box.accept.hot, box.accept.rest, Cyan);
    FlushKeyboard();
}

void RunBoxed(Edit& e, PString<67>& text, const BoxLayout& box) {
    DrawFieldBox(box, e.length);
    e.fieldColumn = box.bracketColumn + 1;
    e.fieldRow = box.fieldRow;
    RunLoop(e, text, &box, Blue, Cyan);
    const Button& chosen = e.cancelled ? box.cancel : box.accept;
    PressButton(chosen.column, chosen.row, chosen.hot, chosen.rest, Cyan);
    if (e.form == DirNameField && text.At(1) == ' ') e.accepted = 0;
    RestoreRegion(box.saveX1, box.saveY1, box.saveX2, box.saveY2);
}

void RunInPlace(Edit& e, PString<67>& text, const PromptLayout& prompt, uint8_t blanks) {
    ShowStatusLine(0);
    SetColors(Black, Cyan);
    WriteHotLabel(prompt.escColumn, StatusRow, EscLabel, 1, StatusRow, prompt.prompt);
    // A new name is typed over the entry's own cell, which first loses the
    // cursor's colours.
    if (e.form == RenameField) DrawCell(State.CursorColumn, State.CursorRow);
    HideMouse();
    SetColors(White, Black);
    ConsoleGotoXY(e.fieldColumn, e.fieldRow);
    for (uint8_t i = 0; i < blanks; ++i) ConsoleWriteChar(' ');
    ShowMouse();

    HideMouse();
    RunLoop(e, text, nullptr, White, Black);
    ShowMouse();
    ShowStatusLine(1);
}

}  // namespace

void EditField(FieldForm form, PString<67>& text, uint8_t& accepted, uint8_t& cancelled) {
    Edit e{};
    e.form = form;
    e.length = FieldLength(form);
    text.Assign(std::string_view("                                                                   ", e.length));
    // Pasted text is typed into the field, key by key, from the start on:
    // a paste that comes while the field is drawn is not lost.
    TakePaste(true);

    switch (form) {
    case DirNameField: RunBoxed(e, text, DirNameBox); break;
    case ParamsField: RunBoxed(e, text, ParamsBox); break;
    case RenameField: {
        e.directory = IsDirectory(EntryAtCursor()) ? 1 : 0;
        e.fieldColumn = (State.CursorColumn - 1) * 13 + 3;
        e.fieldRow = State.CursorRow;
        RunInPlace(e, text, RenamePrompt, e.directory ? DirectoryNameLength : e.length);
        break;
    }
    case WildcardField:
        e.fieldColumn = WildcardBaseColumn + 1;
        e.fieldRow = WildcardRow;
        RunInPlace(e, text, WildcardPrompt, e.length);
        break;
    case TargetField:
        e.fieldColumn = TargetColumn;
        e.fieldRow = TargetRow;
        RunInPlace(e, text, TargetPrompt, e.length);
        break;
    }
    TakePaste(false);
    accepted = e.accepted;
    cancelled = e.cancelled;
}
