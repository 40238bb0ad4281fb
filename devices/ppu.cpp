// PPU state record: creation, reset, the LCD register file and palettes.
#include "devices/ppu.h"

#include <cstring>

#include "core/gb.h"

const uint16_t DMG_SHADES[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

namespace {

// The colour hardware's palette tables for monochrome cartridges.
const uint8_t COMPAT_MANUAL[12] = {1, 48, 5, 8, 0, 40, 43, 3, 6, 7, 28, 49};

// The position of a match is what counts: it selects the entry of COMPAT_INDEX. Positions 0 to 64
// decide by checksum alone. From 65 on a checksum can occur more than once, as 0xB3 does at 65, 79
// and 93, and a title letter must match too.
const uint8_t COMPAT_CHECKSUMS[94] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x8C, 0x92, 0x3D, 0x5C, 0x58, 0xC9, 0x3E, 0x70,
    0x1D, 0x59, 0x69, 0x19, 0x35, 0xA8, 0x14, 0xAA, 0x75, 0x95, 0x99, 0x34, 0x6F, 0x15, 0xFF, 0x97,
    0x4B, 0x90, 0x17, 0x10, 0x39, 0xF7, 0xF6, 0xA2, 0x49, 0x4E, 0x43, 0x68, 0xE0, 0x8B, 0xF0, 0xCE,
    0x0C, 0x29, 0xE8, 0xB7, 0x86, 0x9A, 0x52, 0x01, 0x9D, 0x71, 0x9C, 0xBD, 0x5D, 0x6D, 0x67, 0x3F,
    0x6B, 0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
    0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
};

// Runs parallel to COMPAT_CHECKSUMS, so both must keep the same length and order. Values above 127
// carry an extra top bit that ppu_apply_compat_palettes masks off.
const uint8_t COMPAT_INDEX[94] = {
    0,  4,  5,  35, 34, 3,  31, 15, 10, 5,  19, 36, 135, 37, 30, 44, 21, 32, 31, 20, 5,  33, 13, 14,
    5,  29, 5,  18, 9,  3,  2,  26, 25, 25, 41, 42, 26,  45, 42, 45, 36, 38, 154, 42, 30, 41, 34, 34,
    5,  42, 6,  5,  33, 25, 42, 42, 40, 2,  16, 25, 42,  42, 5,  0,  39, 36, 22, 25, 6,  32, 12, 36,
    11, 39, 18, 39, 24, 31, 50, 17, 46, 6,  27, 0,  47,  41, 41, 0,  0,  19, 34, 23, 18, 29,
};

// Letter j belongs to checksum position 65 + j, so the 29 letters cover positions 65 to 93. The
// spaces and the hyphen are keys like the others. The assertion counts the terminating zero as
// well.
const char COMPAT_LETTERS[] = "BEFAARBEKEK R-URAR INAILICE R";
static_assert(sizeof(COMPAT_LETTERS) == 30);

// Each row gives the start of object palette 0, object palette 1 and background palette 0, in that
// order. A start counts colours in COMPAT_COLOURS, not bytes, and need not be a multiple of four.
const uint8_t COMPAT_COMBOS[51][3] = {
    {16, 16, 116}, {72, 72, 72},    {80, 80, 80},   {96, 96, 96},   {36, 36, 36},    {0, 0, 0},
    {108, 108, 108}, {20, 20, 20},  {48, 48, 48},   {104, 104, 104}, {64, 32, 32},   {16, 112, 112},
    {16, 8, 8},     {12, 16, 16},   {16, 116, 116}, {112, 16, 112}, {8, 68, 8},      {64, 64, 32},
    {16, 16, 28},   {16, 16, 72},   {16, 16, 80},   {76, 76, 36},   {15, 15, 44},    {68, 68, 8},
    {16, 16, 8},    {16, 16, 12},   {112, 112, 0},  {12, 12, 0},    {0, 0, 4},       {72, 88, 72},
    {80, 88, 80},   {96, 88, 96},   {64, 88, 32},   {68, 16, 52},   {111, 0, 56},    {111, 16, 60},
    {76, 91, 36},   {64, 112, 40},  {16, 92, 112},  {68, 88, 8},    {16, 0, 8},      {16, 112, 12},
    {112, 12, 0},   {12, 112, 16},  {84, 112, 16},  {12, 112, 0},   {100, 12, 112},  {0, 112, 32},
    {16, 12, 112},  {112, 12, 24},  {16, 112, 116},
};

// The length must stay 128, because gb_copy_boot_palette wraps its position with a mask of 127.
const uint16_t COMPAT_COLOURS[128] = {
    0x7FFF, 0x32BF, 0x00D0, 0x0000, 0x639F, 0x4279, 0x15B0, 0x04CB, 0x7FFF, 0x6E31, 0x454A, 0x0000,
    0x7FFF, 0x1BEF, 0x0200, 0x0000, 0x7FFF, 0x421F, 0x1CF2, 0x0000, 0x7FFF, 0x5294, 0x294A, 0x0000,
    0x7FFF, 0x03FF, 0x012F, 0x0000, 0x7FFF, 0x03EF, 0x01D6, 0x0000, 0x7FFF, 0x42B5, 0x3DC8, 0x0000,
    0x7E74, 0x03FF, 0x0180, 0x0000, 0x67FF, 0x77AC, 0x1A13, 0x2D6B, 0x7ED6, 0x4BFF, 0x2175, 0x0000,
    0x53FF, 0x4A5F, 0x7E52, 0x0000, 0x4FFF, 0x7ED2, 0x3A4C, 0x1CE0, 0x03ED, 0x7FFF, 0x255F, 0x0000,
    0x036A, 0x021F, 0x03FF, 0x7FFF, 0x7FFF, 0x01DF, 0x0112, 0x0000, 0x231F, 0x035F, 0x00F2, 0x0009,
    0x7FFF, 0x03EA, 0x011F, 0x0000, 0x299F, 0x001A, 0x000C, 0x0000, 0x7FFF, 0x027F, 0x001F, 0x0000,
    0x7FFF, 0x03E0, 0x0206, 0x0120, 0x7FFF, 0x7EEB, 0x001F, 0x7C00, 0x7FFF, 0x3FFF, 0x7E00, 0x001F,
    0x7FFF, 0x03FF, 0x001F, 0x0000, 0x03FF, 0x001F, 0x000C, 0x0000, 0x7FFF, 0x033F, 0x0193, 0x0000,
    0x0000, 0x4200, 0x037F, 0x7FFF, 0x7FFF, 0x7E8C, 0x7C00, 0x0000, 0x7FFF, 0x1BEF, 0x6180, 0x0000,
    0x7FFF, 0x7FEA, 0x7D5F, 0x0000, 0x4778, 0x3290, 0x1D87, 0x0861,
};

// Combination number for the automatic choice: by the title checksum of a
// cartridge from the platform maker, else 0.
int compat_combination_auto(const gb_context* ctx) {
    // The highest header byte read below is 0x14B, so a shorter image gets the default
    // combination.
    if (!ctx->rom || ctx->rom_size <= 0x14B) return 0;
    const uint8_t* rom = ctx->rom;
    // The value 0x33 in the old maker byte means that the maker is given by the two characters at
    // 0x144 instead.
    bool maker = rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!maker) return 0;
    // The sum of the 16 title bytes is kept to eight bits, the width of the table entries it is
    // compared with.
    uint8_t sum = 0;
    for (int a = 0x134; a <= 0x143; ++a) sum = uint8_t(sum + rom[a]);
    for (int i = 0; i < 94; ++i) {
        if (COMPAT_CHECKSUMS[i] != sum) continue;
        if (i <= 64) return COMPAT_INDEX[i];
        // A wrong letter does not end the search, since a later entry can hold the same checksum.
        // With sum 0xB3 and the fourth title character 'U', position 65 ('B') fails and position
        // 79 ('U') gives combination 17.
        if (rom[0x137] == uint8_t(COMPAT_LETTERS[i - 65])) return COMPAT_INDEX[i];
    }
    return 0;
}

