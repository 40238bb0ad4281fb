// PPU line renderer: background, window and sprites of the current line into
// the frame buffers, rendered lazily as the dots of mode 3 pass.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "core/gb.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "guest/game_hooks.h"

namespace {

// The margins and row stride keep every row inside the frame buffers. A
// record restored from a damaged save state may not; it renders nothing then
// rather than write outside them.
bool layout_ok(const ppu_state* ppu) {
    return ppu->margin_left >= 0 && ppu->margin_left <= PPU_MAX_MARGIN && ppu->margin_right >= 0 &&
           ppu->margin_right <= PPU_MAX_MARGIN &&
           ppu->line_width == PPU_SCREEN_WIDTH + ppu->margin_left + ppu->margin_right;
}

// The current line's row in the frame buffers, indexed by x + margin_left.
int row_base(const ppu_state* ppu) {
    return int(ppu->ly % PPU_SCREEN_HEIGHT) * ppu->line_width + ppu->margin_left;
}

}  // namespace

uint64_t ppu_oam_y_hits(const uint8_t* oam, int low, int high) {
    low = std::max(low, 0);
    if (!oam || low > high) return 0;
    uint64_t hits = 0;
#if defined(__SSE2__)
    if (high <= 255) {
        // The Y bytes of sixteen entries gathered into one vector, then
        // low <= Y <= high as (Y - low) mod 256 <= high - low.
        const __m128i y_byte = _mm_set1_epi32(0xFF);
        const __m128i base = _mm_set1_epi8(char(low)), span = _mm_set1_epi8(char(high - low));
        for (int group = 0; group < 3; ++group) {
            __m128i q[4];
            for (int k = 0; k < 4; ++k) {
                const int entry = group * 16 + k * 4;
                q[k] = entry < 40 ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + entry * 4)), y_byte)
                                  : _mm_setzero_si128();
            }
            const __m128i y = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
            const __m128i d = _mm_sub_epi8(y, base);
            hits |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, span), d)))) << (16 * group);
        }
        return hits & ((uint64_t(1) << 40) - 1);
    }
#endif
    for (int i = 0; i < 40; ++i) hits |= uint64_t(unsigned(oam[i * 4] - low) <= unsigned(high - low)) << i;
    return hits;
}

namespace {

void build_sprite_list(ppu_state* ppu, gb_context* ctx) {
    const bool cgb = ppu_is_cgb_mode(ctx);
    const int h = (ppu->latched_lcdc & 0x04) ? 16 : 8;
    const int ly = ppu->ly;
    int n = 0;
    const uint8_t* oam = ctx ? ctx->oam : nullptr;
    // The entries whose rows y .. y + h - 1 hold this line (OAM Y = y + 16).
    uint64_t hits = ppu_oam_y_hits(oam, ly + 17 - h, ly + 16);
    for (; hits && n < PPU_MAX_LINE_SPRITES; hits &= hits - 1) {
        const int i = __builtin_ctzll(hits);
        const uint8_t* o = oam + i * 4;
        const int y = int(o[0]) - 16;
        uint8_t tile = o[2];
        if (h == 16) tile &= 0xFE;
        const uint8_t attr = o[3];
        int row = ly - y;
        if (attr & 0x40) row = h - 1 - row;
        const int bank = cgb ? (attr >> 3) & 1 : 0;
        ppu_sprite_entry& e = ppu->scanline_sprites[n++];
        e.oam_index = i;
        e.oam_x = o[1];
        e.x = ws_view.x_shadow_on ? ws_view.x_shadow[i] - 8 : int(o[1]) - 8;
        e.attributes = attr;
        e.palette = cgb ? (attr & 7) : ((attr >> 4) & 1);
        e.bg_priority = (attr >> 7) & 1;
        const uint16_t addr = uint16_t(0x8000 + tile * 16 + row * 2);
        e.tile_lo = ppu_vram_read(ctx, bank, addr);
        e.tile_hi = ppu_vram_read(ctx, bank, uint16_t(addr + 1));
        e.reserved[0] = e.reserved[1] = 0;
    }
    ppu->scanline_sprite_list_count = n;
    if (!cgb || ppu->opri) {
        // Stable insertion sort by X, ties kept in OAM order.
        for (int i = 1; i < n; ++i) {
            const ppu_sprite_entry e = ppu->scanline_sprites[i];
            int j = i - 1;
            while (j >= 0 && ppu->scanline_sprites[j].oam_x > e.oam_x) {
                ppu->scanline_sprites[j + 1] = ppu->scanline_sprites[j];
                --j;
            }
            ppu->scanline_sprites[j + 1] = e;
        }
    }
}

// The two bytes of one row of a background or window tile.
inline void tile_row(const gb_context* ctx, int bank, uint8_t lcdc, uint8_t tile, int row, uint8_t& lo,
                     uint8_t& hi) {
    const uint16_t addr = (lcdc & 0x10) ? uint16_t(0x8000 + tile * 16 + row * 2)
                                        : uint16_t(0x9000 + int8_t(tile) * 16 + row * 2);
    lo = ppu_vram_read(ctx, bank, addr);
    hi = ppu_vram_read(ctx, bank, uint16_t(addr + 1));
}

}  // namespace

