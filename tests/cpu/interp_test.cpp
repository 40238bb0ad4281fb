// The interpreter: where each instruction kind puts its memory access
// relative to its cycles, how long a run lasts, the HALT bug, unused opcodes,
// the statistics and hotspot table, the fallback log, and the fast paths
// against the general decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cpu_fixture.h"

namespace {

// ---- access timing -----------------------------------------------------------
// The read watch records when (relative to the start of the instruction) the
// data address is read.
gb_context* g_watch_ctx = nullptr;
uint16_t g_watch_addr = 0;
int64_t g_read_at = -1;
uint32_t g_start = 0;

void watch(gb_context* ctx, uint16_t addr) {
    if (ctx == g_watch_ctx && addr == g_watch_addr && g_read_at < 0) g_read_at = int64_t(ctx->cycles - g_start);
}

struct timing_case {
    const char* name;
    std::vector<uint8_t> code;
    int64_t read_at;  // -1: no read of the data address
    uint32_t cycles;
};

// The data address is C123 (HL, BC and the absolute forms point there).
const timing_case kTimingCases[] = {
    {"ld a,(hl) reads after its 8 cycles", {0x7E}, 8, 8},
    {"add a,(hl) reads after its 8 cycles", {0x86}, 8, 8},
    {"ld a,(bc) reads after its 8 cycles", {0x0A}, 8, 8},
    {"ld a,(hl+) reads after its 8 cycles", {0x2A}, 8, 8},
    {"ld a,(nn) reads after its 16 cycles", {0xFA, 0x23, 0xC1}, 16, 16},
    {"inc (hl) reads after 8 and writes after 12", {0x34}, 8, 12},
    {"rlc (hl) reads after 12 of its 16", {0xCB, 0x06}, 12, 16},
    {"bit 0,(hl) reads after its 12 cycles", {0xCB, 0x46}, 12, 12},
    {"set 7,(hl) reads after 12 of its 16", {0xCB, 0xFE}, 12, 16},
    {"rlc b takes 8 and reads no memory", {0xCB, 0x00}, -1, 8},
    {"ld (nn),sp takes 20", {0x08, 0x00, 0xC0}, -1, 20},
    {"pop bc reads the stack before ticking", {0xC1}, 0, 12},
    {"jp nz not taken takes 12", {0xC2, 0x00, 0x40}, -1, 12},
    {"call nz not taken takes 12", {0xC4, 0x00, 0x40}, -1, 12},
    {"ret nz not taken takes 8", {0xC0}, -1, 8},
    {"jr nz not taken takes 8", {0x20, 0x05}, -1, 8},
};

class AccessTiming : public ::testing::TestWithParam<timing_case> {};

TEST_P(AccessTiming, AccessComesWhereTheInstructionKindPutsIt) {
    const timing_case& c = GetParam();
    test_machine m;
    uint16_t a = 0x0150;
    for (uint8_t b : c.code) m.rom[a++] = b;
    gb_context* ctx = m.boot();
    ctx->h = 0xC1, ctx->l = 0x23, ctx->b = 0xC1, ctx->c = 0x23;
    ctx->sp = 0xC123;
    ctx->f_z = 1;  // conditions NZ fail
    ctx->single_step = 1;
    g_watch_ctx = ctx;
    g_watch_addr = 0xC123;
    g_read_at = -1;
    g_start = ctx->cycles;
    read_watch_hook = watch;
    gb_interpret(ctx, 0x0150);
    read_watch_hook = nullptr;
    EXPECT_EQ(g_read_at, c.read_at) << c.name;
    EXPECT_EQ(ctx->cycles - g_start, c.cycles) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AccessTiming, ::testing::ValuesIn(kTimingCases));

TEST(InterpreterTiming, StoresLandAfterTheInstructionsCycles) {
    // A DIV write resets the divider: written after the tick, the divider
    // reads 0 once the instruction is done; written before, it would show 12.
    test_machine m;
    m.place(0x0150, {0x36, 0x00});  // LD (HL),0
    gb_context* ctx = m.boot();
    ctx->h = 0xFF, ctx->l = 0x04;
    ctx->single_step = 1;
    gb_interpret(ctx, 0x0150);
    EXPECT_EQ(ctx->div_counter, 0);
    EXPECT_EQ(ctx->pc, 0x0152);
}

TEST(InterpreterRun, TakenJumpEndsTheRunAndFailedConditionContinues) {
    test_machine m;
    // JP NZ,0x0160 (not taken, Z set); INC A; JP NZ,0x0170 (taken after INC A clears Z)
    m.place(0x0150, {0xC2, 0x60, 0x01, 0x3C, 0xC2, 0x70, 0x01});
    gb_context* ctx = m.boot();
    ctx->a = 0x00;
    ctx->f_z = 1;
    const uint32_t start = ctx->cycles;
    gb_interpret(ctx, 0x0150);
    EXPECT_EQ(ctx->pc, 0x0170);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->cycles - start, 12u + 4u + 16u);
    EXPECT_EQ(ctx->hotspots[0].instructions, 3u);
}

