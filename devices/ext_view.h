// Extended view: background columns beyond the machine's 160, and the bus
// hooks it takes.
#pragma once

#include <cstdint>

struct gb_context;

struct ws_view_state {
    int32_t armed;
    int32_t margin_left;
    int32_t margin_right;
    int32_t blank_margins;
    int32_t blank_left;
    int32_t blank_right;
    int32_t x_shadow_on;
    int16_t x_shadow[40];
    int16_t x_pending[40];
    uint16_t shadow_page;
    uint8_t x_remap_on;
    uint8_t x_remap_ref;
    int16_t x_remap_offset;
};

extern ws_view_state ws_view;

// Row stride of the PPU frame: 160 + both margins.
int ws_view_width();

// A CPU write to the X byte of OAM entry `index` (while the X shadow is on).
void ws_oam_x_write(int index, uint8_t value);
// At each OAM DMA start: true when the X shadow takes its pending table.
bool ws_oam_dma_page(uint8_t page);
// After a guest write to work RAM while the view is armed.
void ws_write_hook(gb_context* ctx, uint16_t addr, uint8_t value);

// The requested width used when KESTRELC_VIEW_WIDTH gives none (--view-width).
void ws_set_default_view_width(int width);

// The game's own view renderer: draws its picture for a frame (the PPU
// frame, `ws_view_width` wide) into `destination`, rows of `width` pixels,
// and answers nonzero when it drew. No game of this program installs one;
// without it every view is 160 x 144.
using ws_game_view_fn = int (*)(gb_context* ctx, uint32_t* destination, int width, const uint32_t* frame);
struct ws_game_view_config {
    ws_game_view_fn hook;  // null: none installed
    int32_t width;         // view width: 0 follows the window, negative the desktop
    int32_t height;        // view height
};
extern ws_game_view_config ws_game_view;  // {null, 0, 144}

bool ws_game_view_hook_installed();
// The renderer's answer; false when none is installed.
bool ws_game_render(gb_context* ctx, uint32_t* destination, int width, const uint32_t* frame);
// The view size for a window: 160 x 144 without a renderer. With one, the
// configured height (144 when not positive) and the configured width, or,
// when that is 0 or less, the width that gives the window's shape at that
// height (at a whole magnification with integer scaling); widths stay
// within 160-256 and heights at 144 or more.
void ws_view_size(int window_width, int window_height, bool integer_scale, int* width, int* height);
// Black 0xFF000000 over `destination` (destination width x 144), then the
// 144 rows of `frame` centred in it: the middle columns of a wider frame,
// black columns either side of a narrower one.
void ws_letterbox(uint32_t* destination, int destination_width, const uint32_t* frame, int frame_width);