uint16_t ppu_sprite_color(const gb_context* ctx, const uint8_t* palette_ram, int palette, int c, uint8_t dmg_palette) {
    if (ppu_is_cgb_mode(ctx)) return ppu_palette_color(palette_ram, palette, c);
    const int s = (dmg_palette >> (2 * c)) & 3;
    if (ppu_is_compat_mode(ctx)) return ppu_palette_color(palette_ram, palette, s);
    return DMG_SHADES[s];
}

namespace {

// What every pixel of one background call shares.
struct bg_setup {
    uint8_t lcdc;
    bool cgb, compat, bg_on, window;
    int win_start;
    uint16_t blank_live, blank_margin;
    uint8_t* fb;
    uint16_t* cfb;
    uint8_t* crow;
    uint8_t* prow;
};

// Pixel by pixel, for any column (margins included).
void render_bg_pixels(ppu_state* ppu, gb_context* ctx, const bg_setup& g, int from, int to) {
    const uint8_t lcdc = g.lcdc;
    const bool cgb = g.cgb, compat = g.compat, bg_on = g.bg_on, window = g.window;
    const int win_start = g.win_start;
    const uint16_t blank_live = g.blank_live, blank_margin = g.blank_margin;
    uint8_t* fb = g.fb;
    uint16_t* cfb = g.cfb;
    uint8_t* crow = g.crow;
    uint8_t* prow = g.prow;
    const int ly = ppu->ly;
    int cached_key = -1;
    uint8_t row_lo = 0, row_hi = 0, row_attr = 0;
    for (int x = from; x < to; ++x) {
        const bool margin = x < 0 || x >= PPU_SCREEN_WIDTH;
        const uint8_t* bg_ram = margin ? ppu->margin_bg_palette_ram : ppu->bg_palette_ram;
        const uint8_t bgp = margin ? ppu->margin_bgp : ppu->bgp;
        const bool in_window = !margin && window && x >= win_start;
        if (!in_window && !bg_on) {
            fb[x] = 0;
            cfb[x] = margin ? blank_margin : blank_live;
            crow[x] = prow[x] = 0;
            continue;
        }
        uint16_t map_addr;
        int fine_x, fine_y;
        bool use_map = true;
        uint8_t tile = 0, attr = 0;
        if (in_window) {
            ppu->win_rendered_line = 1;
            const int i = x - win_start;
            fine_x = i & 7;
            fine_y = ppu->window_line & 7;
            map_addr = uint16_t(((lcdc & 0x40) ? 0x9C00 : 0x9800) + ((ppu->window_line >> 3) & 31) * 32 + (i >> 3));
        } else {
            const int sx = (ppu->scx + x) & 0xFF;
            const int sy = (ly + ppu->scy) & 0xFF;
            fine_x = sx & 7;
            fine_y = sy & 7;
            map_addr = uint16_t(((lcdc & 0x08) ? 0x9C00 : 0x9800) + (sy >> 3) * 32 + (sx >> 3));
            if (margin) {
                const int r = game_ext_bg_tile(ctx, x, ly, &tile, &attr);
                if (r < 0) {
                    fb[x] = 0;
                    cfb[x] = 0x0000;
                    crow[x] = prow[x] = 0;
                    continue;
                }
                if (r > 0) {
                    use_map = false;
                    if (!cgb) attr = 0;
                }
            }
        }
        // The row of a map tile is fetched once for its eight pixels; a tile
        // given by the margin hook is fetched for its pixel alone.
        const int key = use_map ? (map_addr | (fine_y << 16)) : -1;
        if (!use_map || key != cached_key) {
            if (use_map) {
                tile = ppu_vram_read(ctx, 0, map_addr);
                attr = cgb ? ppu_vram_read(ctx, 1, map_addr) : 0;
            }
            const int bank = cgb ? (attr >> 3) & 1 : 0;
            const int row = (cgb && (attr & 0x40)) ? 7 - fine_y : fine_y;
            tile_row(ctx, bank, lcdc, tile, row, row_lo, row_hi);
            row_attr = attr;
            cached_key = key;
        }
        attr = row_attr;
        if (cgb && (attr & 0x20)) fine_x = 7 - fine_x;
        const int bit = 7 - fine_x;
        const int c = (((row_hi >> bit) & 1) << 1) | ((row_lo >> bit) & 1);
        if (cgb) {
            fb[x] = uint8_t(c);
            cfb[x] = ppu_palette_color(bg_ram, attr & 7, c);
            prow[x] = (attr >> 7) & 1;
        } else {
            const int s = (bgp >> (2 * c)) & 3;
            fb[x] = uint8_t(s);
            cfb[x] = compat ? ppu_palette_color(bg_ram, 0, s) : DMG_SHADES[s];
            prow[x] = 0;
        }
        crow[x] = uint8_t(c);
    }
}

// Byte b spread to eight bytes, one bit each (0 or 1): forward from bit 7 in
// the first byte (the leftmost pixel), reversed from bit 0 (a flipped tile).
// Little-endian byte order: byte i of the word is pixel i.
constexpr struct spread_tables {
    uint64_t forward[256];
    uint64_t reversed[256];
    constexpr spread_tables() : forward(), reversed() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned p = 0; p < 8; ++p) {
                forward[b] |= uint64_t((b >> (7 - p)) & 1) << (8 * p);
                reversed[b] |= uint64_t((b >> p) & 1) << (8 * p);
            }
    }
} kSpread;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the spread tables assume little-endian words");

