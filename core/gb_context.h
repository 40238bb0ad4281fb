// The machine context: one fixed-layout record per emulated machine.
//
// Generated guest code reads and writes the CPU fields (registers, flags and
// the control bytes from `ime` to `single_step`) directly; everything else
// goes through the core's operations. Save states copy many of these fields
// by name, so the order and widths here are part of the state format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct gb_context;
struct ppu_state;
struct apu_state;
struct sgb_state;
struct ir_port;
struct rewind_ring;
struct gb_code_fingerprints;

// Machine configuration, copied whole into the context at creation and
// stored in save states.
struct gb_config {
    uint32_t model;                  // 0 DMG hardware, 1 CGB hardware
    uint8_t cgb_compatibility_mode;  // bit 0: monochrome cartridge on colour hardware
    uint8_t cgb_supported;
    uint8_t cgb_only;
    uint8_t sgb_supported;
    uint8_t reserved0;               // carried, never read (default 0)
    uint8_t reserved1;               // carried, never read (default 1)
    uint8_t serial_enabled;
    uint8_t native_halt_bug;
    uint32_t reserved2;              // carried, never read (default 100)
};
static_assert(sizeof(gb_config) == 16, "gb_config is a 16-byte file record");

// Two active-low joypad bytes: directions (right, left, up, down in bits 0-3)
// and buttons (A, B, Select, Start in bits 0-3), upper nibble set.
struct gb_joypad_lines {
    uint8_t directions;
    uint8_t buttons;
};

// Host function slots. A null slot is never called.
struct platform_callbacks {
    void* reserved0;
    void (*audio_sample)(gb_context* ctx, int16_t left, int16_t right);
    void* reserved2;
    void (*serial_byte)(gb_context* ctx, uint8_t sent);
    bool (*load_battery)(gb_context* ctx, const char* save_name, uint8_t* buffer, size_t size);
    bool (*save_battery)(gb_context* ctx, const char* save_name, const uint8_t* data, size_t size);
    bool (*load_rtc)(gb_context* ctx, const char* save_name, uint8_t* buffer, size_t size);
    bool (*save_rtc)(gb_context* ctx, const char* save_name, const uint8_t* record, size_t size);
};

struct gb_ext_memory {
    uint8_t* buffer;
    uint32_t size;
    uint16_t window1_length;
    uint8_t window1_bank;
    uint16_t eram_window_length;
    uint32_t eram_window_offset;
    uint8_t window2_bank;
    uint16_t window2_length;
    uint32_t window2_offset;
};

struct gb_interp_hotspot {
    uint8_t valid;
    uint8_t bank;
    uint16_t addr;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};

struct gb_dispatch_record {
    uint32_t cycles;
    uint16_t pc;
    uint16_t sp;
    uint16_t bank;
    uint8_t boot_rom_mapped;
    uint8_t dma_active;
};

struct gb_oam_dma {
    uint8_t active;
    uint8_t start_pending;
    uint8_t source_high;
    uint8_t progress;
    uint16_t cycles_remaining;
    uint8_t start_delay;
};

