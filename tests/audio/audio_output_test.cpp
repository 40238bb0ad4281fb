// Audio output: volume, ring, device callback fades, queue sizes, the
// resampler, a long steady-state run and the real SDL device path.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/gb_context.h"
#include "devices/apu.h"
#include "devices/audio_stats.h"
#include "frontend/audio.h"
#include "frontend/pacing.h"
#include "frontend/prefs.h"

namespace {

class AudioOutput : public ::testing::Test {
protected:
    void SetUp() override {
        pacing_reset();
        audio_close_device();
        audio_reset_settings();
        audio_stats_reset();
        audio_rate_reset();
    }
    void TearDown() override {
        audio_close_device();
        pacing_reset();
    }

    // Pulls `frames` frames as the device would.
    static std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> out(size_t(frames) * 2, 0x7777);
        audio_device_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
        return out;
    }
    // Ring contents in order, drained.
    static std::vector<int16_t> drain_left() {
        const uint32_t n = audio_ring_fill();
        const auto frames = pull(int(n));
        std::vector<int16_t> left;
        for (uint32_t i = 0; i < n; ++i) left.push_back(frames[2 * i]);
        return left;
    }
};

struct volume_case {
    bool muted;
    int32_t percent;
    int16_t in, out;
};

TEST_F(AudioOutput, ApplyVolume) {
    const volume_case cases[] = {
        {false, 100, -1234, -1234}, {false, 150, 30000, 32767}, {false, 150, -30000, -32768},
        {false, 50, -3, -1},        {false, 33, 100, 33},       {false, 0, 5000, 0},
        {true, 100, 5000, 0},       {false, 200, 16384, 32767},
    };
    for (const auto& c : cases) {
        g_prefs.audio_muted = c.muted;
        g_prefs.audio_volume_percent = c.percent;
        audio_settings_changed();
        EXPECT_EQ(audio_apply_volume(c.in), c.out) << c.muted << " " << c.percent << " " << c.in;
    }
}

struct queue_case {
    int32_t latency_ms;
    int rate, buffer;
    uint32_t target, low;
};

TEST_F(AudioOutput, QueueSizes) {
    const queue_case cases[] = {
        {80, 44100, 2048, 3528, 1764},          // ceil(80 x 44.1)
        {10, 44100, 2048, 2048, 1024},          // never below one device buffer
        {1000, 48000, 1024, 8192, 4096},        // capped
        {0x7FFFFFFF, 48000, 1024, 8192, 4096},  // latency x rate needs 64 bits
        {-5, 44100, 0, 512, 256},               // no buffer reported: 512
        {1, 0, 1, 45, 22},                      // no rate reported: 44100
    };
    for (const auto& c : cases) {
        g_prefs.audio_latency_ms = c.latency_ms;
        audio_attach_virtual_device(c.rate, c.buffer);
        EXPECT_EQ(audio_target_fill(), c.target) << c.latency_ms << " " << c.rate;
        EXPECT_EQ(audio_low_mark(), c.low) << c.latency_ms << " " << c.rate;
    }
}

TEST_F(AudioOutput, RingHoldsCapacityMinusOneAndCountsOverruns) {
    audio_attach_virtual_device(44100, 2048);
    for (uint32_t i = 0; i < AUDIO_RING_FRAMES + 10; ++i) audio_ring_push(int16_t(i), int16_t(-int(i)));
    EXPECT_EQ(audio_ring_fill(), AUDIO_RING_FRAMES - 1);
    EXPECT_EQ(g_audio_stats.dropped.load(), 11u);
    EXPECT_EQ(g_audio_stats.total_queued.load(), AUDIO_RING_FRAMES - 1);
    EXPECT_EQ(audio_pushed_frames(), AUDIO_RING_FRAMES - 1);
    EXPECT_TRUE(audio_playback_started());
    const auto frames = pull(3);
    EXPECT_EQ(frames[0], 0);
    EXPECT_EQ(frames[4], 2);
    EXPECT_EQ(frames[5], -2);
    EXPECT_EQ(audio_ring_fill(), AUDIO_RING_FRAMES - 4);

    audio_clear_buffer(true);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_FALSE(audio_playback_started());
    EXPECT_EQ(audio_pushed_frames(), AUDIO_RING_FRAMES - 1) << "counters kept";
    audio_clear_buffer(false);
    EXPECT_EQ(audio_pushed_frames(), 0u);
}

