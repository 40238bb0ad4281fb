// A hand-built machine context with a cartridge header and external RAM, for
// tests of save data that do not need the rest of the machine.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/gb.h"

struct test_cart {
    std::vector<uint8_t> rom;
    std::vector<uint8_t> eram;
    gb_context ctx{};

    test_cart(uint8_t type, size_t eram_size, const char* title = "TESTCART") : rom(0x8000, 0), eram(eram_size, 0) {
        std::memcpy(rom.data() + 0x134, title, std::min<size_t>(std::strlen(title), 16));
        rom[0x147] = type;
        ctx.rom = rom.data();
        ctx.rom_size = rom.size();
        ctx.eram = eram.empty() ? nullptr : eram.data();
        ctx.eram_size = eram.size();
        ctx.rtc.active = 1;
    }
    test_cart(const test_cart&) = delete;
    test_cart& operator=(const test_cart&) = delete;
};