// Refreshes the I/O copy from the read path rather than from the written value, so it shows the
// bits that always read as one and ignores the bits a write cannot change.
void mirror_register(ppu_state* ppu, gb_context* ctx, uint16_t addr) {
    if (ctx && ctx->io) ctx->io[addr - 0xFF00] = ppu_read_register(ppu, addr);
}

// A data-port write to palette RAM through an index register.
void palette_port_write(ppu_state* ppu, uint8_t* palette_ram, uint8_t* index, uint8_t value) {
    // Palette RAM does not accept data while a line is being drawn, but the index below still
    // advances, so a blocked write uses up its position.
    if (ppu->mode != PPU_MODE_DRAW) palette_ram[*index & 0x3F] = value;
    // Bit 7 asks for automatic increment. The index wraps inside the 64 bytes and keeps that bit:
    // 0xBF becomes 0x80.
    if (*index & 0x80) *index = uint8_t(((*index + 1) & 0x3F) | 0x80);
}

}  // namespace

// Stores 0x7FFF, low byte first, in all 32 colours; the caller must provide 64 bytes.
void ppu_palette_fill_white(uint8_t* palette_ram) {
    if (!palette_ram) return;
    for (int i = 0; i < 64; i += 2) {
        palette_ram[i] = 0xFF;
        palette_ram[i + 1] = 0x7F;
    }
}

