/*
 * Drives the memory bus through gb_read8 and gb_write8, which machine wraps as rd and wr, and
 * checks what the address ranges answer. A test loads a built cartridge image into a fresh machine
 * and then works from both sides: it writes over the bus and looks into the context's arrays, or
 * sets context fields and reads over the bus. Blocked reads give FF, so the tests store other
 * values first to tell a block from stored data.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "devices/ppu.h"
#include "machine.h"
#include "support/cart_builder.h"

TEST(Bus, EchoMirrorsWorkRam) {
    machine m(cart::builder().build());
    m.wr(0xC123, 0xAB);
    // Echo addresses lie 2000 above work RAM, so E123 must return the byte stored at C123.
    EXPECT_EQ(m.rd(0xE123), 0xAB);
    m.wr(0xFDFF, 0xCD);  // last echo byte: DDFF in the switchable bank
    EXPECT_EQ(m.ctx->wram[0x1000 + 0xDFF], 0xCD);
    EXPECT_EQ(m.rd(0xFEA0), 0xFF);  // unusable area
    m.wr(0xFEA0, 0x12);
    EXPECT_EQ(m.rd(0xFEA0), 0xFF);
}

TEST(Bus, OamDmaBlocksEverythingBelowIo) {
    machine m(cart::builder().build());
    m.wr(0xC000, 0x11);
    m.wr(0xFF80, 0x22);
    // Setting the flag by hand blocks the bus without running a transfer.
    m.ctx->dma.active = 1;
    EXPECT_EQ(m.rd(0xC000), 0xFF);
    EXPECT_EQ(m.rd(0x0150), 0xFF);
    EXPECT_EQ(m.rd(0xFF80), 0x22);
    m.wr(0xC000, 0x33);  // dropped
    m.wr(0xFF81, 0x44);
    // C000 reads FF while the flag is set, so whether the write of 33 was dropped shows only after
    // clearing it.
    m.ctx->dma.active = 0;
    EXPECT_EQ(m.rd(0xC000), 0x11);
    EXPECT_EQ(m.rd(0xFF81), 0x44);
}

TEST(Bus, VramAndOamBlockedByPpuMode) {
    machine m(cart::builder().build());
    ASSERT_NE(m.ctx->ppu, nullptr);
    m.wr(0x9000, 0x5A);
    m.wr(0xFE10, 0x6B);
    struct {
        uint8_t mode;
        bool vram_open, oam_open;
    } cases[] = {{0, true, true}, {1, true, true}, {2, true, false}, {3, false, false}};
    for (const auto& c : cases) {
        m.ctx->ppu->stat = uint8_t((m.ctx->ppu->stat & ~3) | c.mode);
        EXPECT_EQ(m.rd(0x9000), c.vram_open ? 0x5A : 0xFF) << "mode " << int(c.mode);
        EXPECT_EQ(m.rd(0xFE10), c.oam_open ? 0x6B : 0xFF) << "mode " << int(c.mode);
        m.wr(0x9001, 0x01);
        m.wr(0xFE11, 0x02);
        // The arrays are inspected directly because a bus read in a closed mode gives FF and would
        // hide whether the write landed.
        EXPECT_EQ(m.ctx->vram[0x1001], c.vram_open ? 0x01 : 0x00) << "mode " << int(c.mode);
        EXPECT_EQ(m.ctx->oam[0x11], c.oam_open ? 0x02 : 0x00) << "mode " << int(c.mode);
        // Cleared so that a byte stored in an open mode cannot be mistaken for a write made in the
        // next one.
        m.ctx->vram[0x1001] = 0;
        m.ctx->oam[0x11] = 0;
    }
}

TEST(Bus, BootRomOverlay) {
    machine m(cart::builder().code(0x0050, {0xC1}).code(0x0150, {0xC2}).code(0x0250, {0xC3}).build());
    gb_context* ctx = m.ctx;
    ctx->boot_rom = static_cast<uint8_t*>(std::malloc(2304));
    for (int i = 0; i < 2304; ++i) ctx->boot_rom[i] = 0xB0;
    ctx->boot_rom_size = 2304;
    ctx->boot_rom_mapped = 1;
    EXPECT_EQ(m.rd(0x0050), 0xB0);
    EXPECT_EQ(m.rd(0x0150), 0xC2) << "the cartridge header shows through";
    EXPECT_EQ(m.rd(0x0250), 0xB0);
    ctx->boot_rom_size = 256;  // monochrome image: only 0000-00FF
    EXPECT_EQ(m.rd(0x0250), 0xC3);
    // A zero write leaves the overlay mapped, while 11 removes it. The stored byte keeps bit 0 and
    // has the upper seven bits set: 00 becomes FE and 11 becomes FF.
    m.wr(0xFF50, 0x00);
    EXPECT_EQ(ctx->boot_rom_mapped, 1);
    EXPECT_EQ(ctx->io[0x50], 0xFE);
    m.wr(0xFF50, 0x11);
    EXPECT_EQ(ctx->boot_rom_mapped, 0);
    EXPECT_EQ(ctx->io[0x50], 0xFF);
    EXPECT_EQ(m.rd(0x0050), 0xC1);
}

TEST(Bus, JoypadRegister) {
    machine m(cart::builder().build());
    gb_joypad_lines lines = {0xF6, 0xFD};  // right and down; B
    m.ctx->joypad_override = &lines;
    // A clear select bit picks a group, and bits 6-7 read as set. Select 20 picks the directions:
    // C0 | 20 | 6 = E6. Select 00 picks both groups, whose low nibbles are ANDed: 6 & D = 4,
    // giving C4.
    struct {
        uint8_t select;
        uint8_t read;
    } cases[] = {{0x30, 0xFF}, {0x20, 0xE6}, {0x10, 0xDD}, {0x00, 0xC4}};
    for (const auto& c : cases) {
        m.wr(0xFF00, c.select | 0x0F);
        EXPECT_EQ(m.rd(0xFF00), c.read) << "select " << int(c.select);
    }
    m.ctx->io[0x00] = 0xC0;
    m.wr(0xFF00, 0x2F);
    EXPECT_EQ(m.ctx->io[0x00], 0xE0) << "writes keep the line bits and set bits 6-7";
    // lines is declared after m and is destroyed first, so the context must not keep pointing at
    // it.
    m.ctx->joypad_override = nullptr;
}

// Masks and model gates of the I/O page.
TEST(Bus, IoRegisterMasksAndModelGates) {
    struct io_case {
        const char* name;
        bool cgb;
        uint16_t addr;
        uint8_t write, read;
    };
    // Bits a register lacks read as 1. SVBK keeps three bits, so 0D reads back as F8 | 5 = FD, and
    // a stored 0 reads as bank 1, F9.
    const io_case cases[] = {
        {"SB plain", false, 0xFF01, 0x5A, 0x5A},
        {"TAC upper bits set", false, 0xFF07, 0x05, 0xFD},
        {"IF upper bits set", false, 0xFF0F, 0x01, 0xE1},
        {"unused FF03", false, 0xFF03, 0x12, 0xFF},
        {"unused FF7F", false, 0xFF7F, 0x12, 0xFF},
        {"KEY1 without colour", false, 0xFF4D, 0x01, 0xFF},
        {"KEY1 armed", true, 0xFF4D, 0x01, 0x7F},
        {"VBK without colour", false, 0xFF4F, 0x01, 0xFF},
        {"VBK", true, 0xFF4F, 0x01, 0xFF},
        {"VBK bank 0", true, 0xFF4F, 0xFE, 0xFE},
        {"SVBK 0 selects 1", true, 0xFF70, 0x00, 0xF9},
        {"SVBK 5", true, 0xFF70, 0x0D, 0xFD},
        {"SVBK without colour", false, 0xFF70, 0x03, 0xFF},
        {"FF72 colour hardware", true, 0xFF72, 0x3C, 0x3C},
        {"FF75 masked", true, 0xFF75, 0xFF, 0xFF},
        {"FF75 bits 4-6", true, 0xFF75, 0x00, 0x8F},
        {"RP without infrared object", true, 0xFF56, 0x00, 0x3E},
        {"OPRI", true, 0xFF6C, 0x01, 0xFF},
        {"OPRI clear", true, 0xFF6C, 0x00, 0xFE},
        {"OPRI without colour", false, 0xFF6C, 0x00, 0xFF},
        {"IE", false, 0xFFFF, 0x1F, 0x1F},
    };
    for (const auto& c : cases) {
        gb_config cfg = cgb_config();
        if (!c.cgb) cfg.model = cfg.cgb_supported = 0;
        // A new machine for each row keeps one register's state out of the next.
        machine m(cart::builder().cgb_flag(c.cgb ? 0x80 : 0).build(), &cfg);
        m.wr(c.addr, c.write);
        EXPECT_EQ(m.rd(c.addr), c.read) << c.name;
    }
}

TEST(Bus, WorkRamAndVramBanks) {
    gb_config cfg = cgb_config();
    machine m(cart::builder().cgb_flag(0x80).build(), &cfg);
    for (uint8_t bank = 1; bank < 8; ++bank) {
        m.wr(0xFF70, bank);
        m.wr(0xD000, uint8_t(0x10 + bank));
    }
    // Checked only after all seven banks are written, so two banks sharing storage would show as
    // an overwritten value.
    for (uint8_t bank = 1; bank < 8; ++bank) EXPECT_EQ(m.ctx->wram[bank * 0x1000], 0x10 + bank);
    m.wr(0xC000, 0x99);
    EXPECT_EQ(m.ctx->wram[0], 0x99);
    m.wr(0xFF4F, 1);
    m.wr(0x8000, 0x21);
    m.wr(0xFF4F, 0);
    m.wr(0x8000, 0x20);
    EXPECT_EQ(m.ctx->vram[0x2000], 0x21);
    EXPECT_EQ(m.ctx->vram[0x0000], 0x20);
}

TEST(Bus, SixteenBitAccessIsLittleEndian) {
    machine m(cart::builder().build());
    gb_write16(m.ctx, 0xC010, 0xBEEF);
    EXPECT_EQ(m.rd(0xC010), 0xEF);
    EXPECT_EQ(m.rd(0xC011), 0xBE);
    EXPECT_EQ(gb_read16(m.ctx, 0xC010), 0xBEEF);
    gb_write16(m.ctx, 0xFFFE, 0x1234);  // high byte wraps to 0000: a mapper write
    EXPECT_EQ(m.ctx->hram[0x7E], 0x34);
    EXPECT_EQ(gb_read8(nullptr, 0xC000), 0xFF);
}

TEST(Bus, DmaSourceReadHasNoSideEffects) {
    machine m(cart::builder(0x10000).type(0x03).ram_code(2).number_banks().build());
    gb_context* ctx = m.ctx;
    m.wr(0x2000, 3);
    EXPECT_EQ(gb_dma_source_read(ctx, 0x4002), 3);
    EXPECT_EQ(gb_dma_source_read(ctx, 0x0002), 0);
    ctx->eram[0x10] = 0x42;
    EXPECT_EQ(gb_dma_source_read(ctx, 0xA010), 0xFF) << "RAM disabled";
    m.wr(0x0000, 0x0A);
    EXPECT_EQ(gb_dma_source_read(ctx, 0xA010), 0x42);
    ctx->wram[0x1234] = 0x24;
    EXPECT_EQ(gb_dma_source_read(ctx, 0xD234), 0x24);
    // One address each from video RAM, echo, OAM, the I/O page and high RAM; none of them is
    // readable as a source.
    const uint16_t closed[] = {0x8000, 0xE000, 0xFE00, 0xFF00, 0xFF80};
    for (uint16_t a : closed) EXPECT_EQ(gb_dma_source_read(ctx, a), 0xFF) << std::hex << a;
}
