// Attributes.h: setting the attributes of the file under the cursor, or of
// every tagged file.
#pragma once

void AttribFile();    // the command behind A
void AttribTagged();  // the command behind Ctrl-A
