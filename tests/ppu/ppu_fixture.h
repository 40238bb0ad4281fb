// A bare machine context around one PPU: the memories the PPU touches, no
// cartridge and no CPU. Tests drive the PPU directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/gb_context.h"
#include "devices/ppu.h"

struct ppu_machine {
    enum Regime { DMG, CGB, COMPAT };

    std::unique_ptr<gb_context> ctx{new gb_context{}};
    std::unique_ptr<ppu_state> ppu{new ppu_state{}};
    std::vector<uint8_t> vram = std::vector<uint8_t>(GB_VRAM_SIZE, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(GB_OAM_SIZE, 0);
    std::vector<uint8_t> io = std::vector<uint8_t>(GB_IO_SIZE, 0);

    explicit ppu_machine(Regime regime = DMG) {
        ctx->config.model = regime == DMG ? 0 : 1;
        ctx->config.cgb_compatibility_mode = regime == COMPAT ? 1 : 0;
        ctx->boot_palette_index = -1;
        ctx->vram = vram.data();
        ctx->oam = oam.data();
        ctx->io = io.data();
        ctx->ppu = ppu.get();
        ppu_init(ppu.get());
        ppu_reset(ppu.get(), ctx.get());
    }

    // Lets `dots` cycles pass, as the core's tick and catch-up would.
    void run(uint32_t dots) {
        ctx->cycles += dots;
        ppu_step(ppu.get(), ctx.get(), dots);
    }
    // Runs one dot at a time (exercises every intermediate catch-up).
    void run_dotwise(uint32_t dots) {
        for (uint32_t i = 0; i < dots; ++i) run(1);
    }
    void write(uint16_t addr, uint8_t value) { ppu_write_register(ppu.get(), ctx.get(), addr, value); }
    uint8_t read(uint16_t addr) const { return ppu_read_register(ppu.get(), addr); }
    uint8_t& iflag() { return io[0x0F]; }

    // Switches the LCD off and on, so the next dots start line 0 fresh.
    void restart_lcd(uint8_t lcdc) {
        write(0xFF40, uint8_t(lcdc & 0x7F));
        write(0xFF40, uint8_t(lcdc | 0x80));
    }
    // Runs from a fresh LCD start to the start of line `ly` (mode 2).
    void run_to_line(int ly) {
        // First line after switching on: 78 + 172 + 197/196, then 456 a line.
        if (ly == 0) return;
        run(ctx->config.model == 1 ? 446 : 447);
        run(uint32_t(ly - 1) * 456);
    }

    uint8_t* vram_at(int bank, uint16_t addr) { return vram.data() + bank * 0x2000 + (addr - 0x8000); }
    // One 8x8 tile with every pixel of colour number c.
    void fill_tile(int bank, uint16_t tile_addr, int c) {
        for (int row = 0; row < 8; ++row) {
            vram_at(bank, tile_addr)[row * 2] = (c & 1) ? 0xFF : 0x00;
            vram_at(bank, tile_addr)[row * 2 + 1] = (c & 2) ? 0xFF : 0x00;
        }
    }
    void sprite(int index, int y, int x, uint8_t tile, uint8_t attr) {
        oam[index * 4] = uint8_t(y);
        oam[index * 4 + 1] = uint8_t(x);
        oam[index * 4 + 2] = tile;
        oam[index * 4 + 3] = attr;
    }
    int px_index(int x, int y) const { return y * ppu->line_width + ppu->margin_left + x; }
    uint8_t shade(int x, int y) const { return ppu->framebuffer[px_index(x, y)]; }
    uint16_t colour(int x, int y) const { return ppu->color_framebuffer[px_index(x, y)]; }
    void set_bg_palette(int palette, int c, uint16_t bgr) {
        ppu->bg_palette_ram[(palette * 4 + c) * 2] = uint8_t(bgr);
        ppu->bg_palette_ram[(palette * 4 + c) * 2 + 1] = uint8_t(bgr >> 8);
    }
    void set_obj_palette(int palette, int c, uint16_t bgr) {
        ppu->obj_palette_ram[(palette * 4 + c) * 2] = uint8_t(bgr);
        ppu->obj_palette_ram[(palette * 4 + c) * 2 + 1] = uint8_t(bgr >> 8);
    }
};
