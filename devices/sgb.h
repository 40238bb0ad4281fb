// Super Game Boy layer: command packets on the joypad register, colourisation
// and border.
#pragma once

#include <cstdint>

struct gb_context;
struct sgb_state;

sgb_state* sgb_create(void);
void sgb_free(sgb_state* sgb);
void sgb_reset(sgb_state* sgb);
void sgb_set_enabled(sgb_state* sgb, bool on);
// Called by the bus for every write to FF00.
void sgb_p1_write(gb_context* ctx, uint8_t value);
// Called by the bus with the composed P1 value of every FF00 read.
uint8_t sgb_p1_read(gb_context* ctx, uint8_t value);
// Colourises the finished frame (called by the PPU at VBlank).
void sgb_colorize_frame(gb_context* ctx);
