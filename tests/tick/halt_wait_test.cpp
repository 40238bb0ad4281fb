// The HALT wait jumps over quiet halted steps. Two machines run the same
// image, one with the wait and one with plain 4-cycle steps, and must agree
// on the whole machine (registers, counters, devices, memories, frame
// buffers), the audio samples and the serial bytes after every frame.
#include <gtest/gtest.h>

#include <vector>

#include "core/gb.h"
#include "tests/support/testroms.h"
#include "tests/tick/twin_run.h"

namespace {

using twin::boot;
using twin::halting_cart;
using twin::outputs;

void expect_same_run(const std::vector<uint8_t>& image, bool cgb, int frames, uint32_t slice = 0) {
    twin::expect_same_run(image, cgb, frames, &gb_halt_fast_forward, slice);
}

#define SOUND_ON TWIN_SOUND_ON

TEST(HaltWait, MatchesSingleStepsOnHaltingPrograms) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool cgb;
        uint32_t slice;
    };
    const Case cases[] = {
        // VBlank and LYC STAT interrupts with all four channels playing.
        {"vblank and lyc", halting_cart({SOUND_ON, {0x45, 0x40}, {0x41, 0x40}, {0xFF, 0x03}}), false, 0},
        // Timer interrupts at every rate, with the STAT HBlank and OAM sources.
        {"timer 4096 Hz", halting_cart({SOUND_ON, {0x06, 0xF0}, {0x07, 0x04}, {0xFF, 0x05}}), false, 0},
        {"timer 262144 Hz", halting_cart({{0x06, 0x00}, {0x07, 0x05}, {0xFF, 0x04}}), false, 0},
        {"timer 65536 Hz, stat", halting_cart({SOUND_ON, {0x06, 0x80}, {0x07, 0x06}, {0x41, 0x28}, {0xFF, 0x06}}),
         false, 0},
        // A timer that overflows with its interrupt masked: only the frame wakes.
        {"masked timer", halting_cart({SOUND_ON, {0x06, 0x10}, {0x07, 0x07}, {0xFF, 0x01}}), false, 0},
        // Serial transfers on the internal clock, one after the other.
        {"serial", halting_cart({{0x01, 0x5A}, {0x02, 0x81}, {0xFF, 0x09}}), false, 0},
        // LCD off: nothing but the timer and the frame cap end the wait.
        {"lcd off", halting_cart({SOUND_ON, {0x40, 0x00}, {0x07, 0x04}, {0xFF, 0x04}}), false, 0},
        // Nothing enabled at all: the frame caps end every frame.
        {"nothing enabled", halting_cart({SOUND_ON, {0xFF, 0x00}}), false, 0},
        // EI; HALT each time round, the joypad interrupt from the front end.
        {"ei halt", halting_cart({SOUND_ON, {0xFF, 0x11}}, false, false, true), false, 0},
        // The run loop's caller slices the frame at odd budgets.
        {"sliced", halting_cart({SOUND_ON, {0x07, 0x05}, {0xFF, 0x05}}), false, 1234},
        {"sliced small", halting_cart({SOUND_ON, {0x45, 0x10}, {0x41, 0x40}, {0xFF, 0x03}}), false, 37},
        // Colour hardware at double speed.
        {"double speed", halting_cart({SOUND_ON, {0x07, 0x04}, {0x45, 0x20}, {0x41, 0x48}, {0xFF, 0x0F}}, true, true),
         true, 0},
        {"double speed serial", halting_cart({{0x01, 0x33}, {0x02, 0x83}, {0xFF, 0x08}}, true, true), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_run(c.image, c.cgb, 90, c.slice);
    }
}

TEST(HaltWait, MatchesSingleStepsOnGames) {
    const struct {
        const char* rom;
        bool cgb;
    } games[] = {
        {"homebrew/libbet/libbet.gb", false},
        {"homebrew/porklike-gb/porklike.gb", false},
        {"homebrew/crossconnect/CrossConnect.gbc", true},
    };
    for (const auto& g : games) {
        SCOPED_TRACE(g.rom);
        KESTREL_REQUIRE_TESTROM(path, g.rom);
        expect_same_run(testroms::read_file(path), g.cgb, 240);
    }
}

TEST(HaltWait, MatchesSingleStepsOnTheDemoCartridge) {
    // Music and idle halts: the wait carries the APU over its samples.
    const std::vector<uint8_t> image = testroms::read_file(KESTREL_DEMO_CART);
    ASSERT_FALSE(image.empty());
    expect_same_run(image, false, 240);
    expect_same_run(image, true, 120, 1000);
}

// Every 53rd sample the host requests the timer interrupt from its sample
// callback: the CPU wakes in the step of that sample, also when the wait
// has jumped over the samples before it.
void on_sample_waking(gb_context* ctx, int16_t left, int16_t right) {
    twin::on_sample(ctx, left, right);
    if (outputs()[ctx].samples.size() % (2 * 53) == 0) gb_write8(ctx, 0xFF0F, ctx->io[0x0F] | 0x04);
}

TEST(HaltWait, SampleCallbackThatChangesTheMachine) {
    const auto image = halting_cart({SOUND_ON, {0xFF, 0x05}});
    twin::Pair p(image, false, &gb_halt_fast_forward);
    ASSERT_NE(p.plain, nullptr);
    ASSERT_NE(p.fast, nullptr);
    platform_callbacks cb{};
    cb.audio_sample = on_sample_waking;
    cb.serial_byte = twin::on_serial;
    gb_set_platform_callbacks(p.plain, &cb);
    gb_set_platform_callbacks(p.fast, &cb);
    for (int f = 0; f < 60; ++f) {
        gb_halt_fast_forward = false;
        twin::run_frame(p.plain, f % 2 ? 777 : 0);
        gb_halt_fast_forward = true;
        twin::run_frame(p.fast, f % 2 ? 777 : 0);
        ASSERT_TRUE(twin::same_machine(p.plain, p.fast, true)) << "frame " << f;
        // The timer handler counts the wake-ups in B (about 14 a frame).
        if (f == 2) {
            EXPECT_GE(p.fast->b, 30);
        }
    }
}

TEST(HaltWait, JumpsOverTheQuietSteps) {
    // A VBlank-only halt loop: the wait covers nearly a whole frame of
    // 4-cycle steps in a few hundred calls, and runs nothing when switched off.
    const auto image = halting_cart({SOUND_ON, {0xFF, 0x01}});
    gb_context* ctx = boot(image, false);
    ASSERT_NE(ctx, nullptr);
    for (int f = 0; f < 3; ++f) gb_run_frame(ctx);
    gb_begin_frame(ctx);
    for (int i = 0; i < 100 && !ctx->halted; ++i) gb_run_cycles(ctx, 4);
    ASSERT_TRUE(ctx->halted);
    gb_halt_fast_forward = false;
    EXPECT_EQ(gb_halt_wait(ctx, 1000), 0u);
    gb_halt_fast_forward = true;
    uint32_t calls = 0, steps = 0;
    while (!(ctx->io[0x0F] & ctx->io[GB_IO_IE_INDEX] & 0x1F) && calls < 100000) {
        const uint32_t s = gb_halt_wait(ctx, 1u << 20);
        ASSERT_GT(s, 0u);
        steps += s;
        ++calls;
    }
    EXPECT_GT(steps, 15000u);
    EXPECT_LT(calls, steps / 8);
    outputs().erase(ctx);
    gb_destroy(ctx);
}

}  // namespace
