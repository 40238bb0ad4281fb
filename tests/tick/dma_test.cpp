#include "machine.h"
#include "support/cart_builder.h"

namespace {

// A Machine with a ROM-free source page in WRAM (C1xx = index + 1).
struct DmaMachine : Machine {
    using Machine::Machine;
    void fill_source() {
        for (int i = 0; i < 0xA0; i++) ctx->wram[0x100 + i] = uint8_t(i + 1);
    }
};

TEST(OamDma, StartDelayThenOneBytePerFourCycles) {
    DmaMachine m;
    m.fill_source();
    gb_write8(m.ctx, 0xFF46, 0xC1);  // cycle 0: the write ends the instruction
    EXPECT_EQ(m.ctx->dma.start_pending, 1);
    EXPECT_EQ(m.ctx->dma.active, 0);
    m.run(8);
    EXPECT_EQ(m.ctx->dma.active, 1);
    EXPECT_EQ(m.ctx->oam[0], 0);
    m.run(4);  // cycle 12: the first byte
    EXPECT_EQ(m.ctx->oam[0], 1);
    EXPECT_EQ(m.ctx->oam[1], 0);
    EXPECT_EQ(m.ctx->dma.progress, 1);
    m.run(644 - 12);
    EXPECT_EQ(m.ctx->dma.active, 1);
    EXPECT_EQ(m.ctx->dma.progress, 159);
    m.run(4);  // cycle 648: the last byte ends the transfer
    EXPECT_EQ(m.ctx->dma.active, 0);
    EXPECT_EQ(m.ctx->dma.progress, 160);
    EXPECT_EQ(m.ctx->oam[159], 160);
}

TEST(OamDma, BusBelowFF00IsBlockedWhileCopying) {
    DmaMachine m;
    m.fill_source();
    m.ctx->hram[0] = 0x5A;
    gb_write8(m.ctx, 0xFF46, 0xC1);
    m.run(12);
    EXPECT_EQ(gb_read8(m.ctx, 0xC100), 0xFF);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF80), 0x5A);
    m.run(640);
    EXPECT_EQ(gb_read8(m.ctx, 0xC100), 1);
}

TEST(OamDma, RestartBeginsAgainFromTheFirstByte) {
    DmaMachine m;
    m.fill_source();
    gb_write8(m.ctx, 0xFF46, 0xC1);
    m.run(100);
    ASSERT_GT(m.ctx->dma.progress, 0);
    m.ctx->dma.active = 0;  // let the bus take the write
    gb_write8(m.ctx, 0xFF46, 0xC1);
    EXPECT_EQ(m.ctx->dma.progress, 0);
    EXPECT_EQ(m.ctx->dma.start_delay, 8);
    EXPECT_EQ(m.ctx->dma.cycles_remaining, 640);
}

// A loaded state can hold an armed transfer whose start delay is already
// 0 (a running machine never leaves one: the step that uses the delay up
// also starts the copy). Only a delay that is still running starts it, so
// that transfer stays armed and copies nothing until FF46 is written again.
TEST(OamDma, LoadedStateArmedWithoutADelayNeverStarts) {
    struct row {
        const char* state;
        uint8_t start_delay;
        bool copies;
    } rows[] = {{"armed, no delay left", 0, false}, {"armed, four cycles left", 4, true}};
    for (const row& r : rows) {
        DmaMachine m;
        m.fill_source();
        m.ctx->dma = {0, 1, 0xC1, 0, 640, r.start_delay};  // active, pending, page, progress, cycles, delay
        m.run(700);
        EXPECT_EQ(m.ctx->oam[0] == 1 && m.ctx->oam[159] == 160, r.copies) << r.state;
        EXPECT_EQ(m.ctx->dma.start_pending, r.copies ? 0 : 1) << r.state;
        EXPECT_EQ(m.ctx->dma.active, 0) << r.state;
        gb_write8(m.ctx, 0xFF46, 0xC1);  // a new transfer runs as usual
        m.run(648);
        EXPECT_EQ(m.ctx->dma.progress, 160) << r.state;
    }
}

TEST(OamDma, CountsUnhalvedCyclesInDoubleSpeed) {
    DmaMachine m(true);
    m.fill_source();
    m.ctx->cgb_double_speed = 1;
    gb_write8(m.ctx, 0xFF46, 0xC1);
    const uint32_t start = m.ctx->cycles;
    m.run(648);
    EXPECT_EQ(m.ctx->dma.active, 0);
    EXPECT_EQ(m.ctx->dma.progress, 160);
    EXPECT_EQ(m.ctx->cycles - start, 324u);
}

TEST(OamDma, SourceReadsIgnoreRamEnableAndReadVramBankZero) {
    DmaMachine m(true);
    std::vector<uint8_t> eram(0x2000, 0x77);
    m.ctx->eram = eram.data();
    m.ctx->eram_size = eram.size();
    m.ctx->ram_enabled = 0;
    m.ctx->vram[0x0005] = 0x33;
    m.ctx->vram[0x2005] = 0x44;
    m.ctx->vram_bank = 1;
    gb_write8(m.ctx, 0xFF46, 0xA0);
    m.run(8 + 640);
    EXPECT_EQ(m.ctx->oam[10], 0x77);
    gb_write8(m.ctx, 0xFF46, 0x80);
    m.run(8 + 640);
    EXPECT_EQ(m.ctx->oam[5], 0x33);
    m.ctx->eram = nullptr;
    m.ctx->eram_size = 0;
}

// ---- CGB HDMA ----------------------------------------------------------------