// Colours of pixel pairs. The eight colour numbers of a tile row sit one per
// byte of a word `cn`; in `cn | cn >> 6` the low four bits of byte 2j are
// c(2j) | c(2j+1) << 2, the index of pair j. An entry holds the two BGR555
// colours of such a pair, the left pixel in the low half; entry c x 5 holds
// colour c twice.
struct pair_table {
    uint64_t key;  // the four colours of colour numbers 0-3, colour 0 lowest
    bool valid;
    uint32_t colour[16];
};

// The monochrome palette for four pixels at a time: index (hi nibble << 4 |
// lo nibble) of the two bit planes, leftmost pixel in bit 3 of each nibble,
// gives their four shades (a byte each) and four colours (16 bits each),
// leftmost pixel lowest.
struct quad_table {
    bool valid;
    bool compat;
    uint8_t bgp;
    uint64_t source;  // compatibility mode: the four colours of palette RAM palette 0
    uint32_t shade[256];
    uint64_t colour[256];
};

// Tables of the last palettes seen, kept between calls (only a cache: an
// entry is rebuilt whenever what it was made from differs): the eight
// background palettes of colour mode and the monochrome palette.
struct span_cache {
    pair_table cgb[8];
    quad_table mono;
};
thread_local span_cache g_span_cache;

__attribute__((noinline)) void build_pairs(pair_table& t, uint64_t key) {
    for (unsigned i = 0; i < 16; ++i)
        t.colour[i] = uint32_t((key >> (16 * (i & 3))) & 0xFFFF) | uint32_t((key >> (16 * (i >> 2))) & 0xFFFF) << 16;
    t.key = key;
    t.valid = true;
}

inline const uint32_t* pair_colours(pair_table& t, uint64_t key) {
    if (__builtin_expect(!t.valid || t.key != key, 0)) build_pairs(t, key);
    return t.colour;
}

__attribute__((noinline)) void build_quads(quad_table& t, uint8_t bgp, bool compat, uint64_t source) {
    uint8_t shade[4];
    uint16_t colour[4];
    for (int c = 0; c < 4; ++c) {
        shade[c] = uint8_t((bgp >> (2 * c)) & 3);
        colour[c] = compat ? uint16_t(source >> (16 * shade[c])) : DMG_SHADES[shade[c]];
    }
    for (unsigned i = 0; i < 256; ++i) {
        uint32_t s = 0;
        uint64_t col = 0;
        for (unsigned p = 0; p < 4; ++p) {
            const unsigned bit = 3 - p;
            const unsigned c = ((i >> bit) & 1) | ((i >> (4 + bit)) & 1) << 1;
            s |= uint32_t(shade[c]) << (8 * p);
            col |= uint64_t(colour[c]) << (16 * p);
        }
        t.shade[i] = s;
        t.colour[i] = col;
    }
    t.bgp = bgp;
    t.compat = compat;
    t.source = source;
    t.valid = true;
}

const quad_table* mono_quads(span_cache& cache, uint8_t bgp, bool compat, const uint8_t* bg_palette_ram) {
    uint64_t source = 0;
    if (compat) std::memcpy(&source, bg_palette_ram, 8);
    quad_table& t = cache.mono;
    if (__builtin_expect(!t.valid || t.bgp != bgp || t.compat != compat || t.source != source, 0))
        build_quads(t, bgp, compat, source);
    return &t;
}

// What one run of tiles from one map needs.
struct span_out {
    const uint8_t* vram;
    const uint8_t* bg_palette_ram;
    uint8_t* fb;
    uint16_t* cfb;
    uint8_t* crow;
    uint8_t* prow;
    span_cache* cache;
    const quad_table* mono;
    bool unsigned_tiles;
    uint8_t bgp;          // monochrome: the shades of colour numbers 0-3
    uint64_t mono_colours;  // monochrome: the colours of shades 0-3
};

