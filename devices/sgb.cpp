// Super Game Boy layer: command packets pulsed on the joypad select lines,
// the commands that shape the picture (palettes, attribute map, masking,
// multiplayer IDs, border tiles, map and palettes), colourisation of each
// finished monochrome frame and the 256 x 224 border picture.
//
// Left out: sound commands, the SNES-side program upload, attribute commands
// other than ATTR_BLK and the joypads of players 2-4 (every player reads the
// one published joypad). Commands without an effect here are only counted.
//
// Every index taken from a packet or a stored state block is masked or
// clamped where it is used, so whatever a game sends (or a damaged state
// holds) stays inside the record.
#include "devices/sgb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/gb_context.h"
#include "devices/ppu.h"

static_assert(std::is_trivially_copyable_v<sgb_state>);
static_assert(std::is_standard_layout_v<sgb_state>);
static_assert(offsetof(sgb_state, receiving) == 4);
static_assert(offsetof(sgb_state, bit_count) == 24);
static_assert(offsetof(sgb_state, packets) == 25);
static_assert(offsetof(sgb_state, packets_expected) == 137);
static_assert(offsetof(sgb_state, player_count) == 139);
static_assert(offsetof(sgb_state, system_palettes) == 174);
static_assert(offsetof(sgb_state, attr_map) == 4271);
static_assert(offsetof(sgb_state, palettes_ready) == 4631);
static_assert(offsetof(sgb_state, border_map) == 12824);
static_assert(offsetof(sgb_state, border_tiles_ready) == 15000);
static_assert(offsetof(sgb_state, mask_mode) == 15008);
static_assert(offsetof(sgb_state, last_command) == 15028);
static_assert(sizeof(sgb_state) + SGB_SAVED_FRAME_BYTES == SGB_STATE_BLOCK_SIZE);

