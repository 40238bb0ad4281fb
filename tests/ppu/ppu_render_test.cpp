// Line renderer: background, window and sprites in the three colour regimes,
// on small VRAM/OAM fixtures.
#include "devices/ext_view.h"
#include "ppu_fixture.h"

namespace {

constexpr uint16_t TILE(int n) { return uint16_t(0x8000 + n * 16); }

// Renders one whole frame from a fresh LCD start with the given LCDC.
void draw_frame(ppu_machine& m, uint8_t lcdc) {
    m.restart_lcd(lcdc);
    m.run_to_line(144);
}

// A tile whose row r has colour number r & 3 everywhere.
void fill_row_coded_tile(ppu_machine& m, int bank, uint16_t addr) {
    for (int r = 0; r < 8; ++r) {
        m.vram_at(bank, addr)[r * 2] = (r & 1) ? 0xFF : 0x00;
        m.vram_at(bank, addr)[r * 2 + 1] = (r & 2) ? 0xFF : 0x00;
    }
}

TEST(PpuRenderBackground, ScrollWrapAndTileAddressing) {
    struct {
        const char* what;
        uint8_t lcdc, scx, scy;
        int map_col, map_row;
        uint8_t tile;
        uint16_t tile_addr;
        int first_x, first_y;  // the tile's top-left pixel on screen
    } cases[] = {
        {"unsigned tiles", 0x91, 0, 0, 1, 0, 1, TILE(1), 8, 0},
        {"scrolled", 0x91, 4, 3, 1, 1, 1, TILE(1), 4, 5},
        {"wraps around the map", 0x91, 252, 0, 31, 0, 1, TILE(1), -4, 0},
        {"signed tiles, negative", 0x81, 0, 0, 2, 0, 0x80, 0x8800, 16, 0},
        {"signed tiles, zero at 0x9000", 0x81, 0, 0, 2, 0, 0x00, 0x9000, 16, 0},
    };
    for (const auto& c : cases) {
        ppu_machine m;
        m.write(0xFF47, 0xE4);
        m.write(0xFF42, c.scy);
        m.write(0xFF43, c.scx);
        m.fill_tile(0, c.tile_addr, 3);
        if (c.tile_addr != 0x9000) m.fill_tile(0, c.lcdc & 0x10 ? TILE(0) : 0x9000, 0);
        // Map: everything else points at an empty tile.
        const uint8_t empty = c.lcdc & 0x10 ? 0 : (c.tile == 0 ? 0x01 : 0x00);
        std::fill_n(m.vram_at(0, 0x9800), 1024, empty);
        m.vram_at(0, 0x9800)[c.map_row * 32 + c.map_col] = c.tile;
        draw_frame(m, c.lcdc);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool inside = x >= c.first_x && x < c.first_x + 8 && y >= c.first_y && y < c.first_y + 8;
                const bool wrapped = c.first_x < 0 && x < c.first_x + 8 && y >= c.first_y && y < c.first_y + 8;
                ASSERT_EQ(m.shade(x, y), (inside || wrapped) ? 3 : 0) << c.what << " at " << x << "," << y;
                ASSERT_EQ(m.colour(x, y), DMG_SHADES[(inside || wrapped) ? 3 : 0]) << c.what;
            }
    }
}

