// Frame sequencer timing, the mixer and DC filter, and whole register
// programs rendered through the host callback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "apu_fixture.h"
#include "devices/audio_stats.h"

namespace {

TEST(ApuSequencer, StepsOnFallingEdgesOnly) {
    apu_machine m;
    apu_state* a = m.apu();
    apu_frame_sequencer(a, 0x0000, 0x1FFF, false);
    EXPECT_EQ(a->frame_seq_step, 7);
    apu_frame_sequencer(a, 0x1FFF, 0x2000, false);
    EXPECT_EQ(a->frame_seq_step, 0);
    apu_frame_sequencer(a, 0x2000, 0x3FFF, false);
    EXPECT_EQ(a->frame_seq_step, 0) << "the rising edge does not clock";
    // One call across several edges clocks once per edge, also over the wrap.
    apu_frame_sequencer(a, 0xDFF0, 0x2010, false);
    EXPECT_EQ(a->frame_seq_step, 3);
}

TEST(ApuSequencer, DoubleSpeedUsesBitThirteen) {
    apu_machine m;
    apu_state* a = m.apu();
    apu_frame_sequencer(a, 0x1FF0, 0x2010, true);
    EXPECT_EQ(a->frame_seq_step, 7);
    apu_frame_sequencer(a, 0x3FF0, 0x4010, true);
    EXPECT_EQ(a->frame_seq_step, 0);
}

TEST(ApuSequencer, DivResetClocksEveryEdgeUpToTheWrap) {
    apu_machine m;
    apu_state* a = m.apu();
    apu_on_div_reset(a, 0x1234, false);  // edges at 0x2000, 0x4000, ..., 0x10000
    EXPECT_EQ(a->frame_seq_step, (7 + 8) & 7);
    apu_on_div_reset(a, 0x0000, false);
    EXPECT_EQ(a->frame_seq_step, 7) << "a reset at 0 is no edge";
}

TEST(ApuSequencer, HaltedWhilePoweredOff) {
    apu_machine m;
    m.write(0xFF26, 0x00);
    apu_frame_sequencer(m.apu(), 0x0000, 0xF000, false);
    EXPECT_EQ(m.apu()->frame_seq_step, 7);
}

TEST(ApuOutput, SampleClock) {
    {
        apu_machine m;
        m.apu()->sample_phase = APU_SAMPLE_PERIOD_FP - 65536;
        apu_tick(m.ctx(), 1);
        EXPECT_EQ(m.samples.size(), 1u) << "exactly one period of units gives one sample";
        EXPECT_EQ(m.apu()->sample_phase, 0u);
    }
    for (uint32_t phase : {0u, APU_SAMPLE_PERIOD_FP - 1}) {
        apu_machine m;
        m.apu()->sample_phase = phase;
        m.run(1000000);
        EXPECT_GE(m.samples.size(), 10513u);
        EXPECT_LE(m.samples.size(), 10514u);
    }
    {
        // One long tick: 100,000 dots x 65536 units does not fit 32 bits.
        apu_machine m;
        apu_tick(m.ctx(), 100000);
        EXPECT_EQ(m.samples.size(), 1051u);
        // A whole second of frames in one call.
        apu_tick(m.ctx(), 4194304);
        EXPECT_EQ(m.samples.size(), (100000ull + 4194304ull) * 65536 / APU_SAMPLE_PERIOD_FP);
    }
}

TEST(ApuOutput, DcFilterDecay) {
    apu_machine m;
    m.write(0xFF25, 0x11);
    m.write(0xFF24, 0x77);
    m.write(0xFF11, 0xC0);  // duty 3: high from position 1 to 6
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x80);  // period 8192 dots per position
    m.apu()->ch1_pos = 1;
    m.apu()->sample_phase = APU_SAMPLE_PERIOD_FP - 65536;
    for (int i = 0; i < 3; ++i) {
        apu_tick(m.ctx(), 1);
        m.apu()->sample_phase = APU_SAMPLE_PERIOD_FP - 65536;
    }
    ASSERT_EQ(m.samples.size(), 3u);
    const int expected[] = {7680, 7650, 7620};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.samples[i].left, expected[i]);
        EXPECT_EQ(m.samples[i].right, expected[i]);
    }
    int16_t l = 0, r = 0;
    apu_last_sample(m.apu(), &l, &r);
    EXPECT_EQ(l, 7620);
    EXPECT_EQ(r, 7620);
    apu_last_sample(nullptr, &l, nullptr);
    EXPECT_EQ(l, 0);
}

