/*
 * Runs two contexts one instruction at a time and compares their state hashes whenever the first
 * has covered another stride of cycles. Each step applies the joypad script, steps both contexts,
 * handles a finished frame and then, if a checkpoint is due, injects, hashes, records and
 * compares. The order matters: a fault must go in before the hash for its own checkpoint to show
 * it. The run ends at a frame or checkpoint limit, at the first hash split or at a failed audit,
 * and without limits only a failure ends it.
 */
#include "state/cosim.h"

#include <cstdio>
#include <cstring>

#include "core/gb.h"
#include "devices/apu.h"
#include "devices/ppu.h"
#include "state/diff.h"
#include "state/harness_guard.h"
#include "state/hash.h"

namespace {

// Only for display: an address from 0x4000 up is shown with rom_bank, even when it lies in RAM.
uint16_t shown_bank(const gb_context* ctx) { return ctx->pc < 0x4000 ? 0 : ctx->rom_bank; }

const char* mode_name(int32_t mode) { return mode == COSIM_MODE_INTERPRETER ? "interpreter" : "generated"; }

// Copies at most the message's 255 characters.
void set_message(verify_result* r, const char* text) {
    // Stopping at 255 characters leaves room for the terminator and avoids reading further into a
    // long text.
    const size_t n = strnlen(text, sizeof r->message - 1);
    std::memcpy(r->message, text, n);
    r->message[n] = '\0';
}

// Changes the first context only, so the two must differ afterwards. Inverting or flipping bits,
// rather than storing a constant, changes the value whatever it held before.
void inject_fault(gb_context* a, int32_t fault, uint64_t checkpoint) {
    switch (fault) {
        case COSIM_INJECT_WRAM:
            a->wram[0x123] = uint8_t(~a->wram[0x123]);
            break;
        case COSIM_INJECT_PPU:
            if (a->ppu) a->ppu->mode_cycles += 1;
            break;
        case COSIM_INJECT_APU:
            if (a->apu) apu_toggle_lfsr_bit(a->apu);
            break;
        case COSIM_INJECT_CPU:
            a->b ^= 0x01;
            break;
        case COSIM_INJECT_TIMER:
            a->div_counter = uint16_t(a->div_counter + 1);
            break;
        default:  // unknown faults are logged and change nothing
            break;
    }
    // Comes after the edits, because they changed timing state outside a normal step.
    gb_tick_invalidate(a);
    std::fprintf(stderr, "[COSIM] injected fault target=%d at checkpoint %llu\n", fault,
                 (unsigned long long)checkpoint);
}

void record(cosim_window* w, uint64_t checkpoint, const gb_context* a, const gb_context* b, uint64_t hash_a,
            uint64_t hash_b) {
    // Once the ring is full, `next` points at the oldest record, which is overwritten.
    cosim_window_record& r = w->records[w->next];
    r.checkpoint = checkpoint;
    r.cycles = a->cycles;
    r.hash_a = hash_a;
    r.hash_b = hash_b;
    r.pc_a = a->pc;
    r.pc_b = b->pc;
    r.bank_a = shown_bank(a);
    r.split = hash_a != hash_b;
    w->next = (w->next + 1) % COSIM_WINDOW_SIZE;
    if (w->filled < COSIM_WINDOW_SIZE) ++w->filled;
}

void print_window(const cosim_window* w) {
    std::fprintf(stderr, "[COSIM] window (last %zu checkpoints):\n", size_t(w->filled));
    // Finds the oldest record. Adding the ring size first keeps the unsigned difference from going
    // below zero: next 3 with 3 filled starts at 0, next 5 with 64 filled starts at 5.
    uint32_t at = (w->next + COSIM_WINDOW_SIZE - w->filled) % COSIM_WINDOW_SIZE;
    for (uint32_t i = 0; i < w->filled; ++i, at = (at + 1) % COSIM_WINDOW_SIZE) {
        const cosim_window_record& r = w->records[at];
        std::fprintf(stderr, "[COSIM]   cp=%-8llu cyc=%-10u A=%016llX B=%016llX pcA=%03X:%04X%s\n",
                     (unsigned long long)r.checkpoint, r.cycles, (unsigned long long)r.hash_a,
                     (unsigned long long)r.hash_b, r.bank_a, r.pc_a, r.split ? "  <-- SPLIT" : "");
    }
}

}  // namespace

