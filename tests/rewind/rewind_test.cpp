// Rewind: the keyed store, the context's ring (eviction by count and budget,
// stepping back, counters) and the capture the end of a frame drives.
#include "state/rewind.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <malloc.h>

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
#include "state/save_state.h"
#include "state/snapshots.h"
#include "state/state_files.h"
#include "startup/temp_state.h"

using namespace rewind_test;

namespace {

// A malloc'd buffer whose first byte is the key, as the store takes it.
uint8_t* buffer(uint32_t key, uint64_t size = 16) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(size));
    // The whole block carries the low byte of the key, so key 7 gives sixteen bytes of 7. Keys
    // that differ by 256 would look the same, which the small keys used here avoid.
    std::memset(p, int(key & 0xFF), size);
    return p;
}

// Lets a store go at the end of its scope, also when an ASSERT leaves the test early. Buffers the
// store has accepted are not freed by the tests; only a refused one is.
struct store_deleter {
    void operator()(rewind_store* s) const { rewind_store_free(s); }
};
using store_ptr = std::unique_ptr<rewind_store, store_deleter>;

}  // namespace

// Each row builds a fresh store, fills it with 16 byte buffers in the order of `before`, then
// inserts `key` with 32 bytes and looks at count, presence, pointer, size and slot. In the full
// row 7, 5 and 9 take slots 0, 1 and 2; key 5 is the smallest and leaves slot 1, so 10 lands there
// although it is the newest.
TEST(RewindStore, Insert) {
    const struct {
        const char* what;
        uint32_t capacity;
        std::vector<uint32_t> before;
        uint32_t key;
        uint32_t count;
        std::vector<uint32_t> present, absent;
        int32_t slot;  // where the new key lands
    } rows[] = {
        {"into an empty store", 3, {}, 5, 1, {5}, {}, 0},
        {"a stored key is replaced in place", 3, {4, 5}, 5, 2, {4, 5}, {}, 1},
        {"into a full store the smallest key gives way", 3, {7, 5, 9}, 10, 3, {7, 9, 10}, {5}, 1},
        {"the search for a free slot wraps from where the last ended", 3, {1, 2}, 3, 3, {1, 2, 3}, {}, 2},
    };
    for (const auto& r : rows) {
        // The rows share one body, so the trace is what tells which of them failed.
        SCOPED_TRACE(r.what);
        store_ptr s(rewind_store_create(r.capacity));
        ASSERT_TRUE(s);
        for (uint32_t k : r.before) ASSERT_TRUE(rewind_store_insert(s.get(), k, buffer(k), 16));
        // Twice the size of the earlier buffers: in the row that replaces key 5, a store that kept
        // the old entry would show up by both pointer and size.
        uint8_t* data = buffer(r.key, 32);
        ASSERT_TRUE(rewind_store_insert(s.get(), r.key, data, 32));
        EXPECT_EQ(rewind_store_count(s.get()), r.count);
        for (uint32_t k : r.present) EXPECT_TRUE(rewind_store_contains(s.get(), k)) << k;
        for (uint32_t k : r.absent) EXPECT_FALSE(rewind_store_contains(s.get(), k)) << k;
        uint64_t size = 0;
        EXPECT_EQ(rewind_store_find(s.get(), r.key, &size), data);  // kept, never copied
        EXPECT_EQ(size, 32u);
        EXPECT_EQ(rewind_store_index_of(s.get(), r.key), r.slot);
    }
}

// Ownership passes only when the insert returns true. A missing store, a missing buffer and a size
// of zero are each refused, and the caller must then free the buffer itself.
TEST(RewindStore, RefusedInsertLeavesTheBufferWithTheCaller) {
    store_ptr s(rewind_store_create(2));
    uint8_t* data = buffer(1);
    EXPECT_FALSE(rewind_store_insert(nullptr, 1, data, 16));
    EXPECT_FALSE(rewind_store_insert(s.get(), 1, nullptr, 16));
    EXPECT_FALSE(rewind_store_insert(s.get(), 1, data, 0));
    EXPECT_EQ(rewind_store_count(s.get()), 0u);
    std::free(data);  // still ours
}

