// Shell.cpp: the DOS shell. The interpreter runs one command, a second,
// interactive copy of itself; when the user leaves that with EXIT, the
// screen is built anew and the directory read again at once.
#include "launch/Shell.h"

#include "launch/Execute.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "ui/MessageBox.h"

namespace {

constexpr uint8_t ErrNoInterpreter = 17;
constexpr std::string_view CommandSwitch = "/c";
constexpr std::string_view InterpreterVariable = "comspec";
// F0h is the ≡ of the title.
constexpr std::string_view Banner = "\xF0KORVANEL v1.6\xF0 A text-mode file manager from Pelmarinwerk";
constexpr std::string_view ExitHint = "Type 'EXIT' to return...";

}  // namespace

void BuildShellTail(std::string_view interpreter, PString<127>& tail) {
    tail = CommandSwitch;
    tail.Append(interpreter);
}

void DosShell(uint8_t& column, uint8_t& row) {
    PString<127> interpreter;
    if (!FindInterpreter(interpreter)) {
        ShowError(ErrNoInterpreter);
        return;
    }
    ClearScreenForChild();
    ConsoleWrite(Banner);
    ConsoleWrite("\r\n\r\n");
    ConsoleWrite(ExitHint);
    ConsoleWrite("\r\n");

    DosGetEnv(InterpreterVariable, interpreter);
    PString<127> tail;
    BuildShellTail(interpreter, tail);
    DosExecute(interpreter, tail);
    RebuildAfterChild(column, row);
}
