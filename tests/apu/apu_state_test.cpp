// Save, load and hash of the APU record, and loaded records that hold
// values no running machine produces.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "apu_fixture.h"
#include "devices/apu_internal.h"

namespace {

TEST(ApuState, SaveLoadRoundTripAndSizeChecks) {
    apu_machine m;
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x86);
    m.run(5000);
    // The literal 192 recurs below: the block's length, the refused sizes 191 and 193, and the
    // byte offsets of the hash test all depend on it.
    ASSERT_EQ(apu_state_size(), 192u);

    uint8_t block[192];
    // Samples collected before the save belong to m alone, so they are subtracted when the two
    // outputs are compared.
    const size_t before_samples = m.samples.size();
    EXPECT_FALSE(apu_state_save(m.apu(), block, 191));
    EXPECT_FALSE(apu_state_save(m.apu(), nullptr, 192));
    EXPECT_FALSE(apu_state_save(nullptr, block, 192));
    ASSERT_TRUE(apu_state_save(m.apu(), block, sizeof block));
    EXPECT_EQ(std::memcmp(block, m.apu(), 192), 0);

    apu_machine other;
    const uint64_t before = apu_state_hash(other.apu());
    // 193 is one byte more than block holds, so the size has to be refused before anything is
    // copied.
    EXPECT_FALSE(apu_state_load(other.apu(), block, 193));
    EXPECT_FALSE(apu_state_load(other.apu(), nullptr, 192));
    EXPECT_EQ(apu_state_hash(other.apu()), before) << "a refused load changes nothing";
    ASSERT_TRUE(apu_state_load(other.apu(), block, sizeof block));
    EXPECT_EQ(std::memcmp(other.apu(), m.apu(), 192), 0);
    EXPECT_EQ(apu_state_hash(other.apu()), apu_state_hash(m.apu()));

    // Both copies continue identically.
    apu_tick(m.ctx(), 20000);
    // Both machines must tick the same number of cycles, or the sample counts and hashes below
    // would differ.
    apu_tick(other.ctx(), 20000);
    EXPECT_EQ(other.samples.size(), m.samples.size() - before_samples);
    EXPECT_EQ(other.samples.back().left, m.samples.back().left);
    EXPECT_EQ(apu_state_hash(other.apu()), apu_state_hash(m.apu()));
}

TEST(ApuState, HashCoversArchitecturalBytesOnly) {
    const std::set<int> skipped = {5,  13, 14, 15, 25, 26, 27,  35,  50,  51,  57,  58,
                                   59, 69, 70, 71, 101, 110, 111, 129, 130, 131, 143, 151};
    apu_machine m;
    const uint64_t base = apu_state_hash(m.apu());
    uint8_t* bytes = reinterpret_cast<uint8_t*>(m.apu());
    for (int i = 0; i < 192; ++i) {
        // XOR with a non-zero value always changes the byte, and repeating it restores the byte,
        // so every offset is tested alone against the same base.
        bytes[i] ^= 0x5A;
        const bool changed = apu_state_hash(m.apu()) != base;
        bytes[i] ^= 0x5A;
        // Offset 4 must change the hash, offset 5 is skipped, and offsets 160 to 191 lie past the
        // hashed part.
        const bool expected = i < 160 && !skipped.count(i);
        EXPECT_EQ(changed, expected) << "offset " << i;
    }
}

TEST(ApuState, HashIsFnvFromTheProjectSeed) {
    // A zeroed record's hash only depends on how many bytes are hashed:
    // 160 - 24 skipped = 136 zero bytes.
    apu_state zero{};
    uint64_t h = 0x14650FB0739D0383ull;
    // XOR with a zero byte does nothing, so each FNV round shrinks to the multiplication, which
    // wraps modulo 2^64.
    for (int i = 0; i < 136; ++i) h *= 0x100000001B3ull;
    EXPECT_EQ(apu_state_hash(&zero), h);
}

