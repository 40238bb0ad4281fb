// Quiet ticks take a short path when nothing but counters moves. Machines
// with the short path and with every tick in full must agree on the whole
// machine after every run slice, on real programs and on register writes
// between bare ticks (each of which may move an event).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/gb.h"
#include "tests/support/testroms.h"
#include "tests/tick/machine.h"
#include "tests/tick/twin_run.h"

namespace {

struct ProgramRun {
    std::vector<uint8_t> image;
    bool cgb;
    int frames;
    uint32_t slice;  // run-loop budget per call
};

// Both machines run the frames slice by slice and are compared after every
// slice (and in whole after every frame). The plain machine never gets a
// quiet stretch, the fast one does.
void expect_same_slices(const ProgramRun& run) {
    twin::Pair p(run.image, run.cgb, &gb_tick_fast_path);
    ASSERT_NE(p.plain, nullptr);
    ASSERT_NE(p.fast, nullptr);
    gb_joypad_lines lines_a{0xFF, 0xFF}, lines_b{0xFF, 0xFF};
    uint64_t slices = 0;
    for (int f = 0; f < run.frames; ++f) {
        twin::apply_input(p.plain, f, &lines_a);
        twin::apply_input(p.fast, f, &lines_b);
        gb_begin_frame(p.plain);
        gb_begin_frame(p.fast);
        // Whole frames with a budget of 0, else slices until the frame is done.
        const int calls = run.slice ? 1000 : 1;
        for (int i = 0; i < calls && !(p.plain->frame_done && p.fast->frame_done); ++i) {
            gb_tick_fast_path = false;
            gb_run_cycles(p.plain, run.slice);
            gb_tick_fast_path = true;
            gb_run_cycles(p.fast, run.slice);
            ASSERT_TRUE(twin::same_machine(p.plain, p.fast, false)) << "frame " << f << " slice " << i;
            ASSERT_EQ(p.plain->tick_quiet, 0u);
            ++slices;
        }
        ASSERT_TRUE(twin::same_machine(p.plain, p.fast, true)) << "frame " << f;
    }
    EXPECT_GT(slices, 0u);
}

std::vector<uint8_t> rom(const std::filesystem::path& p) { return testroms::read_file(p); }

// Two bare machines ticked alike, one with every tick in full. Both arm
// quiet stretches between bare ticks as inside the run loop.
struct TickPair {
    Machine plain, fast;
    uint64_t quiet_seen = 0;  // ticks after which the fast one had a quiet stretch
    explicit TickPair(bool cgb) : plain(cgb), fast(cgb) {
        twin::outputs()[plain.ctx];
        twin::outputs()[fast.ctx];
        plain.ctx->tick_lazy = fast.ctx->tick_lazy = 1;
    }
    ~TickPair() {
        twin::outputs().erase(plain.ctx);
        twin::outputs().erase(fast.ctx);
        gb_tick_fast_path = true;
    }
    ::testing::AssertionResult tick(uint32_t cycles) {
        gb_tick_fast_path = false;
        gb_tick(plain.ctx, cycles);
        gb_tick_fast_path = true;
        gb_tick(fast.ctx, cycles);
        if (fast.ctx->tick_quiet) ++quiet_seen;
        return twin::same_machine(plain.ctx, fast.ctx, false);
    }
};

TEST(QuietTick, MatchesFullTicksOnTestRoms) {
    const struct {
        const char* rom;
        bool cgb;
        int frames;
        uint32_t slice;
    } roms[] = {
        // Instruction tests from work RAM, serial output, LCD on and off.
        {"blargg/cpu_instrs/cpu_instrs.gb", false, 150, 300},
        // The same on colour hardware, where it runs at double speed.
        {"blargg/cpu_instrs/cpu_instrs.gb", true, 150, 457},
        // Timer edges, reloads and divider writes.
        {"mooneye/acceptance/timer/tima_reload.gb", false, 20, 97},
        {"mooneye/acceptance/timer/div_write.gb", false, 20, 211},
        {"mooneye/acceptance/timer/tim00_div_trigger.gb", false, 20, 64},
        {"mooneye/acceptance/timer/rapid_toggle.gb", false, 20, 150},
        {"mooneye/acceptance/timer/tim01.gb", true, 20, 333},
        // A game with music, LCD effects and idle loops.
        {"homebrew/libbet/libbet.gb", false, 240, 0},
    };
    for (const auto& r : roms) {
        SCOPED_TRACE(r.rom);
        KESTREL_REQUIRE_TESTROM(path, r.rom);
        expect_same_slices({rom(path), r.cgb, r.frames, r.slice});
    }
}

TEST(QuietTick, MatchesFullTicksOnTheDemoCartridge) {
    const std::vector<uint8_t> image = testroms::read_file(KESTREL_DEMO_CART);
    ASSERT_FALSE(image.empty());
    expect_same_slices({image, false, 240, 0});
    expect_same_slices({image, true, 120, 1000});
}

#define SOUND_ON TWIN_SOUND_ON

TEST(QuietTick, MatchesFullTicksOnBusyLoops) {
    using twin::halting_cart;
    // Programs that spin on NOPs instead of halting, so every cycle passes
    // through the tick.
    const ProgramRun runs[] = {
        // All four channels, VBlank and LYC interrupts.
        {halting_cart({SOUND_ON, {0x45, 0x40}, {0x41, 0x40}, {0xFF, 0x03}}, false, false, false, true), false, 60, 0},
        // The fastest timer, with STAT HBlank and OAM sources.
        {halting_cart({SOUND_ON, {0x06, 0x00}, {0x07, 0x05}, {0x41, 0x28}, {0xFF, 0x06}}, false, false, false, true),
         false, 60, 300},
        // Serial transfers one after the other.
        {halting_cart({{0x01, 0x5A}, {0x02, 0x81}, {0xFF, 0x09}}, false, false, false, true), false, 60, 0},
        // LCD off: the LCD-off counters move in the quiet ticks.
        {halting_cart({SOUND_ON, {0x40, 0x00}, {0x07, 0x04}, {0xFF, 0x04}}, false, false, false, true), false, 30, 0},
        // EI each time round the loop.
        {halting_cart({SOUND_ON, {0xFF, 0x11}}, false, false, true, true), false, 60, 0},
        // Small odd budgets.
        {halting_cart({SOUND_ON, {0x07, 0x06}, {0xFF, 0x05}}, false, false, false, true), false, 20, 37},
        // Double speed with sound, timer and STAT.
        {halting_cart({SOUND_ON, {0x07, 0x04}, {0x45, 0x20}, {0x41, 0x48}, {0xFF, 0x0F}}, true, true, false, true),
         true, 60, 555},
    };
    for (size_t i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
        SCOPED_TRACE("busy loop " + std::to_string(i));
        expect_same_slices(runs[i]);
    }
}

// Bare ticks of mixed lengths with register writes between them, as the
// generated code makes them: every write may move an event and must end the
// quiet stretch at once.
TEST(QuietTick, RegisterWritesBetweenTicksTakeEffectAtOnce) {
    struct Write {
        uint16_t addr;
        uint8_t value;
    };
    const Write writes[] = {
        {0xFF07, 0x05}, {0xFF05, 0xFE}, {0xFF04, 0x00}, {0xFF07, 0x04}, {0xFF06, 0xF0}, {0xFF07, 0x07},
        {0xFF26, 0x80}, {0xFF12, 0xF0}, {0xFF13, 0xF0}, {0xFF14, 0x87}, {0xFF1A, 0x80}, {0xFF1E, 0x87},
        {0xFF21, 0xF0}, {0xFF22, 0x00}, {0xFF23, 0x80}, {0xFF26, 0x00}, {0xFF26, 0x80}, {0xFF40, 0x00},
        {0xFF40, 0x91}, {0xFF41, 0x78}, {0xFF45, 0x05}, {0xFFFF, 0x1F}, {0xFF0F, 0x04}, {0xFF0F, 0x00},
        {0xFF46, 0xC0}, {0xFF01, 0x42}, {0xFF02, 0x81}, {0xFF4D, 0x01}, {0xFFFF, 0x00}, {0xFF41, 0x00},
    };
    for (const bool cgb : {false, true}) {
        SCOPED_TRACE(cgb ? "colour" : "monochrome");
        TickPair t(cgb);
        gb_context* plain = t.plain.ctx;
        gb_context* fast = t.fast.ctx;
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        for (int step = 0; step < 60000; ++step) {
            const uint32_t r = next();
            const uint32_t cycles = 4u * (1u + r % 6u);
            if (r % 97 == 0) {
                const Write& w = writes[(r / 97) % (sizeof writes / sizeof writes[0])];
                gb_write8(plain, w.addr, w.value);
                gb_write8(fast, w.addr, w.value);
            }
            if (r % 1013 == 0) {
                // A speed switch armed above, or a STOP without one.
                gb_stop(plain);
                gb_stop(fast);
                plain->stop_mode_active = fast->stop_mode_active = 0;
            }
            if (r % 389 == 0) {
                // IME set by the CPU side directly (DI, RETI), an EI delay
                // started as EI starts it.
                for (gb_context* ctx : {plain, fast}) {
                    ctx->ime = uint8_t(r & 1);
                    if ((r >> 1) & 1)
                        gb_ei(ctx);
                    else
                        ctx->ime_pending = 0;
                }
            }
            ASSERT_TRUE(t.tick(cycles)) << "step " << step;
        }
        ASSERT_TRUE(twin::same_machine(plain, fast, true));
        EXPECT_GT(t.quiet_seen, 60000u / 4);
    }
}

// Bare ticks up to and past one event at a known distance, compared after
// every tick: the quiet stretch must end exactly at the event.
TEST(QuietTick, EndsExactlyAtEachEvent) {
    struct Case {
        const char* name;
        bool cgb;
        void (*setup)(gb_context* ctx);
        bool odd = false;  // ticks of odd lengths (only bare calls make them)
    };
    const Case cases[] = {
        {"clock second", false,
         [](gb_context* ctx) {
             ctx->rtc.active = 1;
             ctx->rtc.last_time = 0x400000 - 3001;
         }},
        {"sequencer edge", false,
         [](gb_context* ctx) {
             gb_write8(ctx, 0xFF26, 0x80);
             ctx->div_counter = 0x2000 - 2002;
         }},
        {"sequencer edge, double speed", true,
         [](gb_context* ctx) {
             gb_write8(ctx, 0xFF26, 0x80);
             ctx->cgb_double_speed = 1;
             ctx->div_counter = 0x4000 - 3002;
         }},
        {"timer edge", false,
         [](gb_context* ctx) {
             gb_write8(ctx, 0xFF07, 0x04);
             gb_write8(ctx, 0xFF05, 0xFD);
             ctx->div_counter = 0x400 - 1002;
         }},
        {"budget end", false,
         [](gb_context* ctx) {
             ctx->slice_start = ctx->cycles;
             ctx->slice_budget = 2001;
         }},
        {"channel steps and samples", false,
         [](gb_context* ctx) {
             for (auto [reg, value] : {std::pair<uint16_t, uint8_t>{0xFF26, 0x80}, {0xFF12, 0xF0}, {0xFF13, 0x00},
                                       {0xFF14, 0x87}, {0xFF1A, 0x80}, {0xFF1D, 0xFF}, {0xFF1E, 0x87},
                                       {0xFF21, 0xF0}, {0xFF22, 0x71}, {0xFF23, 0x80}})
                 gb_write8(ctx, reg, value);
         }},
        {"LCD off", false, [](gb_context* ctx) { gb_write8(ctx, 0xFF40, 0x00); }},
        // Halved odd ticks fall short of the device cycles they stand for.
        {"odd ticks, double speed", true,
         [](gb_context* ctx) {
             gb_write8(ctx, 0xFF26, 0x80);
             gb_write8(ctx, 0xFF12, 0xF0);
             gb_write8(ctx, 0xFF14, 0x87);
             ctx->cgb_double_speed = 1;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickPair t(c.cgb);
        for (gb_context* ctx : {t.plain.ctx, t.fast.ctx}) {
            c.setup(ctx);
            gb_tick_invalidate(ctx);
        }
        for (int step = 0; step < 1200; ++step) {
            const uint32_t cycles = c.odd ? 1u + 2u * uint32_t(step % 4) : 4u + 4u * uint32_t(step % 3);
            ASSERT_TRUE(t.tick(cycles)) << "step " << step;
        }
        EXPECT_GT(t.quiet_seen, 200u);
    }
}

TEST(QuietTick, SwitchedOffEveryTickRunsInFull) {
    Machine m;
    m.ctx->tick_lazy = 1;  // as inside the run loop
    gb_tick_fast_path = false;
    m.run(20000);
    EXPECT_EQ(m.ctx->tick_quiet, 0u);
    gb_tick_fast_path = true;
    m.run(4);
    EXPECT_GT(m.ctx->tick_quiet, 0u);
    // Any I/O write drops the stretch.
    gb_write8(m.ctx, 0xFF42, 0x10);
    EXPECT_EQ(m.ctx->tick_quiet, 0u);
}

}  // namespace
