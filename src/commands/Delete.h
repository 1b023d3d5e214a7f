// Delete.h: deleting the file under the cursor, or every tagged file.
#pragma once

#include <cstdint>

// Deletes the file of table slot `slot`: found := 0 when no file of that
// name exists any more, failed := 1 when it exists but DOS refused.
void DeleteEntryFile(int16_t slot, uint8_t& found, uint8_t& failed);
void DeleteCurrentFile();   // the command behind D
void DeleteTaggedFiles();   // the command behind Ctrl-D