void hdma_setup(Machine& m, uint16_t src, uint16_t dst) {
    gb_write8(m.ctx, 0xFF51, uint8_t(src >> 8));
    gb_write8(m.ctx, 0xFF52, uint8_t(src));
    gb_write8(m.ctx, 0xFF53, uint8_t(dst >> 8));
    gb_write8(m.ctx, 0xFF54, uint8_t(dst));
}

TEST(Hdma, GeneralTransferCopiesAllBlocksAtOnce) {
    Machine m(true);
    for (int i = 0; i < 64; i++) m.ctx->wram[0x200 + i] = uint8_t(0x80 + i);
    hdma_setup(m, 0xC20F, 0x8105);  // low nibbles are ignored
    const uint32_t cycles = m.ctx->cycles;
    gb_write8(m.ctx, 0xFF55, 0x01);  // two blocks
    EXPECT_EQ(m.ctx->cycles, cycles);
    for (int i = 0; i < 32; i++) EXPECT_EQ(m.ctx->vram[0x100 + i], 0x80 + i) << i;
    EXPECT_EQ(m.ctx->vram[0x120], 0);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0xFF);
    EXPECT_EQ(m.ctx->hdma.source, 0xC220);
    EXPECT_EQ(m.ctx->hdma.dest, 0x8120);
}

TEST(Hdma, GeneralTransferStopsAtTheEndOfVram) {
    Machine m(true);
    hdma_setup(m, 0xC000, 0x9FF0);
    m.ctx->wram[0] = 0xAB;
    gb_write8(m.ctx, 0xFF55, 0x05);
    EXPECT_EQ(m.ctx->vram[0x1FF0], 0xAB);
    EXPECT_EQ(m.ctx->hdma.blocks_remaining, 0);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0xFF);
}

TEST(Hdma, HBlankTransferOneBlockPerHBlankAndCancel) {
    Machine m(true);
    for (int i = 0; i < 64; i++) m.ctx->wram[i] = uint8_t(i + 1);
    hdma_setup(m, 0xC000, 0x8000);
    gb_write8(m.ctx, 0xFF55, 0x83);  // four blocks
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0x03);
    EXPECT_EQ(m.ctx->vram[0], 0);

    m.ctx->stopped = 0;
    gb_hdma_hblank_step(m.ctx);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->vram[15], 16);
    EXPECT_EQ(m.ctx->vram[16], 0);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0x02);

    m.ctx->halted = 1;  // no block while halted
    gb_hdma_hblank_step(m.ctx);
    EXPECT_EQ(m.ctx->vram[16], 0);
    m.ctx->halted = 0;

    gb_hdma_hblank_step(m.ctx);
    EXPECT_EQ(m.ctx->vram[31], 32);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0x01);

    gb_write8(m.ctx, 0xFF55, 0x00);  // cancel: two blocks were left
    EXPECT_EQ(gb_read8(m.ctx, 0xFF55), 0x81);
    gb_hdma_hblank_step(m.ctx);
    EXPECT_EQ(m.ctx->vram[32], 0);
}

// A colour cartridge that streams a tile row into VRAM the way games stream
// graphics: it arms an eight-block HBlank transfer from ROM 0200 to 8800,
// waits until FF55 reads FF and stores the LY of that moment in FF80. Only
// the PPU's end of drawing moves such a transfer on, one block per line.
TEST(Hdma, CartridgeStreamsOneBlockPerHBlank) {
    uint8_t row[128];
    for (int i = 0; i < 128; i++) row[i] = uint8_t(i * 7 + 1);
    const auto rom = cart::builder()
                         .cgb_flag(0x80)
                         .title("HBLANKHDMA")
                         .code(0x0150, {0xF3,                    // di
                                        0x3E, 0x02, 0xE0, 0x51,  // HDMA1 = 02
                                        0xAF, 0xE0, 0x52,        // HDMA2 = 00
                                        0x3E, 0x08, 0xE0, 0x53,  // HDMA3 = 08
                                        0xAF, 0xE0, 0x54,        // HDMA4 = 00
                                        0x3E, 0x87, 0xE0, 0x55,  // HDMA5 = 87: HBlank, 8 blocks
                                        0xF0, 0x55, 0x3C, 0x20, 0xFB,  // wait: ldh a,(55); inc a; jr nz
                                        0xF0, 0x44, 0xE0, 0x80,        // FF80 = LY
                                        0x18, 0xFE})
                         .at(0x0200, row, sizeof row)
                         .build();
    Machine m(true);
    ASSERT_TRUE(gb_load_rom(m.ctx, rom.data(), rom.size()));
    gb_reset(m.ctx, true);  // post-boot: the LCD is on, in VBlank
    gb_set_page_table(nullptr);
    const bool log_on = interp_log_enabled;
    interp_log_enabled = false;  // every instruction falls back to the interpreter
    for (int frame = 0; frame < 2; ++frame) gb_run_frame(m.ctx);
    interp_log_enabled = log_on;
    for (int i = 0; i < 128; i++) EXPECT_EQ(m.ctx->vram[0x0800 + i], row[i]) << "byte " << i;
    EXPECT_EQ(m.ctx->vram[0x0880], 0);
    // Lines 0 to 7 carried one block each; a transfer done at once would
    // end still in VBlank.
    EXPECT_EQ(m.ctx->hram[0], 7);
}

TEST(Hdma, RegistersAbsentOutsideCgbMode) {
    Machine compat(true, true);
    EXPECT_EQ(gb_hdma5_read(compat.ctx), 0xFF);
    gb_hdma_write(compat.ctx, 0xFF55, 0x01);
    EXPECT_EQ(compat.ctx->hdma.blocks_remaining, 0);
}

}  // namespace
