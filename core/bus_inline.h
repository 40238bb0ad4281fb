// Inline fast paths of the bus for the accesses generated code makes most:
// cartridge ROM, work RAM and HRAM while no read hook is installed, no OAM
// DMA runs and no boot ROM overlays the cartridge. Everything else goes
// through gb_read8 / gb_write8, so the result is always the same as theirs.
// The context must not be null.
#pragma once

#include "core/gb.h"
#include "devices/ext_view.h"

// Work RAM byte for C000-DFFF: bank 0, then bank `wram_bank` (masked to the
// eight banks, whatever a loaded state put there).
inline __attribute__((always_inline)) uint8_t* gb_wram_ptr(gb_context* ctx, uint16_t addr) {
    if (addr < 0xD000) return ctx->wram + (addr - 0xC000);
    return ctx->wram + uint32_t(ctx->wram_bank & 7) * 0x1000 + (addr - 0xD000);
}

// The fast cases of a read for a caller that knows no read hook is
// installed: true with the value in `out`, false when the full bus has to
// answer.
inline __attribute__((always_inline)) bool gb_read8_try_mapped(gb_context* ctx, uint16_t addr, uint8_t* out) {
    if (ctx->dma.active || ctx->boot_rom_mapped) return false;
    if (addr < 0x4000) {
        // MBC1 in mode 1 maps another bank here: the full path handles it.
        if (ctx->mbc_mode == 1 && ctx->mbc_type >= 0x01 && ctx->mbc_type <= 0x03) return false;
        *out = addr < ctx->rom_size ? ctx->rom[addr] : 0xFF;
        return true;
    }
    if (addr < 0x8000) {
        const uint64_t offset = uint64_t(ctx->rom_bank) * 0x4000 + (addr - 0x4000u);
        *out = offset < ctx->rom_size ? ctx->rom[offset] : 0xFF;
        return true;
    }
    if ((addr & 0xE000) == 0xC000) {
        *out = *gb_wram_ptr(ctx, addr);
        return true;
    }
    if (addr >= 0xFF80 && addr != 0xFFFF) {
        *out = ctx->hram[addr - 0xFF80];
        return true;
    }
    return false;
}

// The fast cases of a read: true with the value in `out`, false when the
// full bus has to answer.
inline bool gb_read8_try_fast(gb_context* ctx, uint16_t addr, uint8_t* out) {
    if (read_watch_hook || read_value_hook) return false;
    return gb_read8_try_mapped(ctx, addr, out);
}

inline uint8_t gb_read8_fast(gb_context* ctx, uint16_t addr) {
    uint8_t v;
    return gb_read8_try_fast(ctx, addr, &v) ? v : gb_read8(ctx, addr);
}

// The fast cases of a write: true when done, false when the full bus has to
// take it.
inline bool gb_write8_try_fast(gb_context* ctx, uint16_t addr, uint8_t value) {
    if (ctx->dma.active) return false;
    if ((addr & 0xE000) == 0xC000 && !ws_view.armed) {
        *gb_wram_ptr(ctx, addr) = value;
        return true;
    }
    if (addr >= 0xFF80 && addr != 0xFFFF) {
        ctx->hram[addr - 0xFF80] = value;
        return true;
    }
    return false;
}

inline void gb_write8_fast(gb_context* ctx, uint16_t addr, uint8_t value) {
    if (!gb_write8_try_fast(ctx, addr, value)) gb_write8(ctx, addr, value);
}
