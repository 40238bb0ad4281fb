/*
 * Folds machine state into 64-bit hashes one byte at a time, so two contexts can be compared by a
 * single number and then area by area. Each area is hashed on its own from HASH_SEED, and the area
 * hashes are then folded in index order into the total. Fields are fed one by one instead of as
 * raw structs, which keeps padding and host byte order out of the result. Every step depends on
 * the one before, so the order of the calls is part of the hash: moving, adding or removing a
 * field changes the values.
 */
#include "state/hash.h"

#include <initializer_list>

#include "core/gb.h"
#include "devices/apu.h"
#include "devices/ppu.h"

namespace {

// Accumulates one part: bytes step once, wider fields least significant byte first.
struct part_hasher {
    uint64_t h = HASH_SEED;
    void u8(uint8_t v) { h = hash_step(h, v); }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) { h = hash_mix_u32(h, v); }
    void u64(uint64_t v) { h = hash_mix_u64(h, v); }
    void bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = hash_step(h, p[i]);
    }
};

// Any nonzero flag counts as set, so flags stored as 1 and as 0xFF hash alike. With f_z and f_c
// set and the others clear the result is 0x80 | 0x10 = 0x90; the low four bits stay 0.
uint8_t packed_flags(const gb_context* ctx) {
    return uint8_t((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0));
}

// A missing buffer and a zero size give the same hash, so a stale size beside a null pointer makes
// no difference.
uint64_t eram_hash(const gb_context* ctx) {
    if (!ctx->eram || ctx->eram_size == 0) return HASH_SEED;
    return hash_bytes(ctx->eram, ctx->eram_size);
}

uint64_t ppu_part(const ppu_state* p) {
    if (!p) return HASH_SEED;
    part_hasher x;
    // A braced list in a range-for needs one common element type, so only uint8_t fields can join
    // it. Wider or signed fields go through their own u32 calls below.
    for (uint8_t v : {p->lcdc, p->stat, p->scy, p->scx, p->ly, p->lyc, p->dma, p->bgp, p->obp0, p->obp1, p->wy,
                      p->wx, p->bgpi, p->obpi, p->opri, p->latched_lcdc, p->latched_scy, p->latched_scx,
                      p->latched_bgp, p->latched_obp0, p->latched_obp1, p->latched_wy, p->latched_wx,
                      p->stat_irq_state})
        x.u8(v);
    x.u32(uint32_t(p->mode));
    x.u32(p->mode_cycles);
    x.u8(p->window_line);
    x.u8(p->window_triggered);
    x.u32(uint32_t(p->scanline_draw_cycles));
    x.u32(uint32_t(p->scanline_hblank_cycles));
    x.u8(p->scanline_sprite_count);
    x.u32(uint32_t(p->render_x));
    x.u8(p->win_rendered_line);
    x.bytes(p->bg_color_row, sizeof p->bg_color_row);
    x.bytes(p->bg_priority_row, sizeof p->bg_priority_row);
    // Walks the whole sprite array, not just the entries in use, so leftovers beyond the current
    // sprite count also affect the hash.
    for (const ppu_sprite_entry& s : p->scanline_sprites) {
        x.u32(uint32_t(s.oam_index));
        x.u32(uint32_t(s.x));
        for (uint8_t v : {s.oam_x, s.attributes, s.palette, s.bg_priority, s.tile_lo, s.tile_hi}) x.u8(v);
    }
    x.u32(uint32_t(p->scanline_sprite_list_count));
    x.u8(p->sprite_list_built);
    x.bytes(p->bg_palette_ram, sizeof p->bg_palette_ram);
    x.bytes(p->obj_palette_ram, sizeof p->obj_palette_ram);
    return x.h;
}

}  // namespace

// Null data returns the seed whatever the length, which is also the result for zero bytes. Callers
// can therefore pass an absent buffer straight in.
uint64_t hash_bytes(const void* data, size_t length) {
    if (!data) return HASH_SEED;
    part_hasher x;
    x.bytes(static_cast<const uint8_t*>(data), length);
    return x.h;
}

