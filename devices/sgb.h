// Super Game Boy layer: command packets on the joypad register, colourisation
// and border. The record is stored in save states (with its saved frame), so
// its layout is a file format.
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

struct sgb_state {
    uint8_t enabled;    // SGB mode on (bit 0)
    uint8_t colors;     // option: colourise frames (bit 0)
    uint8_t border;     // option: the cartridge's border may be shown (bit 0)
    uint8_t p1_select;  // last P14/P15 bits written (value & 0x30)
    uint32_t receiving;
    uint8_t packet[16];
    uint8_t bit_count;
    uint8_t packets[7][16];
    uint8_t packets_expected;
    uint8_t packets_received;
    uint8_t player_count;
    uint8_t current_player;
    uint8_t reserved141;
    uint16_t palettes[4][4];  // BGR555
    uint16_t system_palettes[512][4];
    uint8_t system_palettes_ready;
    uint8_t attr_map[18][20];
    uint8_t palettes_ready;
    uint8_t border_tiles[8192];
    uint8_t border_map[2048];
    uint16_t border_palettes[4][16];
    uint8_t border_tiles_ready;
    uint8_t border_map_ready;
    uint8_t reserved15002[2];
    uint32_t border_revision;
    uint8_t mask_mode;
    uint8_t reserved15009[7];
    uint16_t* saved_frame;  // 160 x 144 BGR555, owned; 0 in the stored block
    uint32_t command_count;
    uint8_t last_command;
    uint8_t reserved15029[3];
};
static_assert(sizeof(sgb_state) == 15032, "sgb_state is a 15,032-byte file record");
static_assert(offsetof(sgb_state, palettes) == 142);
static_assert(offsetof(sgb_state, system_palettes_ready) == 4270);
static_assert(offsetof(sgb_state, border_tiles) == 4632);
static_assert(offsetof(sgb_state, border_palettes) == 14872);
static_assert(offsetof(sgb_state, border_revision) == 15004);
static_assert(offsetof(sgb_state, saved_frame) == 15016);
static_assert(offsetof(sgb_state, command_count) == 15024);

enum : size_t { SGB_SAVED_FRAME_BYTES = 46080, SGB_STATE_BLOCK_SIZE = 61112 };

sgb_state* sgb_create(void);
void sgb_free(sgb_state* sgb);
void sgb_reset(sgb_state* sgb);
void sgb_set_enabled(sgb_state* sgb, bool on);
bool sgb_enabled(const sgb_state* sgb);
bool sgb_colors_enabled(const sgb_state* sgb);
bool sgb_border_enabled(const sgb_state* sgb);
void sgb_set_colors_enabled(sgb_state* sgb, bool on);
void sgb_set_border_enabled(sgb_state* sgb, bool on);
bool sgb_rom_has_sgb_flag(const uint8_t* rom, size_t size);

// Called by the bus for every write to FF00.
void sgb_p1_write(gb_context* ctx, uint8_t value);
// Called by the bus with the composed P1 value of every FF00 read.
uint8_t sgb_p1_read(gb_context* ctx, uint8_t value);
void sgb_receive_bit(sgb_state* sgb, gb_context* ctx, int bit);
void sgb_set_attr_cell(sgb_state* sgb, int x, int y, uint8_t palette);

// Colourises the finished frame (called by the PPU at VBlank).
void sgb_colorize_frame(gb_context* ctx);
// 256 x 224 border pixels; false, with nothing written, while not ready.
bool sgb_render_border(const sgb_state* sgb, uint32_t* out);
bool sgb_border_ready(const sgb_state* sgb);
uint32_t sgb_border_revision(const sgb_state* sgb);
bool sgb_palettes_ready(const sgb_state* sgb);
uint8_t sgb_mask_mode(const sgb_state* sgb);
uint32_t sgb_command_count(const sgb_state* sgb);
uint8_t sgb_last_command(const sgb_state* sgb);

// Save-state block: the record with `saved_frame` zeroed, then the frame.
size_t sgb_state_size(void);
bool sgb_save_state(const sgb_state* sgb, void* destination, size_t size);
bool sgb_load_state(sgb_state* sgb, const void* source, size_t size);