// Writes one palette of eight bytes, low byte of each colour first. An offset of 116 copies
// colours 116 to 119, and a run past 127 continues at 0.
void gb_copy_boot_palette(uint8_t* position, int offset) {
    if (!position) return;
    for (int i = 0; i < 4; ++i) {
        uint16_t c = COMPAT_COLOURS[(offset + i) & 127];
        position[i * 2] = uint8_t(c);
        position[i * 2 + 1] = uint8_t(c >> 8);
    }
}

void ppu_apply_compat_palettes(ppu_state* ppu, gb_context* ctx) {
    if (!ppu) return;
    int k = 0;
    if (ctx) {
        // An index from 0 to 11 is a manual choice and skips the cartridge check; anything else,
        // such as -1, means the automatic one.
        if (ctx->boot_palette_index >= 0 && ctx->boot_palette_index <= 11)
            k = COMPAT_MANUAL[ctx->boot_palette_index];
        else
            k = compat_combination_auto(ctx);
    }
    // Drops the extra top bit of some COMPAT_INDEX values: 135 becomes 7 and 154 becomes 26.
    k &= 0x7F;
    if (k > 50) k = 0;  // unreachable with the tables above; keeps the lookup in range
    // Only two object palettes and one background palette are filled below, so the clearing keeps
    // old colours out of the others.
    std::memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
    std::memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
    gb_copy_boot_palette(ppu->obj_palette_ram + 0, COMPAT_COMBOS[k][0]);
    gb_copy_boot_palette(ppu->obj_palette_ram + 8, COMPAT_COMBOS[k][1]);
    gb_copy_boot_palette(ppu->bg_palette_ram + 0, COMPAT_COMBOS[k][2]);
}

// Outside compatibility mode this leaves palette RAM alone, so it cannot overwrite colours that a
// game has set itself.
void ppu_reapply_compat_palettes(ppu_state* ppu, gb_context* ctx) {
    if (ppu && ctx && ppu_is_compat_mode(ctx)) ppu_apply_compat_palettes(ppu, ctx);
}

// Checks a raw state block before it is used as a ppu_state: the size must match exactly, and the
// fields that act as positions, counts or row stride must be in range.
bool ppu_state_block_valid(const void* block, size_t size) {
    if (!block || size != sizeof(ppu_state)) return false;
    const uint8_t* raw = static_cast<const uint8_t*>(block);
    // Copies bytes instead of casting the pointer, since the block need not be aligned for
    // ppu_state.
    auto field = [raw](size_t offset, auto* out) { std::memcpy(out, raw + offset, sizeof *out); };
    int32_t mode, render_x, list_count, margin_left, margin_right, line_width;
    uint8_t ly, sprite_count;
    field(offsetof(ppu_state, mode), &mode);
    field(offsetof(ppu_state, ly), &ly);
    field(offsetof(ppu_state, render_x), &render_x);
    field(offsetof(ppu_state, scanline_sprite_count), &sprite_count);
    field(offsetof(ppu_state, scanline_sprite_list_count), &list_count);
    field(offsetof(ppu_state, margin_left), &margin_left);
    field(offsetof(ppu_state, margin_right), &margin_right);
    field(offsetof(ppu_state, line_width), &line_width);
    if (mode < PPU_MODE_HBLANK || mode > PPU_MODE_DRAW || ly > 153) return false;
    // The margins are bounded before they are added, so the sum cannot overflow. The stride must
    // agree with them: margins of 20 and 20 require a line width of 200.
    if (margin_left < 0 || margin_left > PPU_MAX_MARGIN || margin_right < 0 || margin_right > PPU_MAX_MARGIN ||
        line_width != PPU_SCREEN_WIDTH + margin_left + margin_right)
        return false;
    // The value 160 is allowed: it is the position just after the last column.
    if (render_x < 0 || render_x > PPU_SCREEN_WIDTH) return false;
    // This must come before the loop, which uses the list count as its bound over the sprite
    // array.
    if (sprite_count > PPU_MAX_LINE_SPRITES || list_count < 0 || list_count > PPU_MAX_LINE_SPRITES) return false;
    for (int32_t i = 0; i < list_count; ++i) {
        int32_t oam_index;
        field(offsetof(ppu_state, scanline_sprites) + size_t(i) * sizeof(ppu_sprite_entry) +
                  offsetof(ppu_sprite_entry, oam_index),
              &oam_index);
        // OAM has 40 entries. Only list entries within the count are checked; what lies beyond it
        // may hold anything.
        if (oam_index < 0 || oam_index > 39) return false;
    }
    return true;
}