TEST(PpuRenderWindow, HorizontalPosition) {
    struct {
        uint8_t wx;
        int first_window_column;  // -1: never shown
        int colour_at_first;      // window tile: columns 0-3 colour 1, 4-7 colour 2
    } cases[] = {{7, 0, 1}, {3, 0, 2}, {166, 159, 1}, {167, -1, 0}, {255, -1, 0}};
    for (auto c : cases) {
        ppu_machine m;
        m.write(0xFF47, 0xE4);
        for (int r = 0; r < 8; ++r) {
            m.vram_at(0, TILE(2))[r * 2] = 0xF0;
            m.vram_at(0, TILE(2))[r * 2 + 1] = 0x0F;
        }
        std::fill_n(m.vram_at(0, 0x9C00), 1024, uint8_t(2));
        m.write(0xFF4A, 0);
        m.write(0xFF4B, c.wx);
        draw_frame(m, 0xF1);  // window on, window map 9C00, background map 9800 (empty)
        for (int x = 0; x < 160; ++x) {
            const bool window = c.first_window_column >= 0 && x >= c.first_window_column;
            if (!window) {
                ASSERT_EQ(m.shade(x, 50), 0) << "wx " << int(c.wx) << " x " << x;
            }
        }
        if (c.first_window_column >= 0) {
            EXPECT_EQ(m.shade(c.first_window_column, 50), c.colour_at_first) << "wx " << int(c.wx);
        }
        EXPECT_EQ(m.ppu->window_triggered, c.first_window_column >= 0 ? 1 : 0) << "wx " << int(c.wx);
        if (c.wx == 3) {  // window pixels 4-7, then the next window tile from column 4
            EXPECT_EQ(m.shade(3, 50), 2);
            EXPECT_EQ(m.shade(4, 50), 1);
        }
        if (c.wx == 7) {
            EXPECT_EQ(m.shade(3, 50), 1);
            EXPECT_EQ(m.shade(4, 50), 2);
        }
    }
}

TEST(PpuRenderWindow, LineCounterCountsOnlyDrawnLines) {
    ppu_machine m;
    m.write(0xFF47, 0xE4);
    fill_row_coded_tile(m, 0, TILE(1));
    std::fill_n(m.vram_at(0, 0x9C00), 1024, uint8_t(1));
    m.write(0xFF4A, 10);
    m.write(0xFF4B, 7);
    m.restart_lcd(0xF1);
    m.run_to_line(20);
    EXPECT_EQ(m.ppu->window_line, 10);  // lines 10-19
    m.write(0xFF4A, 200);               // the window stays triggered for the frame
    m.write(0xFF40, 0xD1);              // window off for lines 20-29
    m.run(10 * 456);
    EXPECT_EQ(m.ppu->window_line, 10);
    m.write(0xFF40, 0xF1);
    m.run(456);
    EXPECT_EQ(m.ppu->window_line, 11);
    EXPECT_EQ(m.shade(0, 30), 10 & 3);  // window row 10, not 20
    EXPECT_EQ(m.shade(0, 9), 0);        // above WY: background
    EXPECT_EQ(m.shade(0, 10), 0 & 3);
    EXPECT_EQ(m.shade(0, 11), 1 & 3);
    m.run_to_line(0);
    m.run(CYCLES_PER_FRAME - 31 * 456);  // through VBlank into the next frame
    EXPECT_EQ(m.ppu->ly, 0);
    EXPECT_EQ(m.ppu->window_line, 0);
    EXPECT_EQ(m.ppu->window_triggered, 0);
}

TEST(PpuRenderBackground, PaletteWriteMidLineAffectsLaterPixels) {
    ppu_machine m;
    m.fill_tile(0, TILE(0), 1);
    m.write(0xFF47, 0x04);  // colour 1 -> shade 1
    m.restart_lcd(0x91);
    m.run_to_line(5);
    m.run(80 + 12 + 50);  // pixels 0-49 drawn
    ASSERT_EQ(m.ppu->render_x, 50);
    m.write(0xFF47, 0x0C);  // colour 1 -> shade 3
    m.run(456);
    EXPECT_EQ(m.shade(49, 5), 1);
    EXPECT_EQ(m.shade(50, 5), 3);
    EXPECT_EQ(m.shade(159, 5), 3);
    EXPECT_EQ(m.shade(0, 6), 3);
}

