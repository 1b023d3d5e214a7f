// Print.h: sending the file under the cursor to the printer.
#pragma once

void PrintFile();  // the command behind P
