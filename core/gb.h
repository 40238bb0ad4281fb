// Public interface of the machine core. Every operation takes the context
// first and ignores a null context; unmapped bus accesses read 0xFF.
#pragma once

#include "core/gb_context.h"
#include "core/tick_inline.h"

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

// Process-wide read hooks, null unless a game layer installs them. The watch
// hook sees every gb_read8 first; the value hook may replace the value of a
// banked-ROM, cartridge-RAM, WRAM, echo-window or HRAM read.
extern void (*read_watch_hook)(gb_context* ctx, uint16_t addr);
extern uint8_t (*read_value_hook)(gb_context* ctx, uint16_t addr, uint8_t value);

// ---- tick, timers, interrupts, DMA, serial, joypad -----------------------
// gb_tick and gb_tick_ex are inline (core/tick_inline.h).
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
// Register writes the bus hands over: SC (FF02), DIV (FF04), DMA (FF46) and
// the CGB HDMA registers FF51-FF55 (only called in CGB mode).
void gb_serial_control_write(gb_context* ctx, uint8_t value);
void gb_div_write(gb_context* ctx);
void gb_oam_dma_start(gb_context* ctx, uint8_t value);
void gb_hdma_write(gb_context* ctx, uint16_t addr, uint8_t value);
// Raises `stopped` when an enabled interrupt is pending with IME set; the bus
// calls it after every write of IF (FF0F) or IE (FFFF).
void gb_interrupt_check(gb_context* ctx);
// HALT wait: runs up to `max_steps` of the run loop's 4-cycle halted steps,
// jumping over the steps in which nothing but counters move (no PPU mode
// change, timer overflow, serial completion, sequencer edge, audio sample,
// DMA or EI delay), and returns the steps run. It stops after any step that
// changes what the run loop decides on (IF, IE, IME, HALT, frame end) and
// leaves exactly the state the single steps would. 0: not applicable (the
// caller steps itself), also whenever gb_halt_fast_forward is off.
uint32_t gb_halt_wait(gb_context* ctx, uint32_t max_steps);
extern bool gb_halt_fast_forward;  // on by default; off: 4-cycle steps only
// Quiet ticks: inside the run loop a tick in which no device does more than
// move its counters (no PPU catch-up, timer overflow, sequencer edge, audio
// sample, clock second, budget end, DMA, serial, EI delay or pending
// interrupt) only counts down, and the counters follow when something reads
// them; the result is exactly that of the full ticks (core/tick_inline.h).
// On by default; off: every tick in full, from the next full tick on (every
// run call starts with one).
extern bool gb_tick_fast_path;
// On by default: the PPU's mode changes that nothing can see (no interrupt,
// STAT source, HBlank DMA, hook or frame end) do not end the stretch, and the
// PPU catches up when something reads it. Off: every mode change and every
// 256 cycles end it, as the full tick catches the PPU up.
extern bool gb_tick_lazy_ppu;

// Infrared port of the colour model (RP, FF56).
ir_port* ir_create(void);
void ir_free(ir_port* ir);
uint8_t ir_read_rp(const ir_port* ir);
void ir_write_rp(ir_port* ir, uint8_t value);

// The two active-low joypad bytes published by the front end.
extern gb_joypad_lines gb_joypad_published;

// ---- CPU operations for generated code ------------------------------------
// gb_alu_*, gb_pack_flags, gb_unpack_flags, gb_push16, gb_pop16, gb_pop_pc,
// gb_ret, gb_rst, gb_jp_hl, gb_condition_holds, gb_halt, gb_stop,
// gb_stop_should_wake.
#include "core/cpu_ops.h"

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

// KESTREL_STRICT_STATIC (set, not empty, not "0"): any fallback to the
// interpreter ends the program. Read once per process.
bool gb_strict_static(void);

extern void (*first_frame_hook)(gb_context* ctx);
extern void (*pre_step_hook)(gb_context* ctx);
extern int (*accumulate_hook)(gb_context* ctx);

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
// Arms gb_interp_report for one context, printing at most `rows` hotspots.
void gb_interp_report_arm(gb_context* ctx, unsigned rows);
// On by default: an interpreter entry without read hooks, trace, instruction
// limit or single step fetches code in ROM and work RAM through a pointer to
// the current bank and reads its switches once. Off: every fetch goes through the bus and
// every switch is read at every instruction. Both give the same machine and
// the same statistics.
extern bool gb_interp_direct_fetch;

// Interpreter logging (stderr lines and interp_fallbacks.log); on at start,
// switched off by the lockstep harnesses while they run.
extern bool interp_log_enabled;
// Optional: replaces the immediate byte of LD r,n and ADD/ADC/SUB/SBC A,n.
extern uint8_t (*fetch_hook)(gb_context* ctx, uint8_t bank, uint16_t addr, uint8_t byte);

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
// Process-wide instruction limit (0 = none), the one counter that dispatches,
// interpreted instructions, counted ticks and steps add to, and the hook run
// before the limit ends the process.
extern uint64_t instruction_limit;
extern uint64_t instruction_counter;
extern void (*limit_hook)(void);
extern uint8_t trace_enabled;  // dispatch, tick and interpreter lines on stderr

// Dispatch loop and interpreter: exits with code 0 once the counter has
// reached a set limit ("[LIMIT] ..." on stderr; the hook runs only when
// run_hook is set), otherwise counts one.
void gb_limit_check(bool run_hook);
// Counted ticks and steps: only while a limit is set, counts one and exits
// with code 0 once the counter reaches the limit ("Instruction limit
// reached" on stdout, after the hook).
void gb_limit_count(void);

void gb_set_entry_trace_path(const char* path);
// Called by gb_create: reads the PPU trace settings once per process, then
// opens the entry and PPU trace files asked for. gb_destroy closes them.
void gb_trace_open_files(gb_context* ctx);
void gb_trace_close_files(gb_context* ctx);
bool gb_trace_enabled(gb_context* ctx, uint64_t frame);
void gb_trace_irq_service(gb_context* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                          uint8_t bit, uint16_t pc, uint16_t sp);
void gb_trace_oam_snapshot(gb_context* ctx, const char* reason);
void gb_trace_oam_write(gb_context* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason);
void gb_trace_vram_write(gb_context* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason);
void gb_trace_dma_start(gb_context* ctx, uint8_t source_high);
void gb_trace_ppu_write(gb_context* ctx, uint16_t addr, uint8_t old_value, uint8_t new_value, uint8_t ly,
                        uint8_t mode);
void gb_trace_ppu_line(gb_context* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                       uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                       uint8_t window_line, uint8_t window_triggered);
void gb_trace_stat_check(gb_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                         uint8_t state, uint8_t enable, uint8_t active, uint8_t previous, uint8_t line);
void gb_trace_stat_req(gb_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                       uint8_t active, uint8_t if_before, uint8_t if_after);
// The "[TICK]" line: at most once per 10000 cycles while tracing is on.
void gb_trace_tick(gb_context* ctx);
void gb_write_regs_log(gb_context* ctx);