TEST(RewindStore, DropsAndEnds) {
    store_ptr s(rewind_store_create(8));
    // An empty store answers 0 for both ends, which is also a valid key. Callers have to look at
    // the count to tell the two apart.
    EXPECT_EQ(rewind_store_newest(s.get()), 0u);
    EXPECT_EQ(rewind_store_oldest(s.get()), 0u);
    // Starts at a value other than zero, so the check below proves that a failed find writes the
    // size.
    uint64_t size = 99;
    EXPECT_EQ(rewind_store_find(s.get(), 3, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rewind_store_index_of(s.get(), 3), -1);
    // Inserted out of order on purpose: the ends must follow the keys and not the slots, where 9
    // comes first and 5 last.
    for (uint32_t k : {9u, 3u, 7u, 5u}) rewind_store_insert(s.get(), k, buffer(k), 16);
    EXPECT_EQ(rewind_store_newest(s.get()), 9u);
    EXPECT_EQ(rewind_store_oldest(s.get()), 3u);
    // The bound is exclusive, so key 5 itself stays.
    EXPECT_EQ(rewind_store_drop_newer(s.get(), 5), 2u);  // 7 and 9
    EXPECT_EQ(rewind_store_count(s.get()), 2u);
    EXPECT_EQ(rewind_store_newest(s.get()), 5u);
    EXPECT_TRUE(rewind_store_drop(s.get(), 3));
    EXPECT_FALSE(rewind_store_drop(s.get(), 3));
    EXPECT_EQ(rewind_store_oldest(s.get()), 5u);
    rewind_store_clear(s.get());
    EXPECT_EQ(rewind_store_count(s.get()), 0u);
    EXPECT_EQ(rewind_store_count(nullptr), 0u);
}

TEST(RewindStore, SlotCountIsClamped) {
    // Pairs of asked and granted slots: zero selects the default of 40, and anything above 512 is
    // cut to 512.
    for (auto [asked, got] : {std::pair{0u, 40u}, {1u, 1u}, {512u, 512u}, {600u, 512u}}) {
        store_ptr s(rewind_store_create(asked));
        ASSERT_TRUE(s);
        EXPECT_EQ(rewind_store_capacity(s.get()), got) << asked;
    }
}

TEST(RewindStore, CallbackFormsHandBuffersInAndOut) {
    store_ptr s(rewind_store_create(2));
    struct seen {
        uint32_t key = 0;
        uint64_t size = 0;
        uint8_t first = 0;
    } out;
    // The capture form asks the callback for a buffer and its size under the given key, and the
    // store then holds that buffer as after a plain insert.
    const rewind_capture_callback make{[](void*, uint32_t key, uint8_t** data, uint64_t* size) {
                                           *data = buffer(key, 24);
                                           *size = 24;
                                           return true;
                                       },
                                       nullptr};
    // Returns false without touching the outputs. The store must take nothing then, so the count
    // below stays at one.
    const rewind_capture_callback refuse{[](void*, uint32_t, uint8_t**, uint64_t*) { return false; }, nullptr};
    // The callbacks are plain functions without captures, so the result travels through the user
    // pointer, here the address of `out`.
    const rewind_restore_callback take{[](void* user, uint32_t key, const uint8_t* data, uint64_t size) {
                                           *static_cast<seen*>(user) = {key, size, data[0]};
                                       },
                                       &out};
    EXPECT_TRUE(rewind_store_capture_with(s.get(), 7, make));
    EXPECT_FALSE(rewind_store_capture_with(s.get(), 8, refuse));
    EXPECT_EQ(rewind_store_count(s.get()), 1u);
    EXPECT_TRUE(rewind_store_restore_with(s.get(), 7, take));
    EXPECT_EQ(out.key, 7u);
    EXPECT_EQ(out.size, 24u);
    EXPECT_EQ(out.first, 7u);
    EXPECT_FALSE(rewind_store_restore_with(s.get(), 8, take));
}

// ---- the ring --------------------------------------------------------------------

namespace {

// Works on a context and its ring directly, without platform or frame loop. The depth of 600 lies
// above the 512 slots a store can have and 64 MiB is ample for these states, so by default the
// slots are the limit that is reached first. Tests that need another limit call rewind_create
// again, which replaces the ring and starts with no history.
class RewindRing : public ::testing::Test {
protected:
    void SetUp() override {
        interp_log_enabled = false;
        ctx = booted(joypad_cart());
        ASSERT_TRUE(ctx);
        ASSERT_TRUE(rewind_create(ctx.get(), 600, 64ull << 20));
    }
    // The log switch is global and outlives the fixture. TearDown also runs after a failed ASSERT
    // in SetUp, so the switch is put back in that case too.
    void TearDown() override { interp_log_enabled = true; }
    rewind_stats stats() {
        rewind_stats s;
        rewind_get_stats(&s, ctx.get());
        return s;
    }
    // The store's slots in key order agree with the ring's counters.
    void expect_consistent() {
        const rewind_ring* ring = ctx->rewind_ring;
        // Adds up the sizes of the valid slots independently, to catch a counter that was not
        // adjusted on an eviction, a step back or a clear.
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < ring->store->capacity; ++i)
            if (ring->store->slots[i].valid) bytes += ring->store->slots[i].size;
        EXPECT_EQ(ring->bytes, bytes);
        EXPECT_EQ(ring->count, ring->store->used);
        const uint32_t oldest = rewind_store_oldest(ring->store), newest = rewind_store_newest(ring->store);
        // An empty store reports 0 for both ends, and 0 - 0 + 1 would claim one state, so the key
        // check needs at least one.
        if (ring->count) {
            EXPECT_EQ(newest - oldest + 1, ring->count) << "keys are consecutive";
        }
        EXPECT_LE(ring->count, std::min(ring->depth, ring->store->capacity));
    }
    // A few thousand cycles between captures, so states differ.
    void step_machine() { gb_run_cycles(ctx.get(), 5000); }
    ctx_ptr ctx;
};

}  // namespace

