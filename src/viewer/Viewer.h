// Viewer.h: paging a text file on screen.
#pragma once

void ViewFile();  // the command behind Ctrl-V
