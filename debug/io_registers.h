// Offsets in the context's I/O page (FF00-FF7F) of the registers the debug
// server reports.
#pragma once

#include <cstdint>

enum : uint8_t {
    DEBUG_IO_P1 = 0x00,    // joypad
    DEBUG_IO_LCDC = 0x40,  // LCD control
    DEBUG_IO_STAT = 0x41,  // LCD status
    DEBUG_IO_SCY = 0x42,   // background scroll Y
    DEBUG_IO_SCX = 0x43,   // background scroll X
    DEBUG_IO_LY = 0x44,    // current line
    DEBUG_IO_LYC = 0x45,   // line compare
    DEBUG_IO_BGP = 0x47,   // monochrome background palette
    DEBUG_IO_OBP0 = 0x48,  // monochrome sprite palettes
    DEBUG_IO_OBP1 = 0x49,
    DEBUG_IO_WY = 0x4A,  // window position
    DEBUG_IO_WX = 0x4B,
};