// Shifting takes the bytes out lowest first on any host: 0x01020304 is folded as 04, 03, 02, 01.
uint64_t hash_mix_u32(uint64_t h, uint32_t value) {
    for (int i = 0; i < 4; ++i) h = hash_step(h, uint8_t(value >> (8 * i)));
    return h;
}

uint64_t hash_mix_u64(uint64_t h, uint64_t value) {
    for (int i = 0; i < 8; ++i) h = hash_step(h, uint8_t(value >> (8 * i)));
    return h;
}

// Fills a local set of parts first, so out_parts may be null when only the total is wanted. The
// part indexes used here must stay in step with the names in hash_state_part_name.
uint64_t hash_state(const gb_context* ctx, hash_state_parts* out_parts) {
    hash_state_parts parts{};
    if (ctx) {
        part_hasher cpu;
        for (uint8_t v : {ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l}) cpu.u8(v);
        cpu.u16(ctx->sp);
        cpu.u8(packed_flags(ctx));
        for (uint8_t v : {ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active, ctx->halt_bug,
                          ctx->cgb_double_speed})
            cpu.u8(v);
        parts.part[0] = cpu.h;

        part_hasher timer;
        timer.u16(ctx->div_counter);
        timer.u8(ctx->tima_reload_pending);
        parts.part[1] = timer.h;

        part_hasher dma;
        for (uint8_t v : {ctx->dma.active, ctx->dma.start_pending, ctx->dma.source_high, ctx->dma.progress}) dma.u8(v);
        dma.u16(ctx->dma.cycles_remaining);
        dma.u8(uint8_t(ctx->dma.start_delay));
        dma.u16(ctx->hdma.source);
        dma.u16(ctx->hdma.dest);
        for (uint8_t v : {ctx->hdma.blocks_remaining, ctx->hdma.active, ctx->hdma.hblank_mode}) dma.u8(v);
        parts.part[2] = dma.h;

        part_hasher serial;
        serial.u32(uint32_t(ctx->serial_cycles_remaining));
        serial.u8(ctx->serial_transfer.active);
        serial.u8(ctx->serial_transfer.fast_clock);
        serial.u32(uint32_t(ctx->serial_transfer.cycles_remaining));
        for (uint8_t v : {ctx->serial_transfer.deferred, ctx->serial_transfer.slave_armed,
                          ctx->serial_transfer.slave_outgoing})
            serial.u8(v);
        parts.part[3] = serial.h;

        part_hasher mbc;
        mbc.u16(ctx->rom_bank);
        for (uint8_t v : {ctx->ram_bank, ctx->wram_bank, ctx->vram_bank, ctx->mbc_type, ctx->ram_enabled, ctx->mbc_mode,
                          ctx->rom_bank_upper, ctx->rtc_mode, ctx->rtc_reg})
            mbc.u8(v);
        // The running and the latched clock registers are both hashed, so a difference in a
        // latched copy alone still shows up in the mbc part.
        const gb_rtc& r = ctx->rtc;
        for (uint8_t v : {r.s, r.m, r.h, r.dl, r.dh, r.latched_s, r.latched_m, r.latched_h, r.latched_dl,
                          r.latched_dh, r.latch_state})
            mbc.u8(v);
        mbc.u64(r.last_time);
        mbc.u8(r.active);
        parts.part[4] = mbc.h;

        parts.part[5] = ppu_part(ctx->ppu);
        parts.part[6] = ctx->apu ? apu_state_hash(ctx->apu) : HASH_SEED;
        // Work and video RAM are hashed at full size here whatever the model, unlike in
        // hash_state_basic.
        parts.part[7] = hash_bytes(ctx->wram, ctx->wram ? size_t(GB_WRAM_SIZE) : 0);
        parts.part[8] = hash_bytes(ctx->vram, ctx->vram ? size_t(GB_VRAM_SIZE) : 0);
        parts.part[9] = hash_bytes(ctx->oam, ctx->oam ? size_t(GB_OAM_SIZE) : 0);
        parts.part[10] = hash_bytes(ctx->hram, ctx->hram ? size_t(GB_HRAM_SIZE) : 0);
        parts.part[11] = hash_bytes(ctx->io, ctx->io ? size_t(GB_IO_SIZE) : 0);
        parts.part[12] = eram_hash(ctx);
        // The cycle count has a part to itself, so two machines that differ only in elapsed cycles
        // differ in part 13 and agree in the other parts.
        parts.part[13] = hash_mix_u32(HASH_SEED, ctx->cycles);
    } else {
        // A null context still yields a fixed total, because the seeds are folded below like
        // ordinary part hashes.
        for (uint64_t& p : parts.part) p = HASH_SEED;
    }
    uint64_t h = HASH_SEED;
    for (uint64_t p : parts.part) h = hash_mix_u64(h, p);
    if (out_parts) *out_parts = parts;
    return h;
}

