// Print.cpp: the file under the cursor sent to the printer as plain text,
// line by line: each line cut at 80 characters and ended by carriage return
// and line feed, nothing else added. The status line says what is being
// printed; the command returns when the whole file has gone out or an error
// stopped it.
#include "viewer/Print.h"

#include <string_view>

#include "core/FilePanel.h"
#include "core/PString.h"
#include "core/ProgramState.h"
#include "dirmodel/FileTable.h"
#include "platform/Dos.h"
#include "platform/Machine.h"
#include "screen/Buttons.h"
#include "screen/Input.h"
#include "screen/Screen.h"
#include "ui/MessageBox.h"
#include "viewer/TextReader.h"

namespace {

constexpr uint8_t Black = 0, Cyan = 3;
constexpr uint8_t AllEntries = 0x3F;
constexpr uint8_t PrinterReady = 0xDF;
constexpr int PrintWidth = 80;
constexpr int StatusRow = 25;
constexpr std::string_view PrintingHead = " Printing ", PrintingDash = " - ", PrintingTail = " bytes.....";
constexpr std::string_view LineEnd = "\r\n";

TextReader PrintText;

void ShowPrintingLine(const FileEntry& entry) {
    ShowStatusLine(0);
    HideMouse();
    SetColors(Black, Cyan);
    WriteAt(1, StatusRow, PrintingHead);
    ConsoleWrite(entry.Name.View());
    ConsoleWrite(PrintingDash);
    ConsoleWriteNumber(entry.Size);
    ConsoleWrite(PrintingTail);
    ShowMouse();
}

bool WriteAll(int handle, std::string_view bytes) {
    uint32_t done = 0;
    return DosWriteFile(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), done) == DosOk &&
           done == bytes.size();
}

}  // namespace

void PrintFile() {
    if (State.EntryCount == 0) {
        ShowError(19);
        return;
    }
    const FileEntry& entry = Slot(EntryAtCursor());
    if (IsDirectory(EntryAtCursor())) {
        ShowError(22);
        return;
    }
    bool readFailed = false, printFailed = false;
    int printer = -1;
    if (DosPrinterOpen(printer) != DosOk) printFailed = true;
    // A printer that is this very file would take in its own output without end.
    else printFailed = PrinterStatusPort() != PrinterReady || DosPrinterIsFile(entry.Name);

    if (!printFailed) {
        if (DosFindFirst(entry.Name, AllEntries, State.SearchRecord) != DosOk) {
            readFailed = true;
        } else {
            ShowPrintingLine(entry);
            const bool opened = OpenText(PrintText, entry.Name) == DosOk;
            // The loop runs at least once: a file without text sends one empty line.
            PString<PrintWidth> line;
            if (opened) {
                do {
                    ReadTextLine(PrintText, line);
                    if (PrintText.Failed) break;
                    printFailed = !WriteAll(printer, line.View()) || !WriteAll(printer, LineEnd);
                } while (!printFailed && !TextAtEnd(PrintText));
            }
            readFailed = !opened || PrintText.Failed;
            if (opened && CloseText(PrintText) != DosOk) readFailed = true;
        }
    }
    if (printer >= 0 && DosClose(printer) != DosOk) printFailed = true;

    if (readFailed) ShowError(14);
    else if (printFailed) ShowError(20);
    ShowStatusLine(1);
}
