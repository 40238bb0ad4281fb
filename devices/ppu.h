// Picture processor: state record, LCD registers, palettes, scanline timing
// and the line renderer.
//
// `ppu_state` is stored byte for byte in save states and rewind snapshots, so
// its layout is a file format: the field order, widths and reserved bytes
// below are fixed and checked by the static_asserts at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gb_context.h"

enum : int {
    PPU_MODE_HBLANK = 0,
    PPU_MODE_VBLANK = 1,
    PPU_MODE_OAM = 2,
    PPU_MODE_DRAW = 3,
};

enum : int {
    PPU_FRAME_ENTRIES = 256 * 144,  // entries of each frame buffer
    PPU_SCREEN_WIDTH = 160,
    PPU_SCREEN_HEIGHT = 144,
    PPU_MAX_MARGIN = 48,
    PPU_MAX_LINE_SPRITES = 10,
};

// Mode lengths in dots.
enum : uint32_t {
    PPU_OAM_CYCLES = 80,
    PPU_OAM_CYCLES_FIRST_LINE = 78,
    PPU_DRAW_CYCLES = 172,
    PPU_HBLANK_CYCLES = 204,
    PPU_HBLANK_CYCLES_FIRST_LINE_DMG = 197,
    PPU_HBLANK_CYCLES_FIRST_LINE_CGB = 196,
    PPU_LINE_CYCLES = 456,
};

// Blank colours (BGR555).
enum : uint16_t {
    PPU_BLANK_DMG = 0x67DC,
    PPU_BLANK_CGB = 0x7FFF,
};

// One sprite of the current line, in drawing order.
struct ppu_sprite_entry {
    int32_t oam_index;   // 0-39
    int32_t x;           // screen column of the leftmost pixel (OAM X - 8)
    uint8_t oam_x;       // raw OAM X byte, the sort key
    uint8_t attributes;  // OAM byte 3
    uint8_t palette;     // CGB mode: attributes & 7; otherwise OBP number (bit 4)
    uint8_t bg_priority; // attributes bit 7
    uint8_t tile_lo;     // the two bytes of the sprite's row on this line
    uint8_t tile_hi;
    uint8_t reserved[2];
};
static_assert(sizeof(ppu_sprite_entry) == 16);

struct ppu_state {
    uint8_t lcdc;  // FF40
    uint8_t stat;  // FF41: bits 0-1 mode, bit 2 LY=LYC, bits 3-6 sources; bit 7 ORed in on read
    uint8_t scy;   // FF42
    uint8_t scx;   // FF43
    uint8_t ly;    // FF44
    uint8_t lyc;   // FF45
    uint8_t dma;   // last value written to FF46
    uint8_t bgp;   // FF47
    uint8_t obp0;  // FF48
    uint8_t obp1;  // FF49
    uint8_t wy;    // FF4A
    uint8_t wx;    // FF4B
    uint8_t bgpi;  // FF68, stored with bit 6 clear
    uint8_t obpi;  // FF6A, stored with bit 6 clear
    uint8_t opri;  // nonzero: sprites ordered by X; 0: by OAM index
    uint8_t prev_ly;            // LY of the line that just ended
    uint32_t line_start_cycle;  // `cycles` at which the current line began
    uint8_t prev_stat;          // STAT before its last change
    uint8_t reserved0[3];
    uint32_t stat_change_cycle;  // `cycles` - `mode_cycles` at the last STAT change
    uint8_t latched_lcdc;        // latched when OAM scan ends
    uint8_t latched_scy;
    uint8_t latched_scx;
    uint8_t latched_bgp;
    uint8_t latched_obp0;
    uint8_t latched_obp1;
    uint8_t latched_wy;
    uint8_t latched_wx;
    uint8_t stat_irq_state;  // last level of the STAT interrupt line
    uint8_t reserved1[3];
    int32_t mode;          // 0 HBlank, 1 VBlank, 2 OAM scan, 3 drawing
    uint32_t mode_cycles;  // dots spent in the current mode
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t lcd_on_first_line;
    uint8_t reserved2[1];
    int32_t scanline_draw_cycles;    // 172 + (latched_scx & 7) + 6 x sprites
    int32_t scanline_hblank_cycles;  // 376 - scanline_draw_cycles
    uint8_t scanline_sprite_count;
    uint8_t reserved3[3];
    int32_t render_x;  // next pixel to render on the current line (0..160)
    uint8_t win_rendered_line;
    uint8_t bg_color_row[256];     // colour number per column (x + margin_left)
    uint8_t bg_priority_row[256];  // attribute priority bit per column
    uint8_t reserved4[3];
    ppu_sprite_entry scanline_sprites[PPU_MAX_LINE_SPRITES];
    int32_t scanline_sprite_list_count;
    uint8_t sprite_list_built;
    uint8_t reserved5[3];
    int32_t margin_left;
    int32_t margin_right;
    int32_t line_width;  // 160 + margins: row stride of the frame buffers
    uint8_t framebuffer[PPU_FRAME_ENTRIES];
    uint16_t color_framebuffer[PPU_FRAME_ENTRIES];
    uint32_t rgb_framebuffer[PPU_FRAME_ENTRIES];
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t margin_bg_palette_ram[64];
    uint8_t margin_obj_palette_ram[64];
    uint8_t margin_bgp;
    uint8_t margin_obp0;
    uint8_t margin_obp1;
    uint8_t frame_ready;
};