uint32_t* ppu_rgb_framebuffer(ppu_state* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }

bool ppu_frame_ready(const ppu_state* ppu) { return ppu && ppu->frame_ready; }

void ppu_clear_frame_ready(ppu_state* ppu) {
    if (ppu) ppu->frame_ready = 0;
}

const char* ppu_mode_name(int mode) {
    switch (mode) {
        case 0: return "HBLANK";
        case 2: return "OAM";
        case 3: return "DRAW";
        default: return mode > 3 ? "UNKNOWN" : "VBLANK";
    }
}

// The line width is set here because ppu_reset does not touch it, and the cleared value of 0 would
// not match a frame without margins.
void ppu_init(ppu_state* ppu) {
    if (!ppu) return;
    std::memset(ppu, 0, sizeof *ppu);
    ppu->line_width = PPU_SCREEN_WIDTH;
    ppu_reset(ppu, nullptr);
}

// Leaves the margins and the line width as they are, so a widened view survives a reset.
void ppu_reset(ppu_state* ppu, gb_context* ctx) {
    if (!ppu) return;
    const bool cgb = ppu_is_cgb_mode(ctx);
    const bool compat = ppu_is_compat_mode(ctx);
    // With the boot ROM mapped the LCD registers start at zero, as that program sets them up
    // itself; otherwise they start with the values it would leave behind.
    const bool booting = ctx && ctx->boot_rom_mapped;

    std::memset(ppu->framebuffer, 0, sizeof ppu->framebuffer);
    const uint16_t blank = cgb ? PPU_BLANK_CGB : PPU_BLANK_DMG;
    const uint32_t blank_rgb = cgb ? 0xFFFFFFFFu : 0xFFE0F8D0u;
    for (int i = 0; i < PPU_FRAME_ENTRIES; ++i) {
        ppu->color_framebuffer[i] = blank;
        ppu->rgb_framebuffer[i] = blank_rgb;
    }

    ppu->scy = ppu->scx = ppu->lyc = 0;
    ppu->line_start_cycle = ppu->stat_change_cycle = 0;
    const uint8_t post_boot = booting ? 0x00 : 0x91;
    ppu->lcdc = ppu->ly = ppu->prev_ly = ppu->latched_lcdc = post_boot;
    ppu->stat = ppu->prev_stat = booting ? 0x00 : 0x81;
    ppu->mode = booting ? PPU_MODE_HBLANK : PPU_MODE_VBLANK;
    ppu->mode_cycles = booting ? 0 : 4;

    ppu->dma = (ctx && ctx->config.model == 1) ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = ppu->obp1 = 0xFF;
    ppu->wy = ppu->wx = 0;
    // Automatic increment is on and the index is 0, so the first accepted data write goes to byte
    // 0 and leaves the index at 0x81.
    ppu->bgpi = ppu->obpi = 0xC0;
    ppu->opri = cgb ? 0 : 1;

    // The latched copies start equal to the live registers, so the first line does not see values
    // from before the reset.
    ppu->latched_scy = ppu->latched_scx = 0;
    ppu->latched_bgp = 0xFC;
    ppu->latched_obp0 = ppu->latched_obp1 = 0xFF;
    ppu->latched_wy = ppu->latched_wx = 0;
    ppu->stat_irq_state = 0;
    ppu->window_line = ppu->window_triggered = ppu->lcd_on_first_line = 0;
    ppu->frame_ready = 0;

    if (cgb) {
        ppu_palette_fill_white(ppu->bg_palette_ram);
        ppu_palette_fill_white(ppu->obj_palette_ram);
    } else if (compat) {
        ppu_apply_compat_palettes(ppu, ctx);
    } else {
        std::memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
        std::memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
    }

    if (ctx && ctx->io) {
        // Depends on lcdc to wx being twelve adjacent bytes in register order in ppu_state; moving
        // a field or inserting one there would put wrong values in the I/O copy.
        std::memcpy(ctx->io + 0x40, &ppu->lcdc, 12);  // FF40-FF4B, STAT as stored
        ctx->io[0x68] = ppu->bgpi | 0x40;
        ctx->io[0x6A] = ppu->obpi | 0x40;
        ctx->io[0x6C] = ppu->opri | 0xFE;
    }
}

