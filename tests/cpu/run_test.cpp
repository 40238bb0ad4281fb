// The run loop and the dispatch loop: interrupt service and the EI delay,
// frame-end rules and caps, HALT wake-up, the HALT bug after native code,
// page-table choices (banks above 0xFF, the HRAM routine), the dispatch
// history, strict static mode, RET and STOP.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu_fixture.h"

namespace {

// ---- interrupts ---------------------------------------------------------------
TEST(InterruptService, SingleStepServesTheLowestPendingInterruptIn20Cycles) {
    test_machine m;
    gb_context* ctx = m.boot();
    ctx->pc = 0x1234;
    ctx->sp = 0xDFF0;
    ctx->ime = 1;
    m.poke(0xFFFF, {0x1F});
    m.poke(0xFF0F, {0x06});
    EXPECT_EQ(gb_single_step(ctx, 1), 20u);
    EXPECT_TRUE(ctx->step_serviced_interrupt);
    EXPECT_EQ(ctx->pc, 0x0048);  // STAT wins over the timer
    EXPECT_EQ(gb_read8(ctx, 0xFF0F) & 0x1F, 0x04);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(m.stack_word(), 0x1234);
}

struct late_irq_case {
    const char* name;
    std::vector<uint8_t> code;  // at 0x0150, followed by NOPs
    uint8_t ime, if_value, ie_value;
    uint16_t pushed;  // the interrupt must be taken right after this instruction
};

// Interrupts the CPU itself makes takeable are taken after the very
// instruction that did it, not one instruction later.
const late_irq_case kLateIrqCases[] = {
    {"end of the EI delay", {0xFB, 0x00, 0x00, 0x00}, 0, 0x01, 0x01, 0x0152},
    {"EI during the EI delay does not restart it", {0xFB, 0xFB, 0x00, 0x00}, 0, 0x01, 0x01, 0x0152},
    {"write of IE", {0x3E, 0x01, 0xE0, 0xFF, 0x00, 0x00}, 1, 0x01, 0x00, 0x0154},
    {"write of IF", {0x3E, 0x01, 0xE0, 0x0F, 0x00, 0x00}, 1, 0x00, 0x01, 0x0154},
};

class CpuMadeInterrupt : public ::testing::TestWithParam<late_irq_case> {};

TEST_P(CpuMadeInterrupt, IsTakenRightAfterTheInstruction) {
    const late_irq_case& c = GetParam();
    test_machine m;
    uint16_t a = 0x0150;
    for (uint8_t b : c.code) m.rom[a++] = b;
    m.place(0x0040, {0x18, 0xFE});  // VBlank handler: spin
    gb_context* ctx = m.boot();
    ctx->sp = 0xDFF0;
    ctx->ime = c.ime;
    m.poke(0xFFFF, {c.ie_value});
    m.poke(0xFF0F, {c.if_value});
    ctx->pc = 0x0150;
    gb_run_cycles(ctx, 64);
    EXPECT_EQ(ctx->sp, 0xDFEE) << c.name;
    EXPECT_EQ(m.stack_word(), c.pushed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sources, CpuMadeInterrupt, ::testing::ValuesIn(kLateIrqCases));

TEST(HaltWake, HaltedCpuWithImeClearWakesWithoutService) {
    test_machine m;
    gb_context* ctx = m.boot();
    ctx->pc = 0x0151;
    ctx->sp = 0xDFF0;
    ctx->ime = 0;
    ctx->halted = 1;
    m.poke(0xFFFF, {0x04});
    m.poke(0xFF0F, {0x04});
    gb_run_cycles(ctx, 8);
    EXPECT_FALSE(ctx->halted);
    EXPECT_EQ(ctx->sp, 0xDFF0);
    EXPECT_GT(ctx->pc, 0x0151);
}

TEST(HaltBugService, EiHaltWithPendingInterruptReturnsToTheHaltAndLeavesTheHandlerAlone) {
    // EI; HALT with an interrupt already pending: HALT sees IME still clear
    // and takes the HALT bug, but the EI delay ends in the same instruction,
    // so the interrupt is taken at once. It returns to the HALT itself; the
    // handler's first byte must not be fetched twice.
    test_machine m;
    m.place(0x0150, {0xFB, 0x76, 0x00, 0x18, 0xFE});  // EI; HALT; NOP; spin
    m.place(0x0050, {0x04, 0xD9});                    // timer: INC B; RETI
    gb_context* ctx = m.boot();
    ctx->sp = 0xDFF0;
    ctx->b = 0;
    m.poke(0xFFFF, {0x04});
    m.poke(0xFF0F, {0x04});
    ctx->pc = 0x0150;
    gb_run_cycles(ctx, 80);
    EXPECT_EQ(gb_read8(ctx, 0xDFEE) | gb_read8(ctx, 0xDFEF) << 8, 0x0151);  // the pushed return address
    EXPECT_FALSE(ctx->halt_bug);
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(ctx->sp, 0xDFF0);
    EXPECT_TRUE(ctx->halted);  // the HALT ran again, now with IME set
}

// ---- frames ---------------------------------------------------------------------
uint32_t run_one_frame(gb_context* ctx, uint32_t budget = 0) {
    gb_begin_frame(ctx);
    return gb_run_cycles(ctx, budget);
}

TEST(FrameEnd, EndsRightAfterTheVBlankHandlersReti) {
    test_machine m;
    m.place(0x0150, {0xFB, 0x18, 0xFE});  // EI; spin
    m.place(0x0040, {0xD9});              // RETI
    gb_context* ctx = m.boot();
    m.poke(0xFFFF, {0x01});
    m.poke(0xFF0F, {0x00});
    run_one_frame(ctx);  // align with the PPU's frame
    const uint32_t ran = run_one_frame(ctx);
    EXPECT_TRUE(ctx->frame_done);
    EXPECT_EQ(gb_read8(ctx, 0xFF0F) & 0x01, 0);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_GE(ctx->pc, 0x0151);  // back in the spin loop
    EXPECT_LE(ctx->pc, 0x0152);
    EXPECT_LT(ran, CYCLES_PER_FRAME);
}

TEST(FrameEnd, WithInterruptsDisabledEndsAtTheFrameLength) {
    test_machine m;
    m.place(0x0150, {0xF3, 0x18, 0xFE});  // DI; spin
    gb_context* ctx = m.boot();
    run_one_frame(ctx);
    const uint32_t ran = run_one_frame(ctx);
    EXPECT_GT(ran, CYCLES_PER_FRAME);
    EXPECT_LE(ran, CYCLES_PER_FRAME + 16);
}

TEST(FrameEnd, LcdOffLoopWithInterruptsDisabledStillReturns) {
    // Nothing raises `stopped` here (no VBlank, no interrupt): only the
    // internally armed cap brings control back, for either "whole frame" budget.
    test_machine m;
    m.place(0x0150, {0xF3, 0xAF, 0xE0, 0x40, 0x18, 0xFE});  // DI; XOR A; LDH (40),A; spin
    gb_context* ctx = m.boot();
    for (uint32_t budget : {0u, 0xFFFFFFFFu}) {
        const uint32_t ran = run_one_frame(ctx, budget);
        EXPECT_TRUE(ctx->lcd_off);
        EXPECT_GT(ran, CYCLES_PER_FRAME) << budget;
        EXPECT_LE(ran, CYCLES_PER_FRAME + 16) << budget;
        EXPECT_EQ(ctx->slice_budget, 0u);  // the caller's budget is put back
    }
}

TEST(FrameEnd, SliceReturnsOnceItsBudgetIsUsed) {
    test_machine m;
    m.place(0x0150, {0xF3, 0x18, 0xFE});
    gb_context* ctx = m.boot();
    gb_begin_frame(ctx);
    const uint32_t ran = gb_run_cycles(ctx, 456);
    EXPECT_GE(ran, 456u);
    EXPECT_LT(ran, 456u + 24u);
}

TEST(FrameEnd, BeginFrameCountsFramesThatRanAndCallsTheFirstFrameHook) {
    static int hook_calls;
    hook_calls = 0;
    first_frame_hook = [](gb_context*) { ++hook_calls; };
    test_machine m;
    m.place(0x0150, {0xF3, 0x18, 0xFE});
    gb_context* ctx = m.boot();
    ctx->frame_cycles = 0;
    gb_begin_frame(ctx);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(ctx->guest_frame, 0u);
    gb_run_cycles(ctx, 100);
    ctx->frame_fallbacks = 3;
    gb_begin_frame(ctx);
    EXPECT_EQ(ctx->guest_frame, 1u);
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_cycles, 0u);
    EXPECT_EQ(hook_calls, 1);
    first_frame_hook = nullptr;
}

// ---- native dispatch -----------------------------------------------------------
int g_page40_calls = 0;
int g_pageff_calls = 0;
uint8_t g_pageff_bank = 0xEE;

// Native forms of the code at 0x0150 (see HaltBugAfterNativeHalt) plus
// counting dispatchers for the page checks.
void native_page01(gb_context* ctx, uint16_t addr, uint8_t bank) {
    switch (addr) {
        case 0x0150:  // HALT, as generated code performs it
            if (!ctx->ime && (gb_read8(ctx, 0xFFFF) & gb_read8(ctx, 0xFF0F) & 0x1F)) {
                ctx->halt_bug = 1;
                ctx->pc = 0x0151;
                gb_tick(ctx, 4);
                return;
            }
            ctx->pc = 0x0151;
            gb_halt(ctx);
            gb_tick(ctx, 4);
            return;
        case 0x0151:  // INC A
            ctx->a = gb_alu_inc8(ctx, ctx->a);
            ctx->pc = 0x0152;
            gb_tick(ctx, 4);
            return;
        case 0x0154:  // a native instruction that leaves the loop
            ctx->pc = 0x0155;
            gb_tick(ctx, 4);
            ctx->stopped = 1;
            return;
        default:
            gb_dispatch_fallback(ctx, bank, addr);
            gb_interpret(ctx, addr);
    }
}

void counting_page40(gb_context* ctx, uint16_t, uint8_t) {
    ++g_page40_calls;
    gb_tick(ctx, 4);
    ctx->stopped = 1;
}

void counting_pageff(gb_context* ctx, uint16_t, uint8_t bank) {
    ++g_pageff_calls;
    g_pageff_bank = bank;
    gb_tick(ctx, 4);
    ctx->stopped = 1;
}

gb_page_table make_table() {
    gb_page_table t{};
    t.name = "test";
    t.pages[0x01] = native_page01;
    t.pages[0x40] = counting_page40;
    t.pages[0xFF] = counting_pageff;
    return t;
}

TEST(NativeDispatch, HaltBugAfterNativeHaltRepeatsTheNextFetchInTheInterpreter) {
    test_machine m;
    m.place(0x0150, {0x76, 0x3C, 0x18, 0x00, 0x00});  // HALT; INC A; JR +0; (native stop)
    gb_context* ctx = m.boot();
    const gb_page_table table = make_table();
    gb_set_page_table(&table);
    ctx->ime = 0;
    ctx->a = 0;
    m.poke(0xFFFF, {0x04});
    m.poke(0xFF0F, {0x04});
    gb_dispatch(ctx, 0x0150);
    gb_set_page_table(nullptr);
    EXPECT_EQ(ctx->a, 2);  // INC A fetched twice
    EXPECT_EQ(ctx->pc, 0x0155);
    EXPECT_FALSE(ctx->halt_bug);
}

TEST(NativeDispatch, RomBankAboveFFFallsBackInsteadOfRunningItsLowBytesCode) {
    test_machine m;
    gb_context* ctx = m.boot();
    const gb_page_table table = make_table();
    gb_set_page_table(&table);
    ctx->single_step = 1;
    g_page40_calls = 0;
    ctx->rom_bank = 0x01;
    gb_dispatch(ctx, 0x4000);
    EXPECT_EQ(g_page40_calls, 1);
    EXPECT_EQ(ctx->total_fallbacks, 0u);
    ctx->stopped = 0;
    ctx->rom_bank = 0x101;
    gb_dispatch(ctx, 0x4000);
    EXPECT_EQ(g_page40_calls, 1);
    EXPECT_EQ(ctx->total_fallbacks, 1u);
    EXPECT_EQ(ctx->fallback_addr, 0x4000);
    gb_set_page_table(nullptr);
}

TEST(NativeDispatch, LowWindowMovedByMbc1ModeOneRunsInTheInterpreter) {
    test_machine m;
    m.place(0x0154, {0x00});
    gb_context* ctx = m.boot();
    const gb_page_table table = make_table();
    gb_set_page_table(&table);
    ctx->single_step = 1;
    ctx->mbc_type = 0x01;
    ctx->mbc_mode = 1;
    ctx->rom_bank_upper = 1;  // 0000-3FFF now shows bank 0x20, not the bank the code was made from
    gb_dispatch(ctx, 0x0154);
    EXPECT_EQ(ctx->total_fallbacks, 1u);
    EXPECT_EQ(ctx->fallback_addr, 0x0154);
    ctx->stopped = 0;
    ctx->rom_bank_upper = 0;  // mode 1 with bank 0 there: the translation applies again
    gb_dispatch(ctx, 0x0154);
    EXPECT_EQ(ctx->total_fallbacks, 1u);
    EXPECT_EQ(ctx->pc, 0x0155);
    gb_set_page_table(nullptr);
}

TEST(NativeDispatch, HramRoutineRunsNativelyOnlyWhileItsBytesMatch) {
    test_machine m;
    gb_context* ctx = m.boot();
    const gb_page_table table = make_table();
    gb_set_page_table(&table);
    ctx->single_step = 1;
    ctx->rom_bank = 5;
    m.poke(0xFF80, {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    g_pageff_calls = 0;
    gb_dispatch(ctx, 0xFF80);
    EXPECT_EQ(g_pageff_calls, 1);
    EXPECT_EQ(g_pageff_bank, 0);  // only the bank-0 copy runs from the loop
    EXPECT_EQ(ctx->total_fallbacks, 0u);
    ctx->stopped = 0;
    gb_dispatch(ctx, 0xFF81);  // an operand byte: never an entry
    EXPECT_EQ(g_pageff_calls, 1);
    EXPECT_EQ(ctx->total_fallbacks, 1u);
    m.poke(0xFF84, {0x00});
    ctx->stopped = 0;
    gb_dispatch(ctx, 0xFF80);
    EXPECT_EQ(g_pageff_calls, 1);
    EXPECT_EQ(ctx->total_fallbacks, 2u);
    EXPECT_EQ(ctx->fallback_addr, 0xFF80);
    gb_set_page_table(nullptr);
}

TEST(NativeDispatch, RingKeepsTheLast64Dispatches) {
    gb_context ctx{};
    for (int i = 0; i < 70; ++i) {
        ctx.cycles = uint32_t(i * 10);
        gb_record_dispatch(&ctx, uint16_t(i & 3), uint16_t(0x1000 + i));
    }
    EXPECT_EQ(ctx.dispatch_count, 70u);
    for (int i = 6; i < 70; ++i) {
        const gb_dispatch_record& r = ctx.dispatch_ring[i % GB_DISPATCH_RING_SIZE];
        EXPECT_EQ(r.pc, 0x1000 + i);
        EXPECT_EQ(r.cycles, uint32_t(i * 10));
        EXPECT_EQ(r.bank, i & 3);
    }
}

TEST(NativeDispatch, FallbackRecordsTheFramesFirstAndLastSites) {
    gb_context ctx{};
    gb_dispatch_fallback(&ctx, 1, 0x4100);
    gb_dispatch_fallback(&ctx, 2, 0x4200);
    EXPECT_EQ(ctx.frame_first_bank, 1);
    EXPECT_EQ(ctx.frame_first_addr, 0x4100);
    EXPECT_EQ(ctx.frame_last_bank, 2);
    EXPECT_EQ(ctx.frame_last_addr, 0x4200);
    EXPECT_EQ(ctx.frame_fallbacks, 2u);
    EXPECT_EQ(ctx.total_fallbacks, 2u);
    EXPECT_TRUE(ctx.fallback_flag);
}

TEST(StrictStaticDeathTest, FallbackPrintsTheDispatchHistoryAndExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("KESTREL_STRICT_STATIC", "yes", 1);
            gb_context ctx{};
            for (int i = 0; i < 20; ++i) gb_record_dispatch(&ctx, 1, uint16_t(0x4000 + i));
            gb_dispatch_fallback(&ctx, 1, 0x4123);
        },
        ::testing::ExitedWithCode(1),
        "cycle=0 001:4004 sp=0000 bios=0 dma=0\n(.*\n){15}\\[STATIC\\] dispatch fallback at 001:4123");
}

TEST(StrictStaticDeathTest, ZeroOrEmptyLeavesStrictModeOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value : {"0", ""}) {
        EXPECT_EXIT(
            {
                setenv("KESTREL_STRICT_STATIC", value, 1);
                gb_context ctx{};
                gb_dispatch_fallback(&ctx, 1, 0x4123);
                std::exit(ctx.total_fallbacks == 1 ? 7 : 8);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

// ---- RET and STOP -----------------------------------------------------------------
TEST(ControlOps, RetTimingCountsOnlyItsLastEightCycles) {
    struct ret_case {
        bool conditional, reti;
        uint32_t cycles;
    } cases[] = {{false, false, 16}, {true, false, 20}, {false, true, 16}};
    for (const auto& c : cases) {
        test_machine m;
        gb_context* ctx = m.boot();
        ctx->sp = 0xDFF0;
        m.poke(0xDFF0, {0x34, 0x12});
        ctx->ime = 0;
        ctx->ime_pending = 2;
        const uint32_t start = ctx->cycles;
        gb_ret(ctx, c.conditional, c.reti);
        EXPECT_EQ(ctx->cycles - start, c.cycles);
        EXPECT_EQ(ctx->pc, 0x1234);
        EXPECT_EQ(ctx->sp, 0xDFF2);
        if (c.reti) {
            EXPECT_EQ(ctx->ime, 1);
            EXPECT_EQ(ctx->ime_pending, 0);
        } else {
            EXPECT_EQ(ctx->ime_pending, 1);  // one counted tick
        }
    }
}

TEST(ControlOps, StopSwitchesSpeedWhenArmedAndOtherwiseEntersStopMode) {
    gb_config cgb{};
    cgb.model = 1;
    cgb.cgb_supported = 1;
    cgb.cgb_only = 1;
    cgb.serial_enabled = 1;
    {
        test_machine m;
        m.rom[0x143] = 0xC0;  // colour only
        gb_context* ctx = m.boot(&cgb);
        ASSERT_TRUE(gb_is_cgb_mode(ctx));
        ctx->io[0x4D] = 0x01;
        gb_stop(ctx);
        EXPECT_TRUE(ctx->cgb_double_speed);
        EXPECT_TRUE(ctx->stopped);
        EXPECT_FALSE(ctx->stop_mode_active);
        EXPECT_EQ(ctx->io[0x4D] & 0x01, 0);
    }
    {
        test_machine m;
        gb_context* ctx = m.boot();
        gb_stop(ctx);
        EXPECT_TRUE(ctx->stopped);
        EXPECT_TRUE(ctx->stop_mode_active);
        EXPECT_FALSE(ctx->cgb_double_speed);
        EXPECT_FALSE(gb_stop_should_wake(ctx));
        m.poke(0xFFFF, {0x10});
        m.poke(0xFF0F, {0x10});
        EXPECT_TRUE(gb_stop_should_wake(ctx));
    }
    EXPECT_FALSE(gb_stop_should_wake(nullptr));
}

TEST(AccumulateMode, EntryFollowsTheHookAndTheBudgetFlag) {
    gb_context ctx{};
    EXPECT_FALSE(gb_enter_accumulate_mode(&ctx));  // no hook
    static int answer;
    accumulate_hook = [](gb_context*) { return answer; };
    answer = 1;
    EXPECT_TRUE(gb_enter_accumulate_mode(&ctx));
    EXPECT_EQ(ctx.accumulate_entries, 1u);
    EXPECT_TRUE(gb_enter_accumulate_mode(&ctx));  // already active
    EXPECT_EQ(ctx.accumulate_entries, 1u);
    ctx.accumulate_active = 0;
    ctx.accumulate_just_left = 1;
    EXPECT_FALSE(gb_enter_accumulate_mode(&ctx));  // not at the very next question
    ctx.accumulate_budget_hit = 1;
    EXPECT_FALSE(gb_enter_accumulate_mode(&ctx));  // budget used up last time
    answer = 0;
    EXPECT_FALSE(gb_enter_accumulate_mode(&ctx));
    EXPECT_EQ(ctx.accumulate_budget_hit, 0);
    accumulate_hook = nullptr;
}

}  // namespace