void verify_result_clear(verify_result* result) {
    std::memset(result, 0, sizeof *result);
    // Zero is a valid part index, so the cleared record needs -1 for "none".
    result->diverging_part = -1;
}

bool cosim_run(gb_context* a, gb_context* b, const cosim_options* options, verify_result* result) {
    const cosim_options opt = options ? *options : cosim_options{};
    verify_result local;
    verify_result* res = result ? result : &local;
    verify_result_clear(res);
    if (!a || !b) {
        set_message(res, "missing context");
        return false;
    }
    const uint32_t stride = opt.stride ? opt.stride : COSIM_DEFAULT_STRIDE;

    // Being static, the script is shared by all calls, so two runs must not overlap. The parser
    // resets its count and frame at each start.
    static diff_script script;  // 256 entries: kept off the stack
    char error[256];
    if (!diff_script_parse(opt.input, &script, error)) {
        set_message(res, error);
        std::fprintf(stderr, "[COSIM] %s\n", error);
        return false;
    }

    harness_guard guard(a, b);
    // Each context has its own lines, starting with nothing pressed, because a new press is found
    // by comparing with that context's previous lines.
    gb_joypad_lines lines_a{0xFF, 0xFF}, lines_b{0xFF, 0xFF};
    const bool scripted = script.count > 0;
    auto apply_script = [&] {
        diff_script_apply(&script, a, &lines_a);
        diff_script_apply(&script, b, &lines_b);
    };
    if (scripted) {
        a->joypad_override = &lines_a;
        b->joypad_override = &lines_b;
        apply_script();
    }

    std::fprintf(stderr, "[COSIM] start pair=(%s vs %s) stride=%u audit=%llu inject=%d@%llu\n", mode_name(opt.mode_a),
                 mode_name(opt.mode_b), stride, (unsigned long long)opt.audit, opt.inject,
                 (unsigned long long)opt.inject_at);

    // Checkpoints are placed on the cycles A has run since the start, counted
    // in 64 bits: the machine's 32-bit `cycles` wraps after 2^32 cycles (about
    // 17 minutes of emulated time), and a comparison against it would then
    // stop checkpointing or checkpoint at every step.
    uint64_t elapsed = 0, next_checkpoint = stride;
    uint32_t last_cycles = a->cycles;
    uint64_t chain = HASH_SEED, checkpoint = 0, frames = 0;
    static cosim_window window;
    std::memset(&window, 0, sizeof window);
    hash_state_parts parts_a, parts_b;
    char message[256];

    auto matched = [&] {
        std::fprintf(stderr, "[COSIM] MATCHED %llu checkpoints / %llu frames; chain=%016llX\n",
                     (unsigned long long)checkpoint, (unsigned long long)frames, (unsigned long long)chain);
        res->matched = 1;
        res->checkpoints = checkpoint;
        res->frames = frames;
        res->failed_checkpoint = 0;
        res->chain = chain;
        res->pc_a = a->pc;
        res->pc_b = b->pc;
        set_message(res, "matched");
        return true;
    };
    // Checkpoints are numbered from 0, so at a failure the current number is also the count of
    // those that passed. The caller sets diverging_part beforehand when it knows the part.
    auto failed = [&](const char* text) {
        res->matched = 0;
        res->checkpoints = checkpoint;
        res->failed_checkpoint = checkpoint;
        res->frames = frames;
        res->cycles = a->cycles;
        res->chain = chain;
        res->pc_a = a->pc;
        res->pc_b = b->pc;
        set_message(res, text);
        return false;
    };

    while (true) {
        // Applied before each step and not just each frame, since a cycle-anchored entry can begin
        // or end inside a frame.
        if (scripted) apply_script();
        gb_single_step(a, opt.mode_a);
        gb_single_step(b, opt.mode_b);
        elapsed += uint32_t(a->cycles - last_cycles);
        last_cycles = a->cycles;

        // A frame counts once both contexts have finished it. Reaching the frame limit returns
        // before the checkpoint test below, so cycles since the last checkpoint are not hashed.
        if (a->frame_done && b->frame_done) {
            ++frames;
            gb_begin_frame(a);
            gb_begin_frame(b);
            if (scripted) {
                script.frame++;
                apply_script();
            }
            if (opt.frames && frames >= opt.frames) return matched();
        }

        if (elapsed < next_checkpoint) continue;
        // Advances from the planned position, not from the cycles reached, so overshoot does not
        // add up: with stride 456, a checkpoint taken at 460 is followed by one due at 912. If one
        // step spans several strides, the following steps take one overdue checkpoint each.
        next_checkpoint += stride;

        if (opt.inject != COSIM_INJECT_NONE && checkpoint == opt.inject_at) inject_fault(a, opt.inject, checkpoint);

        const uint64_t hash_a = hash_state(a, &parts_a);
        const uint64_t hash_b = hash_state(b, &parts_b);
        record(&window, checkpoint, a, b, hash_a, hash_b);
        // Mixed in before the comparison, so the chain of a failed run includes the failing
        // checkpoint.
        chain = hash_mix_u64(chain, hash_a);

        if (hash_a != hash_b) {
            // The first differing part in index order is reported; it stays -1 if the totals
            // differ but no part does.
            int part = -1;
            for (int i = 0; i < HASH_STATE_PARTS && part < 0; ++i)
                if (parts_a.part[i] != parts_b.part[i]) part = i;
            // The exact comparison writes the message when it finds a difference. When it finds
            // none, the message would be unset, so this text takes its place.
            if (diff_compare_contexts(a, b, true, message))
                std::snprintf(message, sizeof message, "hash split in subsystem '%s' not localized by exact compare",
                              hash_state_part_name(part));
            std::fprintf(stderr, "[COSIM] FIRST DIVERGENCE at checkpoint %llu cyc=%u subsystem=%s\n",
                         (unsigned long long)checkpoint, a->cycles, hash_state_part_name(part));
            std::fprintf(stderr, "[COSIM] %s\n", message);
            print_window(&window);
            diff_dump_regs(stderr, "A", a);
            diff_dump_regs(stderr, "B", b);
            res->diverging_part = part;
            return failed(message);
        }

        // Reached only with equal hashes, so a byte difference here means the hash missed
        // something. With audit 3, checkpoints 0, 3 and 6 are checked.
        if (opt.audit && checkpoint % opt.audit == 0 && !diff_compare_contexts(a, b, true, message)) {
            std::fprintf(stderr,
                         "[COSIM] AUDIT FAILURE at checkpoint %llu: hashes matched but bytes differ (%s) — TOOL BUG\n",
                         (unsigned long long)checkpoint, message);
            // The 36-character prefix and a message of up to 255 fit in 300 bytes; set_message
            // then cuts the result to 255.
            char text[300];
            std::snprintf(text, sizeof text, "audit failure (hash/byte disagree): %s", message);
            return failed(text);
        }

        if (opt.log && checkpoint % opt.log == 0)
            std::fprintf(stderr, "[COSIM] cp=%llu cyc=%u frames=%llu chain=%016llX A@%03X:%04X\n",
                         (unsigned long long)checkpoint, a->cycles, (unsigned long long)frames,
                         (unsigned long long)chain, shown_bank(a), a->pc);

        // Counting after the checks makes a limit of 10 end the run once checkpoints 0 to 9 have
        // passed.
        ++checkpoint;
        if (opt.checkpoints && checkpoint >= opt.checkpoints) return matched();
    }
}