namespace {

// Command numbers (byte 0 of a command's first packet >> 3).
enum : uint8_t {
    SGB_ATTR_BLK = 0x04,
    SGB_PAL_SET = 0x0A,
    SGB_PAL_TRN = 0x0B,
    SGB_MLT_REQ = 0x11,
    SGB_CHR_TRN = 0x13,
    SGB_PCT_TRN = 0x14,
    SGB_MASK_EN = 0x17,
};

// P1 select bits: P14 (directions) is bit 4, P15 (buttons) bit 5; a line is
// selected (pulled low) when its bit is 0.
enum : uint8_t {
    P1_SELECT_MASK = 0x30,
    P1_P15_LOW = 0x10,  // P14 high, P15 low: a 1 bit
    P1_P14_LOW = 0x20,  // P14 low, P15 high: a 0 bit
};

enum : int {
    PACKET_BITS = 128,
    MAX_PACKETS = 7,
    MAP_COLUMNS = 20,
    MAP_ROWS = 18,
    FRAME_PIXELS = 160 * 144,
    BORDER_WIDTH = 256,
    BORDER_HEIGHT = 224,
    BORDER_MAP_ROWS = 28,
    BORDER_MAP_COLUMNS = 32,
    // The game picture inside the border.
    WINDOW_X = 48,
    WINDOW_Y = 40,
};

// VRAM transfers read bank 0 from 0x8800 on (palettes of PCT_TRN from 0x9000).
constexpr size_t VRAM_TRANSFER_OFFSET = 0x0800;
constexpr size_t VRAM_BORDER_PALETTE_OFFSET = 0x1000;
constexpr size_t VRAM_TRANSFER_BYTES = 4096;
constexpr size_t BORDER_MAP_BYTES = 2048;

// A border palette whose colour 0 is black gets this colour there.
constexpr uint16_t BORDER_BLACK_REPLACEMENT = 0x77BE;
constexpr uint16_t PAL_SET_MAX_INDEX = 0x1FF;

uint16_t read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The 4,096-byte transfer area of VRAM bank 0, or none.
const uint8_t* transfer_area(const gb_context* ctx) {
    return ctx && ctx->vram ? ctx->vram + VRAM_TRANSFER_OFFSET : nullptr;
}

void clear_packet(sgb_state* sgb) {
    sgb->receiving = 0;
    sgb->bit_count = 0;
    std::memset(sgb->packet, 0, sizeof sgb->packet);
}

// ATTR_BLK: data sets of six bytes (control, palettes, x1, y1, x2, y2) from
// byte 2 of the first packet on; only sets received whole are used.
void attr_blk(sgb_state* sgb, int packet_count) {
    const int sets = sgb->packets[0][1];
    if (sets == 0) return;
    uint8_t data[MAX_PACKETS * 16];
    size_t n = 0;
    for (int i = 2; i < 16; ++i) data[n++] = sgb->packets[0][i];
    for (int p = 1; p < packet_count; ++p)
        for (int i = 0; i < 16; ++i) data[n++] = sgb->packets[p][i];
    const int usable = std::min(sets, int(n / 6));
    for (int s = 0; s < usable; ++s) {
        const uint8_t* set = data + s * 6;
        const uint8_t control = set[0], pals = set[1];
        const int x1 = std::min<int>(set[2], MAP_COLUMNS - 1), y1 = std::min<int>(set[3], MAP_ROWS - 1);
        const int x2 = std::min<int>(set[4], MAP_COLUMNS - 1), y2 = std::min<int>(set[5], MAP_ROWS - 1);
        const int xmin = std::min(x1, x2), xmax = std::max(x1, x2);
        const int ymin = std::min(y1, y2), ymax = std::max(y1, y2);
        for (int y = 0; y < MAP_ROWS; ++y)
            for (int x = 0; x < MAP_COLUMNS; ++x) {
                const bool within = x >= xmin && x <= xmax && y >= ymin && y <= ymax;
                if (!within) {
                    if (control & 0x04) sgb_set_attr_cell(sgb, x, y, uint8_t(pals >> 4));
                } else if (x == xmin || x == xmax || y == ymin || y == ymax) {
                    if (control & 0x02) sgb_set_attr_cell(sgb, x, y, uint8_t(pals >> 2));
                } else if (control & 0x01) {
                    sgb_set_attr_cell(sgb, x, y, pals);
                }
            }
    }
    sgb->palettes_ready = 1;
}

void pal_set(sgb_state* sgb) {
    const uint8_t* p = sgb->packets[0];
    if (sgb->system_palettes_ready) {
        for (int i = 0; i < 4; ++i) {
            uint16_t index = read_le16(p + 1 + 2 * i);
            if (index > PAL_SET_MAX_INDEX) index = 0;
            std::memcpy(sgb->palettes[i], sgb->system_palettes[index], sizeof sgb->palettes[i]);
        }
    }
    // Colour 0 is shared by the four palettes.
    for (int i = 1; i < 4; ++i) sgb->palettes[i][0] = sgb->palettes[0][0];
    sgb->palettes_ready = 1;
}

void pal_trn(sgb_state* sgb, const gb_context* ctx) {
    const uint8_t* src = transfer_area(ctx);
    if (!src) return;
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 4; ++c) sgb->system_palettes[i][c] = read_le16(src + (i * 4 + c) * 2);
    sgb->system_palettes_ready = 1;
}

void mlt_req(sgb_state* sgb) {
    switch (sgb->packets[0][1] & 3) {
    case 1: sgb->player_count = 2; break;
    case 3: sgb->player_count = 4; break;
    default: sgb->player_count = 1; break;
    }
    sgb->current_player = 0;
}

void chr_trn(sgb_state* sgb, const gb_context* ctx) {
    const uint8_t mode = sgb->packets[0][1];
    if (mode & 0x02) return;
    const uint8_t* src = transfer_area(ctx);
    if (!src) return;
    std::memcpy(sgb->border_tiles + (mode & 1) * VRAM_TRANSFER_BYTES, src, VRAM_TRANSFER_BYTES);
    sgb->border_tiles_ready = 1;
    sgb->border_revision += 1;
}

void pct_trn(sgb_state* sgb, const gb_context* ctx) {
    const uint8_t* src = transfer_area(ctx);
    if (!src) return;
    std::memcpy(sgb->border_map, src, BORDER_MAP_BYTES);
    const uint8_t* pal = ctx->vram + VRAM_BORDER_PALETTE_OFFSET;
    for (int p = 0; p < 4; ++p) {
        for (int c = 0; c < 16; ++c) sgb->border_palettes[p][c] = read_le16(pal + (p * 16 + c) * 2);
        if (sgb->border_palettes[p][0] == 0x0000) sgb->border_palettes[p][0] = BORDER_BLACK_REPLACEMENT;
    }
    sgb->border_map_ready = 1;
    sgb->border_revision += 1;
}

