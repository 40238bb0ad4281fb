// stand-in: replaced by the extended view. Never armed, no X shadow.
#include "devices/ext_view.h"

ws_view_state ws_view{};

int ws_view_width() { return 160; }
void ws_reapply_after_load(gb_context*) {}  // never armed: nothing to reapply
void ws_oam_x_write(int, uint8_t) {}
bool ws_oam_dma_page(uint8_t) { return true; }
void ws_write_hook(gb_context*, uint16_t, uint8_t) {}
void ws_set_default_view_width(int) {}
