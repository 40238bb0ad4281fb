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
