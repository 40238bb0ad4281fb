// Co-simulation: two machine contexts single-stepped side by side and
// compared by the canonical state hash at checkpoints spaced by a number of
// machine cycles, with a rolling chain hash of the first context's
// checkpoints, a window of the last 64 for the report, fault injection into
// the first context and an optional exact cross-check of the hash. Also the
// result record it shares with the boot gate.
#pragma once

#include <cstdint>

#include "core/gb_context.h"

enum : int32_t { COSIM_MODE_GENERATED = 0, COSIM_MODE_INTERPRETER = 1 };

// Faults injected into the first context at checkpoint `inject_at`.
enum : int32_t {
    COSIM_INJECT_NONE = 0,
    COSIM_INJECT_WRAM = 1,   // invert WRAM byte 0x123
    COSIM_INJECT_PPU = 2,    // PPU mode_cycles + 1
    COSIM_INJECT_APU = 3,    // one bit of the noise channel's LFSR
    COSIM_INJECT_CPU = 4,    // bit 0 of register B
    COSIM_INJECT_TIMER = 5,  // div_counter + 1
};

enum : uint32_t { COSIM_DEFAULT_STRIDE = 456, COSIM_WINDOW_SIZE = 64 };

struct cosim_options {
    int32_t mode_a = COSIM_MODE_GENERATED;
    int32_t mode_b = COSIM_MODE_INTERPRETER;
    uint32_t stride = COSIM_DEFAULT_STRIDE;  // machine cycles between checkpoints; 0 means 456
    uint64_t frames = 0;                     // frame limit (0 none)
    uint64_t checkpoints = 0;                // checkpoint limit (0 none)
    uint64_t audit = 0;                      // exact comparison every this many checkpoints (0 never)
    uint64_t log = 0;                        // progress line every this many checkpoints (0 never)
    int32_t inject = COSIM_INJECT_NONE;
    uint64_t inject_at = 0;
    const char* input = nullptr;  // lockstep input script, may be absent
};

// The result of co-simulation and the boot gate.
struct verify_result {
    uint8_t matched;
    uint64_t checkpoints;
    uint64_t frames;
    uint64_t failed_checkpoint;
    uint32_t cycles;
    int32_t diverging_part;  // first differing part of the state hash, -1 when none was found
    uint64_t chain;
    uint16_t pc_a;
    uint16_t pc_b;
    char message[256];
};

// Clears the record; diverging_part becomes -1.
void verify_result_clear(verify_result* result);

struct cosim_window_record {
    uint64_t checkpoint;
    uint32_t cycles;  // the first context's `cycles`
    uint64_t hash_a;
    uint64_t hash_b;
    uint16_t pc_a;
    uint16_t pc_b;
    uint16_t bank_a;  // 0 below 0x4000, else rom_bank
    uint8_t split;    // the hashes differed
};

// The last 64 checkpoints, in a ring.
struct cosim_window {
    cosim_window_record records[COSIM_WINDOW_SIZE];
    uint32_t next;
    uint32_t filled;
};

// True when the run matched to its limit. A bad script ends the run before
// the first step with the parser's text in the result.
bool cosim_run(gb_context* a, gb_context* b, const cosim_options* options, verify_result* result);