TEST(PpuRenderSprites, DmgPriorityAndOrdering) {
    ppu_machine m;
    m.write(0xFF47, 0xE4);
    m.write(0xFF48, 0xE4);
    m.write(0xFF49, 0x1B);  // OBP1 inverted: colour 1 -> shade 2, 3 -> 0
    m.fill_tile(0, TILE(1), 1);
    m.fill_tile(0, TILE(2), 2);
    m.fill_tile(0, TILE(3), 3);
    // Background: columns 80-87 of map row 0 are colour 1.
    m.vram_at(0, 0x9800)[10] = 1;
    m.sprite(0, 16, 8 + 20, 2, 0x00);     // x 20-27
    m.sprite(1, 16, 8 + 24, 3, 0x00);     // x 24-31: overlapped, lower index but higher X? no: index 1
    m.sprite(2, 16, 8 + 16, 1, 0x00);     // x 16-23: lowest X wins 20-23 although index 2
    m.sprite(3, 16, 8 + 40, 1, 0x10);     // OBP1
    m.sprite(4, 16, 8 + 80, 3, 0x80);     // behind background colour 1 at 80-87: hidden
    m.sprite(5, 16, 8 + 80, 2, 0x00);     // same X, later index: the walk ended, not drawn
    m.sprite(6, 16, 8 + 100, 0, 0x00);    // tile 0: colour 0, transparent
    m.sprite(7, 16, 8 + 100, 3, 0x00);    // shows through
    m.sprite(8, 16, 0, 3, 0x00);          // X 0: off screen
    m.sprite(9, 16, 168, 3, 0x00);        // X 168: off screen
    draw_frame(m, 0x93);
    struct {
        int x, shade;
    } expect[] = {{15, 0}, {16, 1}, {20, 1}, {23, 1}, {24, 2}, {27, 2}, {28, 3}, {31, 3}, {32, 0},
                  {40, 2}, {80, 1}, {87, 1}, {100, 3}, {107, 3}, {0, 0}, {159, 0}};
    for (auto e : expect) EXPECT_EQ(m.shade(e.x, 3), e.shade) << "x " << e.x;
    EXPECT_EQ(m.colour(40, 3), DMG_SHADES[2]);
    EXPECT_EQ(m.shade(20, 8), 0);  // below the 8-pixel sprites

    // Equal X: the lower OAM index wins.
    ppu_machine t;
    t.write(0xFF48, 0xE4);
    t.fill_tile(0, TILE(1), 1);
    t.fill_tile(0, TILE(2), 2);
    t.sprite(0, 16, 50, 2, 0);
    t.sprite(1, 16, 50, 1, 0);
    draw_frame(t, 0x93);
    EXPECT_EQ(t.shade(45, 0), 2);
}

TEST(PpuRenderSprites, TenPerLineAndTallSprites) {
    ppu_machine m;
    m.write(0xFF48, 0xE4);
    m.fill_tile(0, TILE(1), 1);
    for (int i = 0; i < 11; ++i) m.sprite(i, 16 + 20, 8 + i * 12, 1, 0);  // line 20-27
    draw_frame(m, 0x93);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.shade(i * 12, 20), 1) << "sprite " << i;
    EXPECT_EQ(m.shade(10 * 12, 20), 0);  // the eleventh is dropped

    // 8x16: the tile number's low bit is ignored; Y flip runs from the
    // lower tile's last row.
    ppu_machine t;
    t.write(0xFF48, 0xE4);
    fill_row_coded_tile(t, 0, TILE(4));
    t.fill_tile(0, TILE(5), 3);
    t.vram_at(0, TILE(5))[14] = 0x00;  // last row of the lower tile: colour 2
    t.vram_at(0, TILE(5))[15] = 0xFF;
    t.sprite(0, 16, 8, 5, 0x00);        // upright at x 0
    t.sprite(1, 16, 8 + 20, 5, 0x40);   // Y-flipped at x 20
    draw_frame(t, 0x97);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(t.shade(0, r), r & 3) << "upper row " << r;
    EXPECT_EQ(t.shade(0, 8), 3);
    EXPECT_EQ(t.shade(0, 15), 2);
    EXPECT_EQ(t.shade(20, 0), 2);       // flipped: the lower tile's last row first
    EXPECT_EQ(t.shade(20, 1), 3);
    EXPECT_EQ(t.shade(20, 15), 0);      // ... and the upper tile's row 0 last
    EXPECT_EQ(t.shade(20, 14), 1);
    EXPECT_EQ(t.shade(0, 16), 0);

    // Sprites partly above the screen are drawn (Y below 16).
    ppu_machine top;
    top.write(0xFF48, 0xE4);
    top.fill_tile(0, TILE(1), 1);
    top.sprite(0, 12, 8, 1, 0);
    draw_frame(top, 0x93);
    EXPECT_EQ(top.shade(0, 3), 1);
    EXPECT_EQ(top.shade(0, 4), 0);
}

