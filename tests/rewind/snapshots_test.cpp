// The boot snapshot and restart, and preemptive frames: how many frames,
// when a replay happens, that it is silent, and that it ends where a run
// given the new input that many frames earlier ends.
#include "state/snapshots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "rewind_fixture.h"
#include "state/automation.h"
#include "state/hash.h"
#include "state/save_state.h"
#include "state/state_files.h"

using namespace rewind_test;

namespace {
int g_hook_frames = 0;
}  // namespace

// The game's default for preemptive frames, as a game layer would set it.
int game_preempt_frames(void) { return g_hook_frames; }

namespace {

// ---- boot snapshot and restart -------------------------------------------------

struct battery_write {
    std::vector<uint8_t> ram;
};
std::vector<battery_write> g_battery_writes;
bool record_battery(gb_context*, const char*, const uint8_t* data, size_t size) {
    g_battery_writes.push_back({std::vector<uint8_t>(data, data + size)});
    return true;
}

class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        interp_log_enabled = false;
        dir = std::filesystem::temp_directory_path() / ("kestrel_restart_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        setenv("KESTREL_HEADLESS", "1", 1);
        g_prefs = runtime_prefs{};
        pacing_reset();
        state_status_line[0] = 0;
        ASSERT_TRUE(platform_init(2));
        ctx = booted(clock_ram_cart(), "kestrel_restart");
        runtime_start(ctx.get());
        runtime_set_smooth_lcd_transitions(false);
        ctx->callbacks.save_battery = record_battery;
        g_battery_writes.clear();
    }
    void TearDown() override {
        platform_shutdown();
        ctx.reset();
        state_register_extension(nullptr);
        unsetenv("KESTREL_HEADLESS");
        unsetenv("KESTREL_STATE_DIR");
        platform_set_headless(false);
        platform_set_benchmark(false);
        std::filesystem::remove_all(dir);
        interp_log_enabled = true;
    }
    void run(uint64_t frames) {
        runtime_loop_options options;
        options.frame_limit = frames;
        EXPECT_EQ(runtime_run_frames(ctx.get(), options), frames);
    }
    std::filesystem::path dir;
    ctx_ptr ctx;
};

}  // namespace

TEST_F(Restart, KeepsCartridgeRamAndClockAndGoesBackToTheFirstFrame) {
    EXPECT_FALSE(runtime_request_restart()) << "nothing to restart from before the first frame";
    hash_state_parts boot;
    hash_state(ctx.get(), &boot);
    run(130);  // a little over two seconds of the cartridge clock
    ASSERT_TRUE(state_boot_snapshot_valid());
    const std::vector<uint8_t> ram(ctx->eram, ctx->eram + ctx->eram_size);
    const gb_rtc clock = ctx->rtc;
    ASSERT_NE(ram[0], 0);
    ASSERT_GE(clock.s, 2);
    g_battery_writes.clear();

    ASSERT_TRUE(runtime_request_restart());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(runtime_update_input(ctx.get()));  // where a pending restart is served
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(g_battery_writes.size(), 1u) << "the battery is written once, before the load";
    EXPECT_EQ(g_battery_writes[0].ram, ram);
    EXPECT_EQ(std::vector<uint8_t>(ctx->eram, ctx->eram + ctx->eram_size), ram);
    EXPECT_EQ(std::memcmp(&ctx->rtc, &clock, sizeof clock), 0);
    hash_state_parts now;
    hash_state(ctx.get(), &now);
    for (int i = 0; i < HASH_STATE_PARTS; ++i) {
        const std::string part = hash_state_part_name(i);
        if (part == "cpu" || part == "wram" || part == "vram") {
            EXPECT_EQ(now.part[i], boot.part[i]) << part;
        }
    }
    EXPECT_EQ(ctx->guest_frame, 0u);
    EXPECT_EQ(presented_frames, 0);
    EXPECT_STREQ(state_status_line, "Restarted the game.");
    EXPECT_NE(log.find("[SDL] Restarted the game\n"), std::string::npos);
    // The restarted game runs on from its first frame.
    run(2);
    EXPECT_EQ(ctx->guest_frame, 1u);
}