void run_command(sgb_state* sgb, gb_context* ctx, int packet_count) {
    const uint8_t command = uint8_t(sgb->packets[0][0] >> 3);
    sgb->command_count += 1;
    sgb->last_command = command;
    switch (command) {
    case SGB_ATTR_BLK: attr_blk(sgb, packet_count); break;
    case SGB_PAL_SET: pal_set(sgb); break;
    case SGB_PAL_TRN: pal_trn(sgb, ctx); break;
    case SGB_MLT_REQ: mlt_req(sgb); break;
    case SGB_CHR_TRN: chr_trn(sgb, ctx); break;
    case SGB_PCT_TRN: pct_trn(sgb, ctx); break;
    case SGB_MASK_EN: sgb->mask_mode = sgb->packets[0][1] & 3; break;
    default: break;
    }
}

// 0xAABBGGRR (bytes R, G, B, A in memory), each 5-bit channel widened.
uint32_t border_pixel(uint16_t bgr555) {
    auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
    const uint32_t r = widen(bgr555 & 31u), g = widen((bgr555 >> 5) & 31u), b = widen((bgr555 >> 10) & 31u);
    return 0xFF000000u | b << 16 | g << 8 | r;
}

void colorize_mode0(sgb_state* sgb, ppu_state* ppu) {
    for (int y = 0; y < 144; ++y) {
        const uint8_t* cells = sgb->attr_map[y / 8];
        const uint8_t* shades = ppu->framebuffer + y * 160;
        uint16_t* out = ppu->color_framebuffer + y * 160;
        for (int x = 0; x < 160; ++x) out[x] = sgb->palettes[cells[x / 8] & 3][shades[x] & 3];
    }
    if (!sgb->saved_frame) sgb->saved_frame = static_cast<uint16_t*>(std::malloc(SGB_SAVED_FRAME_BYTES));
    if (sgb->saved_frame) std::memcpy(sgb->saved_frame, ppu->color_framebuffer, SGB_SAVED_FRAME_BYTES);
}

// The checks a stored record must pass before it replaces the live one.
bool stored_record_ok(const sgb_state& s, const uint8_t* raw) {
    static const uint8_t zero_pointer[sizeof(uint16_t*)] = {};
    if (std::memcmp(raw + offsetof(sgb_state, saved_frame), zero_pointer, sizeof zero_pointer) != 0) return false;
    if (s.receiving > 1 || s.bit_count > PACKET_BITS) return false;
    if ((s.packets_expected | s.packets_received) > MAX_PACKETS) return false;
    // A command in progress must be able to complete: packets received only
    // while some are expected, and fewer than expected.
    if (s.packets_expected == 0 ? s.packets_received != 0 : s.packets_received >= s.packets_expected) return false;
    if (s.mask_mode > 3) return false;
    if (s.player_count != 1 && s.player_count != 2 && s.player_count != 4) return false;
    if (s.current_player >= s.player_count) return false;
    return true;
}

void sgb_log_enabled() { std::fputs("[SGB] enabled\n", stderr); }

}  // namespace

sgb_state* sgb_create(void) {
    sgb_state* sgb = static_cast<sgb_state*>(std::calloc(1, sizeof(sgb_state)));
    if (!sgb) return nullptr;
    sgb->colors = sgb->border = 1;
    sgb_reset(sgb);
    return sgb;
}

void sgb_free(sgb_state* sgb) {
    if (!sgb) return;
    std::free(sgb->saved_frame);
    std::free(sgb);
}

void sgb_reset(sgb_state* sgb) {
    if (!sgb) return;
    const uint8_t enabled = sgb->enabled, colors = sgb->colors, border = sgb->border;
    std::free(sgb->saved_frame);
    std::memset(sgb, 0, sizeof *sgb);
    sgb->enabled = enabled;
    sgb->colors = colors;
    sgb->border = border;
    sgb->p1_select = P1_SELECT_MASK;
    sgb->player_count = 1;
}

void sgb_set_enabled(sgb_state* sgb, bool on) {
    if (!sgb || sgb_enabled(sgb) == on) return;
    sgb->enabled = on ? 1 : 0;
    if (on) sgb_log_enabled();
    sgb->p1_select = P1_SELECT_MASK;
    sgb->receiving = 0;
    sgb->bit_count = 0;
    sgb->packets_expected = sgb->packets_received = 0;
    sgb->player_count = 1;
    sgb->current_player = 0;
}

