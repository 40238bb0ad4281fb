// One generated step equals one interpreted step: every base and CB opcode of
// the synthetic cartridge runs once in its generated form and once in the
// interpreter from the same random machine state, with single-stepping on,
// and the two machines must agree field for field.
#include <random>

#include "machine_fixture.h"

namespace {

using guest_test::machine;
using guest_test::make_machine;

// Pointers go where an access is harmless but visible: work RAM, high RAM,
// or the divider, whose value shows whether the access came before or
// after the instruction's cycles.
uint16_t random_pointer(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: return static_cast<uint16_t>(0xFF80 + rng() % 0x7F);
    case 1: return 0xFF04;
    default: return static_cast<uint16_t>(0xC000 + rng() % 0x2000);
    }
}

// Puts the same random state into both machines.
void randomize(gb_context* x, gb_context* y, std::mt19937& rng) {
    const uint32_t warmup = 4 * (rng() % 64);
    const uint16_t hl = random_pointer(rng), bc = random_pointer(rng), de = random_pointer(rng);
    const uint16_t sp = static_cast<uint16_t>(0xC100 + rng() % 0x1E00);
    const uint8_t a = static_cast<uint8_t>(rng()), flags = static_cast<uint8_t>(rng());
    const uint8_t ie = static_cast<uint8_t>(rng() & 0x1F), iflag = static_cast<uint8_t>(rng() & 0x1F);
    const uint8_t ime = rng() % 2, ime_pending = static_cast<uint8_t>(rng() % 3);
    uint8_t ram[16];
    for (auto& v : ram) v = static_cast<uint8_t>(rng());
    for (gb_context* ctx : {x, y}) {
        gb_tick(ctx, warmup);
        ctx->a = a;
        ctx->b = bc >> 8; ctx->c = bc & 0xFF;
        ctx->d = de >> 8; ctx->e = de & 0xFF;
        ctx->h = hl >> 8; ctx->l = hl & 0xFF;
        ctx->sp = sp;
        ctx->f_z = flags & 1; ctx->f_n = flags >> 1 & 1; ctx->f_h = flags >> 2 & 1; ctx->f_c = flags >> 3 & 1;
        gb_pack_flags(ctx);
        ctx->ime = ime;
        ctx->ime_pending = ime_pending;
        ctx->halted = ctx->stopped = ctx->stop_mode_active = ctx->halt_bug = 0;
        // The bytes around every pointer and the stack, so loads see data.
        for (uint16_t base : {hl, bc, de, static_cast<uint16_t>(sp - 8)})
            if (base >= 0xC000 && base < 0xDFF0)
                for (int i = 0; i < 16; ++i) gb_write8(ctx, static_cast<uint16_t>(base + i), ram[i]);
        gb_write8(ctx, 0xFFFF, ie);
        gb_write8(ctx, 0xFF0F, iflag);
        ctx->stopped = 0;  // as the run loop leaves it before a step
    }
}

void expect_same_step(uint16_t cell, const char* what, int opcode, int trials) {
    std::mt19937 rng(0x5EED0000u + static_cast<uint32_t>(cell));
    machine gen = make_machine(), interp = make_machine();
    for (int trial = 0; trial < trials; ++trial) {
        randomize(gen.get(), interp.get(), rng);
        gen->single_step = interp->single_step = 1;
        guest_test::dispatch(gen.get(), cell);
        interp->pc = cell;
        gb_interpret(interp.get(), cell);
        const std::string diff = guest_test::state_difference(gen.get(), interp.get());
        if (!diff.empty()) {
            ADD_FAILURE() << what << " " << std::hex << opcode << " trial " << std::dec << trial
                          << " (generated vs interpreted): " << diff;
            return;
        }
    }
}

class GeneratedStep : public guest_test::quiet_interpreter {};

TEST_F(GeneratedStep, EveryBaseOpcodeMatchesTheInterpreter) {
    for (int op = 0; op < 256; ++op)
        if (op != 0xCB) expect_same_step(synth::base_cell(static_cast<uint8_t>(op)), "opcode", op, 48);
}

TEST_F(GeneratedStep, EveryCbOpcodeMatchesTheInterpreter) {
    for (int cb = 0; cb < 256; ++cb) expect_same_step(synth::cb_cell(static_cast<uint8_t>(cb)), "CB opcode", cb, 24);
}

}  // namespace