// Returns 0 for null parts or an index out of range, whereas an absent component reads as
// HASH_SEED.
uint64_t hash_state_part(const hash_state_parts* parts, int i) {
    if (!parts || i < 0 || i >= HASH_STATE_PARTS) return 0;
    return parts->part[i];
}

// Entry i names parts.part[i] as filled in hash_state; a new part needs its name at the same
// position and a larger HASH_STATE_PARTS.
const char* hash_state_part_name(int i) {
    static const char* const names[HASH_STATE_PARTS] = {"cpu", "timer", "dma", "serial", "mbc",  "ppu",  "apu",
                                                        "wram", "vram", "oam", "hram",   "io",   "eram", "clock"};
    return i >= 0 && i < HASH_STATE_PARTS ? names[i] : "?";
}

// A smaller hash with its own layout: wram is part 1 here but part 7 in hash_state, and the cpu
// part folds the flags right after a and includes pc. Totals and cpu parts from the two functions
// are not comparable.
uint64_t hash_state_basic(const gb_context* ctx, uint64_t out_parts[HASH_STATE_BASIC_PARTS]) {
    uint64_t parts[HASH_STATE_BASIC_PARTS];
    for (uint64_t& p : parts) p = HASH_SEED;
    if (ctx) {
        part_hasher cpu;
        cpu.u8(ctx->a);
        cpu.u8(packed_flags(ctx));
        for (uint8_t v : {ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l}) cpu.u8(v);
        cpu.u16(ctx->sp);
        cpu.u16(ctx->pc);
        cpu.u8(ctx->ime);
        parts[0] = cpu.h;
        // On any model other than 1, only the first 8192 bytes of work and video RAM count, so
        // differences in the banks above them do not affect this hash.
        bool cgb = ctx->config.model == 1;
        parts[1] = hash_bytes(ctx->wram, ctx->wram ? (cgb ? size_t(GB_WRAM_SIZE) : size_t(8192)) : 0);
        parts[2] = hash_bytes(ctx->vram, ctx->vram ? (cgb ? size_t(GB_VRAM_SIZE) : size_t(8192)) : 0);
        parts[3] = hash_bytes(ctx->oam, ctx->oam ? size_t(GB_OAM_SIZE) : 0);
        parts[4] = hash_bytes(ctx->hram, ctx->hram ? size_t(GB_HRAM_SIZE) : 0);
        parts[5] = eram_hash(ctx);
    }
    uint64_t h = HASH_SEED;
    for (uint64_t p : parts) h = hash_mix_u64(h, p);
    if (out_parts)
        for (int i = 0; i < HASH_STATE_BASIC_PARTS; ++i) out_parts[i] = parts[i];
    return h;
}

uint64_t hash_state_basic_part(const uint64_t parts[HASH_STATE_BASIC_PARTS], int i) {
    if (!parts || i < 0 || i >= HASH_STATE_BASIC_PARTS) return 0;
    return parts[i];
}

const char* hash_state_basic_part_name(int i) {
    // Same order as the indexes assigned in hash_state_basic.
    static const char* const names[HASH_STATE_BASIC_PARTS] = {"cpu", "wram", "vram", "oam", "hram", "cart_ram"};
    return i >= 0 && i < HASH_STATE_BASIC_PARTS ? names[i] : "?";
}