// 515 captures use the keys 0 to 514. With 512 slots the last three captures push out keys 0, 1
// and 2, so the history runs from 3 to 514. The depth still reads 600, as it was asked for.
TEST_F(RewindRing, AtTheSlotCapEveryCaptureEvictsTheOldest) {
    uint64_t stored = 0;
    for (int i = 0; i < 515; ++i) {
        step_machine();
        ASSERT_TRUE(rewind_capture(ctx.get()));
        // Covers the two captures that fill the last slots and the three that evict.
        if (i >= 510) expect_consistent();
    }
    const rewind_stats s = stats();
    EXPECT_EQ(s.count, 512u);
    EXPECT_EQ(s.depth, 600u);
    EXPECT_EQ(s.captures, 515u);
    EXPECT_EQ(rewind_store_oldest(ctx->rewind_ring->store), 3u);
    EXPECT_EQ(rewind_store_newest(ctx->rewind_ring->store), 514u);
    // Each stored buffer holds its state and not the serialiser's worst case
    // (a compressBound-sized buffer is about 370 KB): the budget bounds the
    // memory the history holds.
    const rewind_store* store = ctx->rewind_ring->store;
    for (uint32_t i = 0; i < store->capacity; ++i) {
        stored += malloc_usable_size(store->slots[i].data);
        // The 4096 bytes leave room for the allocator's rounding; usable size is what malloc
        // really set aside, not what was requested.
        EXPECT_LE(malloc_usable_size(store->slots[i].data), store->slots[i].size + 4096);
    }
    EXPECT_LE(stored, s.bytes + 4096ull * s.count);
}

// Measures one state first and then sets the budget to one and a half of it. A second state never
// fits beside the first, so each capture evicts the one before. The half state of slack absorbs
// small differences in size between states.
TEST_F(RewindRing, ABudgetUnderTwoStatesKeepsOneAndRefusesAStep) {
    ASSERT_TRUE(rewind_capture(ctx.get()));
    const uint64_t one = stats().bytes;
    ASSERT_TRUE(rewind_create(ctx.get(), 600, one + one / 2));
    for (int i = 0; i < 4; ++i) {
        step_machine();
        ASSERT_TRUE(rewind_capture(ctx.get()));
        expect_consistent();
        EXPECT_EQ(stats().count, 1u);
    }
    // A step back has to leave a state to load, and only one is held. This is a refusal and not a
    // failure, so the failure counter stays at zero.
    EXPECT_FALSE(rewind_restore(ctx.get(), 1));
    EXPECT_EQ(stats().failures, 0u);
}

