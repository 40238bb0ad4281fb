#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine.h"
#include "support/cart_builder.h"

namespace {

struct write_op {
    uint16_t addr;
    uint8_t value;
};

struct bank_case {
    const char* name;
    uint8_t type;
    size_t rom_size;
    std::vector<write_op> writes;
    uint16_t read_addr;   // 0x4000: bank number at 4000-7FFF; 0x0000: at 0000
    unsigned expected;    // bank number, or 0xFF for a read past the image
};

unsigned bank_at(machine& m, uint16_t addr) {
    if (addr == 0x0000) return m.rd(0x0000) | unsigned(m.rd(0x0001)) << 8;
    return m.banked();
}

}  // namespace

// Images whose banks hold their own numbers show which bank each register
// write selects.
TEST(Mappers, RomBankSelection) {
    const bank_case cases[] = {
        {"mbc1 starts at bank 1", 0x01, 0x200000, {}, 0x4000, 1},
        {"mbc1 bank 0 becomes 1", 0x01, 0x200000, {{0x2000, 0x00}}, 0x4000, 1},
        {"mbc1 only five low bits: 0x20 selects 1", 0x01, 0x200000, {{0x2000, 0x20}}, 0x4000, 1},
        {"mbc1 low bits", 0x01, 0x200000, {{0x3FFF, 0x1F}}, 0x4000, 0x1F},
        {"mbc1 upper bits in mode 0", 0x01, 0x200000, {{0x4000, 1}, {0x2000, 2}}, 0x4000, 0x22},
        {"mbc1 upper bits with low 0 give +1", 0x01, 0x200000, {{0x4000, 2}, {0x2000, 0}}, 0x4000, 0x41},
        {"mbc1 mode 1 maps upper bank at 0000", 0x01, 0x200000, {{0x6000, 1}, {0x4000, 1}}, 0x0000, 0x20},
        {"mbc1 mode 0 keeps bank 0 at 0000", 0x02, 0x200000, {{0x4000, 1}}, 0x0000, 0},
        {"mbc1 back to mode 0 folds upper bits in", 0x03, 0x200000, {{0x6000, 1}, {0x4000, 3}, {0x6000, 0}}, 0x4000, 0x61},
        {"mbc1 bank past a small image reads FF", 0x01, 0x40000, {{0x2000, 0x1F}}, 0x4000, 0xFFFF},
        {"mbc2 bank with address bit 8 set", 0x05, 0x40000, {{0x2100, 0x0B}}, 0x4000, 0x0B},
        {"mbc2 bank register also at 0100", 0x06, 0x40000, {{0x0100, 0x03}}, 0x4000, 3},
        {"mbc2 bank 0 becomes 1", 0x05, 0x40000, {{0x2100, 0x05}, {0x2100, 0x10}}, 0x4000, 1},
        {"mbc2 bit 8 clear is RAM enable, not bank", 0x05, 0x40000, {{0x2000, 0x03}}, 0x4000, 1},
        {"mbc2 ignores 4000-7FFF", 0x05, 0x40000, {{0x4100, 0x03}, {0x6100, 0x03}}, 0x4000, 1},
        {"mbc3 seven bits", 0x13, 0x200000, {{0x2000, 0xFF}}, 0x4000, 0x7F},
        {"mbc3 bank 0 becomes 1", 0x11, 0x200000, {{0x2000, 0x00}}, 0x4000, 1},
        {"mbc3 0x80 is bank 0 so 1", 0x0F, 0x200000, {{0x2000, 0x80}}, 0x4000, 1},
        {"mbc5 bank 0 stays 0", 0x19, 0x800000, {{0x2000, 0x00}}, 0x4000, 0},
        {"mbc5 ninth bit", 0x1B, 0x800000, {{0x2000, 0x05}, {0x3000, 0x01}}, 0x4000, 0x105},
        {"mbc5 ninth bit only bit 0", 0x1E, 0x800000, {{0x2000, 0x05}, {0x3000, 0xFE}}, 0x4000, 0x05},
        {"mbc5 low byte keeps ninth bit", 0x1A, 0x800000, {{0x3000, 0x01}, {0x2FFF, 0x00}}, 0x4000, 0x100},
        {"camera six bits, 0 becomes 1", 0xFC, 0x100000, {{0x2000, 0x40}}, 0x4000, 1},
        {"camera bank", 0xFC, 0x100000, {{0x2000, 0x3F}}, 0x4000, 0x3F},
        {"rom only: five bits, 0 becomes 1", 0x00, 0x80000, {{0x2000, 0x00}, {0x2000, 0x07}}, 0x4000, 7},
        {"rom only ignores 4000", 0x00, 0x80000, {{0x4000, 0x07}}, 0x4000, 1},
    };
    for (const auto& c : cases) {
        machine m(cart::builder(c.rom_size).type(c.type).number_banks().build());
        for (const auto& w : c.writes) m.wr(w.addr, w.value);
        EXPECT_EQ(bank_at(m, c.read_addr), c.expected) << c.name;
    }
}