TEST(ApuOutput, NegativeFilterOutputFloors) {
    apu_machine m;
    m.write(0xFF25, 0x10);
    m.apu()->hp_in_left = 100;  // the input drops from 100 to 0
    m.apu()->sample_phase = APU_SAMPLE_PERIOD_FP - 65536;
    apu_tick(m.ctx(), 1);
    m.apu()->sample_phase = APU_SAMPLE_PERIOD_FP - 65536;
    apu_tick(m.ctx(), 1);
    ASSERT_EQ(m.samples.size(), 2u);
    EXPECT_EQ(m.samples[0].left, -100);
    EXPECT_EQ(m.samples[1].left, -100) << "floor(-100 x 255 / 256) is -100, not -99";
}

// Rising crossings of the left channel through the midpoint of its range.
std::vector<size_t> rising_edges(const std::vector<apu_sample_pair>& s, size_t from, size_t to) {
    int lo = 32767, hi = -32768;
    for (size_t i = from; i < to; ++i) {
        lo = std::min<int>(lo, s[i].left);
        hi = std::max<int>(hi, s[i].left);
    }
    const int mid = (lo + hi) / 2;
    std::vector<size_t> edges;
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1].left < mid && s[i].left >= mid) edges.push_back(i);
    return edges;
}

double mean_period(const std::vector<size_t>& edges) {
    return double(edges.back() - edges.front()) / double(edges.size() - 1);
}

// Silence after the filter: a constant pair. The filter's floor rounding
// leaves a negative remainder of at most 255 in place (floor(x - x/256) = x
// for -255 <= x < 0), so silence is constant, not necessarily 0.
void expect_settled(const std::vector<apu_sample_pair>& s) {
    ASSERT_GT(s.size(), 1000u);
    const apu_sample_pair last = s.back();
    EXPECT_LE(std::abs(last.left), 255);
    EXPECT_LE(std::abs(last.right), 255);
    for (size_t i = s.size() - 1000; i < s.size(); ++i) {
        EXPECT_EQ(s[i].left, last.left);
        EXPECT_EQ(s[i].right, last.right);
    }
}

constexpr double SAMPLE_RATE = DOTS_PER_SECOND * 65536.0 / double(APU_SAMPLE_PERIOD_FP);

TEST(ApuRender, SquareToneSampleCountPeriodAndPowerOff) {
    apu_machine m;
    m.write(0xFF25, 0x11);
    m.write(0xFF24, 0x77);
    m.write(0xFF11, 0x80);  // 50 % duty, length unused
    m.write(0xFF12, 0xF0);  // volume 15, no envelope
    const uint16_t f = 1750;  // 131072 / (2048 - 1750) = 439.8 Hz
    m.write(0xFF13, f & 0xFF);
    m.write(0xFF14, 0x80 | (f >> 8));

    audio_stats_reset();
    m.run(uint64_t(DOTS_PER_SECOND));
    const size_t first_second = m.samples.size();
    EXPECT_GE(first_second, 44097u);
    EXPECT_LE(first_second, 44098u);
    EXPECT_EQ(g_audio_stats.generated.load(), first_second) << "every sample is counted for the statistics";
    m.run(uint64_t(DOTS_PER_SECOND) * 2);
    EXPECT_NEAR(double(m.samples.size()), 3 * SAMPLE_RATE, 1.0);

    const double tone_hz = 131072.0 / (2048 - f);
    const auto edges = rising_edges(m.samples, first_second, m.samples.size());
    ASSERT_GT(edges.size(), 800u);
    EXPECT_NEAR(mean_period(edges), SAMPLE_RATE / tone_hz, 0.05);
    // The channel really sounds: well above the filter's settling.
    int peak = 0;
    for (size_t i = first_second; i < m.samples.size(); ++i) peak = std::max(peak, std::abs(int(m.samples[i].left)));
    EXPECT_GT(peak, 3000);
    EXPECT_EQ(m.samples.back().right, m.samples.back().left);

    // Powered off: no samples at all, not silent ones.
    m.write(0xFF26, 0x00);
    const size_t at_off = m.samples.size();
    m.run(uint64_t(DOTS_PER_SECOND));
    EXPECT_EQ(m.samples.size(), at_off);
    // Power on again: samples resume, and without channels the output
    // settles to silence.
    m.write(0xFF26, 0x80);
    m.run(uint64_t(DOTS_PER_SECOND) / 2);
    EXPECT_NEAR(double(m.samples.size() - at_off), SAMPLE_RATE / 2, 1.0);
    expect_settled(m.samples);
}

