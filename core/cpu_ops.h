// CPU operations for generated code and the interpreter: the inline flag,
// ALU and stack operations (core/cpu_ops_inline.h) and the ones that tick or
// touch devices, defined in core/cpu_ops.cpp.
#pragma once

#include "core/cpu_ops_inline.h"

// RET, RET cc (taken) and RETI: 4 (8 when conditional) + 4 uncounted cycles
// around the two pops, then 8 counted cycles; RETI enables interrupts at once.
void gb_ret(gb_context* ctx, bool conditional, bool is_reti);
// STOP: the CGB speed switch when armed in KEY1, else STOP low-power mode.
void gb_stop(gb_context* ctx);
// STOP mode ends on a pending enabled interrupt or a pressed joypad line.
bool gb_stop_should_wake(gb_context* ctx);
