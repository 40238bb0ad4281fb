/*
 * Steps one context through its boot image in the interpreter and judges the other's preset
 * registers against where it ends up. The second context is never stepped; it serves only as the
 * expected state. The verdict rests on one sum: each differing register, the packed flags or ime
 * adds one, and zero means a match. Details go to stderr, and the result record, when given,
 * receives the summary.
 */
#include "state/bootgate.h"

#include <cstdio>

#include "core/gb.h"
#include "devices/apu.h"
#include "state/diff.h"
#include "state/harness_guard.h"

namespace {

// Limits the escape lines of one run; stepping goes on after the eighth.
enum { MAX_ESCAPES = 8 };

// The DMG boot ROM never leaves its 256 bytes while it is mapped; a jump
// above 0xFF that keeps it mapped shows a fault in the boot image or in the
// machine that runs it.
void report_escape(gb_context* lle, int number, uint16_t from) {
    // The stack holds words low byte first, so bytes 34 12 at sp print as 1234. The cast wraps
    // sp=FFFF to 0000 for the high byte.
    const uint8_t high = gb_read8(lle, uint16_t(lle->sp + 1));
    const uint8_t low = gb_read8(lle, lle->sp);
    std::fprintf(stderr,
                 "[BOOTGATE] ESCAPE #%d: pc %04X -> %04X (BIOS still mapped) sp=%04X [sp]=%02X%02X ime=%u IF=%02X "
                 "IE=%02X\n",
                 number, from, lle->pc, lle->sp, high, low, lle->ime, lle->io[0x0F], lle->io[GB_IO_IE_INDEX]);
}

// Compares one register pair of values; prints its DIFF line when they differ.
int compare(const char* name, unsigned lle, unsigned hle, const char* format) {
    if (lle == hle) return 0;
    std::fprintf(stderr, format, name, lle, hle);
    return 1;
}

}  // namespace

bool bootgate_run(gb_context* lle, gb_context* hle, uint64_t cap, verify_result* result) {
    verify_result local;
    // With no result from the caller, a local record takes the writes, so later code needs no null
    // checks.
    verify_result* res = result ? result : &local;
    verify_result_clear(res);
    if (!lle || !hle) {
        std::snprintf(res->message, sizeof res->message, "missing context");
        return false;
    }
    if (cap == 0) cap = BOOTGATE_DEFAULT_CYCLES;

    {
        // The guard lives only for this block, so it is destroyed before the registers are
        // compared.
        harness_guard guard(lle, hle);
        // The cap counts the cycles run here in 64 bits, so a cap beyond the
        // 32-bit cycle counter's range still ends the run.
        uint64_t ran = 0;
        int escapes = 0;
        const bool dmg = lle->config.model != 1;
        // A context whose boot ROM is already unmapped runs no step and goes straight to the
        // comparison. The cap is tested between instructions, so the last one may pass it.
        while (lle->boot_rom_mapped && ran < cap) {
            const uint16_t before = lle->pc;
            const uint32_t start = lle->cycles;
            gb_single_step(lle, COSIM_MODE_INTERPRETER);
            // Unsigned subtraction gives the step's length even across a wrap: from FFFFFFFC to
            // 00000004 is 8.
            ran += uint32_t(lle->cycles - start);
            // Only the crossing counts: 00FE to 0100 is reported, a following 0100 to 0101 is not.
            // Testing the mapping after the step leaves out the instruction that unmaps the image.
            if (dmg && escapes < MAX_ESCAPES && lle->boot_rom_mapped && lle->pc > 0xFF && before <= 0xFF)
                report_escape(lle, ++escapes, before);
        }
    }

    // The mapping decides here, not the cycle count, so a hand-off in the very last permitted step
    // still succeeds.
    if (lle->boot_rom_mapped) {
        std::fprintf(stderr, "[BOOTGATE] boot ROM did NOT hand off within %llu cycles (pc=%04X)\n",
                     (unsigned long long)cap, lle->pc);
        std::snprintf(res->message, sizeof res->message, "boot did not hand off");
        return false;
    }
    std::fprintf(stderr, "[BOOTGATE] boot ROM handed off at cycle %u: LLE pc=%04X sp=%04X vs HLE pc=%04X sp=%04X\n",
                 lle->cycles, lle->pc, lle->sp, hle->pc, hle->sp);

    const char* const wide = "[BOOTGATE]  DIFF %-12s LLE=%04X  HLE=%04X\n";
    const char* const byte = "[BOOTGATE]  DIFF %-12s LLE=%02X  HLE=%02X\n";
    int diffs = 0;
    diffs += compare("pc", lle->pc, hle->pc, wide);
    diffs += compare("sp", lle->sp, hle->sp, wide);
    diffs += compare("a", lle->a, hle->a, byte);
    // The four flags are compared as one F byte, so several wrong flags add one difference.
    diffs += compare("f", diff_pack_flags(lle->f_z, lle->f_n, lle->f_h, lle->f_c),
                     diff_pack_flags(hle->f_z, hle->f_n, hle->f_h, hle->f_c), byte);
    diffs += compare("b", lle->b, hle->b, byte);
    diffs += compare("c", lle->c, hle->c, byte);
    diffs += compare("d", lle->d, hle->d, byte);
    diffs += compare("e", lle->e, hle->e, byte);
    diffs += compare("h", lle->h, hle->h, byte);
    diffs += compare("l", lle->l, hle->l, byte);
    diffs += compare("ime", lle->ime, hle->ime, "[BOOTGATE]  DIFF %-12s LLE=%u  HLE=%u\n");

    std::fprintf(stderr, "[BOOTGATE] (info) DIV: LLE div_counter=%04X vs HLE=%04X%s\n", lle->div_counter,
                 hle->div_counter,
                 lle->div_counter == hle->div_counter
                     ? ""
                     : " — boot-timing fidelity signal; SameBoy (Phase B) arbitrates whether our boot timing or the "
                       "HLE DIV constant is off");
    // A missing sound processor hashes as 0, so two missing ones print as a match.
    const uint64_t apu_lle = lle->apu ? apu_state_hash(lle->apu) : 0;
    const uint64_t apu_hle = hle->apu ? apu_state_hash(hle->apu) : 0;
    std::fprintf(stderr, "[BOOTGATE] (info) APU state hash: LLE=%016llX HLE=%016llX %s\n",
                 (unsigned long long)apu_lle, (unsigned long long)apu_hle,
                 apu_lle == apu_hle ? "(match)" : "(differ — expected: BIOS chime vs HLE defaults)");
    std::fprintf(stderr, "[BOOTGATE] %d CPU-handoff diff(s). %s\n", diffs,
                 diffs == 0 ? "HLE post-boot CPU state MATCHES the real BIOS handoff."
                            : "HLE CPU state differs from the real BIOS handoff (see DIFFs above).");

    res->matched = diffs == 0;
    res->cycles = lle->cycles;
    res->pc_a = lle->pc;
    res->pc_b = hle->pc;
    std::snprintf(res->message, sizeof res->message, "%d CPU-handoff diffs", diffs);
    return diffs == 0;
}