TEST(PpuRenderSprites, DmgBackgroundOffShowsBlankAndSpritesWin) {
    ppu_machine m;
    m.write(0xFF47, 0xE4);
    m.write(0xFF48, 0xE4);
    m.fill_tile(0, TILE(0), 3);  // the whole map would be colour 3
    m.fill_tile(0, TILE(1), 1);
    m.sprite(0, 16, 8 + 10, 1, 0x80);  // behind-background flag, but the background is off
    m.write(0xFF4B, 7);
    draw_frame(m, 0xB2);  // LCD, window enable, sprites; background/window off
    EXPECT_EQ(m.shade(0, 0), 0);
    EXPECT_EQ(m.colour(0, 0), PPU_BLANK_DMG);
    EXPECT_EQ(m.shade(10, 0), 1);
    EXPECT_EQ(m.ppu->window_triggered, 0);
}

TEST(PpuRenderCgb, AttributesBanksFlipsAndPalettes) {
    ppu_machine m(ppu_machine::CGB);
    // Tile 1 in bank 1: only pixel (0, 0) has colour 3, the rest colour 1.
    m.fill_tile(1, TILE(1), 1);
    m.vram_at(1, TILE(1))[0] = 0xFF;
    m.vram_at(1, TILE(1))[1] = 0x80;
    m.fill_tile(0, TILE(1), 2);  // bank 0's tile 1 must not be used
    for (int col = 0; col < 4; ++col) m.vram_at(0, 0x9800)[col] = 1;
    const uint8_t attrs[4] = {0x0B, 0x2B, 0x4B, 0x6B};  // palette 3, bank 1; none, X, Y, both flips
    for (int col = 0; col < 4; ++col) m.vram_at(1, 0x9800)[col] = attrs[col];
    m.set_bg_palette(3, 1, 0x1111);
    m.set_bg_palette(3, 3, 0x3333);
    draw_frame(m, 0x91);
    struct {
        int x, y, c;
    } expect[] = {{0, 0, 3}, {1, 0, 1}, {15, 0, 3}, {8, 0, 1}, {16, 7, 3}, {16, 0, 1}, {31, 7, 3}, {24, 0, 1}};
    for (auto e : expect) {
        EXPECT_EQ(m.shade(e.x, e.y), e.c) << e.x << "," << e.y;
        EXPECT_EQ(m.colour(e.x, e.y), e.c == 3 ? 0x3333 : 0x1111) << e.x << "," << e.y;
    }
}

