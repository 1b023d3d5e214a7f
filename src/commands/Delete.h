// Delete.h: deleting the file under the cursor, or every tagged file.
#pragma once

void DeleteCurrentFile();   // the command behind D
void DeleteTaggedFiles();   // the command behind Ctrl-D
