// Rename.h: renaming the file or directory under the cursor.
#pragma once

void RenameEntry();  // the command behind Ctrl-R