static_assert(sizeof(ppu_state) == 259072, "ppu_state is a 259,072-byte state record");
static_assert(offsetof(ppu_state, prev_ly) == 15);
static_assert(offsetof(ppu_state, line_start_cycle) == 16);
static_assert(offsetof(ppu_state, prev_stat) == 20);
static_assert(offsetof(ppu_state, stat_change_cycle) == 24);
static_assert(offsetof(ppu_state, latched_lcdc) == 28);
static_assert(offsetof(ppu_state, stat_irq_state) == 36);
static_assert(offsetof(ppu_state, mode) == 40);
static_assert(offsetof(ppu_state, mode_cycles) == 44);
static_assert(offsetof(ppu_state, window_line) == 48);
static_assert(offsetof(ppu_state, scanline_draw_cycles) == 52);
static_assert(offsetof(ppu_state, scanline_sprite_count) == 60);
static_assert(offsetof(ppu_state, render_x) == 64);
static_assert(offsetof(ppu_state, bg_color_row) == 69);
static_assert(offsetof(ppu_state, bg_priority_row) == 325);
static_assert(offsetof(ppu_state, scanline_sprites) == 584);
static_assert(offsetof(ppu_state, scanline_sprite_list_count) == 744);
static_assert(offsetof(ppu_state, sprite_list_built) == 748);
static_assert(offsetof(ppu_state, margin_left) == 752);
static_assert(offsetof(ppu_state, line_width) == 760);
static_assert(offsetof(ppu_state, framebuffer) == 764);
static_assert(offsetof(ppu_state, color_framebuffer) == 37628);
static_assert(offsetof(ppu_state, rgb_framebuffer) == 111356);
static_assert(offsetof(ppu_state, bg_palette_ram) == 258812);
static_assert(offsetof(ppu_state, obj_palette_ram) == 258876);
static_assert(offsetof(ppu_state, margin_bg_palette_ram) == 258940);
static_assert(offsetof(ppu_state, margin_obj_palette_ram) == 259004);
static_assert(offsetof(ppu_state, margin_bgp) == 259068);
static_assert(offsetof(ppu_state, frame_ready) == 259071);

// The four fixed monochrome shades (BGR555), lightest first.
extern const uint16_t DMG_SHADES[4];

