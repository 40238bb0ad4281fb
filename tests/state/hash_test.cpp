#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/gb.h"
#include "support/context_ptr.h"
#include "devices/ppu.h"
#include "state/hash.h"

namespace {

ctx_ptr make_ctx() { return ctx_ptr(gb_create(nullptr)); }

TEST(StateHash, BytesStartFromTheProjectSeed) {
    EXPECT_EQ(hash_bytes(nullptr, 10), HASH_SEED);
    const char abc[] = "abc";
    EXPECT_EQ(hash_bytes(abc, 0), HASH_SEED);
    // The published FNV-1a-64 of "abc" uses another offset basis.
    EXPECT_NE(hash_bytes(abc, 3), 0xE71FA2190541574Bull);
    EXPECT_EQ(hash_mix_u32(HASH_SEED, 0x64636261), hash_bytes("abcd", 4));
    EXPECT_EQ(hash_mix_u64(HASH_SEED, 0x6867666564636261ull), hash_bytes("abcdefgh", 8));
}

TEST(StateHash, IgnoredFieldsDoNotChangeTheHash) {
    auto a = make_ctx(), b = make_ctx();
    ASSERT_TRUE(a && b);
    b->pc = a->pc + 7;
    b->f = uint8_t(~a->f);
    b->single_step = 1;
    b->total_instructions = 12345;
    b->save_name[0] = 'X';
    EXPECT_EQ(hash_state(a.get(), nullptr), hash_state(b.get(), nullptr));
}

TEST(StateHash, EachAreaChangesItsOwnPart) {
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
        auto other = make_ctx();
        c.change(other.get());
        hash_state_parts after;
        EXPECT_NE(hash_state(other.get(), &after), h0) << c.part;
        for (int i = 0; i < HASH_STATE_PARTS; ++i) {
            bool named = std::string(hash_state_part_name(i)) == c.part;
            EXPECT_EQ(hash_state_part(&before, i) != hash_state_part(&after, i), named)
                << c.part << " changed part " << hash_state_part_name(i);
        }
    }
}

TEST(StateHash, MissingOrEmptyCartridgeRamHashesAsTheSeed) {
    auto c = make_ctx();
    hash_state_parts parts;
    hash_state(c.get(), &parts);
    EXPECT_EQ(hash_state_part(&parts, 12), HASH_SEED);
    uint8_t ram[4] = {};
    c->eram = ram;
    c->eram_size = 0;
    hash_state(c.get(), &parts);
    EXPECT_EQ(hash_state_part(&parts, 12), HASH_SEED);
    c->eram = nullptr;
}

TEST(StateHash, PartLookupsOutsideTheTable) {
    hash_state_parts parts{};
    EXPECT_EQ(hash_state_part(&parts, 14), 0u);
    EXPECT_STREQ(hash_state_part_name(14), "?");
    EXPECT_STREQ(hash_state_part_name(13), "clock");
    EXPECT_STREQ(hash_state_basic_part_name(5), "cart_ram");
    EXPECT_STREQ(hash_state_basic_part_name(6), "?");
}

TEST(StateHash, BasicHashCoversPcButOnlyTheMonochromeBanks) {
    auto a = make_ctx(), b = make_ctx();
    b->pc ^= 1;
    EXPECT_NE(hash_state_basic(a.get(), nullptr), hash_state_basic(b.get(), nullptr));
    b->pc ^= 1;
    b->wram[0x2000] ^= 1;  // beyond the first 8 KiB on a monochrome machine
    EXPECT_EQ(hash_state_basic(a.get(), nullptr), hash_state_basic(b.get(), nullptr));
    EXPECT_NE(hash_state(a.get(), nullptr), hash_state(b.get(), nullptr));
}

}  // namespace
