// Transfer.h: copying and moving the tagged files into the target directory.
#pragma once

void CopyTagged();  // the command behind C
void MoveTagged();  // the command behind V