TEST(Mappers, RamEnableAndBanking) {
    // MBC1 with 32 KiB RAM: disabled RAM reads FF and drops writes; any value
    // with low nibble A enables; banks only switch in mode 1.
    machine m(cart::builder(0x80000).type(0x03).ram_code(3).build());
    m.wr(0xA000, 0x11);
    EXPECT_EQ(m.rd(0xA000), 0xFF);
    m.wr(0x0000, 0x1A);
    EXPECT_EQ(m.rd(0xA000), 0x00);
    m.wr(0xA000, 0x11);
    m.wr(0x4000, 2);  // mode 0: goes to the ROM bank, RAM stays bank 0
    EXPECT_EQ(m.rd(0xA000), 0x11);
    m.wr(0x6000, 1);  // mode 1: RAM bank = second register
    EXPECT_EQ(m.ctx->ram_bank, 2);
    m.wr(0xBFFF, 0x22);
    EXPECT_EQ(m.ctx->eram[2 * 0x2000 + 0x1FFF], 0x22);
    EXPECT_TRUE(m.ctx->eram_dirty);
    m.wr(0x0000, 0x0B);  // low nibble not A: disabled
    EXPECT_EQ(m.rd(0xBFFF), 0xFF);

    // MBC5: RAM bank register takes four bits.
    machine m5(cart::builder(0x80000).type(0x1B).ram_code(4).build());
    m5.wr(0x0000, 0x0A);
    m5.wr(0x4000, 0x1F);
    EXPECT_EQ(m5.ctx->ram_bank, 0x0F);
    m5.wr(0xA005, 0x77);
    EXPECT_EQ(m5.ctx->eram[0x0F * 0x2000 + 5], 0x77);
}

TEST(Mappers, Mbc2HalfByteRam) {
    machine m(cart::builder(0x40000).type(0x06).ram_code(3).build());
    ASSERT_EQ(m.ctx->eram_size, 512u);  // whatever the RAM code says
    m.wr(0x0000, 0x0A);
    m.ctx->eram_dirty = 0;
    m.wr(0xA123, 0x5A);
    EXPECT_EQ(m.ctx->eram[0x123], 0x0A);
    EXPECT_EQ(m.rd(0xA323), 0xFA);  // mirrored every 512 bytes, upper nibble set
    EXPECT_EQ(m.rd(0xBF23), 0xFA);
    EXPECT_TRUE(m.ctx->eram_dirty) << "MBC2 stores must schedule a battery save";
}

TEST(Mappers, Mbc3ClockRegistersAndLatch) {
    machine m(cart::builder(0x80000).type(0x10).ram_code(3).build());
    m.wr(0x0000, 0x0A);
    m.ctx->rtc = gb_rtc{};
    m.ctx->rtc.s = 12;
    m.ctx->rtc.m = 34;

    m.wr(0x4000, 0x08);  // seconds register
    EXPECT_EQ(m.rd(0xA000), 0) << "reads see the latched copy";
    m.wr(0x6000, 1);
    m.wr(0x6000, 1);  // 1 then 1: no latch
    EXPECT_EQ(m.rd(0xA000), 0);
    m.wr(0x6000, 0);
    m.wr(0x6000, 1);  // 0 then 1: latch
    EXPECT_EQ(m.rd(0xA000), 12);
    m.wr(0x4000, 0x09);
    EXPECT_EQ(m.rd(0xA000), 34);
    m.wr(0x4000, 0x0D);  // not a register: selection unchanged
    EXPECT_EQ(m.ctx->rtc_reg, 0x09);

    // Writes go to the live registers, reduced to their ranges.
    const struct {
        uint8_t reg, value;
        uint8_t gb_rtc::*field;
        uint8_t stored;
    } writes[] = {
        {0x08, 75, &gb_rtc::s, 15},  {0x09, 60, &gb_rtc::m, 0},     {0x0A, 25, &gb_rtc::h, 1},
        {0x0B, 0xFF, &gb_rtc::dl, 0xFF}, {0x0C, 0xC1, &gb_rtc::dh, 0xC1},
    };
    for (const auto& w : writes) {
        m.wr(0x4000, w.reg);
        m.wr(0xA000, w.value);
        EXPECT_EQ(m.ctx->rtc.*(w.field), w.stored) << "register " << int(w.reg);
    }
    EXPECT_EQ(m.ctx->rtc.active, 0) << "day-high bit 6 halts the clock";
    m.wr(0xA000, 0x01);
    EXPECT_EQ(m.ctx->rtc.active, 1);

    // Back to RAM bank 3.
    m.wr(0x4000, 0x03);
    EXPECT_EQ(m.ctx->rtc_mode, 0);
    m.wr(0xA010, 0x99);
    EXPECT_EQ(m.ctx->eram[3 * 0x2000 + 0x10], 0x99);
}