TEST(InterpreterRun, CallPushesTheReturnAddressAndRetPopsIt) {
    test_machine m;
    m.place(0x0150, {0xCD, 0x00, 0x20});  // CALL 0x2000
    m.place(0x2000, {0xC9});              // RET
    gb_context* ctx = m.boot();
    ctx->sp = 0xDFF0;
    gb_interpret(ctx, 0x0150);
    EXPECT_EQ(ctx->pc, 0x2000);
    EXPECT_EQ(ctx->sp, 0xDFEE);
    EXPECT_EQ(m.stack_word(), 0x0153);
    const uint32_t before = ctx->cycles;
    gb_interpret(ctx, 0x2000);
    EXPECT_EQ(ctx->pc, 0x0153);
    EXPECT_EQ(ctx->sp, 0xDFF0);
    EXPECT_EQ(ctx->cycles - before, 16u);
}

TEST(InterpreterRun, PushAfKeepsTheLowNibbleClearAndPopAfSetsTheFlags) {
    test_machine m;
    m.place(0x0150, {0xF5, 0xD1, 0x01, 0xFF, 0x12, 0xC5, 0xF1, 0xC3, 0x00, 0x30});
    // PUSH AF; POP DE; LD BC,0x12FF; PUSH BC; POP AF; JP 0x3000
    gb_context* ctx = m.boot();
    ctx->sp = 0xDFF0;
    ctx->a = 0x5A;
    ctx->f_z = 1, ctx->f_n = 0, ctx->f_h = 1, ctx->f_c = 0;
    ctx->f = 0x0F;  // stale packed byte: PUSH AF must pack the live flags
    gb_interpret(ctx, 0x0150);
    EXPECT_EQ(ctx->d, 0x5A);
    EXPECT_EQ(ctx->e, 0xA0);
    EXPECT_EQ(ctx->a, 0x12);
    EXPECT_EQ(ctx->f, 0xF0);
    EXPECT_TRUE(ctx->f_z && ctx->f_n && ctx->f_h && ctx->f_c);
}

TEST(InterpreterHaltBug, HaltWithImeClearAndPendingInterruptFetchesTheNextByteTwice) {
    test_machine m;
    m.place(0x0150, {0x76, 0x3C, 0x18, 0x00});  // HALT; INC A; JR +0
    gb_context* ctx = m.boot();
    ctx->ime = 0;
    ctx->a = 0;
    m.poke(0xFFFF, {0x04});
    m.poke(0xFF0F, {0x04});
    gb_interpret(ctx, 0x0150);
    EXPECT_FALSE(ctx->halted);
    EXPECT_TRUE(ctx->halt_bug);
    EXPECT_EQ(ctx->pc, 0x0151);
    gb_interpret(ctx, ctx->pc);
    EXPECT_EQ(ctx->a, 2);  // INC A ran twice, the second time from the same byte
    EXPECT_FALSE(ctx->halt_bug);
    EXPECT_EQ(ctx->pc, 0x0154);
}