TEST(PpuRenderCgb, SpritePriorityAndOrder) {
    struct {
        const char* what;
        uint8_t lcdc;
        uint8_t bg_colour;   // colour number of the background tile
        uint8_t bg_attr;     // map attribute (bit 7 priority)
        uint8_t obj_attr;    // OAM attribute (bit 7 behind background)
        bool sprite_shows;
    } cases[] = {
        {"plain", 0x93, 1, 0x00, 0x00, true},
        {"sprite behind non-zero background", 0x93, 1, 0x00, 0x80, false},
        {"sprite behind colour 0", 0x93, 0, 0x00, 0x80, true},
        {"tile priority", 0x93, 2, 0x80, 0x00, false},
        {"master priority off: sprites always win", 0x92, 2, 0x80, 0x80, true},
    };
    for (const auto& c : cases) {
        ppu_machine m(ppu_machine::CGB);
        m.fill_tile(0, TILE(0), c.bg_colour);
        std::fill_n(m.vram_at(1, 0x9800), 1024, c.bg_attr);
        m.fill_tile(0, TILE(1), 3);
        m.set_obj_palette(2, 3, 0x7C00);
        m.sprite(0, 16, 8 + 30, 1, uint8_t(c.obj_attr | 0x02));
        draw_frame(m, c.lcdc);
        EXPECT_EQ(m.colour(30, 0) == 0x7C00, c.sprite_shows) << c.what;
        if (c.lcdc == 0x92) {
            EXPECT_EQ(m.shade(0, 0), c.bg_colour) << "background still drawn";
        }
    }

    // Sprite tiles come from VRAM bank 1 when attribute bit 3 is set.
    {
        ppu_machine m(ppu_machine::CGB);
        m.fill_tile(0, TILE(1), 1);
        m.fill_tile(1, TILE(1), 2);
        m.set_obj_palette(0, 1, 0x0011);
        m.set_obj_palette(0, 2, 0x0022);
        m.sprite(0, 16, 8 + 10, 1, 0x00);
        m.sprite(1, 16, 8 + 30, 1, 0x08);
        draw_frame(m, 0x93);
        EXPECT_EQ(m.colour(10, 0), 0x0011);
        EXPECT_EQ(m.colour(30, 0), 0x0022);
    }

    // OAM order decides unless object priority is by X.
    for (uint8_t opri : {0, 1}) {
        ppu_machine m(ppu_machine::CGB);
        m.ppu->opri = opri;
        m.fill_tile(0, TILE(1), 1);
        m.set_obj_palette(0, 1, 0x0001);
        m.set_obj_palette(1, 1, 0x0002);
        m.sprite(0, 16, 8 + 24, 1, 0x00);  // x 24-31, palette 0
        m.sprite(1, 16, 8 + 20, 1, 0x01);  // x 20-27, palette 1
        draw_frame(m, 0x93);
        EXPECT_EQ(m.colour(25, 0), opri ? 0x0002 : 0x0001) << "opri " << int(opri);
    }
}

TEST(PpuRenderCompat, ShadesLookedUpInPaletteRam) {
    ppu_machine m(ppu_machine::COMPAT);
    m.write(0xFF47, 0x1B);  // colour 3 -> shade 0
    m.write(0xFF49, 0xE4);
    m.fill_tile(0, TILE(0), 3);
    m.fill_tile(0, TILE(1), 2);
    m.set_bg_palette(0, 0, 0x1234);
    m.set_obj_palette(1, 2, 0x4321);
    m.vram_at(1, 0x9800)[0] = 0x07;  // attributes are ignored outside CGB mode
    m.sprite(0, 16, 8 + 40, 1, 0x17);  // OBP1; CGB palette bits ignored
    draw_frame(m, 0x93);
    EXPECT_EQ(m.shade(0, 0), 0);
    EXPECT_EQ(m.colour(0, 0), 0x1234);
    EXPECT_EQ(m.shade(40, 0), 2);
    EXPECT_EQ(m.colour(40, 0), 0x4321);

    // With the background switched off the pixels take the lightest colour
    // of background palette 0, not the monochrome blank.
    m.set_bg_palette(0, 0, 0x7FFF);
    draw_frame(m, 0x92);
    EXPECT_EQ(m.shade(0, 0), 0);
    EXPECT_EQ(m.colour(0, 0), 0x7FFF);
    EXPECT_EQ(m.colour(40, 0), 0x4321);
}

