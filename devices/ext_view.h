// Extended view: background columns beyond the machine's 160 (at most 48 a
// side), armed once per run when the game opts in or the developer override
// asks; the letterbox that fits a frame into another width; the optional
// game-view renderer; and the bus hooks it takes.
#pragma once

#include <cstdint>

struct gb_context;

// Stored in save states (margins, X tables, remap fields, shadow page).
struct ws_view_state {
    int32_t armed;
    int32_t margin_left;
    int32_t margin_right;
    int32_t blank_margins;  // margins cleared instead of rendered (the game's opt-in)
    int32_t blank_left;
    int32_t blank_right;
    int32_t x_shadow_on;  // nothing in this program turns the X shadow on
    int16_t x_shadow[40];
    int16_t x_pending[40];
    uint16_t shadow_page;
    uint8_t x_remap_on;
    uint8_t x_remap_ref;
    int16_t x_remap_offset;
};

extern ws_view_state ws_view;

// Arms the view from KESTRELC_VIEW_WIDTH (or the default width),
// KESTRELC_WS_WIP and the game's opt-in; once per run (runtime start).
void ws_arm(gb_context* ctx);
// Row stride of the PPU frame: 160 + both margins.
int ws_view_width();
// After a save-state load: the armed margins again (an unarmed run gets a
// 160 stride back whatever the state held), the X remap off and the X
// tables cleared.
void ws_reapply_after_load(gb_context* ctx);
// The requested width used when KESTRELC_VIEW_WIDTH gives none
// ("video.widescreen").
void ws_set_default_view_width(int width);
// --view-width: the requested width when KESTRELC_VIEW_WIDTH gives none,
// whatever the preference sets before or after it.
void ws_set_view_width_option(int width);
// Back to the state at program start: unarmed, no default width, no hooks
// (tests; a run arms at most once).
void ws_reset();

// Fills `destination` (destination_width x 144) with opaque black and copies
// the frame's 144 rows into it centred, cutting its middle when it is wider.
void ws_letterbox(uint32_t* destination, int destination_width, const uint32_t* frame, int frame_width);
// The game-view renderer's picture when it draws one, else the letterbox
// (and false).
bool ws_compose_screenshot(gb_context* ctx, uint32_t* destination, int destination_width, const uint32_t* frame,
                           int frame_width);

// Game-view renderer: draws the view into `destination` (`width` pixels a
// row) from the frame and returns nonzero when it drew. No game of this
// program installs one.
using ws_game_view_fn = int (*)(gb_context* ctx, uint32_t* destination, int width, const uint32_t* frame);
extern ws_game_view_fn ws_game_view_hook;
// The view size a renderer asks for: a width of 0 or less follows the window
// (negative: the desktop, at start-up), a height of 0 or less is 144.
extern int32_t ws_game_view_width_setting;   // 0
extern int32_t ws_game_view_height_setting;  // 144
bool ws_game_view_hook_installed();
// The renderer's result; false when none is installed.
bool ws_game_render(gb_context* ctx, uint32_t* destination, int width, const uint32_t* frame);
// The game view's size for a window: 160 x 144 without a renderer. With one,
// the height setting (at least 144) and the width setting, or, when that is
// 0 or less, the width that gives the window's shape at that height (at a
// whole magnification with integer scaling); widths stay within 160-256.
void ws_view_size(int window_width, int window_height, bool integer_scale, int* width, int* height);

// X remap of the sprite shadow (`x_remap_offset` = offset + 8).
void ws_x_remap_on(int offset, uint8_t reference);
void ws_x_remap_off();

// Bus hooks. With the X shadow off and no write callback they change nothing.
// A CPU write to the X byte of OAM entry `index` (while the X shadow is on).
void ws_oam_x_write(int index, uint8_t value);
// At each OAM DMA start: true when the X shadow takes its pending table (and
// the bus copies nothing).
bool ws_oam_dma_page(uint8_t page);
// After a guest write to work RAM while the view is armed: the write callback
// for addresses in [ws_write_low, ws_write_high] (empty by default).
using ws_write_fn = void (*)(gb_context* ctx, uint16_t addr, uint8_t value, uint16_t range_addr);
extern ws_write_fn ws_write_callback;
extern uint16_t ws_write_low, ws_write_high;
void ws_write_hook(gb_context* ctx, uint16_t addr, uint8_t value);
