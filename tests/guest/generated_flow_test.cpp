// Control flow of generated code on the synthetic cartridge: stops and
// resumes, single-stepping, calls and jumps to code without an entry, the
// HALT bug, untranslated sites, the high-RAM OAM-DMA routine and banking.
#include "machine_fixture.h"

namespace {

using guest_test::dispatch;
using guest_test::machine;
using guest_test::make_machine;

// Runs the real dispatch loop on the synthetic translation until `budget`
// cycles are used (the idle loop at kIdleLoop keeps it busy until then).
void run_loop(gb_context* ctx, uint16_t pc, uint32_t budget, const gb_page_table* table = &kt_synth::page_table) {
    const gb_page_table* saved = gb_page_table_active;
    gb_set_page_table(table);
    ctx->slice_budget = budget;
    ctx->slice_start = ctx->cycles;
    ctx->stopped = 0;
    gb_dispatch(ctx, pc);
    ctx->slice_budget = 0;
    gb_set_page_table(saved);
}

uint16_t stack_word(gb_context* ctx) { return static_cast<uint16_t>(gb_read8(ctx, ctx->sp) | gb_read8(ctx, ctx->sp + 1) << 8); }

void push_return(gb_context* ctx, uint16_t addr) {
    ctx->sp = 0xDFF0;
    gb_push16(ctx, addr);
}

class GeneratedFlow : public guest_test::quiet_interpreter {};

TEST_F(GeneratedFlow, StopMidRegionResumesAtTheNextInstruction) {
    machine m = make_machine();
    m->a = 0;
    m->ime = 0;
    m->slice_budget = 12;  // three INC A
    m->slice_start = m->cycles;
    const uint32_t start = m->cycles;
    dispatch(m.get(), synth::kStraightLine);
    EXPECT_TRUE(m->stopped);
    EXPECT_EQ(m->pc, synth::kStraightLine + 3);
    EXPECT_EQ(m->a, 3);
    EXPECT_EQ(m->cycles - start, 12u);
    // Re-dispatching pc resumes through the region's switch: each INC A runs once.
    run_loop(m.get(), m->pc, 200);
    EXPECT_EQ(m->a, 8);
    EXPECT_EQ(m->pc, synth::kIdleLoop);
}

TEST_F(GeneratedFlow, SingleStepRunsOneInstructionAlsoForACallToAFixedEntry) {
    machine m = make_machine();
    m->sp = 0xDFF0;
    m->a = 0x10;
    m->single_step = 1;
    const uint32_t start = m->cycles;
    dispatch(m.get(), synth::kCallFixed);
    EXPECT_EQ(m->pc, synth::kCallee);
    EXPECT_EQ(m->sp, 0xDFEE);
    EXPECT_EQ(stack_word(m.get()), synth::kCallFixed + 3);
    EXPECT_EQ(m->a, 0x10) << "the callee must not run in the same step";
    EXPECT_EQ(m->cycles - start, 24u);

    // Without single-stepping the direct call runs the callee to its RET.
    machine n = make_machine();
    n->sp = 0xDFF0;
    n->a = 0x10;
    dispatch(n.get(), synth::kCallFixed);
    EXPECT_EQ(n->a, 0x11);
    EXPECT_EQ(n->pc, synth::kCallFixed + 3);
    EXPECT_EQ(n->sp, 0xDFF0);
}

TEST_F(GeneratedFlow, CallIntoRamReturnsToTheLoopAndResumesAfterTheCall) {
    machine m = make_machine();
    m->sp = 0xDFF0;
    m->a = 1;
    m->b = 1;
    gb_write8(m.get(), 0xC000, 0x3C);  // INC A
    gb_write8(m.get(), 0xC001, 0xC9);  // RET
    const uint32_t start = m->cycles;
    const uint64_t fallbacks = m->total_fallbacks;
    dispatch(m.get(), synth::kCallRam);
    EXPECT_EQ(m->pc, 0xC000);
    EXPECT_EQ(stack_word(m.get()), synth::kCallRam + 3);
    EXPECT_EQ(m->cycles - start, 24u);
    EXPECT_EQ(m->a, 1);
    EXPECT_EQ(m->total_fallbacks, fallbacks) << "the call itself runs nothing in the interpreter";
    run_loop(m.get(), m->pc, 400);
    EXPECT_EQ(m->a, 2) << "the interpreter ran the RAM routine";
    EXPECT_EQ(m->b, 2) << "the caller went on after the CALL";
    EXPECT_EQ(m->pc, synth::kIdleLoop);
}

TEST_F(GeneratedFlow, Rst38WithoutAnEntryLeavesTheHandlerToTheInterpreter) {
    machine m = make_machine();
    m->sp = 0xDFF0;
    m->b = 0;
    const uint32_t start = m->cycles;
    const uint64_t fallbacks = m->total_fallbacks;
    dispatch(m.get(), synth::kRst38);
    EXPECT_EQ(m->pc, 0x0038);
    EXPECT_EQ(stack_word(m.get()), synth::kRst38 + 1);
    EXPECT_EQ(m->cycles - start, 16u);
    EXPECT_EQ(m->total_fallbacks, fallbacks);
    run_loop(m.get(), m->pc, 400);
    EXPECT_EQ(m->total_fallbacks, fallbacks + 1) << "the handler ran in the interpreter";
    EXPECT_EQ(m->b, 1);
    EXPECT_EQ(m->pc, synth::kIdleLoop);
}

TEST_F(GeneratedFlow, HaltWithAPendingInterruptAndImeClearSetsTheHaltBug) {
    machine m = make_machine();
    m->ime = 0;
    m->a = 0;
    gb_write8(m.get(), 0xFFFF, 0x01);
    gb_write8(m.get(), 0xFF0F, 0x01);
    const uint32_t start = m->cycles;
    dispatch(m.get(), synth::kHaltBug);
    EXPECT_EQ(m->halt_bug, 1);
    EXPECT_EQ(m->halted, 0);
    EXPECT_EQ(m->pc, synth::kHaltBug + 1);
    EXPECT_EQ(m->cycles - start, 4u);
    // The next opcode is read twice: INC A runs two times.
    gb_step(m.get());
    EXPECT_EQ(m->a, 2);
    EXPECT_EQ(m->halt_bug, 0);

    machine n = make_machine();
    n->ime = 1;
    gb_write8(n.get(), 0xFFFF, 0x00);
    dispatch(n.get(), synth::kHaltBug);
    EXPECT_EQ(n->halted, 1);
    EXPECT_EQ(n->halt_bug, 0);
    EXPECT_EQ(n->pc, synth::kHaltBug + 1);
}

TEST_F(GeneratedFlow, UntranslatedSiteMakesProgressItself) {
    // The unused opcode's cell is a seeded entry whose body is the site.
    machine m = make_machine();
    m->single_step = 1;
    const uint16_t cell = synth::base_cell(0xD3);
    const uint32_t start = m->cycles;
    dispatch(m.get(), cell);
    EXPECT_EQ(m->total_fallbacks, 1u);
    EXPECT_EQ(m->fallback_addr, cell);
    EXPECT_EQ(m->pc, cell + 1);
    EXPECT_EQ(m->cycles - start, 4u);

    // A site met inside a region hands over to the interpreter there.
    machine n = make_machine();
    n->a = 0;
    dispatch(n.get(), synth::kInlineUnused);
    EXPECT_EQ(n->total_fallbacks, 1u);
    EXPECT_EQ(n->fallback_addr, synth::kInlineUnused + 1);
    EXPECT_EQ(n->a, 2);
    EXPECT_EQ(n->pc, synth::kIdleLoop);
}

constexpr uint8_t kDmaRoutine[] = {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

void load_dma_routine(gb_context* ctx) {
    for (size_t i = 0; i < sizeof kDmaRoutine; ++i) gb_write8(ctx, static_cast<uint16_t>(0xFF80 + i), kDmaRoutine[i]);
}

TEST_F(GeneratedFlow, HramDmaRoutineRunsNativelyWhileItsBytesMatch) {
    machine gen = make_machine(), interp = make_machine();
    for (gb_context* ctx : {gen.get(), interp.get()}) {
        load_dma_routine(ctx);
        push_return(ctx, synth::kIdleLoop);
    }
    run_loop(gen.get(), 0xFF80, 2000);
    run_loop(interp.get(), 0xFF80, 2000, nullptr);
    EXPECT_EQ(gen->total_fallbacks, 0u) << "routine and idle loop both ran as generated code";
    for (gb_context* ctx : {gen.get(), interp.get()}) {
        EXPECT_EQ(ctx->a, 0);
        EXPECT_EQ(ctx->sp, 0xDFF0);
        EXPECT_EQ(ctx->pc, synth::kIdleLoop);
        EXPECT_EQ(ctx->dma.source_high, 0xC1);
    }

    // With the loop count's opcode changed the routine is not the expected one.
    machine changed = make_machine();
    load_dma_routine(changed.get());
    gb_write8(changed.get(), 0xFF84, 0x00);
    push_return(changed.get(), synth::kIdleLoop);
    changed->single_step = 1;
    run_loop(changed.get(), 0xFF80, 2000);
    EXPECT_EQ(changed->total_fallbacks, 1u);
    EXPECT_EQ(changed->fallback_addr, 0xFF80);

    // Only the bank-0 copy is compiled: the same address for bank 3 falls back.
    machine other = make_machine();
    load_dma_routine(other.get());
    other->single_step = 1;
    other->pc = 0xFF80;
    kt_synth::dispatch_page_FF(other.get(), 0xFF80, 3);
    EXPECT_EQ(other->total_fallbacks, 1u);
    EXPECT_EQ(other->fallback_bank, 3);
    EXPECT_EQ(other->pc, 0xFF82) << "the interpreter ran LD A,n";
}

TEST_F(GeneratedFlow, SwitchableWindowWithBankZeroFallsBack) {
    machine m = make_machine();
    m->a = 5;
    push_return(m.get(), synth::kIdleLoop);
    m->single_step = 1;
    m->pc = synth::kBank1Code;
    kt_synth::dispatch_page_41(m.get(), synth::kBank1Code, 0);
    EXPECT_EQ(m->total_fallbacks, 1u);
    EXPECT_EQ(m->fallback_bank, 0);

    machine n = make_machine();
    n->a = 5;
    push_return(n.get(), synth::kIdleLoop);
    n->pc = synth::kBank1Code;
    kt_synth::dispatch_page_41(n.get(), synth::kBank1Code, 1);
    EXPECT_EQ(n->total_fallbacks, 0u);
    EXPECT_EQ(n->a, 6);
    EXPECT_EQ(n->pc, synth::kIdleLoop);
}

// Banked code that selects another ROM bank must not go on running its own
// bank's bytes: the function returns and the dispatch loop picks the new bank.
TEST_F(GeneratedFlow, StoreToTheBankRegisterEndsBankedCode) {
    struct row {
        const char* name;
        uint16_t start, after;
        uint8_t new_bank;
    } rows[] = {
        {"fixed address", synth::kBankSwitch, synth::kAfterSwitch, 2},
        {"through HL", synth::kBankSwitchHl, synth::kAfterSwitchHl, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        machine m = make_machine();
        push_return(m.get(), synth::kIdleLoop);
        ASSERT_EQ(m->rom_bank, 1);
        dispatch(m.get(), r.start);
        EXPECT_EQ(m->pc, r.after);
        EXPECT_EQ(m->rom_bank, r.new_bank);
        EXPECT_EQ(m->a, r.new_bank) << "bank 1's INC A must not run";
        run_loop(m.get(), m->pc, 400);
        EXPECT_EQ(m->a, r.new_bank - 1) << "the new bank's DEC A ran";
        EXPECT_EQ(m->pc, synth::kIdleLoop);
        EXPECT_EQ(m->total_fallbacks, 0u);
    }
}

// Two functions that jump to each other must give control back once the tick
// raises `stopped`, and run one jump per single step.
TEST_F(GeneratedFlow, JumpsBetweenFunctionsStopWhenTheBudgetIsUsed) {
    machine m = make_machine();
    m->slice_budget = 160;
    m->slice_start = m->cycles;
    const uint32_t start = m->cycles;
    dispatch(m.get(), synth::kPingA);
    EXPECT_TRUE(m->stopped);
    EXPECT_EQ(m->cycles - start, 160u);
    EXPECT_EQ(m->pc, synth::kPingA) << "ten jumps of 16 cycles";

    machine n = make_machine();
    n->single_step = 1;
    dispatch(n.get(), synth::kPingA);
    EXPECT_EQ(n->pc, synth::kPingB);
}

}  // namespace
