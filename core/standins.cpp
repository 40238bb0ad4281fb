// Minimal stand-ins for core functions whose owners have not landed yet.
// Each is removed in the commit that brings the real function.
#include <cstring>

#include "core/gb.h"

// stand-in: replaced by cpu-exec
void gb_set_body_dispatch(void (*)(gb_context*, uint16_t), void (*)(gb_context*, uint16_t)) {}

// stand-in: replaced by core
void gb_rom_title(const gb_context* ctx, char out[17]) {
    std::memset(out, 0, 17);
    if (ctx && ctx->rom && ctx->rom_size > 0x143) {
        std::memcpy(out, ctx->rom + 0x134, 16);
        for (int i = 0; i < 16; ++i)
            if (uint8_t(out[i]) < 0x20 || uint8_t(out[i]) > 0x7E) out[i] = 0;
    }
    if (!out[0]) std::strcpy(out, "UNKNOWN_GAME");
}

// stand-in: replaced by core
void gb_save_name(const gb_context* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (ctx && ctx->save_name[0]) {
        std::memcpy(out, ctx->save_name, strnlen(ctx->save_name, 63));
        return;
    }
    char title[17];
    gb_rom_title(ctx, title);
    std::strcpy(out, title);
}

// stand-in: replaced by startup
void prefs_load() {}
// stand-in: replaced by startup
void prefs_save() {}

// stand-in: replaced by cpu-exec
uint8_t gb_pack_flags(gb_context* ctx) {
    ctx->f = static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                  (ctx->f_c ? 0x10 : 0));
    return ctx->f;
}
// stand-in: replaced by core (run loop)
bool gb_enter_accumulate_mode(gb_context*) { return false; }


// stand-in: replaced by devices (Super Game Boy)
void sgb_colorize_frame(gb_context*) {}

// stand-in: replaced by core
bool gb_is_cgb_hardware(const gb_context* ctx) { return ctx && ctx->config.model == 1; }
// stand-in: replaced by core
bool gb_is_cgb_mode(const gb_context* ctx) {
    return gb_is_cgb_hardware(ctx) && !(ctx->config.cgb_compatibility_mode & 1);
}
// stand-in: replaced by core (bus)
uint8_t gb_dma_source_read(gb_context* ctx, uint16_t addr) {
    if (addr < 0x4000) return addr < ctx->rom_size ? ctx->rom[addr] : 0xFF;
    if (addr < 0x8000) {
        uint64_t off = uint64_t(ctx->rom_bank) * 0x4000 + (addr - 0x4000);
        return off < ctx->rom_size ? ctx->rom[off] : 0xFF;
    }
    if (addr >= 0xC000 && addr < 0xD000) return ctx->wram[addr - 0xC000];
    if (addr >= 0xD000 && addr < 0xE000) return ctx->wram[ctx->wram_bank * 0x1000u + (addr - 0xD000)];
    return 0xFF;
}

// stand-in: replaced by cpu-exec
int (*gb_accumulate_hook)(gb_context* ctx) = nullptr;
// stand-in: replaced by cpu-exec
void gb_push16(gb_context* ctx, uint16_t value) {
    ctx->sp = uint16_t(ctx->sp - 2);
    if (ctx->sp >= 0xFF80 && ctx->sp < 0xFFFE) {
        ctx->hram[ctx->sp - 0xFF80] = uint8_t(value);
        ctx->hram[ctx->sp - 0xFF80 + 1] = uint8_t(value >> 8);
    }
}
// stand-in: replaced by cpu-exec
void gb_interpret(gb_context*, uint16_t) {}

// stand-in: replaced by debug
int32_t debug_input_override(void) { return -1; }
// stand-in: replaced by state (rewind)
void rewind_clear(gb_context*) {}
