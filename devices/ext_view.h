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
// After a save-state load: the armed margins again, the X remap off and the
// X tables cleared (nothing while the view is not armed).
void ws_reapply_after_load(gb_context* ctx);

// A CPU write to the X byte of OAM entry `index` (while the X shadow is on).
void ws_oam_x_write(int index, uint8_t value);
// At each OAM DMA start: true when the X shadow takes its pending table.
bool ws_oam_dma_page(uint8_t page);
// After a guest write to work RAM while the view is armed.
void ws_write_hook(gb_context* ctx, uint16_t addr, uint8_t value);

// The requested width used when KESTRELC_VIEW_WIDTH gives none (--view-width).
void ws_set_default_view_width(int width);
