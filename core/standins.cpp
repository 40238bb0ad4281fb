// Minimal stand-ins for operations whose owners have not landed them yet.
// Each is replaced (and deleted here) by the module that implements it.
#include "core/gb.h"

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

// stand-in: replaced by guest (game hooks)
int game_ext_bg_tile(gb_context*, int, int, uint8_t*, uint8_t*) { return 0; }
// stand-in: replaced by guest (game hooks)
void game_ext_frame_start(gb_context*) {}