// Evicting cannot help when a single state exceeds the limit. Unlike a refused step, this capture
// counts as a failure.
TEST_F(RewindRing, AStateLargerThanTheWholeBudgetIsNeverStored) {
    ASSERT_TRUE(rewind_create(ctx.get(), 600, 1000));
    EXPECT_FALSE(rewind_capture(ctx.get()));
    EXPECT_EQ(stats().count, 0u);
    EXPECT_EQ(stats().bytes, 0u);
    EXPECT_EQ(stats().failures, 1u);
}

TEST_F(RewindRing, OneStepBackLoadsTheOlderStateAndTheNextCaptureFollowsIt) {
    ASSERT_TRUE(rewind_capture(ctx.get()));  // key 0
    const uint64_t older = state_hash(ctx.get());
    step_machine();
    ASSERT_TRUE(rewind_capture(ctx.get()));  // key 1
    ASSERT_NE(state_hash(ctx.get()), older);
    // Key 1 is dropped and key 0 is loaded but kept, which is why one state remains and can be
    // stepped from again after the next capture.
    ASSERT_TRUE(rewind_restore(ctx.get(), 1));
    EXPECT_EQ(state_hash(ctx.get()), older);
    EXPECT_EQ(stats().count, 1u);
    EXPECT_EQ(stats().restores, 1u);
    expect_consistent();
    step_machine();
    ASSERT_TRUE(rewind_capture(ctx.get()));
    // The capture after a step reuses key 1 instead of going on with 2. Otherwise the keys would
    // have a gap and the count could no longer be read from the two ends.
    EXPECT_EQ(rewind_store_newest(ctx->rewind_ring->store), 1u);
    EXPECT_EQ(rewind_store_oldest(ctx->rewind_ring->store), 0u);
    expect_consistent();
}

TEST_F(RewindRing, RefusedStepsCountNothingAndAFailedLoadKeepsEverything) {
    for (int i = 0; i < 3; ++i) {
        step_machine();
        ASSERT_TRUE(rewind_capture(ctx.get()));
    }
    EXPECT_FALSE(rewind_restore(ctx.get(), 0));
    EXPECT_FALSE(rewind_restore(ctx.get(), 3));  // needs a state to be left
    EXPECT_FALSE(rewind_restore(nullptr, 1));
    EXPECT_EQ(stats().failures, 0u);
    // A state of another save name does not load into this context.
    gb_set_save_name(ctx.get(), "ANOTHER_NAME");
    // Taken after the rename, so the comparison below sees only what the failed load might have
    // changed.
    const uint64_t before = state_hash(ctx.get());
    const rewind_stats was = stats();
    EXPECT_FALSE(rewind_restore(ctx.get(), 2));
    EXPECT_EQ(state_hash(ctx.get()), before);
    const rewind_stats now = stats();
    EXPECT_EQ(now.failures, 1u);
    EXPECT_EQ(now.count, was.count);
    EXPECT_EQ(now.bytes, was.bytes);
    // States newer than the target may be dropped only once the load has succeeded. Here keys 0 to
    // 2 all survive the failed step to key 0.
    EXPECT_EQ(rewind_store_newest(ctx->rewind_ring->store), 2u);
}

TEST_F(RewindRing, ClearKeepsTheLifetimeCounters) {
    for (int i = 0; i < 3; ++i) {
        step_machine();
        ASSERT_TRUE(rewind_capture(ctx.get()));
    }
    // Leaves two of the three states. The second step therefore passes the check for enough
    // history and reaches the load, where the other save name makes it fail and raises the failure
    // counter.
    ASSERT_TRUE(rewind_restore(ctx.get(), 1));
    gb_set_save_name(ctx.get(), "ANOTHER_NAME");
    ASSERT_FALSE(rewind_restore(ctx.get(), 1));
    const rewind_stats before = stats();
    ASSERT_EQ(before.failures, 1u);
    rewind_clear(ctx.get());
    const rewind_stats after = stats();
    EXPECT_EQ(after.count, 0u);
    EXPECT_EQ(after.bytes, 0u);
    EXPECT_EQ(after.captures, 3u);
    EXPECT_EQ(after.restores, 1u);
    EXPECT_EQ(after.failures, 1u);
    // Keys start again from 0 after a clear, while the three lifetime counters carry on.
    EXPECT_EQ(ctx->rewind_ring->next_frame, 0u);
}

