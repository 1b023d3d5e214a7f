// Help.h: the online help over the Directories panel.
#pragma once

#include <cstdint>
#include <string_view>

std::string_view HelpTitle(uint8_t topic);
std::string_view HelpText(uint8_t topic);
void ShowHelp(uint8_t topic);
void ShowHelpTopic(uint8_t topic);
void DrawHelpFrame();
void RestoreDirectoriesPanel();
