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

// stand-in: replaced by core (tick, HDMA)
void gb_hdma_hblank_step(gb_context*) {}

// stand-in: replaced by core (run loop)
bool gb_enter_accumulate_mode(gb_context*) { return false; }

// stand-in: replaced by core (diagnostic traces)
void gb_trace_oam_snapshot(gb_context*, const char*) {}
// stand-in: replaced by core (diagnostic traces)
void gb_trace_ppu_write(gb_context*, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
// stand-in: replaced by core (diagnostic traces)
void gb_trace_ppu_line(gb_context*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                       uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
// stand-in: replaced by core (diagnostic traces)
void gb_trace_stat_check(gb_context*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                         uint8_t) {}
// stand-in: replaced by core (diagnostic traces)
void gb_trace_stat_req(gb_context*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}

// stand-in: replaced by devices (Super Game Boy)
void sgb_colorize_frame(gb_context*) {}
