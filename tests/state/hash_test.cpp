/*
 * Fixes the state hash from several sides: known contents must give known numbers, a change in a
 * covered area must move that area's part and the total, and fields left out must move nothing.
 * Contexts are created without a ROM or a reset, so two fresh ones hash alike and a test can alter
 * just one. hash_state returns the total and, unless given null, fills a table of parts that is
 * read by index and named by the same index. Tests that lend a context their own buffer take it
 * back before the context is destroyed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/gb.h"
#include "support/context_ptr.h"
#include "devices/ppu.h"
#include "state/hash.h"

namespace {

ctx_ptr make_ctx() { return ctx_ptr(gb_create(nullptr)); }

TEST(StateHash, BytesStartFromTheProjectSeed) {
    // Null data gives the seed whatever the length, and so does a length of zero: nothing is mixed
    // in.
    EXPECT_EQ(hash_bytes(nullptr, 10), HASH_SEED);
    const char abc[] = "abc";
    EXPECT_EQ(hash_bytes(abc, 0), HASH_SEED);
    // The published FNV-1a-64 of "abc" uses another offset basis.
    EXPECT_NE(hash_bytes(abc, 3), 0xE71FA2190541574Bull);
    // Integers are mixed in byte by byte, lowest first: 0x64636261 goes in as 61 62 63 64, the
    // text "abcd". The pinned numbers therefore do not depend on the host's byte order.
    EXPECT_EQ(hash_mix_u32(HASH_SEED, 0x64636261), hash_bytes("abcd", 4));
    EXPECT_EQ(hash_mix_u64(HASH_SEED, 0x6867666564636261ull), hash_bytes("abcdefgh", 8));
}

// The absolute values are part of what other code stores and reports (the GL
// program cache's file names, the debug server's state hash), so they are
// pinned here: a wrong seed, step or field order changes them. The expected
// numbers were computed apart from this code, from the field table alone.
TEST(StateHash, AbsoluteValuesArePinned) {
    EXPECT_EQ(hash_bytes("abc", 3), 0xE16801510DB89EFDull);

    auto c = make_ctx();
    ASSERT_TRUE(c && c->ppu);
    gb_context& x = *c;
    x.a = 1, x.b = 2, x.c = 3, x.d = 4, x.e = 5, x.h = 6, x.l = 7;
    x.sp = 0x1234;
    x.f_z = 1, x.f_n = 0, x.f_h = 1, x.f_c = 0;
    x.ime = 1, x.ime_pending = 0, x.halted = 0, x.stopped = 1, x.stop_mode_active = 0, x.halt_bug = 0;
    x.cgb_double_speed = 1;
    x.div_counter = 0xABCD;
    x.tima_reload_pending = 3;
    // These lists fill the structs by position, so a member inserted or moved in the struct
    // silently sends the values elsewhere.
    x.dma = {1, 0, 0xC1, 0x10, 0x0200, 5};
    x.hdma = {0xC000, 0x8800, 4, 0, 1};
    x.serial_cycles_remaining = -1;
    x.serial_transfer = {1, 0, 4096, 0, 1, 0x5A};
    x.rom_bank = 0x0102, x.ram_bank = 3, x.wram_bank = 2, x.vram_bank = 1, x.mbc_type = 0x13;
    x.ram_enabled = 1, x.mbc_mode = 0, x.rom_bank_upper = 1, x.rtc_mode = 1, x.rtc_reg = 0x08;
    x.rtc.s = 10, x.rtc.m = 20, x.rtc.h = 3, x.rtc.dl = 0x40, x.rtc.dh = 0x81;
    x.rtc.latched_s = 11, x.rtc.latched_m = 21, x.rtc.latched_h = 4, x.rtc.latched_dl = 0x41;
    x.rtc.latched_dh = 0x01, x.rtc.latch_state = 1;
    // The value needs 33 bits, so dropping the upper half would change the hash.
    x.rtc.last_time = 0x123456789ull;
    x.rtc.active = 1;
    ppu_state& p = *x.ppu;
    uint8_t* regs[] = {&p.lcdc, &p.stat, &p.scy, &p.scx, &p.ly,  &p.lyc,  &p.dma, &p.bgp,
                       &p.obp0, &p.obp1, &p.wy,  &p.wx,  &p.bgpi, &p.obpi, &p.opri};
    // The registers get 0x10 to 0x1E, all different, so swapping two of them in the hash order
    // cannot go unnoticed.
    for (int i = 0; i < 15; ++i) *regs[i] = uint8_t(0x10 + i);
    uint8_t* latched[] = {&p.latched_lcdc, &p.latched_scy,  &p.latched_scx, &p.latched_bgp,
                          &p.latched_obp0, &p.latched_obp1, &p.latched_wy,  &p.latched_wx};
    for (int i = 0; i < 8; ++i) *latched[i] = uint8_t(0x30 + i);
    p.stat_irq_state = 1;
    p.mode = 3, p.mode_cycles = 100, p.window_line = 5, p.window_triggered = 1;
    p.scanline_draw_cycles = 180, p.scanline_hblank_cycles = 196, p.scanline_sprite_count = 2;
    p.render_x = 40, p.win_rendered_line = 1;
    // The colours repeat every 4 pixels and the priority flips every 4: pixel 6 gets colour 2 and
    // priority 1.
    for (int i = 0; i < 256; ++i) p.bg_color_row[i] = uint8_t(i & 3), p.bg_priority_row[i] = uint8_t((i >> 2) & 1);
    // Each sprite differs from its neighbours: k = 9 gives 9, 72, 80, 9, 1, 1, 0x99 and 0xF6, with
    // the last member zeroed.
    for (int k = 0; k < 10; ++k)
        p.scanline_sprites[k] = {k, k * 8, uint8_t(k * 8 + 8), uint8_t(k), uint8_t(k & 7), uint8_t(k & 1),
                                 uint8_t(0x11 * k), uint8_t(0xFF - k), {}};
    p.scanline_sprite_list_count = 2, p.sprite_list_built = 1;
    for (int i = 0; i < 64; ++i) p.bg_palette_ram[i] = uint8_t(i), p.obj_palette_ram[i] = uint8_t(0xFF - i);
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i) x.wram[i] = uint8_t(i * 31 + 7);
    // The page number is mixed in, so equal offsets in different pages differ (0x0000 holds 0,
    // 0x0100 holds 1) and a misplaced page shows.
    for (size_t i = 0; i < GB_VRAM_SIZE; ++i) x.vram[i] = uint8_t(i ^ (i >> 8));
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) x.oam[i] = uint8_t(i);
    for (size_t i = 0; i < GB_HRAM_SIZE; ++i) x.hram[i] = uint8_t(0x80 + i);
    for (size_t i = 0; i < GB_IO_SIZE; ++i) x.io[i] = uint8_t(i * 3);
    std::vector<uint8_t> eram(8192);
    // Runs of 32 equal bytes, so the 8192 bytes take each value from 0 to 255 once.
    for (size_t i = 0; i < eram.size(); ++i) eram[i] = uint8_t(i >> 5);
    x.eram = eram.data();
    x.eram_size = eram.size();
    x.cycles = 0x89ABCDEF;
    // The APU has its own pinned hash; without one the part is the seed.
    apu_state* apu = x.apu;
    x.apu = nullptr;

    hash_state_parts parts;
    const uint64_t total = hash_state(&x, &parts);
    x.apu = apu;
    // The buffer belongs to the vector, which is destroyed before the context, so the pointer must
    // not stay behind.
    x.eram = nullptr;
    x.eram_size = 0;
    // In part order; entry 6 is the APU's and so is the bare seed. A failure in one entry points
    // to the area whose fields or order changed, while the total alone would not.
    const uint64_t expected[HASH_STATE_PARTS] = {
        0x48199AEB134EDB52, 0xDCC8F54E355B6830, 0x4FC5F71CF6BB7B1B, 0x47D306BDC913F931, 0x1A57C0DB9F68652B,
        0x51A452DFF68BD85C, 0x14650FB0739D0383, 0xD62BD5B2865E8383, 0xBD46508E9E12E183, 0xB0752537A89F5F03,
        0x5331E3B3E25A020E, 0xFC04FDA5C6003F99, 0x9C04ACE4325BD383, 0xD4B95FDFA803FB6B,
    };
    for (int i = 0; i < HASH_STATE_PARTS; ++i)
        EXPECT_EQ(hash_state_part(&parts, i), expected[i]) << hash_state_part_name(i);
    EXPECT_EQ(total, 0xF9CB63B304764327ull);
}

TEST(StateHash, IgnoredFieldsDoNotChangeTheHash) {
    auto a = make_ctx(), b = make_ctx();
    ASSERT_TRUE(a && b);
    b->pc = a->pc + 7;
    // Only the packed flags byte is ignored; the separate flags such as f_h do count, as the next
    // test shows.
    b->f = uint8_t(~a->f);
    b->single_step = 1;
    b->total_instructions = 12345;
    b->save_name[0] = 'X';
    EXPECT_EQ(hash_state(a.get(), nullptr), hash_state(b.get(), nullptr));
}

TEST(StateHash, EachAreaChangesItsOwnPart) {
    // `part` must be spelt exactly as hash_state_part_name gives it. The memory rows change the
    // last byte of their area, so a hash that stops short is caught.
    struct Case {
        const char* part;
        std::function<void(gb_context*)> change;
    } cases[] = {
        {"cpu", [](gb_context* c) { c->a ^= 1; }},
        {"cpu", [](gb_context* c) { c->f_h = !c->f_h; }},
        {"timer", [](gb_context* c) { c->div_counter += 4; }},
        {"dma", [](gb_context* c) { c->hdma.dest ^= 0x10; }},
        {"serial", [](gb_context* c) { c->serial_transfer.cycles_remaining += 1; }},
        {"mbc", [](gb_context* c) { c->rtc.last_time += 1; }},
        {"ppu", [](gb_context* c) { c->ppu->obj_palette_ram[63] ^= 1; }},
        {"wram", [](gb_context* c) { c->wram[0x7FFF] ^= 1; }},
        {"vram", [](gb_context* c) { c->vram[0x3FFF] ^= 1; }},
        {"oam", [](gb_context* c) { c->oam[159] ^= 1; }},
        {"hram", [](gb_context* c) { c->hram[126] ^= 1; }},
        {"io", [](gb_context* c) { c->io[GB_IO_IE_INDEX] ^= 1; }},
        {"clock", [](gb_context* c) { c->cycles += 1; }},
    };
    auto base = make_ctx();
    ASSERT_TRUE(base && base->ppu);
    hash_state_parts before;
    uint64_t h0 = hash_state(base.get(), &before);
    for (const Case& c : cases) {
        // A new context for each row keeps the changes from piling up.
        auto other = make_ctx();
        c.change(other.get());
        hash_state_parts after;
        EXPECT_NE(hash_state(other.get(), &after), h0) << c.part;
        for (int i = 0; i < HASH_STATE_PARTS; ++i) {
            bool named = std::string(hash_state_part_name(i)) == c.part;
            // Comparing "changed" with "named" checks both directions: the named part must move,
            // and every other part must stay.
            EXPECT_EQ(hash_state_part(&before, i) != hash_state_part(&after, i), named)
                << c.part << " changed part " << hash_state_part_name(i);
        }
    }
}

TEST(StateHash, MissingOrEmptyCartridgeRamHashesAsTheSeed) {
    auto c = make_ctx();
    hash_state_parts parts;
    hash_state(c.get(), &parts);
    // Part 12 is the cartridge RAM. No ROM was loaded, so the pointer is null here; below, it is
    // valid but the size is zero.
    EXPECT_EQ(hash_state_part(&parts, 12), HASH_SEED);
    uint8_t ram[4] = {};
    c->eram = ram;
    c->eram_size = 0;
    hash_state(c.get(), &parts);
    EXPECT_EQ(hash_state_part(&parts, 12), HASH_SEED);
    // The array is on the stack and must be detached before the context is destroyed.
    c->eram = nullptr;
}

TEST(StateHash, PartLookupsOutsideTheTable) {
    hash_state_parts parts{};
    // Parts run from 0 to 13, so 14 is the first index outside; it yields 0 and "?" and reads
    // nothing beyond the table.
    EXPECT_EQ(hash_state_part(&parts, 14), 0u);
    EXPECT_STREQ(hash_state_part_name(14), "?");
    EXPECT_STREQ(hash_state_part_name(13), "clock");
    // The basic hash has its own, shorter table: index 5 is cart_ram here but the PPU in the full
    // one.
    EXPECT_STREQ(hash_state_basic_part_name(5), "cart_ram");
    EXPECT_STREQ(hash_state_basic_part_name(6), "?");
}

TEST(StateHash, BasicHashCoversPcButOnlyTheMonochromeBanks) {
    auto a = make_ctx(), b = make_ctx();
    b->pc ^= 1;
    EXPECT_NE(hash_state_basic(a.get(), nullptr), hash_state_basic(b.get(), nullptr));
    // Flipping the bit again makes the pair equal once more, so the next checks depend on the WRAM
    // byte alone.
    b->pc ^= 1;
    b->wram[0x2000] ^= 1;  // beyond the first 8 KiB on a monochrome machine
    EXPECT_EQ(hash_state_basic(a.get(), nullptr), hash_state_basic(b.get(), nullptr));
    // The full hash takes in all 32 KiB whatever the model, so the same byte does move it.
    EXPECT_NE(hash_state(a.get(), nullptr), hash_state(b.get(), nullptr));
}

}  // namespace
