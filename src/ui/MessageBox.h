// MessageBox.h: the one box through which every command failure is shown,
// with the program's 26 fixed messages.
#pragma once

#include <cstdint>
#include <string_view>

std::string_view ErrorMessage(uint8_t code);  // 39 characters; empty outside 1..26
void ShowError(uint8_t code);