TEST(Mappers, CameraRegisterBank) {
    machine m(cart::builder(0x100000).type(0xFC).ram_code(4).build());
    // RAM banks 0-15 work without the enable register.
    m.wr(0xA001, 0x42);
    EXPECT_EQ(m.rd(0xA001), 0x42);
    m.wr(0x4000, 0x10);  // register bank
    EXPECT_EQ(m.rd(0xA001), 0x00);
    m.wr(0xA001, 0x55);  // dropped
    m.wr(0x4000, 0x00);
    EXPECT_EQ(m.rd(0xA001), 0x42);
    // A capture request leaves the test pattern at 0x100..0x11FF.
    m.wr(0x4000, 0x10);
    m.wr(0xA000, 0x01);
    EXPECT_EQ(m.ctx->eram[0x0FF], 0x00);
    EXPECT_EQ(m.ctx->eram[0x100], 0x00);
    EXPECT_EQ(m.ctx->eram[0x1AB], 0xAB);
    EXPECT_EQ(m.ctx->eram[0x11FF], 0xFF);
    EXPECT_EQ(m.ctx->eram[0x1200], 0x00);
}

// Bank registers can hold anything a loaded state put there: no index may
// leave the image, the external RAM or the fixed memories.
TEST(Mappers, WildBankRegistersStayInBounds) {
    const uint8_t types[] = {0x00, 0x03, 0x06, 0x13, 0x1B, 0xFC};
    for (uint8_t type : types) {
        machine m(cart::builder(0x8000).type(type).ram_code(1).build());
        gb_context* ctx = m.ctx;
        ctx->ram_enabled = 1;
        ctx->rom_bank = 0xFFFF;
        ctx->ram_bank = 0xFF;
        ctx->rom_bank_upper = 0xFF;
        ctx->mbc_mode = 1;
        ctx->vram_bank = 0xFF;
        ctx->wram_bank = 0xFF;
        EXPECT_EQ(m.rd(0x4000), 0xFF) << int(type);
        EXPECT_EQ(gb_dma_source_read(ctx, 0x7FFF), 0xFF);
        if (type == 0x03) {
            EXPECT_EQ(m.rd(0x0000), 0xFF);
        }
        if (type != 0x06 && type != 0xFC) {
            EXPECT_EQ(m.rd(0xA000), 0xFF) << int(type);
            EXPECT_EQ(gb_dma_source_read(ctx, 0xA000), 0xFF);
            m.wr(0xA000, 0x12);  // dropped, not stored past the RAM
        }
        // Fixed memories mask their bank registers.
        m.wr(0xD000, 0x5C);
        EXPECT_EQ(ctx->wram[7 * 0x1000], 0x5C);
        m.wr(0x9FFF, 0x6D);
        EXPECT_EQ(ctx->vram[0x3FFF], 0x6D);
    }
}

TEST(Mappers, ReadsPastSmallImageAndWithoutRam) {
    // An image shorter than one bank: everything past its end reads FF.
    std::vector<uint8_t> tiny(0x200, 0x3C);
    machine m(tiny);
    EXPECT_EQ(m.rd(0x01FF), 0x3C);
    EXPECT_EQ(m.rd(0x0200), 0xFF);
    EXPECT_EQ(m.rd(0x4000), 0xFF);
    EXPECT_EQ(m.rd(0xA000), 0xFF);
    EXPECT_EQ(m.ctx->eram, nullptr);
}
