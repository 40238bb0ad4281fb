// Small cartridge images for the launcher and glue tests.
#pragma once

#include <cstring>
#include <vector>

// A 32 KiB image: title, cartridge type, RAM size code, and a fill pattern
// that tells images apart.
inline std::vector<uint8_t> make_rom(const char* title, uint8_t type, uint8_t ram_code, uint8_t pattern) {
    std::vector<uint8_t> rom(0x8000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + pattern);
    std::memset(rom.data() + 0x134, 0, 16);
    std::memcpy(rom.data() + 0x134, title, std::strlen(title));
    rom[0x147] = type;
    rom[0x149] = ram_code;
    return rom;
}

// The image this test program is "built from", and a stock image that the
// enhancement patch turns into it. MBC3 with clock, RAM and battery.
inline const std::vector<uint8_t>& good_rom() {
    static const std::vector<uint8_t> rom = make_rom("QUORVELL", 0x10, 3, 1);
    return rom;
}
inline const std::vector<uint8_t>& stock_rom() {
    static const std::vector<uint8_t> rom = make_rom("QUORVELL", 0x10, 3, 2);
    return rom;
}
inline const std::vector<uint8_t>& wrong_rom() {
    static const std::vector<uint8_t> rom = make_rom("OTHER", 0x01, 0, 3);
    return rom;
}
