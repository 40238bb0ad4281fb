// A small machine for CPU tests: a 32 KiB ROM-only image whose bytes the
// test places (the header's entry point jumps to 0x0150), booted into the
// post-boot state, with no translation (every instruction is interpreted)
// and with interpreter logging off.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/gb.h"

struct test_machine {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0x00);
    gb_context* ctx = nullptr;

    test_machine() { place(0x0100, {0xC3, 0x50, 0x01}); }
    ~test_machine() {
        if (ctx) gb_destroy(ctx);
    }
    test_machine(const test_machine&) = delete;
    test_machine& operator=(const test_machine&) = delete;

    void place(uint16_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[addr++] = b;
    }

    gb_context* boot(const gb_config* config = nullptr) {
        ctx = gb_create(config);
        gb_load_rom(ctx, rom.data(), rom.size());
        gb_reset(ctx, true);
        interp_log_enabled = false;
        gb_set_page_table(nullptr);
        return ctx;
    }

    // Bytes stored through the bus (RAM, I/O).
    void poke(uint16_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) gb_write8(ctx, addr++, b);
    }

    uint16_t stack_word() const {
        return static_cast<uint16_t>(gb_read8(ctx, ctx->sp) | gb_read8(ctx, static_cast<uint16_t>(ctx->sp + 1)) << 8);
    }
};
