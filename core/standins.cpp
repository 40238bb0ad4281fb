// Minimal stand-ins for functions whose owners have not landed yet.
// Each is removed in the commit that brings the real function.
#include <cstdlib>

#include "core/gb.h"
#include "core/standins.h"

// stand-in: replaced by cpu-exec
void gb_set_body_dispatch(void (*)(gb_context*, uint16_t), void (*)(gb_context*, uint16_t)) {}

// stand-in: replaced by reset and boot. Only the bank registers and the
// post-boot entry point, no register or I/O values.
void gb_reset(gb_context* ctx, bool) {
    if (!ctx) return;
    ctx->serial_cycles_remaining = -1;
    ctx->last_joypad = 0xFF;
    ctx->rtc.active = 1;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
    ctx->ram_enabled = ctx->mbc_mode = ctx->rom_bank_upper = ctx->rtc_mode = ctx->rtc_reg = 0;
    ctx->boot_rom_mapped = 0;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
}

// stand-in: replaced by tick (the PPU is not stepped)
void gb_sync_ppu(gb_context* ctx) {
    if (ctx) ctx->last_sync_cycles = ctx->cycles;
}
// stand-in: replaced by tick
uint8_t gb_hdma5_read(gb_context*) { return 0xFF; }
// stand-in: replaced by tick
void gb_serial_control_write(gb_context* ctx, uint8_t value) { ctx->io[0x02] = value | 0x7E; }
// stand-in: replaced by tick
void gb_div_write(gb_context* ctx) { ctx->div_counter = 0; }
// stand-in: replaced by tick (no transfer runs)
void gb_oam_dma_start(gb_context* ctx, uint8_t value) { ctx->io[0x46] = value; }
// stand-in: replaced by tick
void gb_hdma_write(gb_context* ctx, uint16_t addr, uint8_t value) { ctx->io[addr - 0xFF00] = value; }
// stand-in: replaced by tick
void gb_interrupt_check(gb_context*) {}
// stand-in: replaced by tick
gb_joypad_lines gb_joypad_published = {0xFF, 0xFF};

// stand-in: replaced by tick (infrared port: no object)
ir_port* ir_create(void) { return nullptr; }
// stand-in: replaced by tick
void ir_free(ir_port*) {}
// stand-in: replaced by tick
uint8_t ir_read_rp(const ir_port*) { return 0xFF; }
// stand-in: replaced by tick
void ir_write_rp(ir_port*, uint8_t) {}

// stand-in: replaced by traces
void gb_trace_open_files(gb_context*) {}
// stand-in: replaced by traces
void gb_trace_close_files(gb_context*) {}
// stand-in: replaced by traces
void gb_trace_vram_write(gb_context*, uint16_t, uint8_t, bool, const char*) {}
// stand-in: replaced by traces
void gb_trace_oam_write(gb_context*, uint16_t, uint8_t, bool, const char*) {}

// stand-in: replaced by rewind
void rewind_free(gb_context*) {}
// stand-in: replaced by rewind
void rewind_clear(gb_context*) {}

// stand-in: replaced by audio output
void audio_stats_reset(void) {}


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