TEST(InterpreterHaltBug, HaltWithoutPendingInterruptOrWithImeSetHalts) {
    for (int ime : {0, 1}) {
        test_machine m;
        m.place(0x0150, {0x76});
        gb_context* ctx = m.boot();
        ctx->ime = uint8_t(ime);
        m.poke(0xFFFF, {0x04});
        m.poke(0xFF0F, {uint8_t(ime ? 0x04 : 0x00)});
        ctx->stopped = 0;
        gb_interpret(ctx, 0x0150);
        EXPECT_TRUE(ctx->halted) << "ime=" << ime;
        EXPECT_FALSE(ctx->halt_bug);
        EXPECT_EQ(ctx->pc, 0x0151);
    }
}

TEST(InterpreterUnusedOpcode, PrintsItsAddressAndActsAsFourCycleNop) {
    test_machine m;
    m.place(0x0150, {0xD3, 0x3C, 0x18, 0x00});
    gb_context* ctx = m.boot();
    ctx->a = 0;
    const uint32_t start = ctx->cycles;
    testing::internal::CaptureStderr();
    gb_interpret(ctx, 0x0150);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[GB] Interpreter (0x0150): Executed unused opcode 0xD3"), std::string::npos) << err;
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->cycles - start, 4u + 4u + 12u);
}

TEST(InterpreterFetchHook, ReplacesOnlyTheImmediatesOfLoadAndAddSubtractForms) {
    static uint16_t seen_addr[8];
    static int seen;
    seen = 0;
    fetch_hook = [](gb_context*, uint8_t bank, uint16_t addr, uint8_t byte) -> uint8_t {
        if (seen < 8) seen_addr[seen++] = uint16_t(bank << 12 | (addr & 0x0FFF));
        return uint8_t(byte + 1);
    };
    test_machine m;
    // LD B,10h; LD A,20h; ADD A,01h; AND FFh; SUB 01h; JR +0
    m.place(0x0150, {0x06, 0x10, 0x3E, 0x20, 0xC6, 0x01, 0xE6, 0xFF, 0xD6, 0x01, 0x18, 0x00});
    gb_context* ctx = m.boot();
    gb_interpret(ctx, 0x0150);
    fetch_hook = nullptr;
    EXPECT_EQ(ctx->b, 0x11);
    EXPECT_EQ(ctx->a, 0x21 + 0x02 - 0x02);  // AND FFh is not hooked
    ASSERT_EQ(seen, 4);
    EXPECT_EQ(seen_addr[0], 0x0150);  // the opcode's address, bank 0
    EXPECT_EQ(seen_addr[2], 0x0154);
    EXPECT_EQ(seen_addr[3], 0x0158);
}

TEST(InterpreterStatistics, SeventeenthSiteReplacesTheRecordThatSortsLast) {
    gb_context ctx{};
    for (int i = 0; i < 16; ++i) gb_interp_note_entry(&ctx, 1, uint16_t(0x4000 + i), 1, uint64_t(100 + i));
    EXPECT_EQ(ctx.hotspots[0].addr, 0x400F);   // most cycles first
    EXPECT_EQ(ctx.hotspots[15].addr, 0x4000);  // fewest last
    gb_interp_note_entry(&ctx, 2, 0x5000, 1, 50);
    bool found_old = false;
    for (const auto& h : ctx.hotspots) found_old |= h.valid && h.addr == 0x4000 && h.bank == 1;
    EXPECT_FALSE(found_old);
    EXPECT_EQ(ctx.hotspots[15].addr, 0x5000);
    EXPECT_EQ(ctx.hotspots[15].cycles, 50u);
    // Ties on cycles sort by entries, then instructions, then bank and address.
    gb_interp_note_entry(&ctx, 2, 0x5000, 1, 51);
    EXPECT_EQ(ctx.hotspots[0].addr, 0x400F);
    EXPECT_EQ(ctx.total_entries, 18u);
    EXPECT_EQ(ctx.hotspots[0].last_frame, 1u);
    for (int i = 1; i < 16; ++i) EXPECT_LE(gb_hotspot_compare(&ctx.hotspots[i - 1], &ctx.hotspots[i]), 0);
}

