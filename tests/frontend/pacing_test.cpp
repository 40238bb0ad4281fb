// Pacing on a fake clock: a nanosecond counter that moves only when pacing
// sleeps (by the slept time) or reads it (1 microsecond per read, so spins end).
#include "frontend/pacing.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "frontend/headless.h"
#include "frontend/prefs.h"
#include "frontend/video.h"

namespace {

uint64_t g_now = 0;
std::vector<uint32_t> g_delays;

uint64_t fake_counter() { return g_now += 1000; }
uint64_t fake_frequency() { return 1000000000ull; }
void fake_delay(uint32_t ms) {
    g_delays.push_back(ms);
    g_now += (uint64_t)ms * 1000000ull;
}
uint64_t fake_ticks() { return g_now / 1000000ull; }
const pacing_clock k_fake = {fake_counter, fake_frequency, fake_delay, fake_ticks};

class Pacing : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_Init(SDL_INIT_EVENTS);
        g_now = 1000000000ull;
        g_delays.clear();
        pacing_reset();
        pacing_set_clock(&k_fake);
        g_prefs = runtime_prefs{};
        platform_set_benchmark(false);
        platform_set_headless(false);
    }
    void TearDown() override {
        pacing_set_clock(nullptr);
        pacing_reset();
        SDL_Quit();
    }
};

}  // namespace

TEST_F(Pacing, FrameLengthsCarryTheirRemainderAcrossCalls) {
    runtime_pace_frame(PACE_FRAME_CYCLES);
    const uint64_t first_target = pacing_get_stats().target;
    for (int i = 0; i < 999; ++i) runtime_pace_frame(0);  // 0 counts as one frame
    // 1000 frames of 70224 cycles at 2^22 Hz on a 1 GHz counter, no drift.
    const uint64_t start = first_target - 16742706;  // the first call's whole ticks
    EXPECT_EQ(pacing_get_stats().target - start, 16742706298ull);
    EXPECT_GE(g_now, pacing_get_stats().target);
    EXPECT_EQ(pacing_get_stats().paced_calls, 1000u);
    EXPECT_EQ(g_frame_timing.cycles, PACE_FRAME_CYCLES);
}

TEST_F(Pacing, HugeCallsDoNotOverflowOnANanosecondCounter) {
    // 0xFFFFFFFF x 1e9 x 100 needs 69 bits.
    runtime_pace_frame(0xFFFFFFFFu);
    const uint64_t first = pacing_get_stats().target;
    runtime_pace_frame(0xFFFFFFFFu);
    const uint64_t second = pacing_get_stats().target;
    // The second call adds its whole ticks plus the first call's remainder.
    EXPECT_EQ(second - first, 1023999999762ull);
    EXPECT_GE(g_now, second);
}

TEST_F(Pacing, WaitSleepsInWholeMillisecondsThenSpins) {
    runtime_pace_frame(PACE_FRAME_CYCLES);
    // 16.74 ms: sleep 14 (leaving 2 ms of margin), then single milliseconds
    // while more than 1.5 ms remain, then spin.
    ASSERT_FALSE(g_delays.empty());
    EXPECT_EQ(g_delays.front(), 14u);
    for (size_t i = 1; i < g_delays.size(); ++i) EXPECT_EQ(g_delays[i], 1u);
    uint32_t total = 0;
    for (uint32_t d : g_delays) total += d;
    EXPECT_EQ(total, 16u);
    EXPECT_NEAR(g_frame_timing.wait_ms, 16.74, 0.05);
}

TEST_F(Pacing, StallLongerThanThreeFramesDropsTheBacklog) {
    runtime_pace_frame(PACE_FRAME_CYCLES);
    g_now += 100000000ull;  // the machine stalled for 100 ms
    g_delays.clear();
    runtime_pace_frame(PACE_FRAME_CYCLES);
    EXPECT_TRUE(g_delays.empty());
    const uint64_t resynced = pacing_get_stats().target;
    EXPECT_LE(resynced, g_now);
    EXPECT_EQ(pacing_get_stats().remainder, 0u);
    // The next frame waits a whole frame again instead of running to catch up.
    runtime_pace_frame(PACE_FRAME_CYCLES);
    EXPECT_FALSE(g_delays.empty());
}

TEST_F(Pacing, UnlimitedSpeedNeverWaitsAndResynchronises) {
    runtime_set_speed(1, -1, -1, -1, 0, -1);  // fast forward held, hold percent unlimited
    EXPECT_EQ(runtime_effective_speed_percent(), SPEED_UNLIMITED);
    EXPECT_DOUBLE_EQ(runtime_speed_ratio(), 16.0);
    for (int i = 0; i < 5; ++i) runtime_pace_frame(PACE_FRAME_CYCLES);
    EXPECT_TRUE(g_delays.empty());
    EXPECT_LE(pacing_get_stats().target, g_now);
}