inline void store64(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The pixels [x, end) from one tile map: `col` is the map column of x in
// pixels, `fine_y` the row inside the tiles, `map_row` the VRAM offset of
// the map row; columns wrap at 256 (the map is 32 tiles wide). Each tile is
// decoded whole, eight pixels to a word (colour numbers, shades or
// priorities a byte each, colours four to a word), and written out at once
// where all eight are wanted, pixel by pixel at the ends of the run.
template <bool kCgb>
void run_tiles(const span_out& o, int x, const int end, unsigned col, const unsigned fine_y, const unsigned map_row) {
    const uint8_t* __restrict vram = o.vram;
    uint8_t* __restrict crow = o.crow;
    uint8_t* __restrict fb = o.fb;
    uint8_t* __restrict prow = o.prow;
    uint16_t* __restrict cfb = o.cfb;
    const unsigned tile_base = o.unsigned_tiles ? 0x0000 : 0x1000;
    const unsigned tile_sign = o.unsigned_tiles ? 0x00 : 0x80;  // signed numbering: 0x80-0xFF lie below 0x9000
    const uint32_t* __restrict quad_shade = kCgb ? nullptr : o.mono->shade;
    const uint64_t* __restrict quad_colour = kCgb ? nullptr : o.mono->colour;
    // Colour mode: the pair tables of the palettes used so far, checked
    // against palette RAM once per call.
    const uint32_t* pal[8];
    unsigned have = 0;
    while (x < end) {
        const unsigned map_index = map_row + ((col >> 3) & 31);
        const unsigned tile = vram[map_index];
        unsigned attr = 0, row = fine_y;
        if (kCgb) {
            attr = vram[0x2000 + map_index];
            if (attr & 0x40) row = 7 - fine_y;
        }
        const unsigned tile_addr = (kCgb ? (attr & 0x08) << 10 : 0) + tile_base +
                                   (unsigned(int((tile ^ tile_sign) - tile_sign)) << 4) + row * 2;
        const unsigned lo = vram[tile_addr], hi = vram[tile_addr + 1];
        const uint64_t* spread = (kCgb && (attr & 0x20)) ? kSpread.reversed : kSpread.forward;
        const uint64_t cn = spread[lo] | spread[hi] << 1;  // colour numbers, left to right
        uint64_t first, priority, c0, c1;                  // fb bytes, priority bytes, colours 0-3 and 4-7
        if (kCgb) {
            const unsigned p = attr & 7;
            if (!(have >> p & 1)) {
                uint64_t key;
                std::memcpy(&key, o.bg_palette_ram + p * 8, 8);
                pal[p] = pair_colours(o.cache->cgb[p], key);
                have |= 1u << p;
            }
            const uint32_t* __restrict pairs = pal[p];
            const uint64_t t = cn | cn >> 6;
            first = cn;
            priority = (attr >> 7) * 0x0101010101010101ull;
            c0 = uint64_t(pairs[t & 15]) | uint64_t(pairs[(t >> 16) & 15]) << 32;
            c1 = uint64_t(pairs[(t >> 32) & 15]) | uint64_t(pairs[(t >> 48) & 15]) << 32;
        } else {
            const unsigned left = (lo >> 4) | (hi & 0xF0), right = (lo & 0x0F) | ((hi << 4) & 0xF0);
            first = uint64_t(quad_shade[left]) | uint64_t(quad_shade[right]) << 32;
            priority = 0;
            c0 = quad_colour[left];
            c1 = quad_colour[right];
        }
        const unsigned fine_x = col & 7;
        const int n = std::min(int(8 - fine_x), end - x);
        if (n == 8) {
            store64(crow + x, cn);
            store64(fb + x, first);
            store64(prow + x, priority);
            store64(cfb + x, c0);
            store64(cfb + x + 4, c1);
        } else {
            for (int i = 0; i < n; ++i) {
                const unsigned j = fine_x + unsigned(i), shift = 8 * j;
                crow[x + i] = uint8_t(cn >> shift);
                fb[x + i] = uint8_t(first >> shift);
                prow[x + i] = uint8_t(priority >> shift);
                cfb[x + i] = uint16_t((j < 4 ? c0 : c1) >> (16 * (j & 3)));
            }
        }
        x += n;
        col += unsigned(n);
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define KS_RENDER_SSSE3 1
// run_tiles with the colours of a tile's eight pixels looked up at once
// (byte shuffles), for processors with SSSE3: the same pixels. The tiles
// wholly inside the run are written eight pixels at a time; the priority row
// lies 256 bytes after the colour-number row.
static_assert(offsetof(ppu_state, bg_priority_row) == offsetof(ppu_state, bg_color_row) + 256);

template <bool kCgb>
struct ssse3_tile {
    uint64_t numbers, first, priority;
    __m128i colours;
};

template <bool kCgb>
__attribute__((target("ssse3"), always_inline)) inline ssse3_tile<kCgb> ssse3_decode(
    const uint8_t* __restrict vram, const uint8_t* __restrict palette_ram, unsigned map_index, unsigned row,
    unsigned tile_base, unsigned tile_sign, __m128i shade_table, __m128i mono_table) {
    const __m128i pick = _mm_set1_epi16(0x0100);  // colour c: bytes 2c and 2c + 1 of a four-colour table
    const unsigned tile = vram[map_index];
    unsigned attr = 0;
    if (kCgb) {
        attr = vram[0x2000 + map_index];
        if (attr & 0x40) row = 14 - row;
    }
    const unsigned tile_addr =
        (kCgb ? (attr & 0x08) << 10 : 0) + tile_base + (unsigned(int((tile ^ tile_sign) - tile_sign)) << 4) + row;
    const unsigned lo = vram[tile_addr], hi = vram[tile_addr + 1];
    const uint64_t* spread = (kCgb && (attr & 0x20)) ? kSpread.reversed : kSpread.forward;
    ssse3_tile<kCgb> t;
    t.numbers = spread[lo] | spread[hi] << 1;  // colour numbers, left to right
    const __m128i numbers = _mm_cvtsi64_si128(int64_t(t.numbers));
    if (kCgb) {
        const __m128i twice = _mm_unpacklo_epi8(numbers, numbers);
        const __m128i palette = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(palette_ram + (attr & 7) * 8));
        t.colours = _mm_shuffle_epi8(palette, _mm_add_epi16(_mm_add_epi16(twice, twice), pick));
        t.first = t.numbers;
        t.priority = (attr >> 7) * 0x0101010101010101ull;
    } else {
        const __m128i shades = _mm_shuffle_epi8(shade_table, numbers);
        const __m128i twice = _mm_unpacklo_epi8(shades, shades);
        t.colours = _mm_shuffle_epi8(mono_table, _mm_add_epi16(_mm_add_epi16(twice, twice), pick));
        t.first = uint64_t(_mm_cvtsi128_si64(shades));
        t.priority = 0;
    }
    return t;
}

// Pixels `from` .. `from` + n - 1 of a decoded tile, at column `at`.
template <bool kCgb>
__attribute__((target("ssse3"), always_inline)) inline void ssse3_partial(const ssse3_tile<kCgb>& t, uint8_t* crow,
                                                                         uint8_t* fb, uint16_t* cfb, int at,
                                                                         unsigned from, int n) {
    alignas(16) uint16_t c[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), t.colours);
    for (int i = 0; i < n; ++i) {
        const unsigned j = from + unsigned(i), shift = 8 * j;
        crow[at + i] = uint8_t(t.numbers >> shift);
        fb[at + i] = uint8_t(t.first >> shift);
        crow[at + i + 256] = uint8_t(t.priority >> shift);
        cfb[at + i] = c[j];
    }
}

template <bool kCgb>
__attribute__((target("ssse3"))) void run_tiles_ssse3(const span_out& o, int x, const int end, unsigned col,
                                                        const unsigned fine_y, const unsigned map_row) {
    const uint8_t* __restrict vram = o.vram;
    const uint8_t* __restrict palette_ram = o.bg_palette_ram;
    uint8_t* __restrict crow = o.crow;  // the priority row follows it
    uint8_t* __restrict fb = o.fb;
    uint16_t* __restrict cfb = o.cfb;
    const unsigned tile_base = o.unsigned_tiles ? 0x0000 : 0x1000;
    const unsigned tile_sign = o.unsigned_tiles ? 0x00 : 0x80;  // signed numbering: 0x80-0xFF lie below 0x9000
    const unsigned row = fine_y * 2;
    // Monochrome: colour number to shade, shade to colour.
    __m128i shade_table = _mm_setzero_si128(), mono_table = _mm_setzero_si128();
    if (!kCgb) {
        const uint32_t bgp = o.bgp;
        shade_table = _mm_cvtsi32_si128(int((bgp & 3) | ((bgp >> 2) & 3) << 8 | ((bgp >> 4) & 3) << 16 |
                                            ((bgp >> 6) & 3) << 24));
        mono_table = _mm_cvtsi64_si128(int64_t(o.mono_colours));
    }
#define KS_DECODE(c)                                                                                        \
    ssse3_decode<kCgb>(vram, palette_ram, map_row + (((c) >> 3) & 31), row, tile_base, tile_sign, shade_table, \
                       mono_table)
    if (x >= end) return;
    if (const unsigned fine_x = col & 7; fine_x != 0 || end - x < 8) {
        const int n = std::min(int(8 - fine_x), end - x);
        ssse3_partial(KS_DECODE(col), crow, fb, cfb, x, fine_x, n);
        x += n;
        col += unsigned(n);
    }
    for (; x + 8 <= end; x += 8, col += 8) {
        const ssse3_tile<kCgb> t = KS_DECODE(col);
        store64(crow + x, t.numbers);
        store64(fb + x, t.first);
        store64(crow + x + 256, t.priority);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cfb + x), t.colours);
    }
    if (x < end) ssse3_partial(KS_DECODE(col), crow, fb, cfb, x, 0, end - x);
