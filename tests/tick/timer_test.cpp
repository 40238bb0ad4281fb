/*
 * Advances a machine by chosen numbers of cycles and checks what the divider, TIMA, the cartridge
 * clock and the APU frame sequencer make of them. The tests assign registers and context fields
 * directly, often a few cycles short of an edge, so that the start value and the tick length
 * together decide the result. Because the divider is the shared source, TIMA and the sequencer are
 * tested through falling edges of its bits, while the clock has its own cycle count in last_time.
 */
#include "machine.h"

namespace {

struct TimaCase {
    uint8_t tac;
    uint16_t div;
    uint32_t cycles;
    int increments;
};

class TimerEdges : public ::testing::TestWithParam<TimaCase> {};

// TIMA counts falling edges of the selected divider bit passed in one tick.
TEST_P(TimerEdges, CountsEdgesPassedInTheTick) {
    const TimaCase& c = GetParam();
    Machine m;
    m.io(0xFF07) = c.tac;
    // Starting at 0x10 keeps these cases far from overflow, so the final value is the plain edge
    // count with no reload from TMA mixed in.
    m.io(0xFF05) = 0x10;
    m.ctx->div_counter = c.div;
    gb_tick(m.ctx, c.cycles);
    EXPECT_EQ(m.io(0xFF05), 0x10 + c.increments);
    // The cast wraps like the 16-bit counter: 0xFFFC + 8 leaves 0x0004, and bit 3 falling at the
    // wrap still counts as an edge.
    EXPECT_EQ(m.ctx->div_counter, uint16_t(c.div + c.cycles));
}

INSTANTIATE_TEST_SUITE_P(Rates, TimerEdges,
                         ::testing::Values(TimaCase{0x05, 0x0008, 16, 1},   // edge at 0x0010
                                           TimaCase{0x05, 0x0000, 16, 1},   // at 0x0010, not at 0x0000
                                           TimaCase{0x05, 0x0000, 12, 0},
                                           TimaCase{0x05, 0x000C, 4, 1},
                                           TimaCase{0x04, 0x03FC, 4, 1},    // 1024-cycle period
                                           TimaCase{0x04, 0x0000, 1020, 0},
                                           TimaCase{0x06, 0x0000, 128, 2},  // 64
                                           TimaCase{0x07, 0x00FC, 4, 1},    // 256
                                           TimaCase{0x07, 0x0000, 252, 0},
                                           TimaCase{0x01, 0x000C, 4, 0},    // timer off
                                           TimaCase{0x05, 0xFFFC, 8, 1}));  // divider wrap

TEST(Timer, OverflowReloadsFromTmaWithinAFourCycleTick) {
    Machine m;
    m.io(0xFF07) = 0x05;
    m.io(0xFF05) = 0xFF;
    m.io(0xFF06) = 0x42;
    m.io(0xFF0F) = 0x00;
    // TMA differs from both 0xFF and 0x00, so reading 0x42 proves a reload and not just a wrap.
    m.ctx->div_counter = 0x000C;
    gb_tick(m.ctx, 4);
    EXPECT_EQ(m.io(0xFF05), 0x42);
    EXPECT_EQ(m.io(0xFF0F) & 0x04, 0x04);
    EXPECT_EQ(m.ctx->tima_reload_pending, 0);
}

TEST(Timer, ReloadWaitsFourCyclesAfterTheOverflow) {
    Machine m;
    m.io(0xFF07) = 0x05;
    m.io(0xFF05) = 0xFF;
    m.io(0xFF06) = 0x42;
    m.io(0xFF0F) = 0x00;
    // Two cycles from the edge, so the first half-length tick ends exactly on the overflow. TIMA
    // then shows 0x00 with no interrupt requested; the next two cycles use up the pending count of
    // 2, and the reload and the request arrive together.
    m.ctx->div_counter = 0x000E;
    gb_tick_ex(m.ctx, 2, false);  // overflow at 0x0010
    EXPECT_EQ(m.io(0xFF05), 0x00);
    EXPECT_EQ(m.io(0xFF0F) & 0x04, 0);
    EXPECT_EQ(m.ctx->tima_reload_pending, 2);
    gb_tick_ex(m.ctx, 2, false);
    EXPECT_EQ(m.io(0xFF05), 0x42);
    EXPECT_EQ(m.io(0xFF0F) & 0x04, 0x04);
}

TEST(Divider, HighByteFollowsTheCounter) {
    Machine m;
    m.ctx->div_counter = 0x00FC;
    gb_tick(m.ctx, 4);
    // 0x00FC + 4 is 0x0100, so the high byte becomes 1. The stored register byte and the value
    // read over the bus must agree.
    EXPECT_EQ(m.io(0xFF04), 0x01);
    EXPECT_EQ(gb_read8(m.ctx, 0xFF04), 0x01);
}

TEST(Divider, WriteResetsAndAdvancesTimaOnAFallingEdge) {
    struct Case {
        uint16_t div;
        uint8_t tima_before, tima_after, if_timer;
    } cases[] = {
        {0x0008, 0x10, 0x11, 0},     // bit 3 set: the reset is a falling edge
        {0x0007, 0x10, 0x10, 0},     // bit 3 clear: nothing
        {0x0008, 0xFF, 0x42, 0x04},  // overflow reloads at once
    };
    for (const Case& c : cases) {
        Machine m;
        m.io(0xFF07) = 0x05;
        m.io(0xFF06) = 0x42;
        m.io(0xFF0F) = 0;
        m.io(0xFF05) = c.tima_before;
        m.ctx->div_counter = c.div;
        // The write has to go through gb_write8 to trigger the reset, which an assignment through
        // io() would bypass. The nonzero 0x99 shows that the written value is discarded.
        gb_write8(m.ctx, 0xFF04, 0x99);
        EXPECT_EQ(m.ctx->div_counter, 0) << c.div;
        EXPECT_EQ(m.io(0xFF04), 0) << c.div;
        EXPECT_EQ(m.io(0xFF05), c.tima_after) << c.div;
        EXPECT_EQ(m.io(0xFF0F) & 0x04, c.if_timer) << c.div;
        EXPECT_EQ(m.ctx->tima_reload_pending, 0);
    }
}

TEST(DoubleSpeed, DeviceCyclesHalvedTimersNot) {
    Machine m(true);
    m.ctx->cgb_double_speed = 1;
    // Differences are compared because the counters' starting values don't matter here.
    const uint32_t cycles = m.ctx->cycles;
    const uint16_t div = m.ctx->div_counter;
    gb_tick(m.ctx, 8);
    EXPECT_EQ(m.ctx->cycles - cycles, 4u);
    EXPECT_EQ(uint16_t(m.ctx->div_counter - div), 8);
}

TEST(Clock, RollsOverToDayZeroWithCarry) {
    Machine m;
    gb_rtc& r = m.ctx->rtc;
    r.s = 59;
    r.m = 59;
    r.h = 23;
    r.dl = 0xFF;
    // The day number is nine bits: dl holds the low eight and bit 0 of dh the ninth. Stepping past
    // 511 clears both and sets bit 7 of dh, the carry.
    r.dh = 0x01;  // day 511
    // Four cycles short of 0x400000, the 4194304 cycles of one second at normal speed.
    r.last_time = 0x3FFFFC;
    r.active = 1;
    gb_tick(m.ctx, 4);
    EXPECT_EQ(r.s, 0);
    EXPECT_EQ(r.m, 0);
    EXPECT_EQ(r.h, 0);
    EXPECT_EQ(r.dl, 0);
    EXPECT_EQ(r.dh, 0x80);
    EXPECT_EQ(r.last_time, 0u);
}

TEST(Clock, HaltedClockStandsStill) {
    Machine m;
    m.ctx->rtc.active = 0;
    // Eight cycles would carry a running clock past the second; here neither the seconds nor the
    // cycle count may move.
    m.ctx->rtc.last_time = 0x3FFFFC;
    gb_tick(m.ctx, 8);
    EXPECT_EQ(m.ctx->rtc.s, 0);
    EXPECT_EQ(m.ctx->rtc.last_time, 0x3FFFFCu);
}

TEST(Clock, CountsHalvedCyclesInDoubleSpeed) {
    Machine m(true);
    m.ctx->cgb_double_speed = 1;
    m.ctx->rtc.last_time = 0;
    gb_tick(m.ctx, 8);
    EXPECT_EQ(m.ctx->rtc.last_time, 4u);
}

}  // namespace