TEST_F(AudioOutput, CallbackFadesOnUnderrun) {
    audio_attach_virtual_device(44100, 2048);
    audio_ring_push(1000, -1000);
    audio_ring_push(2000, -2000);
    // Two frames there, four asked: the missing two fade from the last one.
    auto f = pull(4);
    EXPECT_EQ(std::vector<int16_t>(f.begin(), f.end()),
              (std::vector<int16_t>{1000, -1000, 2000, -2000, 2000, -2000, 1000, -1000}));
    EXPECT_EQ(audio_underrun_events(), 1u);
    EXPECT_EQ(g_audio_stats.underruns.load(), 1u);
    // Empty ring: a fade from the held frame to zero, then silence.
    f = pull(4);
    EXPECT_EQ(std::vector<int16_t>(f.begin(), f.end()),
              (std::vector<int16_t>{2000, -2000, 1500, -1500, 1000, -1000, 500, -500}));
    f = pull(2);
    EXPECT_EQ(std::vector<int16_t>(f.begin(), f.end()), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_EQ(audio_underrun_events(), 3u);
    EXPECT_EQ(g_audio_stats.total_underruns.load(), 3u);
}

TEST_F(AudioOutput, ResamplerInterpolatesAndAverages) {
    gb_context ctx{};
    // A device at twice the rate: two output frames per input, interpolated.
    audio_attach_virtual_device(88200, 2048);
    for (int16_t v : {0, 100, 200, -100}) audio_sample_sink(&ctx, v, v);
    EXPECT_EQ(drain_left(), (std::vector<int16_t>{0, 0, 0, 50, 100, 150, 200, 50}));

    // Half the rate: pairs averaged, truncated toward zero.
    audio_attach_virtual_device(22050, 2048);
    for (int16_t v : {10, 20, 30, 40, -1, -2}) audio_sample_sink(&ctx, v, v);
    EXPECT_EQ(drain_left(), (std::vector<int16_t>{15, 35, -1}));

    // At the rate asked for, frames pass unchanged.
    audio_attach_virtual_device(44100, 2048);
    for (int16_t v : {7, -7, 9}) audio_sample_sink(&ctx, v, v);
    EXPECT_EQ(drain_left(), (std::vector<int16_t>{7, -7, 9}));
}

TEST_F(AudioOutput, NothingQueuedWithoutActiveOutput) {
    gb_context ctx{};
    audio_sample_sink(&ctx, 1, 1);  // no device
    audio_attach_virtual_device(44100, 2048);
    g_prefs.audio_enabled = false;
    audio_sample_sink(&ctx, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 0u);
    g_prefs.audio_enabled = true;
    audio_sample_sink(&ctx, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 1u);
}

// Fast forward and slow motion: what reaches the ring per input frame.
TEST_F(AudioOutput, SpeedModes) {
    gb_context ctx{};
    audio_attach_virtual_device(44100, 2048);
    const uint32_t target = audio_target_fill();

    // 200 %, Normal Pitch: frames pass unchanged up to the target fill, then
    // the excess is dropped. A real-time consumer takes one frame per two.
    runtime_set_speed_percent(200);
    g_prefs.audio_fast_forward = AUDIO_FF_NORMAL_PITCH;
    ASSERT_TRUE(audio_output_active());
    for (uint32_t i = 0; i < target; ++i) audio_sample_sink(&ctx, 1, 1);
    EXPECT_EQ(audio_ring_fill(), target);
    EXPECT_EQ(g_audio_stats.total_dropped.load(), 0u);
    for (int block = 0; block < 100; ++block) {
        for (int i = 0; i < 200; ++i) audio_sample_sink(&ctx, 1, 1);
        pull(100);
    }
    EXPECT_NEAR(double(g_audio_stats.total_dropped.load()), 10000.0, 150.0) << "about half dropped";
    EXPECT_EQ(audio_underrun_events(), 0u);

    // 200 %, Sped Up: pairs averaged, nothing dropped.
    audio_clear_buffer(false);
    audio_stats_reset();
    g_prefs.audio_fast_forward = AUDIO_FF_SPED_UP;
    audio_rate_reset();
    for (int i = 0; i < 1000; ++i) audio_sample_sink(&ctx, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 500u);
    EXPECT_EQ(g_audio_stats.total_dropped.load(), 0u);

    // 200 %, Mute: no output at all.
    g_prefs.audio_fast_forward = AUDIO_FF_MUTE;
    EXPECT_FALSE(audio_output_active());
    audio_sample_sink(&ctx, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 500u);

    // 50 %: two interpolated frames per input frame.
    audio_clear_buffer(false);
    g_prefs.audio_fast_forward = AUDIO_FF_NORMAL_PITCH;
    runtime_set_speed_percent(50);
    audio_rate_reset();
    for (int16_t i = 0; i < 100; ++i) audio_sample_sink(&ctx, int16_t(i * 10), 0);
    EXPECT_EQ(audio_ring_fill(), 200u);
    const auto left = drain_left();
    EXPECT_EQ(left[198], 980);
    EXPECT_EQ(left[199], 985);
}

TEST_F(AudioOutput, PausedGameQueuesNothing) {
    gb_context ctx{};
    audio_attach_virtual_device(44100, 2048);
    audio_sample_sink(&ctx, 5, 5);
    runtime_set_paused(true);
    EXPECT_EQ(audio_ring_fill(), 0u) << "pausing clears the ring";
    EXPECT_FALSE(audio_output_active());
    audio_sample_sink(&ctx, 5, 5);
    EXPECT_EQ(audio_ring_fill(), 0u);
    runtime_set_paused(false);
    audio_sample_sink(&ctx, 5, 5);
    EXPECT_EQ(audio_ring_fill(), 1u);
}

// The APU's 44,097.16 Hz stream into a 48 kHz consumer for five emulated
// minutes: the fill settles near the target and stays there.
TEST_F(AudioOutput, SteadyStateIntoA48kHzConsumer) {
    auto ctx = std::make_unique<gb_context>();
    ctx->apu = apu_create();
    apu_reset(ctx->apu);
    ctx->callbacks.audio_sample = audio_sample_sink;
    // A square tone so the ring carries real data.
    for (auto [addr, value] : std::vector<std::pair<uint16_t, uint8_t>>{
             {0xFF25, 0x11}, {0xFF11, 0x80}, {0xFF12, 0xF0}, {0xFF13, 0x00}, {0xFF14, 0x86}})
        apu_write(ctx.get(), addr, value);

    const int consumer_rate = 48000, callback_frames = 1024;
    audio_attach_virtual_device(consumer_rate, callback_frames);
    const uint32_t target = audio_target_fill();
    ASSERT_EQ(target, 3840u);

    constexpr uint64_t GUEST_HZ = 4194304, FRAME = 70224;
    const uint64_t minutes = 5, frames_total = minutes * 60 * GUEST_HZ / FRAME;
    uint64_t consumer_due = 0;  // consumer frames owed, in guest-cycle units x rate
    uint32_t underruns_at_start = 0;
    bool started = false;
    std::vector<double> mean_fill_per_minute(minutes, 0.0);
    std::vector<uint64_t> fill_samples(minutes, 0);
    uint32_t min_fill = UINT32_MAX, max_fill = 0;
    for (uint64_t f = 0; f < frames_total; ++f) {
        apu_tick(ctx.get(), FRAME);
        if (!audio_playback_started()) continue;  // the device stays paused until the first fill
        if (!started) {
            started = true;
            underruns_at_start = audio_underrun_events();
        }
        consumer_due += FRAME * consumer_rate;
        while (consumer_due >= uint64_t(callback_frames) * GUEST_HZ) {
            consumer_due -= uint64_t(callback_frames) * GUEST_HZ;
            pull(callback_frames);
            const uint32_t fill = audio_ring_fill();
            const uint64_t minute = f * FRAME / (60 * GUEST_HZ);
            mean_fill_per_minute[minute] += fill;
            fill_samples[minute] += 1;
            if (minute >= 1) {
                min_fill = std::min(min_fill, fill);
                max_fill = std::max(max_fill, fill);
            }
        }
    }
    for (uint64_t m = 0; m < minutes; ++m) mean_fill_per_minute[m] /= double(fill_samples[m]);

    EXPECT_TRUE(started);
    EXPECT_EQ(audio_underrun_events(), underruns_at_start) << "no underrun once playing";
    EXPECT_EQ(g_audio_stats.total_dropped.load(), 0u) << "no overrun";
    // No drift: the last minutes sit where the second did, close to the target.
    EXPECT_NEAR(mean_fill_per_minute[4], mean_fill_per_minute[1], 20.0);
    EXPECT_NEAR(mean_fill_per_minute[4], double(target) - callback_frames / 2.0, 200.0);
    EXPECT_GT(min_fill, 0u);
    EXPECT_LT(max_fill, AUDIO_RING_FRAMES - 1);
    apu_destroy(ctx->apu);
}

TEST_F(AudioOutput, StatisticsWindowReportAndText) {
    audio_attach_virtual_device(44100, 2048);
    audio_stats_tick(5000);  // opens the window
    for (int i = 0; i < 44097; ++i) audio_stats_count_generated();
    for (int i = 0; i < 100; ++i) audio_ring_push(1, 1);
    audio_update_stats();
    audio_stats_tick(5999);
    EXPECT_EQ(g_audio_stats.last_generated.load(), 0u) << "a window lasts more than 999 ms";
    audio_stats_tick(6000);
    EXPECT_EQ(g_audio_stats.last_generated.load(), 44097u);
    EXPECT_EQ(g_audio_stats.last_queued.load(), 100u);
    EXPECT_FLOAT_EQ(g_audio_stats.measured_rate.load(), 44097.0f);
    EXPECT_EQ(g_audio_stats.generated.load(), 0u);
    EXPECT_EQ(audio_stats_text(),
              "Audio: 44097 Hz | Buf: 2 ms | Fill: 100/16384 | LOW BUF\nDropped: 0 | Underruns: 0 | Drop Rate: 0.00%");
}

// The real device path through SDL's dummy driver: open, fill to the target,
// the device thread drains the ring, close.
TEST_F(AudioOutput, DummyDriverDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    testing::internal::CaptureStdout();
    const bool opened = audio_open_device(nullptr, false);
    const std::string line = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << SDL_GetError();
    EXPECT_EQ(audio_obtained_rate(), 44100);
    EXPECT_EQ(audio_device_label(), "System Default");
    EXPECT_NE(line.find("[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default'"), std::string::npos)
        << line;
    EXPECT_TRUE(audio_output_active());
    EXPECT_NE(audio_device_id(), 0u);

    gb_context ctx{};
    const uint32_t target = audio_target_fill();
    for (uint32_t i = 0; i < target; ++i) audio_sample_sink(&ctx, 100, 100);
    EXPECT_TRUE(audio_playback_started());
    // The dummy driver pulls in real time; wait for it to take something.
    uint32_t fill = audio_ring_fill();
    for (int i = 0; i < 200 && fill >= target; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fill = audio_ring_fill();
    }
    EXPECT_LT(fill, target);

    audio_reopen_device(true);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_NE(audio_obtained_buffer_frames(), 0);
    audio_close_device();
    EXPECT_FALSE(audio_output_active());
    EXPECT_EQ(audio_device_id(), 0u);
    EXPECT_EQ(audio_target_fill(), 0u);
    EXPECT_EQ(audio_device_label(), "");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
