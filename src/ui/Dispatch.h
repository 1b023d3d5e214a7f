// Dispatch.h: keys and clicks of the main screen, and the key table of the
// commands.
#pragma once

#include <cstdint>

void HandleKey(int16_t& rowDelta, int16_t& columnDelta);
void HandleMouseClick();
void RunCommand();