#include "devices/apu.h"

namespace {

// The APU's frame sequencer steps on every falling edge of divider bit 12
// (bit 13 in double speed), whatever the sizes of the ticks in between.
TEST(Divider, FrameSequencerStepsOnEveryEdge) {
    struct Case {
        bool double_speed;
        uint32_t tick;
        uint32_t total;  // T-cycles
        int steps;
    } cases[] = {{false, 4, 0x2000 * 3, 3}, {false, 12, 0x2000 * 3 + 12, 3}, {false, 0x2400, 0x2400 * 4, 4},
                 {true, 8, 0x4000 * 2, 2}, {true, 4, 0x2000 * 3, 1}};
    for (const Case& c : cases) {
        Machine m(true);
        ASSERT_NE(m.ctx->apu, nullptr);
        m.ctx->cgb_double_speed = c.double_speed;
        m.ctx->div_counter = 0;
        const int before = m.ctx->apu->frame_seq_step;
        m.run(c.total, c.tick);
        // The step counter wraps at 8, so going from 6 to 1 must count as 3: (1 - 6 + 8) % 8. This
        // works as long as a case expects fewer than 8 steps.
        EXPECT_EQ((m.ctx->apu->frame_seq_step - before + 8) % 8, c.steps) << c.tick << " " << c.total;
    }
}

}  // namespace