#undef KS_DECODE
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

bool ppu_render_shuffles = true;

namespace {

void render_bg_runs(ppu_state* ppu, const bg_setup& g, int from, int to, const span_out& o,
                    void (*run)(const span_out&, int, int, unsigned, unsigned, unsigned));

// The visible columns [from, to) of 0..160, a tile row at a time: the same
// pixels as render_bg_pixels.
void render_bg_span(ppu_state* ppu, gb_context* ctx, const bg_setup& g, int from, int to) {
    span_cache& cache = g_span_cache;
    const bool cgb = g.cgb;
#if KS_RENDER_SSSE3
    if (ppu_render_shuffles && have_ssse3()) {
        uint64_t mono_colours = 0;
        for (int shade = 0; shade < 4; ++shade)
            mono_colours |= uint64_t(g.compat ? ppu_palette_color(ppu->bg_palette_ram, 0, shade) : DMG_SHADES[shade])
                            << (16 * shade);
        const span_out o{ctx->vram, ppu->bg_palette_ram, g.fb, g.cfb, g.crow, g.prow, &cache, nullptr,
                         (g.lcdc & 0x10) != 0, ppu->bgp, mono_colours};
        render_bg_runs(ppu, g, from, to, o, cgb ? run_tiles_ssse3<true> : run_tiles_ssse3<false>);
        return;
    }
#endif
    const span_out o{ctx->vram, ppu->bg_palette_ram, g.fb, g.cfb, g.crow, g.prow, &cache,
                     cgb ? nullptr : mono_quads(cache, ppu->bgp, g.compat, ppu->bg_palette_ram),
                     (g.lcdc & 0x10) != 0, 0, 0};
    render_bg_runs(ppu, g, from, to, o, cgb ? run_tiles<true> : run_tiles<false>);
}

// The background and window runs of the columns [from, to).
void render_bg_runs(ppu_state* ppu, const bg_setup& g, int from, int to, const span_out& o,
                    void (*run)(const span_out&, int, int, unsigned, unsigned, unsigned)) {
    const int win_from = g.window ? std::max(from, g.win_start) : to;
    const int bg_to = std::min(to, win_from);
    if (from < bg_to) {
        if (g.bg_on) {
            const unsigned sy = (ppu->ly + ppu->scy) & 0xFF;
            run(o, from, bg_to, (ppu->scx + from) & 0xFF, sy & 7, ((g.lcdc & 0x08) ? 0x1C00 : 0x1800) + (sy >> 3) * 32);
        } else {
            for (int x = from; x < bg_to; ++x) {
                g.fb[x] = 0;
                g.cfb[x] = g.blank_live;
                g.crow[x] = g.prow[x] = 0;
            }
        }
    }
    if (win_from < to) {
        ppu->win_rendered_line = 1;
        run(o, win_from, to, unsigned(win_from - g.win_start), ppu->window_line & 7,
            ((g.lcdc & 0x40) ? 0x1C00 : 0x1800) + ((ppu->window_line >> 3) & 31) * 32);
    }
}

}  // namespace

