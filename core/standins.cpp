// Minimal stand-ins for functions whose owners have not landed yet.
// Each is removed in the commit that brings the real function.
#include <cstdlib>

#include "core/gb.h"
#include "core/standins.h"

// stand-in: replaced by cpu-exec
void gb_set_body_dispatch(void (*)(gb_context*, uint16_t), void (*)(gb_context*, uint16_t)) {}

// stand-in: replaced by rewind
void rewind_free(gb_context*) {}
// stand-in: replaced by rewind
void rewind_clear(gb_context*) {}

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

// stand-in: replaced by frontend input
void input_update_joypad_bits() {}
// stand-in: replaced by the extended view
int ws_view_width() { return 160; }
