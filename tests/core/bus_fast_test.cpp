/*
 * Compares the inline bus accessors with the full bus functions. Reads are checked on one machine,
 * address by address, with the full path forced through a temporary watch hook. Writes are
 * replayed on two identically built machines whose memories are then compared. The hooks are
 * globals shared by all contexts, so each use has to be undone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/bus_inline.h"
#include "machine.h"
#include "support/cart_builder.h"

namespace {

// The XOR changes every possible value, so a fast read that skipped the hook would differ at each
// address.
uint8_t flip_hook(gb_context*, uint16_t, uint8_t v) { return uint8_t(v ^ 0x5A); }
// Installed, a watch hook sends every read down the full path unchanged.
void watch_nothing(gb_context*, uint16_t) {}

uint8_t full_read(gb_context* ctx, uint16_t addr) {
    // Restoring the hook matters: left installed, it would send the next fast read down the full
    // path too, and the comparison would prove nothing.
    auto saved = read_watch_hook;
    read_watch_hook = watch_nothing;
    uint8_t v = gb_read8(ctx, addr);
    read_watch_hook = saved;
    return v;
}

}  // namespace

// The inline paths must answer exactly as the full bus in every state that
// changes a mapping: banks, MBC1 mode 1, boot ROM, OAM DMA, hooks.
TEST(BusFastPath, ReadsMatchTheFullBus) {
    const struct {
        const char* name;
        std::function<void(gb_context*)> setup;
    } states[] = {
        {"after load", [](gb_context*) {}},
        {"bank 5", [](gb_context* c) { gb_write8(c, 0x2000, 5); }},
        {"bank past the image", [](gb_context* c) { c->rom_bank = 0x1FF; }},
        {"mbc1 mode 1", [](gb_context* c) { gb_write8(c, 0x6000, 1); gb_write8(c, 0x4000, 1); }},
        {"wram bank register out of range", [](gb_context* c) { c->wram_bank = 0x0B; }},
        {"oam dma", [](gb_context* c) { c->dma.active = 1; }},
        {"boot rom", [](gb_context* c) {
             c->boot_rom = static_cast<uint8_t*>(std::malloc(256));
             std::memset(c->boot_rom, 0xB0, 256);
             c->boot_rom_size = 256;
             c->boot_rom_mapped = 1;
         }},
        {"value hook", [](gb_context*) { read_value_hook = flip_hook; }},
    };
    for (const auto& s : states) {
        // 0x100000 bytes make 64 banks of 16 KiB, so the upper bank bits set in the mode 1 state
        // (1 << 5 = bank 0x20) select a bank that exists.
        machine m(cart::builder(0x100000).type(0x03).ram_code(2).number_banks().build());
        for (int i = 0; i < 0x2000; ++i) m.ctx->wram[i * 4 % GB_WRAM_SIZE] = uint8_t(i * 7);
        for (uint32_t i = 0; i < GB_HRAM_SIZE; ++i) m.ctx->hram[i] = uint8_t(0x80 + i);
        s.setup(m.ctx);
        int mismatches = 0;
        // The counter is wider than 16 bits because a uint16_t would wrap at 0xFFFF and never end
        // the loop.
        for (uint32_t a = 0; a <= 0xFFFF; ++a) {
            if (a >= 0xFF00 && a < 0xFF80) continue;  // I/O: both take the full path
            uint8_t fast = gb_read8_fast(m.ctx, uint16_t(a)), full = full_read(m.ctx, uint16_t(a));
            if (fast != full && mismatches++ < 3) ADD_FAILURE() << s.name << " at " << std::hex << a;
        }
        read_value_hook = nullptr;
    }
}

TEST(BusFastPath, WritesMatchTheFullBus) {
    machine fast(cart::builder().build()), full(cart::builder().build());
    for (gb_context* c : {fast.ctx, full.ctx}) c->wram_bank = 3;
    // The list takes both ends of each work RAM half, an echo address (0xE010 mirrors 0xC010),
    // high RAM, 0xFFFF, video RAM, and a ROM address, where a write reaches the mapper.
    const uint16_t addrs[] = {0xC000, 0xCFFF, 0xD000, 0xDFFF, 0xE010, 0xFF80, 0xFFFE, 0xFFFF, 0x8000, 0x2000};
    for (uint16_t a : addrs) {
        gb_write8_fast(fast.ctx, a, uint8_t(a >> 4));
        gb_write8(full.ctx, a, uint8_t(a >> 4));
    }
    EXPECT_EQ(0, std::memcmp(fast.ctx->wram, full.ctx->wram, GB_WRAM_SIZE));
    EXPECT_EQ(0, std::memcmp(fast.ctx->hram, full.ctx->hram, GB_HRAM_SIZE));
    EXPECT_EQ(0, std::memcmp(fast.ctx->io, full.ctx->io, GB_IO_SIZE));
    EXPECT_EQ(0, std::memcmp(fast.ctx->vram, full.ctx->vram, GB_VRAM_SIZE));
    EXPECT_EQ(fast.ctx->rom_bank, full.ctx->rom_bank);
    // During OAM DMA a work-RAM write is dropped on both paths.
    fast.ctx->dma.active = 1;
    // No earlier write touched 0xC100, so a zero there shows that 0x99 was dropped.
    gb_write8_fast(fast.ctx, 0xC100, 0x99);
    EXPECT_EQ(fast.ctx->wram[0x100], 0x00);
    EXPECT_EQ(gb_read8_fast(fast.ctx, 0xFF80), fast.ctx->hram[0]);
}