bool ppu_render_by_pixel = false;

void ppu_render_background(ppu_state* ppu, gb_context* ctx, int from, int to) {
    if (!ppu || !layout_ok(ppu)) return;
    from = std::max(from, -ppu->margin_left);
    to = std::min(to, PPU_SCREEN_WIDTH + ppu->margin_right);
    if (from >= to) return;

    const int base = row_base(ppu);
    uint8_t* fb = ppu->framebuffer + base;
    uint16_t* cfb = ppu->color_framebuffer + base;
    uint8_t* crow = ppu->bg_color_row + ppu->margin_left;
    uint8_t* prow = ppu->bg_priority_row + ppu->margin_left;

    const uint8_t lcdc = ppu->lcdc;
    if (!(lcdc & 0x80)) {
        for (int x = from; x < to; ++x) {
            fb[x] = 0;
            cfb[x] = PPU_BLANK_DMG;
            crow[x] = prow[x] = 0;
        }
        return;
    }

    const bool cgb = ppu_is_cgb_mode(ctx);
    const bool compat = ppu_is_compat_mode(ctx);
    const bool bg_on = cgb || (lcdc & 0x01);
    const int ly = ppu->ly;
    if ((lcdc & 0x20) && ppu->wx <= 166 && bg_on && !ppu->window_triggered && ppu->wy == ly)
        ppu->window_triggered = 1;
    const bool window = (lcdc & 0x20) && ppu->wx <= 166 && bg_on && ppu->window_triggered;
    const int win_start = int(ppu->wx) - 7;
    // A switched-off background shows the lightest shade. On colour hardware
    // running a monochrome cartridge that shade comes from palette RAM like
    // every other background pixel, not from the fixed monochrome shades.
    const uint16_t blank_live = compat ? ppu_palette_color(ppu->bg_palette_ram, 0, 0) : uint16_t(PPU_BLANK_DMG);
    const uint16_t blank_margin = compat ? ppu_palette_color(ppu->margin_bg_palette_ram, 0, 0) : uint16_t(PPU_BLANK_DMG);

    const bg_setup g = {lcdc, cgb, compat, bg_on, window, win_start, blank_live, blank_margin, fb, cfb, crow, prow};
    if (ppu_render_by_pixel || !ctx || !ctx->vram) {
        render_bg_pixels(ppu, ctx, g, from, to);
        return;
    }
    if (from < 0) render_bg_pixels(ppu, ctx, g, from, std::min(to, 0));
    const int vis_from = std::max(from, 0), vis_to = std::min(to, int(PPU_SCREEN_WIDTH));
    if (vis_from < vis_to) render_bg_span(ppu, ctx, g, vis_from, vis_to);
    if (to > PPU_SCREEN_WIDTH) render_bg_pixels(ppu, ctx, g, std::max(from, int(PPU_SCREEN_WIDTH)), to);
}

