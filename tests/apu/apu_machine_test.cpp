// The APU inside a whole machine: the core's tick feeds it halved cycles in
// double speed and the divider unhalved, so output rate and sequencer timing
// stay the same in emulated time.
#include <gtest/gtest.h>

#include "core/gb.h"
#include "devices/apu.h"

namespace {

uint64_t g_count = 0;
void count_sample(gb_context*, int16_t, int16_t) { ++g_count; }

TEST(ApuInMachine, SampleRateAndLengthTimingInBothSpeeds) {
    for (bool double_speed : {false, true}) {
        gb_config config{};
        config.model = 1;
        config.cgb_supported = 1;
        gb_context* ctx = gb_create(&config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(ctx->apu, nullptr);
        platform_callbacks cb{};
        cb.audio_sample = count_sample;
        gb_set_platform_callbacks(ctx, &cb);
        ctx->cgb_double_speed = double_speed;
        // Channel 2 for 32 length steps: 32 / 256 s.
        gb_write8(ctx, 0xFF16, 0x20);
        gb_write8(ctx, 0xFF17, 0xF0);
        gb_write8(ctx, 0xFF19, 0xC0);
        ASSERT_TRUE(ctx->apu->ch2_en);

        g_count = 0;
        const uint32_t t_cycles_per_second = double_speed ? 8388608u : 4194304u;
        uint32_t playing_until = 0;
        for (uint32_t t = 0; t < t_cycles_per_second; t += 4) {
            gb_tick(ctx, 4);
            ctx->stopped = 0;
            if (ctx->apu->ch2_en) playing_until = t + 4;
        }
        EXPECT_GE(g_count, 44097u) << "double speed " << double_speed;
        EXPECT_LE(g_count, 44098u) << "double speed " << double_speed;
        // 32 length clocks at 256 Hz end the channel after an eighth of a
        // second (give or take the first, partial sequencer period).
        const double seconds = double(playing_until) / t_cycles_per_second;
        EXPECT_NEAR(seconds, 0.125, 1.0 / 256) << "double speed " << double_speed;
        gb_destroy(ctx);
    }
}

}  // namespace