struct gb_hdma {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct gb_serial_transfer {
    uint8_t active;
    uint8_t fast_clock;
    int32_t cycles_remaining;
    uint8_t deferred;
    uint8_t slave_armed;
    uint8_t slave_outgoing;
};

struct gb_rtc {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;
    uint8_t active;
    uint8_t restored;  // the registers came from a clock record: a reset keeps them
};

enum { GB_HOTSPOT_COUNT = 16, GB_DISPATCH_RING_SIZE = 64 };

// The regions of one translation that run in the interpreter because the
// loaded image changed the bytes they were translated from
// (guest/code_fingerprints.h). One block: the flags follow the record.
struct gb_region_mask {
    const gb_code_fingerprints* table;  // the translation the flags belong to
    uint32_t count;
    uint8_t* changed;  // `count` flags, 1: the region's bytes changed
};

struct gb_context {
    // --- CPU: touched directly by generated code ---
    uint8_t f;
    uint8_t a, c, b, e, d, l, h;
    uint16_t sp;
    uint16_t pc;
    uint8_t f_z, f_n, f_h, f_c;
    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    // --- machine state ---
    uint8_t cgb_double_speed;
    uint8_t step_serviced_interrupt;
    gb_oam_dma dma;
    gb_hdma hdma;
    int32_t serial_cycles_remaining;
    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;
    gb_config config;
    char save_name[64];
    uint32_t hardware_mode;  // 0 automatic, 1 DMG, 2 SGB, 3 CGB, 4 GBA
    uint8_t is_gba;
    int32_t boot_palette_index;
    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_upper;
    uint8_t rtc_mode;
    uint8_t rtc_reg;
    uint32_t cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    uint32_t slice_budget;
    uint32_t slice_start;
    uint8_t frame_done;
    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t frame_lcd_off_cycles;
    uint32_t frame_lcd_transitions;
    uint32_t frame_lcd_on_transitions;
    uint32_t lcd_off_span_cycles;
    uint64_t total_lcd_off_cycles;
    uint64_t lcd_transitions;
    uint64_t lcd_on_spans;
    uint16_t div_counter;
    uint8_t tima_reload_pending;
    gb_serial_transfer serial_transfer;
    // --- memories ---
    uint8_t* rom;
    uint64_t rom_size;
    uint8_t rom_sha256[32];
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t eram_dirty;
    uint32_t eram_dirty_frame;
    uint8_t* wram;  // 32768: eight 4 KiB banks
    uint8_t* vram;  // 16384: two 8 KiB banks
    uint8_t* oam;   // 160
    uint8_t* hram;  // 127 (FF80-FFFE)
    uint8_t* io;    // 129: FF00-FF7F, then IE
    gb_ext_memory ext;
    uint8_t* boot_rom;
    uint64_t boot_rom_size;
    uint8_t boot_rom_mapped;
    uint8_t boot_rom_sha256[32];
    struct rewind_ring* rewind_ring;  // rewind history, owned
    gb_rtc rtc;
    // --- devices ---
    ppu_state* ppu;
    apu_state* apu;
    const gb_joypad_lines* joypad_override;  // not owned
    sgb_state* sgb;
    ir_port* ir;
    uint8_t last_joypad;
    // --- dispatch and interpreter statistics ---
    uint8_t fallback_flag;
    uint8_t fallback_bank;
    uint16_t fallback_addr;
    uint32_t frame_fallbacks;
    uint64_t total_fallbacks;
    uint8_t frame_first_bank;
    uint16_t frame_first_addr;
    uint8_t frame_last_bank;
    uint16_t frame_last_addr;
    uint64_t total_entries;
    uint64_t total_instructions;
    uint64_t total_cycles;
    uint64_t frame_interp_instructions;
    uint64_t frame_interp_cycles;
    uint8_t coverage_gap;
    uint8_t coverage_gap_opcode;
    uint8_t coverage_gap_bank;
    uint16_t coverage_gap_addr;
    gb_interp_hotspot hotspots[GB_HOTSPOT_COUNT];
    gb_dispatch_record dispatch_ring[GB_DISPATCH_RING_SIZE];
    uint64_t dispatch_count;
    uint64_t guest_frame;
    platform_callbacks callbacks;
    // --- traces ---
    FILE* entry_trace_file;
    uint8_t entry_trace_on;
    FILE* ppu_trace_file;
    // --- accumulate tick mode ---
    uint8_t accumulate_active;
    uint8_t accumulate_just_left;
    uint8_t accumulate_budget_hit;
    uint32_t accumulated_cycles;
    uint64_t accumulate_entries;
    uint64_t accumulate_budget_hits;
    // --- quiet ticks (core/tick_inline.h, core/tick.cpp) ---
    // A tick of fewer T-cycles than `tick_quiet` only counts down; 0 (always
    // safe) makes the next tick run in full, which arms the stretch again
    // inside the run loop. Up to `tick_quiet_slack` cycles more only light
    // events fall due: the APU's next sample `tick_quiet_apu` cycles beyond
    // `tick_quiet`, and the next stop point of a run of generated code after
    // the frame's end `tick_quiet_stop` beyond it (0xFFFFFFFF: none). The
    // counters were last brought up to date
    // when the count stood at `tick_counters_at`, the APU at `tick_apu_at`
    // (both at least `tick_quiet`, equal to it when nothing is behind).
    // `tick_lazy` is set while the run loop runs: only then is a stretch
    // armed. `frame_grace` is the run loop's grace flag of the frame's end
    // (the VBlank interrupt was taken, interrupts are still off).
    uint32_t tick_quiet;
    uint32_t tick_quiet_slack;
    uint32_t tick_quiet_apu;
    uint32_t tick_quiet_stop;
    uint32_t tick_counters_at;
    uint32_t tick_apu_at;
    uint8_t tick_lazy;
    uint8_t frame_grace;
    // --- another image than the translated one (guest/code_fingerprints.h) ---
    // Null while every region of generated code runs as translated; set by
    // the game glue at attach, dropped by gb_load_rom. Owned.
    gb_region_mask* region_mask;
};

// Register pairs are little-endian pairs of adjacent bytes.
static_assert(offsetof(gb_context, a) == offsetof(gb_context, f) + 1);
static_assert(offsetof(gb_context, b) == offsetof(gb_context, c) + 1);
static_assert(offsetof(gb_context, d) == offsetof(gb_context, e) + 1);
static_assert(offsetof(gb_context, h) == offsetof(gb_context, l) + 1);

enum : uint32_t { CYCLES_PER_FRAME = 70224 };

// Sizes of the fixed memories.
enum : uint32_t {
    GB_WRAM_SIZE = 32768,
    GB_VRAM_SIZE = 16384,
    GB_OAM_SIZE = 160,
    GB_HRAM_SIZE = 127,
    GB_IO_SIZE = 129,
    GB_IO_IE_INDEX = 128,
    GB_IO_IF = 0x0F,  // interrupt requests, bits 0-4
};