TEST(PpuRenderMargins, SetMarginsClampsAndClears) {
    ppu_machine m;
    ppu_set_margins(m.ppu.get(), -5, 100);
    EXPECT_EQ(m.ppu->margin_left, 0);
    EXPECT_EQ(m.ppu->margin_right, 48);
    EXPECT_EQ(m.ppu->line_width, 208);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], 0xFF000000u);
    EXPECT_EQ(m.ppu->rgb_framebuffer[PPU_FRAME_ENTRIES - 1], 0xFF000000u);
    EXPECT_EQ(m.ppu->color_framebuffer[100], 0);

    // Margins render the wrapped map; a blanked margin is black.
    ppu_machine w;
    w.write(0xFF47, 0xE4);
    w.fill_tile(0, TILE(1), 3);
    w.fill_tile(0, TILE(2), 2);
    w.vram_at(0, 0x9800)[31] = 1;  // map column 31 sits just left of column 0
    w.vram_at(0, 0x9800)[20] = 2;  // map column 20 sits just right of column 159
    ppu_set_margins(w.ppu.get(), 8, 8);
    draw_frame(w, 0x91);
    EXPECT_EQ(w.shade(-1, 0), 3);
    EXPECT_EQ(w.shade(160, 0), 2);
    EXPECT_EQ(w.shade(0, 0), 0);
    ws_view.blank_left = 1;
    draw_frame(w, 0x91);
    ws_view.blank_left = 0;
    EXPECT_EQ(w.colour(-1, 0), 0x0000);
    EXPECT_EQ(w.shade(160, 0), 2);

    EXPECT_EQ(ppu_clear_line_span(w.ppu.get(), 5, 2), 0);  // reversed span: nothing
}

}  // namespace

// Two machines drawing the same scenes, one in tile-row spans and one pixel
// by pixel, stepped by the same random amounts. The spans look their colours
// up with byte shuffles on every other scene.
struct span_and_pixel {
    uint32_t seed;
    ppu_machine span, pixel;
    bool shuffles;
    span_and_pixel(uint32_t s, ppu_machine::Regime regime, int scene)
        : seed(s), span(regime), pixel(regime), shuffles(scene % 2 == 0) {}
    uint32_t rnd() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    // Random VRAM, background palettes and (when `sprites`) OAM and sprite palettes.
    void fill(bool sprites) {
        for (size_t i = 0; i < span.vram.size(); ++i) span.vram[i] = pixel.vram[i] = uint8_t(rnd());
        for (int i = 0; i < 64; ++i) span.ppu->bg_palette_ram[i] = pixel.ppu->bg_palette_ram[i] = uint8_t(rnd());
        if (!sprites) return;
        for (size_t i = 0; i < span.oam.size(); ++i) span.oam[i] = pixel.oam[i] = uint8_t(rnd());
        for (int i = 0; i < 64; ++i) span.ppu->obj_palette_ram[i] = pixel.ppu->obj_palette_ram[i] = uint8_t(rnd());
    }
    void write(uint16_t addr, uint8_t value) {
        span.write(addr, value);
        pixel.write(addr, value);
    }
    // Runs `dots` in pieces of 1..`max_piece`; after each piece `between` may
    // write registers to both.
    template <typename F>
    void run(uint32_t dots, uint32_t max_piece, F between) {
        while (dots > 0) {
            const uint32_t piece = std::min<uint32_t>(dots, 1 + rnd() % max_piece);
            ppu_render_by_pixel = false;
            ppu_render_shuffles = shuffles;
            span.run(piece);
            ppu_render_shuffles = true;
            ppu_render_by_pixel = true;
            pixel.run(piece);
            ppu_render_by_pixel = false;
            dots -= piece;
            between();
        }
    }
    void expect_same() const {
        ASSERT_EQ(0, std::memcmp(span.ppu->framebuffer, pixel.ppu->framebuffer, sizeof span.ppu->framebuffer));
        ASSERT_EQ(0, std::memcmp(span.ppu->color_framebuffer, pixel.ppu->color_framebuffer,
                                 sizeof span.ppu->color_framebuffer));
        ASSERT_EQ(0, std::memcmp(span.ppu.get(), pixel.ppu.get(), sizeof(ppu_state)));
    }
};

