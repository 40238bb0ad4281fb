// Cartridge header checksums, as the boot ROM checks the first one and
// tools report the second.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cart {

enum : uint16_t {
    HDR_TITLE = 0x134,
    HDR_CGB = 0x143,
    HDR_SGB = 0x146,
    HDR_TYPE = 0x147,
    HDR_ROM_SIZE = 0x148,
    HDR_RAM_SIZE = 0x149,
    HDR_OLD_LICENSEE = 0x14B,
    HDR_CHECKSUM = 0x14D,
    HDR_GLOBAL_CHECKSUM = 0x14E,
    HDR_END = 0x150,
};

// Header checksum over 0x134..0x14C.
inline uint8_t header_checksum(const uint8_t* rom) {
    uint8_t x = 0;
    for (int i = HDR_TITLE; i < HDR_CHECKSUM; ++i) x = uint8_t(x - rom[i] - 1);
    return x;
}

// Sum of every byte except the two global-checksum bytes themselves.
inline uint16_t global_checksum(const uint8_t* rom, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i != HDR_GLOBAL_CHECKSUM && i != HDR_GLOBAL_CHECKSUM + 1) sum = uint16_t(sum + rom[i]);
    return sum;
}

// Writes both checksums (the global one big-endian) into an image of at
// least HDR_END bytes.
inline void fix_checksums(uint8_t* rom, size_t size) {
    rom[HDR_CHECKSUM] = header_checksum(rom);
    uint16_t g = global_checksum(rom, size);
    rom[HDR_GLOBAL_CHECKSUM] = uint8_t(g >> 8);
    rom[HDR_GLOBAL_CHECKSUM + 1] = uint8_t(g);
}

}  // namespace cart