TEST(ApuRender, NoiseBurstEndsWithItsLength) {
    apu_machine m;
    m.write(0xFF25, 0x88);
    m.write(0xFF24, 0x77);
    m.write(0xFF20, 0x00);  // length 64: 64 / 256 s
    m.write(0xFF21, 0xF0);
    m.write(0xFF22, 0x24);  // divisor 64 << 2
    m.write(0xFF23, 0xC0);  // trigger with length enabled
    m.run(uint64_t(DOTS_PER_SECOND) / 4 - 20000);
    EXPECT_TRUE(m.apu()->ch4_en);
    const size_t burst = m.samples.size();
    // Noise: many level changes, both polarities after the filter.
    int changes = 0, positive = 0, negative = 0;
    for (size_t i = 1; i < burst; ++i) {
        if (m.samples[i].left != m.samples[i - 1].left) ++changes;
        positive += m.samples[i].left > 1000;
        negative += m.samples[i].left < -1000;
    }
    EXPECT_GT(changes, 1000);
    EXPECT_GT(positive, 500);
    EXPECT_GT(negative, 500);

    m.run(40000);
    EXPECT_FALSE(m.apu()->ch4_en) << "the length counter ends the burst";
    EXPECT_EQ(m.read(0xFF26) & 0x08, 0);
    m.run(uint64_t(DOTS_PER_SECOND));
    expect_settled(m.samples);
}

TEST(ApuRender, WavePatternRepeatsAtItsPeriod) {
    apu_machine m;
    m.write(0xFF25, 0x40);  // channel 3, left only
    m.write(0xFF24, 0x77);
    // A ramp: 0, 1, ..., 15 then 15, 14, ..., 0: a triangle.
    for (int i = 0; i < 16; ++i) {
        const int a = i < 8 ? 2 * i : 31 - 2 * i;
        const int b = i < 8 ? 2 * i + 1 : 30 - 2 * i;
        m.write(uint16_t(0xFF30 + i), uint8_t(a << 4 | b));
    }
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);  // full level
    const uint16_t f = 1923;  // 65536 / (2048 - 1923) = 524.3 Hz
    m.write(0xFF1D, f & 0xFF);
    m.write(0xFF1E, 0x80 | (f >> 8));
    m.run(uint64_t(DOTS_PER_SECOND) * 2);

    const double tone_hz = 65536.0 / (2048 - f);
    const size_t from = m.samples.size() / 2;
    const auto edges = rising_edges(m.samples, from, m.samples.size());
    ASSERT_GT(edges.size(), 400u);
    EXPECT_NEAR(mean_period(edges), SAMPLE_RATE / tone_hz, 0.05);
    // A triangle has no long flat runs, unlike a square.
    int longest_flat = 0, run = 0;
    for (size_t i = from + 1; i < m.samples.size(); ++i) {
        run = m.samples[i].left == m.samples[i - 1].left ? run + 1 : 0;
        longest_flat = std::max(longest_flat, run);
    }
    EXPECT_LT(longest_flat, 10);
    for (size_t i = from; i < m.samples.size(); ++i) EXPECT_EQ(m.samples[i].right, 0) << "routed left only";
}

}  // namespace