bool sgb_enabled(const sgb_state* sgb) { return sgb && (sgb->enabled & 1); }
bool sgb_colors_enabled(const sgb_state* sgb) { return sgb && (sgb->colors & 1); }
bool sgb_border_enabled(const sgb_state* sgb) { return sgb && (sgb->border & 1); }
void sgb_set_colors_enabled(sgb_state* sgb, bool on) {
    if (sgb) sgb->colors = on ? 1 : 0;
}
void sgb_set_border_enabled(sgb_state* sgb, bool on) {
    if (sgb) sgb->border = on ? 1 : 0;
}
bool sgb_rom_has_sgb_flag(const uint8_t* rom, size_t size) { return rom && size > 326 && rom[0x146] == 3; }

// A packet starts with a reset pulse (both lines low); then each bit is one
// line pulled low and both released again: P15 low sends a 1, P14 low a 0.
void sgb_p1_write(gb_context* ctx, uint8_t value) {
    if (!ctx || !sgb_enabled(ctx->sgb)) return;
    sgb_state* sgb = ctx->sgb;
    const uint8_t s = value & P1_SELECT_MASK;
    if (s == 0) {
        clear_packet(sgb);
        sgb->receiving = 1;
        sgb->p1_select = 0;
        return;
    }
    if (sgb->receiving == 1 && s == P1_SELECT_MASK) {
        if (sgb->p1_select == P1_P15_LOW)
            sgb_receive_bit(sgb, ctx, 1);
        else if (sgb->p1_select == P1_P14_LOW)
            sgb_receive_bit(sgb, ctx, 0);
    }
    sgb->p1_select = s;
}

// The player ID is what a read with both select lines released returns; a
// read with a group selected returns that group's lines, so a multiplayer
// game still reads its buttons. Each ID read moves on to the next player.
uint8_t sgb_p1_read(gb_context* ctx, uint8_t value) {
    if (!ctx || !sgb_enabled(ctx->sgb)) return value;
    sgb_state* sgb = ctx->sgb;
    if (sgb->player_count <= 1 || (value & P1_SELECT_MASK) != P1_SELECT_MASK) return value;
    sgb->current_player = uint8_t((sgb->current_player + 1) % sgb->player_count);
    return uint8_t((value & 0xF0) | (0x0F - sgb->current_player));
}

void sgb_receive_bit(sgb_state* sgb, gb_context* ctx, int bit) {
    if (!sgb || sgb->bit_count >= PACKET_BITS) return;
    if (bit) sgb->packet[sgb->bit_count >> 3] |= uint8_t(1u << (sgb->bit_count & 7));
    sgb->bit_count += 1;
    if (sgb->bit_count < PACKET_BITS) return;

    if (sgb->packets_received < MAX_PACKETS) std::memcpy(sgb->packets[sgb->packets_received], sgb->packet, 16);
    if (sgb->packets_received == 0) {
        sgb->packets_expected = sgb->packet[0] & 7;
        if (sgb->packets_expected == 0) sgb->packets_expected = 1;
    }
    sgb->packets_received += 1;
    if (sgb->packets_received >= sgb->packets_expected) {
        run_command(sgb, ctx, std::min<int>(sgb->packets_expected, MAX_PACKETS));
        sgb->packets_expected = sgb->packets_received = 0;
    }
    // The next packet needs a new reset pulse.
    clear_packet(sgb);
}

void sgb_set_attr_cell(sgb_state* sgb, int x, int y, uint8_t palette) {
    if (!sgb || x < 0 || y < 0 || x >= MAP_COLUMNS || y >= MAP_ROWS) return;
    sgb->attr_map[y][x] = palette & 3;
}

// The colourisation addresses the frame as rows of 160 entries. With the
// extended view armed the rows are longer; the two are kept exclusive, and
// such a frame is left as the PPU drew it.
void sgb_colorize_frame(gb_context* ctx) {
    if (!ctx || !ctx->ppu) return;
    sgb_state* sgb = ctx->sgb;
    if (!sgb_enabled(sgb) || !sgb_colors_enabled(sgb) || !sgb->palettes_ready) return;
    ppu_state* ppu = ctx->ppu;
    if (ppu->line_width != PPU_SCREEN_WIDTH) return;
    uint16_t* frame = ppu->color_framebuffer;
    switch (sgb->mask_mode & 3) {
    case 1:
        // Freeze: the last colourised frame (black before the first one).
        if (!sgb->saved_frame) sgb->saved_frame = static_cast<uint16_t*>(std::calloc(1, SGB_SAVED_FRAME_BYTES));
        if (!sgb->saved_frame) break;
        std::memcpy(frame, sgb->saved_frame, SGB_SAVED_FRAME_BYTES);
        return;
    case 2: std::fill_n(frame, FRAME_PIXELS, uint16_t(0x0000)); return;
    case 3: std::fill_n(frame, FRAME_PIXELS, sgb->palettes[0][0]); return;
    default: break;
    }
    colorize_mode0(sgb, ppu);
}