// The table as the plain algorithm keeps it: find or take a record, count,
// then a stable insertion sort of all 16.
void reference_note_entry(gb_interp_hotspot* spots, uint8_t bank, uint16_t addr, uint64_t instructions,
                          uint64_t cycles, uint64_t frame) {
    gb_interp_hotspot* rec = nullptr;
    for (int i = 0; i < GB_HOTSPOT_COUNT && !rec; ++i) {
        if (!spots[i].valid) {
            rec = &spots[i];
            *rec = gb_interp_hotspot{};
            rec->valid = 1, rec->bank = bank, rec->addr = addr;
        } else if (spots[i].bank == bank && spots[i].addr == addr) {
            rec = &spots[i];
        }
    }
    if (!rec) {
        rec = &spots[0];
        for (int i = 1; i < GB_HOTSPOT_COUNT; ++i)
            if (gb_hotspot_compare(&spots[i], rec) > 0) rec = &spots[i];
        *rec = gb_interp_hotspot{};
        rec->valid = 1, rec->bank = bank, rec->addr = addr;
    }
    rec->entries += 1, rec->instructions += instructions, rec->cycles += cycles, rec->last_frame = frame + 1;
    for (int i = 1; i < GB_HOTSPOT_COUNT; ++i) {
        const gb_interp_hotspot key = spots[i];
        int j = i - 1;
        for (; j >= 0 && gb_hotspot_compare(&spots[j], &key) > 0; --j) spots[j + 1] = spots[j];
        spots[j + 1] = key;
    }
}

TEST(InterpreterStatistics, TableMatchesAFullSortAfterEveryEntry) {
    // Few sites (the table never fills), then more sites than records, with
    // equal and growing cycle counts, so ties, replacements and long moves
    // toward the front all happen.
    for (const int sites : {6, 40}) {
        gb_context ctx{};
        gb_interp_hotspot expected[GB_HOTSPOT_COUNT] = {};
        uint32_t seed = 12345;
        for (int n = 0; n < 20000; ++n) {
            seed = seed * 1103515245u + 12345u;
            const int site = int((seed >> 16) % unsigned(sites));
            const uint8_t bank = uint8_t(site & 3);
            const uint16_t addr = uint16_t(0x4000 + (site >> 2));
            const uint64_t cycles = (seed >> 8) % 4 == 0 ? 4 : 4 * ((seed >> 12) % 64);
            ctx.guest_frame = uint64_t(n / 100);
            gb_interp_note_entry(&ctx, bank, addr, cycles / 4, cycles);
            reference_note_entry(expected, bank, addr, cycles / 4, cycles, ctx.guest_frame);
            for (int i = 0; i < GB_HOTSPOT_COUNT; ++i) {
                const gb_interp_hotspot &a = ctx.hotspots[i], &b = expected[i];
                ASSERT_TRUE(a.valid == b.valid && a.bank == b.bank && a.addr == b.addr && a.entries == b.entries &&
                            a.instructions == b.instructions && a.cycles == b.cycles &&
                            a.last_frame == b.last_frame)
                    << sites << " sites, entry " << n << ", record " << i;
            }
        }
    }
}

TEST(InterpreterStatistics, HotspotOrder) {
    gb_interp_hotspot a{}, b{};
    EXPECT_EQ(gb_hotspot_compare(&a, &b), 0);  // two unused records
    a.valid = 1;
    EXPECT_EQ(gb_hotspot_compare(&a, &b), -1);
    b.valid = 1;
    a.cycles = 5, b.cycles = 5, a.entries = 1, b.entries = 2;
    EXPECT_EQ(gb_hotspot_compare(&a, &b), 1);
    b.entries = 1, a.bank = 1, b.bank = 2;
    EXPECT_EQ(gb_hotspot_compare(&a, &b), -1);
}

