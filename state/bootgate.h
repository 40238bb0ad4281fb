// Boot gate: one context runs a real boot ROM image in the interpreter from
// address 0 until the image unmaps itself; the other was put straight into
// the built-in post-boot state. At the hand-off the CPU registers of both
// must agree. DIV and the sound processor are reported but never counted:
// the built-in state does not model the boot ROM's timing or its chime.
#pragma once

#include <cstdint>

#include "core/gb_context.h"
#include "state/cosim.h"

// The cycle cap used when the caller passes 0.
constexpr uint64_t BOOTGATE_DEFAULT_CYCLES = 50000000;

// Runs `lle` (reset with its boot ROM mapped) to the hand-off, at most `cap`
// cycles, and compares its registers with those of `hle`. True when they
// match; the result holds the LLE cycle counter at the hand-off, both pcs and
// the count of differences.
bool bootgate_run(gb_context* lle, gb_context* hle, uint64_t cap, verify_result* result);
