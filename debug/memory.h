// Guest memory as the debug commands reach it.
#pragma once

#include <cstdint>

// The bus read (gb_read8, with its side effects and the live banks) on the
// debug context; 0 without one.
uint8_t debug_read8(uint16_t addr);
