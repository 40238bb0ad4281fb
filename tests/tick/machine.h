// A machine context in the post-boot state for the tick tests.
#pragma once

#include <gtest/gtest.h>

#include "core/gb.h"

struct Machine {
    gb_context* ctx;
    explicit Machine(bool cgb = false, bool compat = false) {
        gb_config cfg{};
        cfg.model = cgb ? 1 : 0;
        cfg.cgb_supported = cgb && !compat;
        cfg.cgb_compatibility_mode = compat ? 1 : 0;
        cfg.reserved1 = 1;
        cfg.serial_enabled = 1;
        cfg.reserved2 = 100;
        ctx = gb_create(&cfg);
    }
    ~Machine() { gb_destroy(ctx); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    uint8_t& io(uint16_t addr) { return addr == 0xFFFF ? ctx->io[GB_IO_IE_INDEX] : ctx->io[addr - 0xFF00]; }
    // Runs `total` cycles as instructions of `step` cycles each.
    void run(uint32_t total, uint32_t step = 4) {
        for (uint32_t done = 0; done < total; done += step) gb_tick(ctx, step);
    }
};
