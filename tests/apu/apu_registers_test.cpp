// Register reads and writes, triggers, length, envelope and sweep clocks.
#include <gtest/gtest.h>

#include "apu_fixture.h"
#include "devices/apu_internal.h"

namespace {

struct read_mask_case {
    uint16_t addr;
    uint8_t read_after_zero;  // value read back after writing 0x00
};

// Writing 0 leaves exactly the register's unreadable bits set; writing 0xFF
// reads 0xFF everywhere (NR52's low nibble reflects the channel flags).
const read_mask_case READ_MASKS[] = {
    {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
    {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
    {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
    {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF27, 0xFF}, {0xFF2F, 0xFF},
};

TEST(ApuRegisters, ReadMasks) {
    apu_machine m;
    for (const auto& c : READ_MASKS) {
        m.write(c.addr, 0x00);
        EXPECT_EQ(m.read(c.addr), c.read_after_zero) << std::hex << c.addr;
        m.write(c.addr, 0xFF);
        EXPECT_EQ(m.read(c.addr), 0xFF) << std::hex << c.addr;
    }
}

TEST(ApuRegisters, PostResetValues) {
    apu_machine m;
    // NR52 is stored as 0xF1 but reads the live channel flags: none playing.
    EXPECT_EQ(m.apu()->nr52, 0xF1);
    EXPECT_EQ(m.read(0xFF26), 0xF0);
    EXPECT_EQ(m.read(0xFF10), 0x80);
    EXPECT_EQ(m.read(0xFF11), 0xBF);
    EXPECT_EQ(m.read(0xFF12), 0xF3);
    EXPECT_EQ(m.read(0xFF1A), 0x7F);
    EXPECT_EQ(m.read(0xFF1C), 0x9F);
    EXPECT_EQ(m.read(0xFF24), 0x77);
    EXPECT_EQ(m.read(0xFF25), 0xF3);
    EXPECT_EQ(m.apu()->frame_seq_step, 7);
    EXPECT_EQ(m.apu()->layout_tag, 95);
}

TEST(ApuRegisters, NoApuReadsFFAndIgnoresWrites) {
    gb_context ctx{};
    EXPECT_EQ(apu_read(&ctx, 0xFF26), 0xFF);
    EXPECT_EQ(apu_read(&ctx, 0xFF30), 0xFF);
    EXPECT_EQ(apu_read(nullptr, 0xFF12), 0xFF);
    apu_write(&ctx, 0xFF26, 0x80);
    apu_tick(&ctx, 1000);
    EXPECT_EQ(apu_read_pcm12(nullptr), 0);
    EXPECT_EQ(apu_read_pcm34(nullptr), 0);
    EXPECT_EQ(apu_state_hash(nullptr), 0x14650FB0739D0383ull);
}

TEST(ApuRegisters, Nr52ReflectsChannelFlags) {
    apu_machine m;
    m.program({{0xFF12, 0xF0}, {0xFF14, 0x80}, {0xFF21, 0xF0}, {0xFF23, 0x80}});
    EXPECT_EQ(m.read(0xFF26), 0xF9);
}

TEST(ApuRegisters, PowerOffClearsAndBlocksRegisters) {
    apu_machine m;
    m.program({{0xFF30, 0x12}, {0xFF12, 0xF0}, {0xFF14, 0x80}});
    m.apu()->hp_out_left = 1234;
    m.apu()->frame_seq_step = 3;

    m.write(0xFF26, 0x00);
    const apu_state* a = m.apu();
    EXPECT_EQ(m.read(0xFF26), 0x70);
    EXPECT_EQ(a->ch1_en, 0);
    EXPECT_EQ(a->nr12, 0);
    EXPECT_EQ(a->nr10, 0);
    EXPECT_EQ(a->nr50, 0);
    EXPECT_EQ(a->nr51, 0);
    EXPECT_EQ(a->wave_ram[0], 0) << "power-off clears wave RAM";
    EXPECT_EQ(a->frame_seq_step, 7);
    EXPECT_EQ(a->hp_out_left, 1234) << "the DC filter survives a power cycle";

    // Registers are ignored while off; wave RAM is not.
    m.program({{0xFF12, 0xF0}, {0xFF24, 0x55}, {0xFF30, 0xAB}});
    EXPECT_EQ(m.read(0xFF12), 0x00);
    EXPECT_EQ(m.read(0xFF24), 0x00);
    EXPECT_EQ(m.read(0xFF30), 0xAB);

    m.write(0xFF26, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xF0);
    m.write(0xFF12, 0xF0);
    EXPECT_EQ(m.read(0xFF12), 0xF0);
}

TEST(ApuRegisters, WaveRamWhilePlaying) {
    apu_machine m;
    for (int i = 0; i < 16; ++i) m.write(uint16_t(0xFF30 + i), uint8_t(i * 0x11));
    m.write(0xFF1A, 0x80);
    m.write(0xFF1D, 0x00);
    m.write(0xFF1E, 0x80);  // trigger, position 0
    ASSERT_TRUE(m.apu()->ch3_en);
    EXPECT_EQ(m.read(0xFF3A), 0x00) << "reads return the byte being played, whatever the address";
    m.write(0xFF35, 0xEE);
    EXPECT_EQ(m.apu()->wave_ram[5], 0x55) << "writes while playing are ignored";

    // Period (2048 - 0) x 2 = 4096 dots per position: six positions in.
    apu_advance_channels(m.apu(), 6 * 4096);
    EXPECT_EQ(m.apu()->ch3_pos, 6);
    EXPECT_EQ(m.read(0xFF30), 0x33);

    m.write(0xFF1A, 0x00);  // DAC off stops the channel
    EXPECT_FALSE(m.apu()->ch3_en);
    EXPECT_EQ(m.read(0xFF3A), 0xAA);
    m.write(0xFF35, 0xEE);
    EXPECT_EQ(m.read(0xFF35), 0xEE);
}

TEST(ApuRegisters, DacGatesChannelEnable) {
    apu_machine m;
    m.write(0xFF12, 0x08);  // volume 0, rising: DAC on
    m.write(0xFF14, 0x80);
    EXPECT_TRUE(m.apu()->ch1_en);
    m.write(0xFF12, 0x07);
    EXPECT_FALSE(m.apu()->ch1_en);
    m.write(0xFF14, 0x80);
    EXPECT_FALSE(m.apu()->ch1_en) << "a trigger with the DAC off does not start the channel";
    m.write(0xFF1A, 0x00);
    m.write(0xFF1E, 0x80);
    EXPECT_FALSE(m.apu()->ch3_en);
}

TEST(ApuRegisters, LengthCounters) {
    apu_machine m;
    apu_state* a = m.apu();
    // Zero counters become full-length at trigger.
    a->ch1_len = a->ch2_len = a->ch3_len = a->ch4_len = 0;
    m.program({
        {0xFF12, 0xF0}, {0xFF14, 0x80}, {0xFF17, 0xF0}, {0xFF19, 0x80},
        {0xFF1A, 0x80}, {0xFF1E, 0x80}, {0xFF21, 0xF0}, {0xFF23, 0x80},
    });
    EXPECT_EQ(a->ch1_len, 64);
    EXPECT_EQ(a->ch2_len, 64);
    EXPECT_EQ(a->ch3_len, 256);
    EXPECT_EQ(a->ch4_len, 64);

    // Writing the length register reloads a running counter.
    m.write(0xFF11, 0x3E);
    EXPECT_EQ(a->ch1_len, 2);
    m.write(0xFF1B, 0xFD);
    EXPECT_EQ(a->ch3_len, 3);
    m.write(0xFF14, 0x40);  // length enable without trigger
    m.write(0xFF1E, 0x40);

    // Length clocks fall on steps 0, 2, 4, 6: the first clock after reset
    // is step 0, then step 1 has none.
    m.sequencer_clock();
    EXPECT_EQ(a->frame_seq_step, 0);
    EXPECT_EQ(a->ch1_len, 1);
    m.sequencer_clock();
    EXPECT_EQ(a->ch1_len, 1);
    EXPECT_TRUE(a->ch1_en);
    m.sequencer_clock();
    EXPECT_EQ(a->ch1_len, 0);
    EXPECT_FALSE(a->ch1_en);
    EXPECT_EQ(a->ch3_len, 1);
    m.sequencer_clock();
    m.sequencer_clock();
    EXPECT_FALSE(a->ch3_en);
    EXPECT_TRUE(a->ch2_en) << "channels without length enable keep playing";
    EXPECT_EQ(a->ch2_len, 64);
    EXPECT_EQ(m.read(0xFF26), 0xFA);
}

struct envelope_case {
    int32_t timer, volume;
    uint8_t nrx2;
    int32_t timer_after, volume_after;
};

TEST(ApuRegisters, EnvelopeStep) {
    const envelope_case cases[] = {
        {3, 5, 0x03, 2, 5},    // counting down
        {1, 5, 0x03, 3, 4},    // falls: reload, volume down
        {1, 5, 0x0B, 3, 6},    // rises
        {1, 15, 0x0B, 3, 15},  // stops at 15
        {1, 0, 0x03, 3, 0},    // stops at 0
        {1, 9, 0x00, 8, 9},    // period 0: reload 8, volume holds
        {0, 9, 0x03, 0, 9},    // a timer at 0 never changes
        {-4, 9, 0x03, -4, 9},
    };
    for (const auto& c : cases) {
        int32_t timer = c.timer, volume = c.volume;
        apu_envelope_step(&timer, &volume, c.nrx2);
        EXPECT_EQ(timer, c.timer_after) << c.timer << "/" << c.volume << "/" << int(c.nrx2);
        EXPECT_EQ(volume, c.volume_after) << c.timer << "/" << c.volume << "/" << int(c.nrx2);
    }
}

TEST(ApuRegisters, EnvelopeRaisesVolumeOnStepSeven) {
    apu_machine m;
    m.write(0xFF12, 0x0A);  // volume 0, rising, period 2
    m.write(0xFF14, 0x80);
    apu_state* a = m.apu();
    EXPECT_EQ(a->ch1_vol, 0);
    EXPECT_EQ(a->ch1_env_timer, 2);
    int raised_at = -1;
    for (int clock = 1; clock <= 16 && raised_at < 0; ++clock) {
        m.sequencer_clock();
        if (a->ch1_vol > 0) raised_at = clock;
    }
    // Steps 0..7 then 0..7: the envelope runs on the 8th and 16th clocks.
    EXPECT_EQ(raised_at, 16);
    EXPECT_EQ(a->ch1_vol, 1);
    EXPECT_EQ(apu_read_pcm12(a) & 0x0F, DUTY_TABLE[a->nr11 >> 6][a->ch1_pos] ? 1 : 0);
}

struct sweep_case {
    uint8_t nr10;
    uint16_t freq, next;
};

TEST(ApuRegisters, SweepNext) {
    const sweep_case cases[] = {
        {0x00, 0x400, 0x400}, {0x01, 0x400, 0x600}, {0x02, 0x400, 0x500},
        {0x09, 0x400, 0x200}, {0x0F, 0x100, 0x0FE}, {0x01, 0x7FF, 0xBFE},
    };
    for (const auto& c : cases) EXPECT_EQ(apu_sweep_next(c.nr10, c.freq), c.next) << int(c.nr10);
}

TEST(ApuRegisters, SweepOverflowAtTriggerDisables) {
    apu_machine m;
    m.write(0xFF10, 0x01);  // period 0, shift 1, increasing
    m.program({{0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}});
    EXPECT_FALSE(m.apu()->ch1_en);
    EXPECT_TRUE(m.apu()->ch1_sweep_enabled);
    // The same frequency with shift 0 plays.
    m.write(0xFF10, 0x70);
    m.write(0xFF14, 0x87);
    EXPECT_TRUE(m.apu()->ch1_en);
}

TEST(ApuRegisters, SweepClockUpdatesFrequencyAndDisablesOnOverflow) {
    apu_machine m;
    apu_state* a = m.apu();
    m.write(0xFF10, 0x11);  // period 1, shift 1, increasing
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x83);  // frequency 0x300
    ASSERT_TRUE(a->ch1_en);

    a->frame_seq_step = 1;  // next clock is step 2: sweep
    m.sequencer_clock();
    EXPECT_EQ(a->ch1_sweep_freq, 0x480);
    EXPECT_EQ(a->nr13, 0x80);
    EXPECT_EQ(a->nr14 & 7, 4);
    EXPECT_TRUE(a->ch1_en);

    // 0x480 -> 0x6C0 is stored, and the look-ahead 0x6C0 -> 0xA20 overflows.
    m.sequencer_clock();
    m.sequencer_clock();
    m.sequencer_clock();
    m.sequencer_clock();
    EXPECT_EQ(a->ch1_sweep_freq, 0x6C0);
    EXPECT_FALSE(a->ch1_en);
}

TEST(ApuRegisters, SweepDecreasingNeverOverflows) {
    apu_machine m;
    apu_state* a = m.apu();
    m.write(0xFF10, 0x19);  // period 1, decreasing, shift 1
    m.program({{0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}});
    for (int i = 0; i < 64; ++i) m.sequencer_clock();
    EXPECT_TRUE(a->ch1_en);
    EXPECT_LT(a->ch1_sweep_freq, 0x10);
}

TEST(ApuRegisters, NoiseShiftsPerTickAreCapped) {
    for (bool narrow : {true, false}) {
        apu_machine m;
        m.write(0xFF21, 0xF0);
        m.write(0xFF22, narrow ? 0x08 : 0x00);  // divisor 8
        m.write(0xFF23, 0x80);
        apu_advance_channels(m.apu(), 8 * 100000);
        EXPECT_EQ(m.apu()->ch4_lfsr, lfsr_one_by_one(0x7FFF, narrow ? 127 : 32767, narrow));
        EXPECT_EQ(m.apu()->ch4_timer, 0);
    }
    // Below the cap every due shift happens and the remainder is kept.
    apu_machine m;
    m.write(0xFF21, 0xF0);
    m.write(0xFF22, 0x21);  // divisor 16 << 2 = 64
    m.write(0xFF23, 0x80);
    apu_advance_channels(m.apu(), 64 * 5 + 10);
    EXPECT_EQ(m.apu()->ch4_lfsr, lfsr_one_by_one(0x7FFF, 5, false));
    EXPECT_EQ(m.apu()->ch4_timer, 10);
}

TEST(ApuRegisters, PcmRegisters) {
    apu_machine m;
    apu_state* a = m.apu();
    m.write(0xFF11, 0xC0);  // duty 3: position 0 low, 1 high
    m.write(0xFF12, 0xA0);
    m.write(0xFF14, 0x80);
    m.write(0xFF16, 0x00);  // duty 0: position 7 high
    m.write(0xFF17, 0x50);
    m.write(0xFF19, 0x80);
    EXPECT_EQ(apu_read_pcm12(a), 0x00);
    a->ch1_pos = 1;
    a->ch2_pos = 7;
    EXPECT_EQ(apu_read_pcm12(a), 0x5A);

    a->wave_ram[0] = 0xC4;
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);  // level 1: full
    m.write(0xFF1E, 0x80);
    m.write(0xFF21, 0x70);
    m.write(0xFF23, 0x80);  // LFSR 0x7FFF: bit 0 set, channel 4 silent
    EXPECT_EQ(apu_read_pcm34(a), 0x0C);
    m.write(0xFF1C, 0x60);  // level 3: shift right 2
    a->ch3_pos = 1;
    a->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(apu_read_pcm34(a), 0x71);
    m.write(0xFF1C, 0x00);
    EXPECT_EQ(apu_read_pcm34(a), 0x70);

    m.write(0xFF26, 0x00);
    EXPECT_EQ(apu_read_pcm12(a), 0);
    EXPECT_EQ(apu_read_pcm34(a), 0);
}

}  // namespace