TEST_F(RewindRing, RefusedCreateKeepsTheOldRing) {
    ASSERT_TRUE(rewind_capture(ctx.get()));
    // The same pointer afterwards shows that the arguments are checked before the old ring is
    // given up.
    const rewind_ring* ring = ctx->rewind_ring;
    EXPECT_FALSE(rewind_create(ctx.get(), 0, 1 << 20));
    // The largest depth is 36000: this is one too many, and the exact limit is accepted below,
    // though its store still gets only 512 slots.
    EXPECT_FALSE(rewind_create(ctx.get(), 36001, 1 << 20));
    EXPECT_FALSE(rewind_create(ctx.get(), 600, 0));
    EXPECT_FALSE(rewind_create(nullptr, 600, 1 << 20));
    EXPECT_EQ(ctx->rewind_ring, ring);
    EXPECT_EQ(stats().count, 1u);
    EXPECT_TRUE(rewind_create(ctx.get(), 36000, 1 << 20));
    EXPECT_EQ(stats().depth, 36000u);
    EXPECT_EQ(ctx->rewind_ring->store->capacity, 512u);
    rewind_stats none;
    rewind_get_stats(&none, nullptr);
    EXPECT_EQ(none.byte_limit, 0u);
}

TEST_F(RewindRing, TheLastKeyStartsTheHistoryAfresh) {
    // Puts the counter on the last usable key. The first capture takes it; the second drops the
    // whole history and stores under key 0, because keys must stay consecutive and 0 cannot follow
    // 0xFFFFFFFE.
    ctx->rewind_ring->next_frame = 0xFFFFFFFEu;
    ASSERT_TRUE(rewind_capture(ctx.get()));
    ASSERT_TRUE(rewind_capture(ctx.get()));  // 0xFFFFFFFF is never used as a key
    EXPECT_EQ(stats().count, 1u);
    EXPECT_EQ(rewind_store_newest(ctx->rewind_ring->store), 0u);
    expect_consistent();
}

TEST_F(RewindRing, LoadingAStateFileOrAnImageEmptiesTheHistory) {
    temp_state dir;
    const std::string path = (dir / "saved.state1").string();
    ASSERT_TRUE(state_write_file(ctx.get(), path.c_str()));
    // An ASSERT inside the lambda leaves only the lambda, so after a failed capture the test is
    // marked as failed but runs on.
    auto fill = [&] {
        for (int i = 0; i < 3; ++i) {
            step_machine();
            ASSERT_TRUE(rewind_capture(ctx.get()));
        }
    };
    fill();
    ASSERT_TRUE(state_read_file(ctx.get(), path.c_str()));
    EXPECT_EQ(stats().count, 0u);
    EXPECT_FALSE(rewind_restore(ctx.get(), 1)) << "nothing to go back to";
    fill();
    const bytes rom = joypad_cart();
    ASSERT_TRUE(gb_load_rom(ctx.get(), rom.data(), rom.size()));
    EXPECT_EQ(stats().count, 0u);
    fill();
    const std::vector<uint8_t> boot(256, 0x00);
    ASSERT_TRUE(gb_load_boot_rom(ctx.get(), boot.data(), boot.size()));
    EXPECT_EQ(stats().count, 0u);
    // Three fills of three captures. The total shows that each load emptied the ring and did not
    // replace it, as a new ring would have lost the counter.
    EXPECT_EQ(stats().captures, 9u);
}

// ---- capture at the end of a frame, and the player level --------------------------

