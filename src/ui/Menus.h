// Menus.h: the menu bar and its seven pull-down menus.
#pragma once

#include <cstdint>

void RunMenuBar(uint8_t menu, uint8_t pulledDown);
void HighlightMenuTitle(uint8_t menu);
void PlainMenuTitle(uint8_t menu);