TEST_F(Restart, AFailedLoadLeavesTheMachineAsItWas) {
    run(3);
    // A state of another save name does not load: the boot snapshot no
    // longer fits this context, although its size still does.
    gb_set_save_name(ctx.get(), "another_name");
    const uint64_t before = state_hash(ctx.get());
    g_battery_writes.clear();
    ASSERT_TRUE(runtime_request_restart());
    state_restart_game();
    EXPECT_EQ(g_battery_writes.size(), 1u);
    EXPECT_EQ(state_hash(ctx.get()), before);
    EXPECT_STREQ(state_status_line, "");
    state_restart_game();  // the request was used up
    EXPECT_EQ(g_battery_writes.size(), 1u);
}

TEST_F(Restart, AFailedBootSnapshotIsTakenAtTheNextFirstFrameCall) {
    const state_extension failing = {
        "failing", 1, [](gb_context*) -> uint64_t { return 16; },
        [](gb_context*, uint8_t*, uint64_t) { return false; },
        [](gb_context*, const uint8_t*, uint64_t) { return true; },
        [](gb_context*, const uint8_t*, uint64_t) { return true; }};
    ASSERT_TRUE(state_register_extension(&failing));
    gb_begin_frame(ctx.get());  // the first-frame hook: the save fails
    state_register_extension(nullptr);
    EXPECT_FALSE(state_boot_snapshot_valid());
    gb_begin_frame(ctx.get());  // still no frame has run
    EXPECT_TRUE(state_boot_snapshot_valid());
    runtime_start(ctx.get());  // attaching a context empties it
    EXPECT_FALSE(state_boot_snapshot_valid());
}

// ---- preemptive frames ---------------------------------------------------------

TEST(PreemptFrameCount, SettingWinsOverTheGameAndBothAreClamped) {
    const struct {
        int setting, hook, frames;
    } rows[] = {
        {-1, -1, 0}, {-1, 0, 0}, {-1, 3, 3}, {-1, 7, 4}, {0, 3, 0}, {4, 3, 4}, {2, 7, 2},
    };
    for (const auto& r : rows) {
        g_prefs = runtime_prefs{};
        g_prefs.emulation_preemptive_frames = r.setting;
        g_hook_frames = r.hook;
        EXPECT_EQ(preempt_frame_count(), r.frames) << "setting " << r.setting << ", game " << r.hook;
    }
    g_hook_frames = 0;
    g_prefs = runtime_prefs{};
}

namespace {

uint64_t g_samples = 0;
void count_sample(gb_context*, int16_t, int16_t) { ++g_samples; }

class PreemptFrames : public ::testing::Test {
protected:
    void SetUp() override {
        interp_log_enabled = false;
        g_prefs = runtime_prefs{};
        g_prefs.emulation_preemptive_frames = 2;
        g_prefs.video_smooth_slow_frames = false;  // replays run whole frames as run_frame does
        auto_reset_for_tests();
        preempt_reset();
        input_reset_state();
        set_buttons(0xFF);
        ctx = booted(joypad_cart());
        ASSERT_TRUE(ctx);
        active_context = ctx.get();
        ctx->callbacks.audio_sample = count_sample;
        g_samples = 0;
    }
    void TearDown() override {
        preempt_reset();
        active_context = nullptr;
        set_buttons(0xFF);
        auto_reset_for_tests();
        state_register_extension(nullptr);
        g_prefs = runtime_prefs{};
        interp_log_enabled = true;
    }
    // What the player holds, published as the front end publishes it.
    static void set_buttons(uint8_t buttons) {
        runtime_script_buttons = buttons;
        input_update_joypad_bits();
    }
    // A frame of the frame loop, then the preemptive step of pacing.
    void frame() {
        run_frame(ctx.get());
        preempt_frame();
    }
    uint64_t replays() const { return runtime_preempt_replays(); }
    ctx_ptr ctx;
};

}  // namespace

TEST_F(PreemptFrames, ReplaysOnlyForAChangedInputOnceNStatesAreStored) {
    const uint64_t start = replays();
    frame();  // the ring is made and the first state stored
    ASSERT_TRUE(preempt_get_info().allocated);
    EXPECT_EQ(preempt_get_info().taken, 1u);
    set_buttons(0xFE);
    frame();  // changed, but only one state was stored
    EXPECT_EQ(replays(), start);
    for (int i = 0; i < 3; ++i) frame();  // unchanged input
    EXPECT_EQ(replays(), start);
    set_buttons(0xFF);
    frame();
    EXPECT_EQ(replays(), start + 2);
    set_buttons(0xFD);
    frame();
    EXPECT_EQ(replays(), start + 4) << "two changes in a row replay twice";
    preempt_clear_snapshots();
    set_buttons(0xFF);
    frame();  // after a jump in time N new states are needed again
    EXPECT_EQ(replays(), start + 4);
}

