// The demo cartridge for the benchmarks: its image, and a colour machine
// with it attached and reset into the post-boot state.
#pragma once

#include <fstream>
#include <iterator>
#include <vector>

#include "core/gb.h"

inline std::vector<uint8_t> demo_cart_image() {
    std::ifstream in(KESTREL_DEMO_CART, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

inline gb_context* demo_cart_boot(const std::vector<uint8_t>& rom) {
    gb_config config{};
    config.model = 1;
    config.cgb_supported = 1;
    config.cgb_only = 1;
    gb_context* c = gb_create(&config);
    gb_load_rom(c, rom.data(), rom.size());
    c->mbc_type = rom[0x147];
    gb_reset(c, true);
    return c;
}
