// Execute.h: entering the directory or running the program under the cursor,
// changing into a given directory, and the steps that every run of the
// command interpreter shares (also the DOS shell's).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/PString.h"

// Enter: acts on the entry under the cursor (`EntryAtCursor`).
void EnterEntry(uint8_t& column, uint8_t& row);
void EnterImage(uint8_t& column, uint8_t& row, char letter);  // a disk image file entered as a drive
// Changes into `path` and reads it; the cursor goes to (1, 3) on success.
void ChangeDirectory(uint8_t& column, uint8_t& row, std::string_view path);
// Asks for the parameters and runs the entry under the cursor through the
// command interpreter; the cursor goes to (1, 3) when it ran.
void ExecuteEntry(uint8_t& column, uint8_t& row);

// The interpreter's path from COMSPEC ("comspec", upper-cased by the
// lookup); false when it is missing, names no file, or names a directory.
bool FindInterpreter(PString<127>& path);
// "/c", the entry's name, one blank and the 44 characters of the parameters.
void BuildExecuteTail(std::string_view name, std::string_view parameters, PString<127>& tail);
// The screen a child program starts on: pointer hidden, cursor shown,
// light grey on black, cleared.
void ClearScreenForChild();
// Everything back after a child: cursor hidden, pointer shown, screen
// cleared, keys dropped, the main screen drawn, the current directory
// entered again and read; the cursor goes to (1, 3).
void RebuildAfterChild(uint8_t& column, uint8_t& row);