bool sgb_render_border(const sgb_state* sgb, uint32_t* out) {
    if (!out || !sgb_border_ready(sgb)) return false;
    for (int ty = 0; ty < BORDER_MAP_ROWS; ++ty)
        for (int tx = 0; tx < BORDER_MAP_COLUMNS; ++tx) {
            const uint16_t e = read_le16(sgb->border_map + (ty * BORDER_MAP_COLUMNS + tx) * 2);
            const uint8_t* tile = sgb->border_tiles + (e & 0xFF) * 32;
            const uint16_t* palette = sgb->border_palettes[(e >> 10) & 3];
            const bool hflip = e & 0x4000, vflip = e & 0x8000;
            for (int m = 0; m < 8; ++m) {
                const int r = vflip ? 7 - m : m;
                const uint8_t p0 = tile[2 * r], p1 = tile[2 * r + 1], p2 = tile[2 * r + 16], p3 = tile[2 * r + 17];
                const int py = ty * 8 + m;
                uint32_t* row = out + py * BORDER_WIDTH;
                for (int h = 0; h < 8; ++h) {
                    const int px = tx * 8 + h;
                    if (px >= WINDOW_X && px < WINDOW_X + 160 && py >= WINDOW_Y && py < WINDOW_Y + 144) {
                        row[px] = 0x00000000u;
                        continue;
                    }
                    const int b = hflip ? h : 7 - h;
                    const int index =
                        ((p3 >> b) & 1) << 3 | ((p2 >> b) & 1) << 2 | ((p1 >> b) & 1) << 1 | ((p0 >> b) & 1);
                    row[px] = border_pixel(palette[index]);
                }
            }
        }
    static_assert(BORDER_MAP_ROWS * 8 == BORDER_HEIGHT && BORDER_MAP_COLUMNS * 8 == BORDER_WIDTH);
    return true;
}

bool sgb_border_ready(const sgb_state* sgb) {
    return sgb && (sgb->border_tiles_ready & 1) && (sgb->border_map_ready & 1);
}
uint32_t sgb_border_revision(const sgb_state* sgb) { return sgb ? sgb->border_revision : 0; }
bool sgb_palettes_ready(const sgb_state* sgb) { return sgb && sgb->palettes_ready; }
uint8_t sgb_mask_mode(const sgb_state* sgb) { return sgb ? sgb->mask_mode : 0; }
uint32_t sgb_command_count(const sgb_state* sgb) { return sgb ? sgb->command_count : 0; }
uint8_t sgb_last_command(const sgb_state* sgb) { return sgb ? sgb->last_command : 0; }

size_t sgb_state_size(void) { return SGB_STATE_BLOCK_SIZE; }

bool sgb_save_state(const sgb_state* sgb, void* destination, size_t size) {
    if (!sgb || !destination || size != SGB_STATE_BLOCK_SIZE) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    std::memset(out, 0, size);
    sgb_state copy = *sgb;
    copy.saved_frame = nullptr;
    std::memcpy(out, &copy, sizeof copy);
    if (sgb->saved_frame) std::memcpy(out + sizeof copy, sgb->saved_frame, SGB_SAVED_FRAME_BYTES);
    return true;
}

// All or nothing: the live record changes only once the stored one passed
// every check and its saved frame has memory.
bool sgb_load_state(sgb_state* sgb, const void* source, size_t size) {
    if (!sgb || !source || size != SGB_STATE_BLOCK_SIZE) return false;
    const uint8_t* raw = static_cast<const uint8_t*>(source);
    sgb_state stored;
    std::memcpy(&stored, raw, sizeof stored);
    if (!stored_record_ok(stored, raw)) return false;
    uint16_t* frame = static_cast<uint16_t*>(std::malloc(SGB_SAVED_FRAME_BYTES));
    if (!frame) return false;
    std::memcpy(frame, raw + sizeof stored, SGB_SAVED_FRAME_BYTES);
    stored.colors = sgb->colors;
    stored.border = sgb->border;
    stored.saved_frame = frame;
    std::free(sgb->saved_frame);
    *sgb = stored;
    return true;
}