// Whole frames of random scenes (tiles, maps, attributes, scroll, window,
// palettes, LCDC bits) in all three regimes, drawn both in tile-row spans and
// pixel by pixel, with the catch-up cut at random points: the frame buffers,
// colour rows and window line counter must agree.
TEST(PpuRenderBackground, SpansMatchPixelByPixel) {
    uint32_t seed = 12345;
    for (int scene = 0; scene < 24; ++scene) {
        span_and_pixel m(seed, static_cast<ppu_machine::Regime>(scene % 3), scene);
        m.fill(false);
        const uint8_t lcdc = uint8_t(0x80 | (m.rnd() & 0x7D));  // sprites off: the background alone
        const uint8_t regs[][2] = {{0x42, uint8_t(m.rnd())}, {0x43, uint8_t(m.rnd())}, {0x47, uint8_t(m.rnd())},
                                   {0x4A, uint8_t(m.rnd() % 160)}, {0x4B, uint8_t(m.rnd() % 175)}};
        for (const auto& r : regs) m.write(uint16_t(0xFF00 | r[0]), r[1]);
        m.span.restart_lcd(lcdc);
        m.pixel.restart_lcd(lcdc);
        m.run(70224, 300, [] {});
        seed = m.seed;
        SCOPED_TRACE(scene);
        m.expect_same();
    }
}

// The same comparison on busier scenes: every fine scroll 0-7 and a spread
// of window positions, sprites on, margins on some scenes, and register and
// palette writes landing at random dots (so a line is drawn in many pieces
// with different settings). The whole state record must agree.
TEST(PpuRenderBackground, SpansMatchPixelByPixelWithMidLineWrites) {
    const uint8_t wx_choices[] = {0, 3, 7, 8, 15, 80, 159, 166, 167};
    const uint16_t writable[] = {0xFF40, 0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF4A, 0xFF4B, 0xFF68, 0xFF69};
    for (int scene = 0; scene < 48; ++scene) {
        span_and_pixel m(777u + uint32_t(scene) * 7919u, static_cast<ppu_machine::Regime>(scene % 3), scene);
        m.fill(true);
        if (scene % 4 == 3) {
            ppu_set_margins(m.span.ppu.get(), 8, 16);
            ppu_set_margins(m.pixel.ppu.get(), 8, 16);
        }
        const uint8_t lcdc = uint8_t(0x82 | (m.rnd() & 0x7D));
        const uint8_t regs[][2] = {{0x42, uint8_t(m.rnd())},
                                   {0x43, uint8_t((m.rnd() & 0xF8) | (scene & 7))},
                                   {0x47, uint8_t(m.rnd())},
                                   {0x48, uint8_t(m.rnd())},
                                   {0x49, uint8_t(m.rnd())},
                                   {0x4A, uint8_t(m.rnd() % 100)},
                                   {0x4B, wx_choices[scene % 9]}};
        for (const auto& r : regs) m.write(uint16_t(0xFF00 | r[0]), r[1]);
        m.span.restart_lcd(lcdc);
        m.pixel.restart_lcd(lcdc);
        m.run(2 * 70224, 120, [&m, &wx_choices, &writable] {
            if (m.rnd() % 4 != 0) return;
            const uint16_t addr = writable[m.rnd() % 9];
            uint8_t value = uint8_t(m.rnd());
            if (addr == 0xFF40) value |= 0x80;  // keep the LCD on
            if (addr == 0xFF4B) value = wx_choices[value % 9];
            m.write(addr, value);
        });
        SCOPED_TRACE(scene);
        m.expect_same();
    }
}