TEST_F(Pacing, SpeedModel) {
    struct row {
        const char* what;
        int percent;
        bool toggle, held;
        int expected;
    } rows[] = {
        {"0 counts as 100", 0, false, false, 100},
        {"negative counts as 100", -5, false, false, 100},
        {"plain percent", 50, false, false, 50},
        {"toggle raises to its percent", 100, true, false, SPEED_UNLIMITED},
        {"hold raises to 250", 100, false, true, 250},
        {"a faster base speed stays", 300, false, true, 300},
    };
    for (const row& r : rows) {
        pacing_reset();
        runtime_set_speed_percent(r.percent);
        runtime_set_fast_forward_toggle(r.toggle);
        runtime_set_fast_forward_held(r.held);
        EXPECT_EQ(runtime_effective_speed_percent(), r.expected) << r.what;
    }
    // The debug speed command takes percents only within their ranges.
    pacing_reset();
    runtime_set_speed(-1, -1, -1, 5, 100, 2000);
    EXPECT_EQ(runtime_speed_percent(), 100);
    EXPECT_EQ(g_prefs.speed_fast_forward_percent, 250);
    runtime_set_speed(-1, -1, 1, 200, 400, 0);
    EXPECT_EQ(runtime_speed_percent(), 200);
    EXPECT_EQ(g_prefs.speed_fast_forward_percent, 400);
    EXPECT_EQ(g_prefs.speed_max_percent, SPEED_UNLIMITED);
    EXPECT_TRUE(g_prefs.video_vsync);
}

TEST_F(Pacing, SpeedInfoReportsUnlimitedAsZero) {
    runtime_set_speed(1, -1, -1, -1, 0, -1);  // unlimited Fast Forward held
    runtime_speed_info info{};
    runtime_get_speed_info(&info);
    EXPECT_EQ(info.effective_percent, 0);
    EXPECT_EQ(info.fast_forward_percent, 0);
    EXPECT_EQ(info.max_percent, 0);  // the toggle's default is unlimited too
    EXPECT_EQ(info.fast_forward, 1);
    EXPECT_EQ(info.max_speed, 0);
    runtime_get_speed_info(nullptr);
}

TEST_F(Pacing, HalfSpeedDoublesTheFrameLength) {
    runtime_set_speed_percent(50);
    runtime_pace_frame(PACE_FRAME_CYCLES);
    EXPECT_NEAR(g_frame_timing.wait_ms, 33.48, 0.05);
}

TEST_F(Pacing, BenchmarkModeNeverWaits) {
    platform_set_benchmark(true);
    runtime_pace_frame(0);
    EXPECT_TRUE(g_delays.empty());
    EXPECT_EQ(g_frame_timing.cycles, PACE_FRAME_CYCLES);
    EXPECT_EQ(g_frame_timing.wait_ms, 0.0);
    EXPECT_EQ(pacing_get_stats().paced_calls, 0u);
}

TEST_F(Pacing, FrameAdvanceWhilePausedRunsOneFrameAndRestartsTheClock) {
    runtime_set_paused(true);
    runtime_add_frame_advance();
    runtime_pace_frame(1234);
    EXPECT_EQ(runtime_pending_frame_advances(), 0);
    EXPECT_EQ(runtime_same_input_frames(), 1u);  // same joypad state as when pausing
    EXPECT_EQ(pacing_get_stats().remainder, 0u);
    EXPECT_EQ(g_frame_timing.cycles, 1234u);
    EXPECT_EQ(g_frame_timing.wait_ms, 0.0);
    runtime_set_paused(false);
    EXPECT_FALSE(runtime_paused());
}

TEST_F(Pacing, FrameSkipDropsTheFirstFrameOfFastForward) {
    EXPECT_TRUE(video_frameskip_should_draw());  // 100 %: always drawn
    runtime_set_fast_forward_toggle(true);
    g_prefs.speed_max_percent = 400;
    EXPECT_FALSE(video_frameskip_should_draw());  // the accumulator starts empty
    g_now += 17000000ull;                          // one 60 Hz refresh later
    EXPECT_TRUE(video_frameskip_should_draw());
    g_now += 4000000ull;  // 4x speed: the next frames come every 4 ms
    EXPECT_FALSE(video_frameskip_should_draw());
    g_prefs.speed_fast_forward_frameskip = false;
    EXPECT_TRUE(video_frameskip_should_draw());
}