namespace {

// Runs the real frame loop headless, so captures come from the end of a frame and not from the
// test. No ring is created here: runtime_start makes the first one. Platform, pacing, preferences
// and the player's hold are global state, so SetUp resets them and TearDown undoes what a test may
// have left.
class RewindFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        interp_log_enabled = false;
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = std::filesystem::temp_directory_path() / ("kestrel_rewind_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        setenv("KESTREL_HEADLESS", "1", 1);
        // Tests change these settings and do not put them back, so each one starts from the
        // defaults.
        g_prefs = runtime_prefs{};
        pacing_reset();
        rewind_reset_player();
        ASSERT_TRUE(platform_init(2));
        ctx = booted(joypad_cart(), "kestrel_test");
        runtime_start(ctx.get());
        runtime_set_smooth_lcd_transitions(false);
    }
    void TearDown() override {
        rewind_reset_player();
        platform_shutdown();
        ctx.reset();
        // The paused test leaves its own clock installed, so it is taken out here for the tests
        // that follow.
        pacing_set_clock(nullptr);
        pacing_reset();
        unsetenv("KESTREL_HEADLESS");
        unsetenv("KESTREL_STATE_DIR");
        platform_set_headless(false);
        platform_set_benchmark(false);
        std::filesystem::remove_all(dir);
        interp_log_enabled = true;
    }
    rewind_stats stats() {
        rewind_stats s;
        rewind_get_stats(&s, ctx.get());
        return s;
    }
    // Returns the number of frames counted, which is less than asked for when a quit ends the loop
    // early.
    uint64_t run(uint64_t frames) {
        runtime_loop_options options;
        options.frame_limit = frames;
        return runtime_run_frames(ctx.get(), options);
    }
    std::filesystem::path dir;
    ctx_ptr ctx;
};

}  // namespace

TEST_F(RewindFrontEnd, ANewBufferSizeDropsTheHistoryAtTheNextCapture) {
    run(5);
    // The ring made at start (64 MiB) gave way to the setting's at the first
    // capture.
    EXPECT_EQ(stats().byte_limit, 20ull << 20);
    EXPECT_EQ(stats().count, 5u);
    // Changing the setting alone does nothing yet. The next capture notices the new size, makes a
    // new ring and stores the first state in it, so the count goes from 5 to 1.
    g_prefs.emulation_rewind_buffer_mb = 21;
    EXPECT_EQ(stats().count, 5u);
    run(1);
    EXPECT_EQ(stats().byte_limit, 21ull << 20);
    EXPECT_EQ(stats().count, 1u);
    run(2);
    EXPECT_EQ(stats().count, 3u);
}

TEST_F(RewindFrontEnd, WithALinkNeitherCaptureNorStepHappens) {
    run(4);
    ASSERT_EQ(stats().count, 4u);
    {
        // The scope ends the link before the last check. The three frames run inside it are played
        // but not captured, and the four older states are still there to step through afterwards.
        loopback_link link;
        ASSERT_TRUE(link_active());
        run(3);
        EXPECT_EQ(stats().count, 4u);
        EXPECT_FALSE(rewind_step(ctx.get(), 1));
        rewind_set_hold(2);
        EXPECT_FALSE(rewind_hold_frame(ctx.get()));
        EXPECT_FALSE(rewind_step_due());
        EXPECT_EQ(stats().restores, 0u);
    }
    EXPECT_TRUE(rewind_step(ctx.get(), 1));
}

TEST_F(RewindFrontEnd, AHoldOfThreeRewindsThreeFramesAndStops) {
    run(10);
    const uint64_t newest = ctx->guest_frame;
    rewind_set_hold(3);
    EXPECT_TRUE(rewind_active());
    // The three rewound passes are not counted: one frame more ends the run.
    EXPECT_EQ(run(1), 1u);
    EXPECT_EQ(stats().restores, 3u);
    EXPECT_FALSE(rewind_active());
    // Each rewound pass goes one frame back and the run then plays one. If the newest frame was 9,
    // the hold leads to 6 and the run ends at 7.
    EXPECT_EQ(ctx->guest_frame, newest - 3 + 1);
    // A negative hold counts as none.
    rewind_set_hold(-5);
    EXPECT_FALSE(rewind_active());
}