TEST(ApuState, CraftedPositionsAndTimersStayInBounds) {
    apu_machine m;
    // All four channels are started so that the later tick advances them; 0xFF1C = 0x20 plays wave
    // nibbles unshifted.
    m.program({
        {0xFF12, 0xF0}, {0xFF14, 0x80}, {0xFF17, 0xF0}, {0xFF19, 0x80},
        {0xFF1A, 0x80}, {0xFF1C, 0x20}, {0xFF1E, 0x80}, {0xFF21, 0xF0},
        {0xFF23, 0x80}, {0xFF25, 0xFF},
    });

    apu_state crafted;
    ASSERT_TRUE(apu_state_save(m.apu(), &crafted, sizeof crafted));
    // Masked to eight duty steps, 0x7FFFFFF3 becomes 3, and so does -77.
    crafted.ch1_pos = 0x7FFFFFF3;
    crafted.ch2_pos = -77;
    crafted.ch3_pos = -1;  // plays as position 31: low nibble of the last byte
    crafted.wave_ram[15] = 0x9C;
    crafted.ch1_freq_timer = INT32_MAX;
    crafted.ch2_freq_timer = INT32_MIN;
    // Adding the 4 cycles ticked below gives INT32_MAX + 1, which does not fit in int32_t.
    crafted.ch3_freq_timer = INT32_MAX - 3;
    crafted.ch4_timer = INT32_MAX;
    crafted.ch1_vol = 0x12345678;
    crafted.sample_phase = 0xFFFFFFFF;
    crafted.hp_out_left = INT32_MIN;
    crafted.hp_in_right = INT32_MAX;
    crafted.hp_out_right = INT32_MAX;
    // The load accepts these values, so bounds have to hold where the fields are used.
    ASSERT_TRUE(apu_state_load(m.apu(), &crafted, sizeof crafted));

    // Reads before any tick index with the masked positions.
    EXPECT_EQ(m.read(0xFF30), 0x9C);
    // Position 31 selects byte 31 / 2 = 15, and being odd its low nibble: 0x9C gives 0x0C.
    EXPECT_EQ(apu_read_pcm34(m.apu()) & 0x0F, 0x0C);
    (void)apu_read_pcm12(m.apu());
    const size_t before = m.samples.size();
    apu_tick(m.ctx(), 4);
    // The loaded phase is already past due: that sample and no runaway.
    EXPECT_GE(m.samples.size() - before, 1u);
    // The exact number of samples from an overdue phase is left open between 1 and 700.
    EXPECT_LE(m.samples.size() - before, 700u);

    const apu_state* a = m.apu();
    EXPECT_GE(a->ch1_pos, 0);
    EXPECT_LT(a->ch1_pos, 8);
    EXPECT_GE(a->ch3_pos, 0);
    EXPECT_LT(a->ch3_pos, 32);
    // At frequency 0 the period is longest, (2048 - 0) x 4 = 8192 cycles, so a leftover timer
    // stays below that.
    EXPECT_LT(a->ch1_freq_timer, 4 * 2048);
    EXPECT_LT(a->ch3_freq_timer, 2 * 2048);
    EXPECT_LT(a->sample_phase, APU_SAMPLE_PERIOD_FP);
    // A negative timer counts up instead of looping.
    EXPECT_EQ(a->ch2_freq_timer, INT32_MIN + 4);
    EXPECT_LE(apu_read_pcm12(a) & 0x0F, 15);
}

TEST(ApuState, ToggleLfsrBit) {
    apu_machine m;
    m.apu()->ch4_lfsr = 0x7FFF;
    const uint64_t h = apu_state_hash(m.apu());
    // Only bit 0 flips: 0x7FFF becomes 0x7FFE.
    apu_toggle_lfsr_bit(m.apu());
    EXPECT_EQ(m.apu()->ch4_lfsr, 0x7FFE);
    EXPECT_NE(apu_state_hash(m.apu()), h);
    // A null record must be tolerated; returning from the call is the whole check.
    apu_toggle_lfsr_bit(nullptr);
}

}  // namespace