TEST_F(PreemptFrames, AReplayIsSilentAndGivesTheSoundBack) {
    for (int i = 0; i < 3; ++i) frame();
    run_frame(ctx.get());
    ASSERT_GT(g_samples, 0u) << "the machine makes samples in its frames";
    set_buttons(0xFE);
    const uint64_t before = g_samples, start = replays();
    preempt_frame();
    EXPECT_EQ(replays(), start + 2);
    EXPECT_EQ(g_samples, before) << "no sample of a replayed frame reaches the sink";
    EXPECT_EQ(ctx->callbacks.audio_sample, count_sample);
    // A replay that fails (the stored states no longer load) gives the sound
    // back too, and starts the count afresh.
    frame();
    run_frame(ctx.get());
    gb_set_save_name(ctx.get(), "another_name");
    set_buttons(0xFF);
    preempt_frame();
    EXPECT_EQ(ctx->callbacks.audio_sample, count_sample);
    EXPECT_EQ(preempt_get_info().taken, 0u);
}

TEST_F(PreemptFrames, AReplayEndsWhereTheNewInputGivenTwoFramesEarlierEnds) {
    const int frames = 8;
    for (int i = 0; i < frames - 1; ++i) frame();
    // A goes down while the last frame runs: the frame loop publishes it
    // after the frame's run slice, and pacing's step then sees the change.
    run_frame(ctx.get());
    const uint64_t unchanged = state_hash(ctx.get());
    set_buttons(0xFE);
    preempt_frame();

    ctx_ptr reference = booted(joypad_cart());
    gb_joypad_lines lines{0xFF, 0xFF};
    reference->joypad_override = &lines;
    for (int i = 0; i < frames; ++i) {
        if (i == frames - 2) lines.buttons = 0xFE;
        run_frame(reference.get());
    }
    EXPECT_NE(state_hash(ctx.get()), unchanged);
    EXPECT_EQ(state_hash(ctx.get()), state_hash(reference.get()));
}

TEST_F(PreemptFrames, OffWithScriptedInputAndWithAStateExtension) {
    frame();
    ASSERT_TRUE(preempt_get_info().allocated);
    auto_parse_input_tokens("F100:A:5");
    ASSERT_EQ(auto_event_count(), 1u);
    frame();
    EXPECT_FALSE(preempt_get_info().allocated);
    auto_reset_for_tests();
    frame();
    ASSERT_TRUE(preempt_get_info().allocated);

    const state_extension extension = {
        "game_module", 1, [](gb_context*) -> uint64_t { return 4; },
        [](gb_context*, uint8_t* out, uint64_t size) { return std::memset(out, 0, size) != nullptr; },
        [](gb_context*, const uint8_t*, uint64_t) { return true; },
        [](gb_context*, const uint8_t*, uint64_t) { return true; }};
    ASSERT_TRUE(state_register_extension(&extension));
    testing::internal::CaptureStderr();
    frame();
    frame();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(preempt_get_info().allocated);
    const std::string line = "[preempt] unavailable: game-defined frame/snapshot state has not qualified replay\n";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once";
}

TEST_F(PreemptFrames, WhileALinkExistsNothingIsReplayedNorStored) {
    for (int i = 0; i < 3; ++i) frame();
    const uint64_t start = replays();
    {
        loopback_link link;
        ASSERT_TRUE(link_active());
        set_buttons(0xFE);
        frame();
        set_buttons(0xFF);
        frame();
        EXPECT_EQ(replays(), start) << "a peer would get the serial bytes of replayed frames twice";
        EXPECT_EQ(preempt_get_info().taken, 0u);
    }
    frame();
    set_buttons(0xFE);
    frame();
    EXPECT_EQ(replays(), start) << "N new states first";
    set_buttons(0xFF);
    frame();
    EXPECT_EQ(replays(), start + 2);
}
