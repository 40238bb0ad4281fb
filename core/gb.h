// Public interface of the machine core. Every operation takes the context
// first and ignores a null context; unmapped bus accesses read 0xFF.
#pragma once

#include "core/gb_context.h"

// ---- context and configuration -------------------------------------------
gb_context* gb_create(const gb_config* config);
void gb_destroy(gb_context* ctx);
bool gb_load_rom(gb_context* ctx, const uint8_t* data, size_t size);
void gb_rom_title(const gb_context* ctx, char out[17]);
void gb_save_name(const gb_context* ctx, char out[64]);
void gb_set_save_name(gb_context* ctx, const char* text);
bool gb_is_cgb_hardware(const gb_context* ctx);
bool gb_is_cgb_mode(const gb_context* ctx);
uint32_t* gb_framebuffer(gb_context* ctx);
bool gb_frame_done(const gb_context* ctx);
bool gb_ext_alloc(gb_context* ctx, uint8_t bank, uint16_t window1_length, uint32_t size);
bool gb_ext_set_eram_window(gb_context* ctx, uint16_t window1_length, uint16_t eram_window_length,
                            uint32_t eram_window_offset);
bool gb_ext_set_window2(gb_context* ctx, uint8_t bank, uint16_t length, uint32_t offset);

// ---- memory bus ----------------------------------------------------------
uint8_t gb_read8(gb_context* ctx, uint16_t addr);
void gb_write8(gb_context* ctx, uint16_t addr, uint8_t value);
uint16_t gb_read16(gb_context* ctx, uint16_t addr);
void gb_write16(gb_context* ctx, uint16_t addr, uint16_t value);
uint8_t gb_dma_source_read(gb_context* ctx, uint16_t addr);
uint8_t* gb_ext_echo_ptr(gb_context* ctx, uint16_t addr);

// ---- tick, timers, interrupts, DMA, serial, joypad -----------------------
void gb_tick(gb_context* ctx, uint32_t cycles);
void gb_tick_ex(gb_context* ctx, uint32_t cycles, bool counted);
void gb_add_cycles(gb_context* ctx, uint32_t n);
void gb_sync_ppu(gb_context* ctx);
void gb_service_interrupts(gb_context* ctx);
void gb_oam_dma_step(gb_context* ctx, uint32_t cycles);
void gb_hdma_copy_block(gb_context* ctx);
void gb_hdma_sync_regs(gb_context* ctx);
uint8_t gb_hdma5_read(gb_context* ctx);
void gb_hdma_hblank_step(gb_context* ctx);
void gb_serial_complete(gb_context* ctx, uint8_t received);
void gb_request_joypad_interrupt(gb_context* ctx);
void gb_joypad_update(gb_context* ctx);

// The two active-low joypad bytes published by the front end.
extern gb_joypad_lines gb_joypad_published;

// ---- CPU operations for generated code ------------------------------------
void gb_alu_add8(gb_context* ctx, uint8_t v);
void gb_alu_adc8(gb_context* ctx, uint8_t v);
void gb_alu_sub8(gb_context* ctx, uint8_t v);
void gb_alu_sbc8(gb_context* ctx, uint8_t v);
void gb_alu_and8(gb_context* ctx, uint8_t v);
void gb_alu_or8(gb_context* ctx, uint8_t v);
void gb_alu_xor8(gb_context* ctx, uint8_t v);
uint8_t gb_alu_cp8(gb_context* ctx, uint8_t v);
uint8_t gb_alu_inc8(gb_context* ctx, uint8_t v);
uint8_t gb_alu_dec8(gb_context* ctx, uint8_t v);
void gb_alu_add16_hl(gb_context* ctx, uint16_t rr);
void gb_alu_add_sp(gb_context* ctx, int8_t e);
void gb_alu_ld_hl_sp(gb_context* ctx, int8_t e);
void gb_alu_daa(gb_context* ctx);
uint8_t gb_alu_rlc(gb_context* ctx, uint8_t v);
uint8_t gb_alu_rl(gb_context* ctx, uint8_t v);
uint8_t gb_alu_rrc(gb_context* ctx, uint8_t v);
uint8_t gb_alu_rr(gb_context* ctx, uint8_t v);
void gb_alu_rlca(gb_context* ctx);
void gb_alu_rla(gb_context* ctx);
void gb_alu_rrca(gb_context* ctx);
void gb_alu_rra(gb_context* ctx);
uint8_t gb_alu_sla(gb_context* ctx, uint8_t v);
uint8_t gb_alu_sra(gb_context* ctx, uint8_t v);
uint8_t gb_alu_srl(gb_context* ctx, uint8_t v);
uint8_t gb_alu_swap(gb_context* ctx, uint8_t v);
uint8_t gb_alu_bit(gb_context* ctx, uint8_t n, uint8_t v);
uint8_t gb_pack_flags(gb_context* ctx);
void gb_unpack_flags(gb_context* ctx);
void gb_push16(gb_context* ctx, uint16_t value);
uint16_t gb_pop16(gb_context* ctx);
void gb_pop_pc(gb_context* ctx);
void gb_ret(gb_context* ctx, bool conditional, bool is_reti);
void gb_rst(gb_context* ctx, uint16_t vector);
void gb_jp_hl(gb_context* ctx);
bool gb_condition_holds(const gb_context* ctx, int cc);
void gb_halt(gb_context* ctx);
void gb_stop(gb_context* ctx);
bool gb_stop_should_wake(gb_context* ctx);

