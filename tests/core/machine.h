// A created machine with a cartridge image loaded the way the game glue
// loads one (the cartridge type is set from the header afterwards).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/gb.h"

struct machine {
    gb_context* ctx = nullptr;

    explicit machine(const std::vector<uint8_t>& rom, const gb_config* config = nullptr) {
        ctx = gb_create(config);
        EXPECT_NE(ctx, nullptr);
        EXPECT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
        ctx->mbc_type = rom.size() > 0x147 ? rom[0x147] : 0;
    }
    ~machine() { gb_destroy(ctx); }
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    uint8_t rd(uint16_t addr) { return gb_read8(ctx, addr); }
    void wr(uint16_t addr, uint8_t v) { gb_write8(ctx, addr, v); }
    // The number of the bank mapped at 4000-7FFF (banks hold their numbers).
    unsigned banked() { return unsigned(rd(0x4000)) | unsigned(rd(0x4001)) << 8; }
};

inline gb_config cgb_config() {
    gb_config c{};
    c.model = 1;
    c.cgb_supported = 1;
    c.reserved1 = 1;
    c.serial_enabled = 1;
    c.reserved2 = 100;
    return c;
}
