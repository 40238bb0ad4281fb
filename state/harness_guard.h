// The process-wide switches a lockstep harness changes for its run and must
// leave as it found them: the instruction counter and limit (cleared, so a
// limit set on the command line cannot end the process in the middle of a
// comparison), the interpreter-fallback log switch (off, so the interpreted
// context's steps do not flood standard error and interp_fallbacks.log) and
// both contexts' joypad overrides (which a script points at the harness's
// own lines). The destructor puts everything back on every way out.
#pragma once

#include <cstdint>

#include "core/gb.h"

struct harness_guard {
    gb_context* a;
    gb_context* b;
    const gb_joypad_lines* saved_a;
    const gb_joypad_lines* saved_b;
    uint64_t counter, limit;
    bool log_enabled;

    harness_guard(gb_context* ca, gb_context* cb)
        : a(ca), b(cb), saved_a(ca->joypad_override), saved_b(cb->joypad_override),
          counter(instruction_counter), limit(instruction_limit), log_enabled(interp_log_enabled) {
        instruction_counter = 0;
        instruction_limit = 0;
        interp_log_enabled = false;
    }
    ~harness_guard() {
        a->joypad_override = saved_a;
        b->joypad_override = saved_b;
        instruction_counter = counter;
        instruction_limit = limit;
        interp_log_enabled = log_enabled;
    }
    harness_guard(const harness_guard&) = delete;
    harness_guard& operator=(const harness_guard&) = delete;
};