// ---- run loop and dispatch ----------------------------------------------
// A page dispatcher turns (address, bank) into a call of one entry function
// or falls back to the interpreter.
typedef void (*gb_page_dispatcher)(gb_context* ctx, uint16_t addr, uint8_t bank);

// The translation the dispatch loop runs: one dispatcher per guest page
// (null: the page always falls back). The core reads it through
// `gb_page_table_active`, so one program may carry several translations.
struct gb_page_table {
    const char* name;
    gb_page_dispatcher pages[256];
};
extern const gb_page_table* gb_page_table_active;
void gb_set_page_table(const gb_page_table* table);  // null: every page falls back

void gb_begin_frame(gb_context* ctx);
uint32_t gb_run_cycles(gb_context* ctx, uint32_t budget);
uint32_t gb_run_frame(gb_context* ctx);
uint32_t gb_step(gb_context* ctx);
uint32_t gb_single_step(gb_context* ctx, int mode);
void gb_dispatch_to(gb_context* ctx, uint16_t pc);
void gb_dispatch_call_to(gb_context* ctx, uint16_t pc);
void gb_set_body_dispatch(void (*dispatch)(gb_context*, uint16_t), void (*call_dispatch)(gb_context*, uint16_t));
void gb_dispatch(gb_context* ctx, uint16_t pc);
void gb_dispatch_call(gb_context* ctx, uint16_t pc);
void gb_dispatch_at_pc(gb_context* ctx);
void gb_set_pc(gb_context* ctx, uint16_t pc);
void gb_dispatch_fallback(gb_context* ctx, uint8_t bank, uint16_t addr);
void gb_record_dispatch(gb_context* ctx, uint16_t bank, uint16_t pc);
bool gb_enter_accumulate_mode(gb_context* ctx);

extern void (*gb_first_frame_hook)(gb_context* ctx);
extern void (*gb_pre_step_hook)(gb_context* ctx);
extern int (*gb_accumulate_hook)(gb_context* ctx);

// ---- interpreter -----------------------------------------------------------
void gb_interpret(gb_context* ctx, uint16_t addr);
void gb_interp_note_entry(gb_context* ctx, uint8_t bank, uint16_t addr, uint64_t instructions, uint64_t cycles);
bool gb_interp_site_is_new(uint8_t bank, uint16_t addr);
int gb_hotspot_compare(const gb_interp_hotspot* a, const gb_interp_hotspot* b);
void gb_interp_note_gap(gb_context* ctx, uint8_t bank, uint16_t addr, uint8_t opcode);
void gb_interp_report(void);
void gb_interp_log_register(FILE* file);
void gb_interp_log_flush(void);
bool gb_mem_matches(gb_context* ctx, uint16_t addr, const uint8_t* bytes, size_t length);
bool gb_run_hram_dma_routine(gb_context* ctx, uint16_t addr, bool with_write, bool with_load);
bool gb_interp_fast_io_page(gb_context* ctx, uint16_t addr);
bool gb_interp_fast_hram_dma(gb_context* ctx, uint16_t addr);
bool gb_interp_fast_ram(gb_context* ctx, uint16_t addr);

// ---- reset and boot --------------------------------------------------------
void gb_reset(gb_context* ctx, bool skip_bootrom);
bool gb_boot_hle(gb_context* ctx);
const char* gb_boot_implementation(void);
bool gb_load_boot_rom(gb_context* ctx, const uint8_t* data, size_t size);
bool gb_boot_rom_run(gb_context* ctx, uint16_t addr);

// ---- battery RAM and clock -----------------------------------------------
enum : uint32_t { RTC_FILE_MAGIC = 0x4B53434C, GB_RTC_FILE_SIZE = 40 };
void gb_set_platform_callbacks(gb_context* ctx, const platform_callbacks* record);
bool gb_cart_has_battery(uint8_t type);
bool gb_save_battery(gb_context* ctx);
void gb_load_battery_ram(gb_context* ctx);
void gb_load_rtc(gb_context* ctx);
int64_t gb_rtc_now(void);
void gb_rtc_set_epoch(int64_t seconds);

// ---- diagnostic traces and limits ------------------------------------------
void gb_set_entry_trace_path(const char* path);
bool gb_trace_enabled(gb_context* ctx, uint64_t frame);
void gb_write_regs_log(gb_context* ctx);
void gb_trace_oam_snapshot(gb_context* ctx, const char* reason);
void gb_trace_ppu_write(gb_context* ctx, uint16_t addr, uint8_t old_value, uint8_t new_value, uint8_t ly,
                        uint8_t mode);
void gb_trace_ppu_line(gb_context* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                       uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                       uint8_t window_line, uint8_t window_triggered);
void gb_trace_stat_check(gb_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                         uint8_t state, uint8_t enable, uint8_t active, uint8_t previous, uint8_t line);
void gb_trace_stat_req(gb_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                       uint8_t active, uint8_t if_before, uint8_t if_after);