// ---- state, registers and palettes -----------------------------------------
void ppu_init(ppu_state* ppu);
void ppu_reset(ppu_state* ppu, gb_context* ctx);
uint8_t ppu_read_register(const ppu_state* ppu, uint16_t addr);
void ppu_write_register(ppu_state* ppu, gb_context* ctx, uint16_t addr, uint8_t value);
inline bool ppu_is_cgb_mode(const gb_context* ctx) {
    return ctx && ctx->config.model == 1 && !(ctx->config.cgb_compatibility_mode & 1);
}
inline bool ppu_is_compat_mode(const gb_context* ctx) {
    return ctx && ctx->config.model == 1 && (ctx->config.cgb_compatibility_mode & 1);
}
// Colour `colour` of palette `palette`: the little-endian BGR555 word at
// byte (palette x 4 + colour) x 2 of a 64-byte palette RAM.
inline uint16_t ppu_palette_color(const uint8_t* palette_ram, int palette, int colour) {
    const int i = ((palette & 7) * 4 + (colour & 3)) * 2;
    return uint16_t(palette_ram[i] | (palette_ram[i + 1] << 8));
}
// 0xFF000000 | R << 16 | G << 8 | B, each 5-bit channel x 255 / 31 (truncating).
inline uint32_t ppu_bgr555_to_argb(uint16_t bgr555) {
    const uint32_t r = (bgr555 & 0x1Fu) * 255u / 31u;
    const uint32_t g = ((bgr555 >> 5) & 0x1Fu) * 255u / 31u;
    const uint32_t b = ((bgr555 >> 10) & 0x1Fu) * 255u / 31u;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
// ppu_bgr555_to_argb of `n` colours from `in` into `out` (the frame hand-over).
void ppu_convert_to_argb(const uint16_t* in, uint32_t* out, int n);
// On by default: where the processor has AVX2 the conversion takes sixteen
// colours at a time. Off: eight at a time (SSE2). Both give the same pixels.
extern bool ppu_convert_wide;
void ppu_palette_fill_white(uint8_t* palette_ram);
void ppu_apply_compat_palettes(ppu_state* ppu, gb_context* ctx);
void ppu_reapply_compat_palettes(ppu_state* ppu, gb_context* ctx);
void gb_copy_boot_palette(uint8_t* position, int offset);
// The VRAM byte at `addr` (8000-9FFF) of bank 0 or 1; 0xFF without VRAM or
// outside that range.
inline uint8_t ppu_vram_read(const gb_context* ctx, int bank, uint16_t addr) {
    if (!ctx || !ctx->vram || addr < 0x8000 || addr > 0x9FFF) return 0xFF;
    return ctx->vram[(bank & 1) * 0x2000 + (addr - 0x8000)];
}
// A stored record (a save-state block of sizeof(ppu_state) bytes, any
// alignment) that the PPU can run from: mode 0-3, LY at most 153, margins of
// 0-48 with the row stride 160 + both, the render position 0-160, at most ten
// sprites on the line and every listed OAM index 0-39. Every record the PPU
// itself leaves passes; a damaged one would index the frame buffers and line
// arrays outside their bounds.
bool ppu_state_block_valid(const void* block, size_t size);
uint32_t* ppu_rgb_framebuffer(ppu_state* ppu);
bool ppu_frame_ready(const ppu_state* ppu);
void ppu_clear_frame_ready(ppu_state* ppu);
const char* ppu_mode_name(int mode);

// ---- timing ----------------------------------------------------------------
// Advances the scanline state machine by `dots` single-speed cycles. The core
// calls it through `gb_sync_ppu`; it does nothing while the LCD is off.
void ppu_step(ppu_state* ppu, gb_context* ctx, uint32_t dots);
void ppu_update_stat(ppu_state* ppu, gb_context* ctx);
void ppu_stat_line_check(ppu_state* ppu, gb_context* ctx, const char* reason);
void ppu_lcd_transition(gb_context* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, int mode);

// Length in dots of the current mode with the LCD on (the core's tick uses it
// to decide when the PPU has to catch up, so it is inline).
inline uint32_t ppu_mode_length(const ppu_state* ppu, const gb_context* ctx) {
    if (!ppu) return PPU_LINE_CYCLES;
    switch (ppu->mode) {
        case PPU_MODE_OAM: return ppu->lcd_on_first_line ? PPU_OAM_CYCLES_FIRST_LINE : PPU_OAM_CYCLES;
        case PPU_MODE_DRAW: return PPU_DRAW_CYCLES;
        case PPU_MODE_HBLANK:
            if (!ppu->lcd_on_first_line) return PPU_HBLANK_CYCLES;
            return (ctx && ctx->config.model == 1) ? PPU_HBLANK_CYCLES_FIRST_LINE_CGB
                                                   : PPU_HBLANK_CYCLES_FIRST_LINE_DMG;
        default: return PPU_LINE_CYCLES;
    }
}

// LY and STAT as the bus reads them at FF44/FF41 (after `gb_sync_ppu`): for a
// few cycles after a line change LY still reads the previous line, and after a
// STAT change STAT still reads its previous value (with bit 7 set). The window
// is 4 cycles, 2 in double speed; it is measured with wrapping 32-bit
// subtraction so it keeps working when `cycles` wraps around.
uint8_t ppu_readback_ly(const ppu_state* ppu, const gb_context* ctx);
uint8_t ppu_readback_stat(const ppu_state* ppu, const gb_context* ctx);

// Optional developer hooks, empty unless a developer installs them.
extern void (*ppu_line0_hook)(gb_context* ctx, uint32_t leftover_dots);
extern void (*ppu_frame_hook)(gb_context* ctx);

// LCD on/off log lines on standard error (command-line switch).
extern bool ppu_lcd_transition_log;

// ---- line renderer -----------------------------------------------------------
void ppu_render_to(ppu_state* ppu, gb_context* ctx, int x);
void ppu_render_background(ppu_state* ppu, gb_context* ctx, int from, int to);
// Off (the default): visible columns render a tile row at a time; on: every
// column pixel by pixel, as the margins always are. Both give the same pixels.
extern bool ppu_render_by_pixel;
// On by default where the processor has SSSE3: the tile-row spans look up a
// tile's eight colours with byte shuffles. Off: one word of colours at a time
// through per-palette tables. Both give the same pixels.
extern bool ppu_render_shuffles;
void ppu_render_sprites(ppu_state* ppu, gb_context* ctx, int from, int to);
// Bit i set for each of the 40 OAM entries whose Y byte lies in low..high.
uint64_t ppu_oam_y_hits(const uint8_t* oam, int low, int high);
uint16_t ppu_sprite_color(const gb_context* ctx, const uint8_t* palette_ram, int palette, int c,
                          uint8_t dmg_palette);
void ppu_finish_line(ppu_state* ppu, gb_context* ctx);
int ppu_clear_line_span(ppu_state* ppu, int from, int to);
void ppu_set_margins(ppu_state* ppu, int left, int right);