TEST_F(RewindFrontEnd, AStepResetsTheFrameTiming) {
    g_prefs.emulation_preemptive_frames = 2;
    run(6);
    for (int i = 0; i < 3; ++i) preempt_frame();
    ASSERT_GE(preempt_get_info().taken, 2u);
    ASSERT_TRUE(rewind_step(ctx.get(), 2));
    // The stored preemptive states belong to a time after the loaded one, so a replay from them
    // would undo the step. They have to be collected anew.
    EXPECT_EQ(preempt_get_info().taken, 0u);
    EXPECT_TRUE(ctx->frame_done);
    // The presentation counters are set back to the loaded frame as well, so they do not run ahead
    // of the game.
    EXPECT_EQ(presented_frames, int32_t(ctx->guest_frame + 1));
    EXPECT_EQ(present_calls, ctx->guest_frame);
}

// ---- held rewind while paused, on a clock of the test's own -------------------------

namespace {

// Moves 2 ms at every read. Past `g_quit_at` it pushes one SDL_QUIT, which
// ends the pause loop and then the frame loop.
uint64_t g_clock_ns = 0, g_quit_at = 0;
bool g_quit_pushed = false;
// Time passes only by being read, which makes the test independent of the real clock: a loop that
// waits for a moment reaches it by asking often enough. The flag is set so that later reads do not
// push a second quit.
uint64_t step_counter() {
    g_clock_ns += 2000000;
    if (g_clock_ns > g_quit_at && !g_quit_pushed) {
        g_quit_pushed = true;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return g_clock_ns;
}
uint64_t ns_frequency() { return 1000000000ull; }
// Waiting must not really sleep, and it does not move the time either; the next read of the
// counter does.
void no_delay(uint32_t) {}
uint64_t clock_ticks() { return g_clock_ns / 1000000; }
const pacing_clock k_step_clock = {step_counter, ns_frequency, no_delay, clock_ticks};

std::vector<double> g_step_times;
// Hooked in after each state load, so every successful step back leaves one time stamp.
void note_step(gb_context*) { g_step_times.push_back(platform_now_ms()); }

SDL_Event key(SDL_EventType type, SDL_Scancode code) {
    // Zeroed first, so the fields not set below, such as the key repeat, hold no stray values.
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    return e;
}

}  // namespace

TEST_F(RewindFrontEnd, HeldWhilePausedStepsAtMostEvery16MsAndStopsAtOneState) {
    run(5);
    ASSERT_EQ(stats().count, 5u);
    // The pause loop runs only outside benchmark mode.
    platform_set_benchmark(false);
    g_clock_ns = 10'000'000'000ull;
    // The quit comes 150 ms in. At one step every 16 ms there would be time for about nine, so
    // stopping after four shows that the history ended the steps and not the clock.
    g_quit_at = g_clock_ns + 150'000'000ull;
    g_quit_pushed = false;
    g_step_times.clear();
    // Installed only after the five frames above, which therefore run on the usual clock and do
    // not use up the time until the quit.
    pacing_set_clock(&k_step_clock);
    state_post_load_hook = note_step;
    runtime_set_paused(true);
    // No release follows until the run is over, so the key counts as held through the whole pause.
    const SDL_Event down = key(SDL_KEYDOWN, SDL_SCANCODE_R);
    ASSERT_TRUE(input_handle_event(&down, ctx.get()));
    ASSERT_TRUE(rewind_active());

    // The limit of 100 is never reached: the pushed quit ends the loop.
    const uint64_t frames = run(100);
    // Hook, pause and key are global state and would reach into later tests, so they are undone
    // before the checks, where a failed ASSERT could leave the test.
    state_post_load_hook = nullptr;
    runtime_set_paused(false);
    const SDL_Event up = key(SDL_KEYUP, SDL_SCANCODE_R);
    input_handle_event(&up, ctx.get());

    EXPECT_EQ(frames, 0u) << "no frame of the game runs while paused";
    EXPECT_TRUE(g_quit_pushed);
    ASSERT_EQ(g_step_times.size(), 4u) << "five states: four steps, then the history holds one";
    EXPECT_EQ(stats().count, 1u);
    for (size_t i = 1; i < g_step_times.size(); ++i) {
        // The lower bound is the step rate of the pause loop; the upper one shows that the steps
        // keep coming while the key is held.
        EXPECT_GE(g_step_times[i] - g_step_times[i - 1], 16.0);
        EXPECT_LT(g_step_times[i] - g_step_times[i - 1], 40.0);
    }
}
