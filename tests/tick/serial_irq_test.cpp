/*
 * Drives single machine contexts through serial transfers, interrupt dispatch, PPU catch-up, slice
 * budgets and accumulate mode, then checks the registers and flags left behind. Tests poke raw I/O
 * bytes through `io` when they want a value in place without side effects, and use `gb_write8`
 * when the write itself must start or raise something. Time moves in small ticks, so an event can
 * be checked one step before it is due and again on that step. The serial callbacks and the
 * accumulate hook are plain functions that report through file-level variables, which have to be
 * reset before each use. The `stopped` flag recurs as the signal that makes running code return;
 * tests clear it first so that a 1 comes from the step under test.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine.h"

#include "devices/ppu.h"

namespace {

// ---- serial port ---------------------------------------------------------------

struct SlotLog {
    int calls = 0;
    uint8_t sent = 0;
};
// The serial callback is a plain function pointer and carries no user data, so it records its
// calls here. A test that reads the log assigns `{}` first, or counts from an earlier test would
// leak in.
SlotLog slot_log;

// Completes the transfer from inside the callback, so the core must notice on return that the byte
// in SB is already final and not put FF over it.
void slot_answers_at_once(gb_context* ctx, uint8_t sent) {
    slot_log.calls++;
    slot_log.sent = sent;
    ctx->serial_transfer.deferred = 1;  // the device takes the byte...
    gb_serial_complete(ctx, 0x42);      // ...and answers straight away
}

// Claims the byte without answering. The transfer then stays active until the test calls
// `gb_serial_complete` itself.
void slot_defers(gb_context* ctx, uint8_t sent) {
    slot_log.calls++;
    slot_log.sent = sent;
    ctx->serial_transfer.deferred = 1;
}

// Leaves `deferred` untouched, which tells the core that no answer will come, so it finishes with
// FF as if nothing were plugged in.
void slot_declines(gb_context*, uint8_t) { slot_log.calls++; }

// SB and IF are poked directly, and IF is cleared so that a later 0x08 can only come from this
// transfer. SC goes through `gb_write8` because that write is what starts the clock.
void start_internal(Machine& m, uint8_t sb, uint8_t sc) {
    m.io(0xFF01) = sb;
    m.io(0xFF0F) = 0;
    gb_write8(m.ctx, 0xFF02, sc);
}

TEST(Serial, InternalClockWithoutSlotCompletesWithFF) {
    // Eight bits at 512 cycles each give 4096, and at 16 cycles each on the fast clock 128. Bit 1
    // of SC selects the fast clock on colour hardware only, so 0x83 on a monochrome machine still
    // takes 4096.
    struct Case {
        bool cgb;
        uint8_t sc;
        uint32_t duration;
    } cases[] = {{false, 0x81, 4096}, {true, 0x81, 4096}, {true, 0x83, 128}, {false, 0x83, 4096}};
    for (const Case& c : cases) {
        Machine m(c.cgb);
        start_internal(m, 0x12, c.sc);
        m.run(c.duration - 4);
        EXPECT_EQ(m.ctx->serial_transfer.active, 1) << c.duration;
        EXPECT_EQ(m.io(0xFF01), 0x12);
        m.run(4);
        EXPECT_EQ(m.ctx->serial_transfer.active, 0);
        EXPECT_EQ(m.io(0xFF01), 0xFF);
        EXPECT_EQ(m.io(0xFF02) & 0x80, 0);
        EXPECT_EQ(m.io(0xFF0F) & 0x08, 0x08);
    }
}

TEST(Serial, DeviceAnswerIsNotOverwrittenWithFF) {
    Machine m;
    slot_log = {};
    platform_callbacks cb{};
    cb.serial_byte = slot_answers_at_once;
    m.ctx->callbacks = cb;
    start_internal(m, 0x99, 0x81);
    m.run(4096);
    EXPECT_EQ(slot_log.calls, 1);
    EXPECT_EQ(slot_log.sent, 0x99);
    EXPECT_EQ(m.io(0xFF01), 0x42);
    EXPECT_EQ(m.io(0xFF0F) & 0x08, 0x08);
    EXPECT_EQ(m.ctx->serial_transfer.active, 0);
    // Two more transfer lengths pass to show that a finished transfer neither calls the device
    // again nor replaces its answer.
    m.run(8192);
    EXPECT_EQ(slot_log.calls, 1);
    EXPECT_EQ(m.io(0xFF01), 0x42);
}

TEST(Serial, DeferredTransferWaitsForTheLateAnswer) {
    Machine m;
    slot_log = {};
    m.ctx->callbacks.serial_byte = slot_defers;
    start_internal(m, 0x5A, 0x81);
    // The clock has long run out by now, yet the device was asked once and SB still holds the
    // outgoing byte, with no interrupt requested.
    m.run(4096 + 8192);
    EXPECT_EQ(slot_log.calls, 1);
    EXPECT_EQ(m.ctx->serial_transfer.active, 1);
    EXPECT_EQ(m.io(0xFF01), 0x5A);
    EXPECT_EQ(m.io(0xFF0F) & 0x08, 0);
    gb_serial_complete(m.ctx, 0x3C);
    EXPECT_EQ(m.io(0xFF01), 0x3C);
    EXPECT_EQ(m.io(0xFF02) & 0x80, 0);
    EXPECT_EQ(m.io(0xFF0F) & 0x08, 0x08);
    m.run(8192);
    EXPECT_EQ(m.io(0xFF01), 0x3C);
}

TEST(Serial, DecliningSlotCompletesWithFF) {
    Machine m;
    slot_log = {};
    m.ctx->callbacks.serial_byte = slot_declines;
    start_internal(m, 0x5A, 0x81);
    m.run(4096);
    EXPECT_EQ(slot_log.calls, 1);
    EXPECT_EQ(m.io(0xFF01), 0xFF);
}

TEST(Serial, ExternalClockArmsAndDisabledPortIgnoresStart) {
    Machine m;
    m.io(0xFF01) = 0x77;
    gb_write8(m.ctx, 0xFF02, 0x80);
    EXPECT_EQ(m.ctx->serial_transfer.slave_armed, 1);
    EXPECT_EQ(m.ctx->serial_transfer.slave_outgoing, 0x77);
    EXPECT_EQ(m.ctx->serial_transfer.active, 0);
    // Unused SC bits read as 1: 0x80 | 0x7E = 0xFE, with bit 0 clear for the external clock.
    EXPECT_EQ(m.io(0xFF02), 0xFE);

    m.ctx->config.serial_enabled = 0;
    // With the port disabled this write starts nothing, and it also drops the external-clock
    // transfer armed above.
    gb_write8(m.ctx, 0xFF02, 0x81);
    EXPECT_EQ(m.ctx->serial_transfer.active, 0);
    EXPECT_EQ(m.ctx->serial_transfer.slave_armed, 0);
}

// ---- interrupts ----------------------------------------------------------------

TEST(Interrupts, LowestPendingBitWins) {
    // The vector is 0x40 + 8 * bit. For IF 06 and IE 1F the lowest common bit is 1, giving 0x48,
    // and only that bit is cleared, leaving 04. In the last row the upper three IF bits are no
    // interrupt sources and must survive: E4 becomes E0.
    struct Case {
        uint8_t if_, ie;
        uint16_t vector;
        uint8_t if_after;
    } cases[] = {
        {0x06, 0x1F, 0x48, 0x04}, {0x1F, 0x1F, 0x40, 0x1E}, {0x1F, 0x18, 0x58, 0x17},
        {0x10, 0x10, 0x60, 0x00}, {0xE4, 0x04, 0x50, 0xE0},
    };
    for (const Case& c : cases) {
        Machine m;
        m.ctx->ime = 1;
        m.ctx->halted = 1;
        m.ctx->pc = 0x1234;
        m.ctx->sp = 0xFFFE;
        m.io(0xFF0F) = c.if_;
        m.io(0xFFFF) = c.ie;
        const uint32_t start = m.ctx->cycles;
        gb_service_interrupts(m.ctx);
        EXPECT_EQ(m.ctx->pc, c.vector);
        EXPECT_EQ(m.io(0xFF0F), c.if_after);
        EXPECT_EQ(m.ctx->cycles - start, 20u);
        EXPECT_EQ(m.ctx->ime, 0);
        EXPECT_EQ(m.ctx->halted, 0);
        EXPECT_EQ(m.ctx->stopped, 1);
        EXPECT_EQ(m.ctx->sp, 0xFFFC);
        EXPECT_EQ(gb_read16(m.ctx, 0xFFFC), 0x1234);
    }
}

// Checks the two conditions separately: first a matching request with IME off, then IME on with IE
// selecting a different bit. The request must stay in IF for later.
TEST(Interrupts, NothingServedWithoutImeOrEnable) {
    Machine m;
    m.ctx->pc = 0x0200;
    m.io(0xFF0F) = 0x01;
    m.io(0xFFFF) = 0x01;
    m.ctx->ime = 0;
    gb_service_interrupts(m.ctx);
    EXPECT_EQ(m.ctx->pc, 0x0200);
    m.ctx->ime = 1;
    m.io(0xFFFF) = 0x02;
    gb_service_interrupts(m.ctx);
    EXPECT_EQ(m.ctx->pc, 0x0200);
    EXPECT_EQ(m.io(0xFF0F), 0x01);
}

// An interrupt that the instruction itself makes pending leaves generated
// code and the interpreter right after that instruction.
TEST(Interrupts, SelfMadePendingRaisesStoppedAtOnce) {
    {  // a store to IE; the tick came before the store
        Machine m;
        m.ctx->ime = 1;
        m.io(0xFF0F) = 0x04;
        m.ctx->stopped = 0;
        gb_write8(m.ctx, 0xFFFF, 0x04);
        EXPECT_EQ(m.ctx->stopped, 1);
    }
    {  // a store to IF
        Machine m;
        m.ctx->ime = 1;
        m.io(0xFFFF) = 0x01;
        m.ctx->stopped = 0;
        gb_write8(m.ctx, 0xFF0F, 0x01);
        EXPECT_EQ(m.ctx->stopped, 1);
    }
    {  // a timer overflow within the instruction
        Machine m;
        m.ctx->ime = 1;
        m.io(0xFFFF) = 0x04;
        m.io(0xFF0F) = 0;
        m.io(0xFF07) = 0x05;
        m.io(0xFF05) = 0xFF;
        // TAC 05 counts on the falling edge of divider bit 3. Four cycles take 0x000C to 0x0010,
        // bit 3 falls, and TIMA overflows from FF within this one tick.
        m.ctx->div_counter = 0x000C;
        m.ctx->stopped = 0;
        gb_tick(m.ctx, 4);
        EXPECT_EQ(m.ctx->stopped, 1);
    }
    {  // EI: IME comes on after the next instruction, which is the last
        Machine m;
        m.io(0xFF0F) = 0x04;
        m.io(0xFFFF) = 0x04;
        // Each counted tick lowers this by one and IME comes on when it reaches 0, so the value 2
        // covers EI itself plus one more instruction.
        m.ctx->ime_pending = 2;  // EI
        gb_tick(m.ctx, 4);
        EXPECT_EQ(m.ctx->ime, 0);
        m.ctx->stopped = 0;
        gb_tick(m.ctx, 4);  // the instruction after EI
        EXPECT_EQ(m.ctx->ime, 1);
        EXPECT_EQ(m.ctx->stopped, 1);
    }
    {  // no enabled interrupt: nothing
        Machine m;
        m.ctx->ime = 1;
        m.io(0xFF0F) = 0x01;
        m.ctx->stopped = 0;
        gb_write8(m.ctx, 0xFFFF, 0x02);
        EXPECT_EQ(m.ctx->stopped, 0);
    }
}

TEST(Interrupts, UncountedTicksLeaveTheEiDelay) {
    Machine m;
    m.ctx->ime_pending = 2;
    // The `false` marks cycles that don't end an instruction. They must not use up the EI delay,
    // or IME would come on too early.
    gb_tick_ex(m.ctx, 4, false);
    EXPECT_EQ(m.ctx->ime_pending, 2);
    gb_tick(m.ctx, 4);
    gb_tick(m.ctx, 4);
    EXPECT_EQ(m.ctx->ime_pending, 0);
    EXPECT_EQ(m.ctx->ime, 1);
}

TEST(Joypad, RequestSetsIfAndWakes) {
    Machine m;
    m.io(0xFF0F) = 0;
    m.ctx->halted = 1;
    gb_request_joypad_interrupt(m.ctx);
    EXPECT_EQ(m.io(0xFF0F), 0x10);
    EXPECT_EQ(m.ctx->halted, 0);
    // A null context must be accepted and ignored.
    gb_request_joypad_interrupt(nullptr);
}

// ---- PPU catch-up and slice budget -----------------------------------------------

TEST(Catchup, PpuRunsWhenItsModeEnds) {
    Machine m;
    ppu_state* ppu = m.ctx->ppu;
    ASSERT_NE(ppu, nullptr);
    gb_sync_ppu(m.ctx);
    // Put the PPU at the start of an OAM scan and the cycle counter just
    // past a multiple of 256, so only the mode rule can bring it up to date.
    m.ctx->cycles = m.ctx->last_sync_cycles = 0x1000;
    m.ctx->io[0x0F] = 0;
    m.ctx->ime = 0;
    gb_write8(m.ctx, 0xFF40, 0x11);
    gb_write8(m.ctx, 0xFF40, 0x91);  // LCD on: OAM scan of 78 dots on the first line
    ASSERT_EQ(ppu->mode, 2);
    // 76 dots is still short of the 78-dot scan, so no sync is due. The next tick reaches 80, the
    // first multiple of 4 past the end.
    m.run(76);
    EXPECT_EQ(m.ctx->last_sync_cycles, 0x1000u);
    m.run(4);
    EXPECT_EQ(m.ctx->last_sync_cycles, 0x1000u + 80);
    EXPECT_EQ(ppu->mode, 3);
}

TEST(Catchup, AtLeastEvery256CyclesWithTheLcdOff) {
    Machine m;
    gb_write8(m.ctx, 0xFF40, 0x11);
    // The rule follows aligned 256-cycle boundaries, not the distance since the last sync: 0x2004
    // + 248 = 0x20FC stays below 0x2100, and the next 4 cycles reach it after only 252.
    m.ctx->cycles = m.ctx->last_sync_cycles = 0x2004;
    m.ctx->io[0x0F] = 0;
    m.run(248);
    EXPECT_EQ(m.ctx->last_sync_cycles, 0x2004u);
    m.run(4);
    EXPECT_EQ(m.ctx->last_sync_cycles, 0x2100u);
}

TEST(Catchup, FrameDoneRaisesStopped) {
    Machine m;
    m.ctx->frame_done = 0;
    // 20000 ticks of 4 cycles are 80000, more than a 70224-cycle frame, so the loop ends even if
    // `frame_done` never comes.
    int guard = 0;
    while (!m.ctx->frame_done && guard++ < 20000) {
        m.ctx->stopped = 0;
        gb_tick(m.ctx, 4);
    }
    ASSERT_EQ(m.ctx->frame_done, 1);
    EXPECT_EQ(m.ctx->stopped, 1);
}

TEST(SliceBudget, UsedUpBudgetRaisesStopped) {
    Machine m;
    m.ctx->slice_start = m.ctx->cycles;
    m.ctx->slice_budget = 16;
    m.ctx->frame_done = 1;  // irrelevant here
    m.ctx->stopped = 0;
    // 12 of 16 cycles leave the budget open; the next 4 use it up exactly, which already counts as
    // spent.
    gb_add_cycles(m.ctx, 12);
    EXPECT_EQ(m.ctx->stopped, 0);
    gb_add_cycles(m.ctx, 4);
    EXPECT_EQ(m.ctx->stopped, 1);
}

}  // namespace

namespace {

int hook_calls = 0;
// Nonzero keeps the machine in accumulate mode, 0 makes it leave.
int hook_answer = 1;
int counting_accumulate_hook(gb_context*) {
    hook_calls++;
    return hook_answer;
}

// The hook is global, so the destructor removes it even when a test returns early, and later tests
// tick without it.
struct HookScope {
    HookScope() {
        hook_calls = 0;
        hook_answer = 1;
        accumulate_hook = counting_accumulate_hook;
    }
    ~HookScope() { accumulate_hook = nullptr; }
};

// In accumulate mode a tick only runs OAM DMA and counts device cycles until
// the CPU halts, the budget is used up or the hook lets go.
TEST(Accumulate, OnlyDmaAndTheCountRun) {
    HookScope hook;
    Machine m;
    m.ctx->accumulate_active = 1;
    m.ctx->accumulated_cycles = 0;
    m.io(0xFF07) = 0x05;
    const uint32_t cycles = m.ctx->cycles;
    const uint16_t div = m.ctx->div_counter;
    gb_write8(m.ctx, 0xFF46, 0xC1);
    // Eight cycles of DMA start delay plus four for the first byte give a progress of 1. The timer
    // is enabled, yet the divider and the cycle count must not move.
    gb_tick(m.ctx, 12);
    EXPECT_EQ(m.ctx->accumulate_active, 1);
    EXPECT_EQ(m.ctx->accumulated_cycles, 12u);
    EXPECT_EQ(m.ctx->cycles, cycles);
    EXPECT_EQ(m.ctx->div_counter, div);
    EXPECT_EQ(m.ctx->dma.progress, 1);
    EXPECT_EQ(hook_calls, 1);
}

TEST(Accumulate, LeavesOnHaltBudgetOrHook) {
    // The budget is 140448 cycles, two frames of 70224, and the second row starts one tick below
    // it. Halt and budget are decided without asking the hook, hence no hook calls in those rows.
    struct Case {
        const char* name;
        bool halted;
        uint32_t accumulated;
        int answer;
        bool hook_asked;
        uint8_t budget_hit;
    } cases[] = {
        {"halted", true, 0, 1, false, 0},
        {"budget", false, 140448 - 4, 1, false, 1},
        {"hook lets go", false, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        HookScope hook;
        hook_answer = c.answer;
        Machine m;
        m.ctx->accumulate_active = 1;
        m.ctx->accumulated_cycles = c.accumulated;
        m.ctx->halted = c.halted;
        m.ctx->accumulate_budget_hits = 0;
        gb_tick(m.ctx, 4);
        EXPECT_EQ(m.ctx->accumulate_active, 0) << c.name;
        EXPECT_EQ(m.ctx->accumulate_just_left, 1) << c.name;
        EXPECT_EQ(m.ctx->accumulate_budget_hit, c.budget_hit) << c.name;
        EXPECT_EQ(m.ctx->accumulate_budget_hits, c.budget_hit) << c.name;
        EXPECT_EQ(hook_calls, c.hook_asked ? 1 : 0) << c.name;
    }
}

TEST(Accumulate, PendingInterruptAndEiDelayStillLeaveTheStream) {
    HookScope hook;
    Machine m;
    m.ctx->accumulate_active = 1;
    m.io(0xFF0F) = 0x01;
    m.io(0xFFFF) = 0x01;
    m.ctx->ime_pending = 1;
    m.ctx->stopped = 0;
    gb_tick_ex(m.ctx, 4, false);  // the EI delay runs even for uncounted ticks here
    EXPECT_EQ(m.ctx->ime, 1);
    EXPECT_EQ(m.ctx->stopped, 1);
}

// The serial log gets every byte sent while it is open; it is opened once per
// process, so the case runs in a child process.
int serial_log_child() {
    const std::string path = (std::filesystem::temp_directory_path() / "kestrel_tick_serial.log").string();
    std::filesystem::remove(path);
    // Set before the first transfer, since the log is opened only once and would otherwise miss
    // this path.
    setenv("KSRT_SERIAL_LOG", path.c_str(), 1);
    Machine m;
    const uint8_t bytes[] = {'o', 'k', 0x00};
    for (uint8_t b : bytes) {
        m.io(0xFF01) = b;
        gb_write8(m.ctx, 0xFF02, 0x81);
        m.run(4096);
    }
    m.io(0xFF01) = 'x';
    gb_write8(m.ctx, 0xFF02, 0x01);  // no start bit: not logged
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    // The explicit length keeps the trailing zero byte in the comparison; a plain C string would
    // end after "ok".
    return text == std::string("ok\0", 3) ? 0 : 1;
}

TEST(Serial, LogAppendsEveryStartedByte) {
    // The threadsafe style runs the test binary afresh for the child, so a log state left by
    // earlier tests in this process isn't inherited as it would be after a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(serial_log_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