uint8_t ppu_read_register(const ppu_state* ppu, uint16_t addr) {
    if (!ppu) return 0xFF;
    switch (addr) {
        case 0xFF40: return ppu->lcdc;
        // Bit 7 of STAT has no function and reads as one, whatever is stored.
        case 0xFF41: return ppu->stat | 0x80;
        case 0xFF42: return ppu->scy;
        case 0xFF43: return ppu->scx;
        case 0xFF44: return ppu->ly;
        case 0xFF45: return ppu->lyc;
        case 0xFF46: return ppu->dma;
        case 0xFF47: return ppu->bgp;
        case 0xFF48: return ppu->obp0;
        case 0xFF49: return ppu->obp1;
        case 0xFF4A: return ppu->wy;
        case 0xFF4B: return ppu->wx;
        case 0xFF68: return ppu->bgpi | 0x40;
        // Palette RAM reads as 0xFF while a line is drawn. Unlike a write, a read does not advance
        // the index.
        case 0xFF69: return ppu->mode == PPU_MODE_DRAW ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case 0xFF6A: return ppu->obpi | 0x40;
        case 0xFF6B: return ppu->mode == PPU_MODE_DRAW ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

// Switches the LCD off or on after an LCDC write changed bit 7 (defined with
// the scanline timing).
void ppu_lcd_switch(ppu_state* ppu, gb_context* ctx, uint8_t old_lcdc);

void ppu_write_register(ppu_state* ppu, gb_context* ctx, uint16_t addr, uint8_t value) {
    if (!ppu) return;
    // Taken before the switch changes anything, because the trace at the end reports the old and
    // the new value.
    const uint8_t before = ppu_read_register(ppu, addr);
    uint16_t mirror = addr;
    switch (addr) {
        case 0xFF40: {
            const uint8_t old = ppu->lcdc;
            ppu->lcdc = value;
            // Only a change of bit 7 switches the LCD: 0x91 to 0x11 does, 0x91 to 0x81 does not.
            // The new value is already stored, so the old one is passed along.
            if ((old ^ value) & 0x80) ppu_lcd_switch(ppu, ctx, old);
            break;
        }
        case 0xFF41:
            // The mode and the LYC match flag in the low three bits belong to the hardware; a
            // write changes bits 3 to 6 only. Writing 0xFF over 0x81 stores 0x79, which reads back
            // as 0xF9.
            ppu->stat = uint8_t((ppu->stat & 0x07) | (value & 0x78));
            if (ppu->lcdc & 0x80) {
                ppu_update_stat(ppu, ctx);
                ppu_stat_line_check(ppu, ctx, "stat-write");
            }
            break;
        case 0xFF42: ppu->scy = value; break;
        case 0xFF43: ppu->scx = value; break;
        case 0xFF44: break;  // LY is read-only
        case 0xFF45:
            // Stored before the two calls so that they work with the new line number; with the LCD
            // off they are skipped.
            ppu->lyc = value;
            if (ppu->lcdc & 0x80) {
                ppu_update_stat(ppu, ctx);
                ppu_stat_line_check(ppu, ctx, "lyc-write");
            }
            break;
        case 0xFF47: ppu->bgp = value; break;
        case 0xFF48: ppu->obp0 = value; break;
        case 0xFF49: ppu->obp1 = value; break;
        case 0xFF4A: ppu->wy = value; break;
        case 0xFF4B: ppu->wx = value; break;
        case 0xFF68: ppu->bgpi = value & 0xBF; break;
        case 0xFF69:
            palette_port_write(ppu, ppu->bg_palette_ram, &ppu->bgpi, value);
            // A data write can move the index, so it is the index register whose I/O copy needs
            // refreshing.
            mirror = 0xFF68;
            break;
        case 0xFF6A: ppu->obpi = value & 0xBF; break;
        case 0xFF6B:
            palette_port_write(ppu, ppu->obj_palette_ram, &ppu->obpi, value);
            mirror = 0xFF6A;
            break;
        // Addresses without a case, 0xFF46 among them, leave the registers, the I/O copy and the
        // trace untouched.
        default: return;
    }
    // The register has changed by now; without a context only the I/O copy and the trace are left
    // out.
    if (!ctx) return;
    mirror_register(ppu, ctx, mirror);
    gb_trace_ppu_write(ctx, addr, before, ppu_read_register(ppu, addr), ppu->ly, uint8_t(ppu->mode & 3));
}