void ppu_render_sprites(ppu_state* ppu, gb_context* ctx, int from, int to) {
    if (!ppu || !layout_ok(ppu)) return;
    const bool shadow = ws_view.x_shadow_on != 0;
    from = std::max(from, shadow ? -ppu->margin_left : 0);
    to = std::min(to, PPU_SCREEN_WIDTH + (shadow ? ppu->margin_right : 0));
    if (from >= to || !(ppu->lcdc & 0x02) || ppu->scanline_sprite_list_count <= 0) return;

    const bool cgb = ppu_is_cgb_mode(ctx);
    const int base = row_base(ppu);
    uint8_t* fb = ppu->framebuffer + base;
    uint16_t* cfb = ppu->color_framebuffer + base;
    const uint8_t* crow = ppu->bg_color_row + ppu->margin_left;
    const uint8_t* prow = ppu->bg_priority_row + ppu->margin_left;
    const int count = std::min(ppu->scanline_sprite_list_count, int(PPU_MAX_LINE_SPRITES));
    const bool master_priority = (ppu->latched_lcdc & 0x01) != 0;

    // Walk the list once per sprite rather than once per pixel: a pixel is
    // decided by the first sprite in list order that is opaque there (even
    // when the background then hides it), so later sprites skip it.
    uint64_t decided[(256 + 16) / 64 + 1] = {};  // bit x + margin_left
    const int offset = ppu->margin_left;
    for (int k = 0; k < count; ++k) {
        const ppu_sprite_entry& e = ppu->scanline_sprites[k];
        const int x0 = std::max(from, e.x);
        const int x1 = std::min(to, e.x + 8);
        if (x0 >= x1) continue;
        // Colour numbers of the sprite's eight columns, left to right.
        const uint64_t* spread = (e.attributes & 0x20) ? kSpread.reversed : kSpread.forward;
        const uint64_t cn = spread[e.tile_lo] | spread[e.tile_hi] << 1;
        for (int x = x0; x < x1; ++x) {
            const int c = int(cn >> (8 * (x - e.x))) & 3;
            if (c == 0) continue;
            const int d = x + offset;
            if ((decided[d >> 6] >> (d & 63)) & 1) continue;
            decided[d >> 6] |= uint64_t(1) << (d & 63);
            const bool margin = x < 0 || x >= PPU_SCREEN_WIDTH;
            const uint8_t* obj_ram = margin ? ppu->margin_obj_palette_ram : ppu->obj_palette_ram;
            if (cgb) {
                const bool bg_wins = crow[x] != 0 && master_priority && (prow[x] || e.bg_priority);
                if (!bg_wins) {
                    fb[x] = uint8_t(c);
                    cfb[x] = ppu_palette_color(obj_ram, e.palette, c);
                }
            } else {
                const uint8_t obp = e.palette ? (margin ? ppu->margin_obp1 : ppu->obp1)
                                              : (margin ? ppu->margin_obp0 : ppu->obp0);
                const bool bg_wins = e.bg_priority && crow[x] != 0;
                if (!bg_wins) {
                    fb[x] = uint8_t((obp >> (2 * c)) & 3);
                    cfb[x] = ppu_sprite_color(ctx, obj_ram, e.palette, c, obp);
                }
            }
        }
    }
}

