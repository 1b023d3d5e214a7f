// NotYetBuilt.cpp: the commands that the key table and the menus already
// bind but that are not built yet. Each does nothing: the key or the menu
// entry is accepted, the screen and the listing stay as they were. The work
// that builds a command replaces its body here by the real module named in
// its header, and removes it from this file.
#include "commands/Directories.h"
#include "commands/Rename.h"
#include "tree/TreeView.h"

// ---- Tree ------------------------------------------------------------------------
void ShowTreeview(uint8_t& /*column*/, uint8_t& /*row*/) {}
