// Buttons.h: hot-key labels, push-buttons with their half-block shadow, the
// pressed look, the status line in its kinds, the wait notice and the beep.
#pragma once

#include <cstdint>
#include <string_view>

void WriteHotLabel(int hotColumn, int hotRow, std::string_view hot,
                   int restColumn, int restRow, std::string_view rest);
void DrawButton(int x, int y, std::string_view hot, std::string_view rest, uint8_t shadowBg);
void PressButton(int x, int y, std::string_view hot, std::string_view rest, uint8_t shadowBg);
void ShowStatusLine(uint8_t kind);  // 1 main, 2 tree, 3 viewer, other: cleared only
void ShowPleaseWait();
void Beep();