void ppu_render_to(ppu_state* ppu, gb_context* ctx, int x) {
    if (!ppu || ppu->render_x >= x) return;
    if (!ppu->sprite_list_built) {
        build_sprite_list(ppu, ctx);
        ppu->sprite_list_built = 1;
    }
    ppu_render_background(ppu, ctx, ppu->render_x, x);
    ppu_render_sprites(ppu, ctx, ppu->render_x, x);
    ppu->render_x = x;
}

int ppu_clear_line_span(ppu_state* ppu, int from, int to) {
    if (!ppu || to < from || !layout_ok(ppu)) return 0;
    from = std::max(from, -ppu->margin_left);
    to = std::min(to, PPU_SCREEN_WIDTH + ppu->margin_right);
    if (to <= from) return 0;
    const int base = row_base(ppu);
    const int n = to - from;
    std::memset(ppu->framebuffer + base + from, 0, size_t(n));
    std::fill_n(ppu->color_framebuffer + base + from, n, uint16_t(0));
    std::memset(ppu->bg_color_row + ppu->margin_left + from, 0, size_t(n));
    std::memset(ppu->bg_priority_row + ppu->margin_left + from, 0, size_t(n));
    return 0;
}

namespace {

void render_margin(ppu_state* ppu, gb_context* ctx, int from, int to, bool blank) {
    if (from >= to) return;
    if (blank) {
        ppu_clear_line_span(ppu, from, to);
        return;
    }
    ppu_render_background(ppu, ctx, from, to);
    ppu_render_sprites(ppu, ctx, from, to);
}

void finish_margins(ppu_state* ppu, gb_context* ctx) {
    if (ppu->ly == 0) {
        game_ext_frame_start(ctx);
        std::memcpy(ppu->margin_bg_palette_ram, ppu->bg_palette_ram, 64);
        std::memcpy(ppu->margin_obj_palette_ram, ppu->obj_palette_ram, 64);
        ppu->margin_bgp = ppu->bgp;
        ppu->margin_obp0 = ppu->obp0;
        ppu->margin_obp1 = ppu->obp1;
    }
    const bool window_covers_left = (ppu->lcdc & 0x20) && ppu->wx <= 7 && ppu->ly >= ppu->wy;
    if (!(ppu->lcdc & 0x80) || window_covers_left) {
        ppu_clear_line_span(ppu, -ppu->margin_left, 0);
        ppu_clear_line_span(ppu, PPU_SCREEN_WIDTH, PPU_SCREEN_WIDTH + ppu->margin_right);
        return;
    }
    render_margin(ppu, ctx, -ppu->margin_left, 0, ws_view.blank_margins || ws_view.blank_left);
    render_margin(ppu, ctx, PPU_SCREEN_WIDTH, PPU_SCREEN_WIDTH + ppu->margin_right,
                  ws_view.blank_margins || ws_view.blank_right);
}

}  // namespace

void ppu_finish_line(ppu_state* ppu, gb_context* ctx) {
    if (!ppu) return;
    if (ppu->render_x < PPU_SCREEN_WIDTH) ppu_render_to(ppu, ctx, PPU_SCREEN_WIDTH);
    if (ppu->margin_left || ppu->margin_right) finish_margins(ppu, ctx);
    if (ctx && ctx->ppu_trace_file) {
        if (ppu->ly == 0) gb_trace_oam_snapshot(ctx, "scanline-0");
        gb_trace_ppu_line(ctx, ppu->ly, uint8_t(ppu->mode & 3), ppu->lcdc, ppu->stat, ppu->scx, ppu->scy, ppu->wx,
                          ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line, ppu->window_triggered);
    }
    if (ppu->win_rendered_line) ppu->window_line = uint8_t(ppu->window_line + 1);
}

void ppu_set_margins(ppu_state* ppu, int left, int right) {
    if (!ppu) return;
    ppu->margin_left = std::clamp(left, 0, int(PPU_MAX_MARGIN));
    ppu->margin_right = std::clamp(right, 0, int(PPU_MAX_MARGIN));
    ppu->line_width = PPU_SCREEN_WIDTH + ppu->margin_left + ppu->margin_right;
    std::memset(ppu->framebuffer, 0, sizeof ppu->framebuffer);
    std::memset(ppu->color_framebuffer, 0, sizeof ppu->color_framebuffer);
    std::fill_n(ppu->rgb_framebuffer, PPU_FRAME_ENTRIES, 0xFF000000u);
}
