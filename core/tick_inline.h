// The tick's common path, inline where generated code and the interpreter
// call it after every instruction.
//
// Inside the run loop the tick works out how far away the next event of any
// device is (a PPU mode change or catch-up, a timer overflow, a sequencer
// edge, an audio sample, the slice budget) and arms a quiet stretch: until
// then a tick only counts its cycles down. The counters that follow from
// elapsed time (cycles, frame and LCD-off counts, clock, divider, TIMA, the
// APU's channels and sample phase) are brought up to date from the count
// when something reads them: the bus, a PPU catch-up, the dispatch loop, the
// interpreter, the run loop, and the full tick at the stretch's end. Outside
// the run loop no stretch is armed, so every field a caller reads between
// run calls is up to date.
//
// Included through core/gb.h; the context must not be null for the inline
// parts (the out-of-line ones ignore a null context).
#pragma once

#include "core/gb_context.h"

// The tick in which the quiet stretch ends (or any tick while none is
// armed): brings the counters up to date and runs the full tick.
void gb_tick_event(gb_context* ctx, uint32_t cycles);
void gb_tick_event_uncounted(gb_context* ctx, uint32_t cycles);
// Brings the counters of the ticks counted down since the last time up to
// date; the stretch stays armed.
void gb_tick_catch_up_slow(gb_context* ctx);

inline void gb_tick_catch_up(gb_context* ctx) {
    if (ctx->tick_counters_at != ctx->tick_quiet) gb_tick_catch_up_slow(ctx);
}

// Ends the quiet stretch, after bringing its counters up to date: whatever
// changes the machine outside the tick (a register write, a loaded state,
// fields set by hand, a speed switch) calls this before the change, so the
// next tick runs in full and works the stretch out again.
inline void gb_tick_invalidate(gb_context* ctx) {
    gb_tick_catch_up(ctx);
    ctx->tick_quiet = ctx->tick_counters_at = ctx->tick_apu_at = 0;
}

// A tick shorter than the stretch only counts down. In double speed an odd
// tick (none of the CPU's are) takes the full path, so the halved counts of
// the stretch add up exactly.
inline void gb_tick(gb_context* ctx, uint32_t cycles) {
    if (__builtin_expect(ctx != nullptr && cycles < ctx->tick_quiet && !((cycles & 1) && ctx->cgb_double_speed), 1)) {
        ctx->tick_quiet -= cycles;
        return;
    }
    gb_tick_event(ctx, cycles);
}

// `counted` false: the uncounted halves of RET, which neither count toward
// the instruction limit nor end the EI delay.
inline void gb_tick_ex(gb_context* ctx, uint32_t cycles, bool counted) {
    if (__builtin_expect(ctx != nullptr && cycles < ctx->tick_quiet && !((cycles & 1) && ctx->cgb_double_speed), 1)) {
        ctx->tick_quiet -= cycles;
        return;
    }
    if (counted)
        gb_tick_event(ctx, cycles);
    else
        gb_tick_event_uncounted(ctx, cycles);
}