// ---- process-wide log state: run in child processes ---------------------------
class InterpreterLog : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void run_distinct_entries(int count) {
    test_machine m;
    for (int i = 0; i < count; ++i) m.rom[0x1000 + i] = 0xC9;  // RET at each site
    gb_context* ctx = m.boot();
    interp_log_enabled = true;
    ctx->sp = 0xDFF0;
    for (int i = 0; i < count; ++i) gb_interpret(ctx, uint16_t(0x1000 + i));
}

TEST_F(InterpreterLog, StderrStopsAfterTwoHundredEntriesButTheLogKeepsNewSites) {
    std::remove("interp_fallbacks.log");
    EXPECT_EXIT(
        {
            run_distinct_entries(202);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "entry #200\\)\n\\[INTERP\\] \\(further entries suppressed on stderr, see interp_fallbacks.log\\)");
    std::ifstream log("interp_fallbacks.log");
    std::string line, last;
    int sites = 0;
    std::getline(log, line);
    EXPECT_EQ(line, "# Interpreter fallback log");
    std::getline(log, line);
    EXPECT_EQ(line, "# bank addr count");
    while (std::getline(log, line)) ++sites, last = line;
    EXPECT_EQ(sites, 202);
    EXPECT_EQ(last, "0 0x10C9 202");
}

TEST_F(InterpreterLog, FullSiteTableStopsCountingSitesAsNew) {
    EXPECT_EXIT(
        {
            int fresh = 0;
            for (uint32_t i = 0; i < 8192; ++i) fresh += gb_interp_site_is_new(uint8_t(i >> 16), uint16_t(i));
            const bool again = gb_interp_site_is_new(0, 5);
            const bool beyond = gb_interp_site_is_new(0x7F, 0x1234);
            std::exit(fresh == 8192 && !again && !beyond ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InterpreterLog, StrictModeEndsTheProgramAtTheFirstInterpreterEntry) {
    EXPECT_EXIT(
        {
            setenv("KESTREL_STRICT_STATIC", "1", 1);
            gb_context ctx{};
            gb_interp_note_entry(&ctx, 3, 0x4567, 9, 36);
        },
        ::testing::ExitedWithCode(1), "\\[STATIC\\] interpreter entered at 003:4567 \\(9 instructions\\)");
}

// ---- fast paths against the general decoder -----------------------------------
struct cpu_snapshot {
    uint8_t a, b, c, d, e, h, l, fz, fn, fh, fc, ime;
    uint16_t sp, pc;
    uint32_t cycles;
    bool operator==(const cpu_snapshot&) const = default;
};

cpu_snapshot snap(const gb_context* c) {
    return {c->a, c->b, c->c, c->d, c->e, c->h, c->l, c->f_z, c->f_n, c->f_h, c->f_c, c->ime, c->sp, c->pc, c->cycles};
}

// Runs the same RAM code once through the fast paths and once stepped (the
// general decoder: fast paths are off while single-stepping) until pc
// reaches `end`; both must leave the same machine. ROM 0x0038 and 0x0200
// hold HALT, so a run that leaves RAM there ends.
void expect_fast_equals_stepped(std::initializer_list<uint8_t> code, uint16_t at, uint16_t end,
                                void (*setup)(test_machine&)) {
    test_machine fast, stepped;
    for (test_machine* m : {&fast, &stepped}) {
        m->place(0x0038, {0x76});
        m->place(0x0200, {0x76});
        m->boot();
        m->ctx->sp = 0xDFF0;
        m->poke(at, code);
        setup(*m);
        m->ctx->pc = at;
    }
    int guard = 0;
    while (fast.ctx->pc != end && ++guard < 100000) {
        fast.ctx->stopped = 0;
        gb_interpret(fast.ctx, fast.ctx->pc);
    }
    guard = 0;
    stepped.ctx->single_step = 1;
    while (stepped.ctx->pc != end && ++guard < 100000) {
        stepped.ctx->stopped = 0;
        gb_interpret(stepped.ctx, stepped.ctx->pc);
    }
    stepped.ctx->single_step = 0;
    EXPECT_EQ(fast.ctx->pc, end);
    EXPECT_LT(fast.ctx->total_instructions, stepped.ctx->total_instructions);  // the fast paths did run
    EXPECT_TRUE(snap(fast.ctx) == snap(stepped.ctx));
    EXPECT_EQ(fast.ctx->cycles, stepped.ctx->cycles);
    EXPECT_EQ(fast.ctx->div_counter, stepped.ctx->div_counter);
    for (uint16_t a2 = 0xC000; a2 < 0xC400; ++a2) ASSERT_EQ(gb_read8(fast.ctx, a2), gb_read8(stepped.ctx, a2)) << a2;
    for (uint16_t a2 = 0xFF80; a2 < 0xFFFF; ++a2) ASSERT_EQ(gb_read8(fast.ctx, a2), gb_read8(stepped.ctx, a2)) << a2;
    for (int i = 0; i < 160; ++i) ASSERT_EQ(fast.ctx->oam[i], stepped.ctx->oam[i]) << i;
}

TEST(FastPaths, RamLoopMatchesTheGeneralDecoder) {
    // C303: LDH A,(05)   TIMA at 16 cycles a count: shows any shift of the read
    //       LD (HL+),A ; LDH (80),A ; XOR A ; LD A,(FF80) ; LD (C200),A
    //       AND 7F ; CP 10 ; INC A ; DEC B ; JR NZ,C303
    //       CALL C3F0 (INC C; RET) ; JP C3F8 ; C3F8: RST 38 (ends the run)
    expect_fast_equals_stepped({0xF0, 0x05, 0x22, 0xE0, 0x80, 0xAF, 0xFA, 0x80, 0xFF, 0xEA, 0x00, 0xC2, 0xE6, 0x7F,
                                0xFE, 0x10, 0x3C, 0x05, 0x20, 0xEC, 0xCD, 0xF0, 0xC3, 0xC3, 0xF8, 0xC3},
                               0xC303, 0x0038, [](test_machine& m) {
                                   m.ctx->h = 0xC1, m.ctx->l = 0x00, m.ctx->b = 200;
                                   m.poke(0xFF07, {0x05});
                                   m.poke(0xC3F0, {0x0C, 0xC9});
                                   m.poke(0xC3F8, {0xFF});
                               });
}

TEST(FastPaths, HramOamDmaWaitMatchesTheGeneralDecoder) {
    // The OAM-DMA wait routine in HRAM, called from 0x0200.
    expect_fast_equals_stepped({0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, 0xFF80, 0x0201,
                               [](test_machine& m) {
                                   m.poke(0xDFEE, {0x00, 0x02});
                                   m.ctx->sp = 0xDFEE;
                                   for (int i = 0; i < 160; ++i) m.poke(uint16_t(0xC100 + i), {uint8_t(i)});
                               });
}

TEST(FastPaths, HramDmaRoutineCostsItsRealCyclesAndCopiesOam) {
    test_machine m;
    gb_context* ctx = m.boot();
    m.poke(0xFF80, {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    for (int i = 0; i < 160; ++i) m.poke(uint16_t(0xC100 + i), {uint8_t(0xA0 + i)});
    m.poke(0xDFEE, {0x34, 0x12});
    ctx->sp = 0xDFEE;
    ctx->a = 0xC1;
    const uint32_t start = ctx->cycles;
    ASSERT_TRUE(gb_interp_fast_hram_dma(ctx, 0xFF82));
    EXPECT_EQ(ctx->cycles - start, 12u + 8u + 39u * 16u + 12u + 16u);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_FALSE(ctx->dma.active);
    EXPECT_EQ(ctx->oam[0], 0xA0);
    EXPECT_EQ(ctx->oam[159], uint8_t(0xA0 + 159));
    // Only the routine's own bytes qualify, and only inside HRAM.
    EXPECT_FALSE(gb_interp_fast_hram_dma(ctx, 0xFF80));
    static const uint8_t tail[] = {0x3D, 0x20, 0xFD, 0xC9};
    EXPECT_TRUE(gb_mem_matches(ctx, 0xFF86, tail, 4));
    EXPECT_FALSE(gb_mem_matches(ctx, 0xFFFD, tail, 4));
}

}  // namespace
