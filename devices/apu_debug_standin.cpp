// Minimal versions of the shadow render and the debug capture: no capture,
// no trace, the canonical pair passes through unchanged.
#include "devices/apu_debug.h"

void apu_debug_close(void) {}  // stand-in: replaced by apu debug capture

void apu_psg_shadow_reset(void) {}  // stand-in: replaced by apu debug capture

// stand-in: replaced by apu debug capture
void apu_psg_shadow_mix(const apu_mix_info*, int16_t left, int16_t right, int16_t* left_out,
                        int16_t* right_out) {
    if (left_out) *left_out = left;
    if (right_out) *right_out = right;
}

void apu_trace_printf(const char*, ...) {}  // stand-in: replaced by apu debug capture

void apu_trace_state(const gb_context*, const apu_state*, const char*) {}  // stand-in: replaced by apu debug capture

// stand-in: replaced by apu debug capture
void apu_debug_sample(const gb_context*, const apu_state*, const int32_t*, int16_t, int16_t) {}

// stand-in: replaced by the debug audio capture
void apu_debug_capture_enable(bool) {}
// stand-in: replaced by the debug audio capture
void apu_debug_capture_seconds(uint32_t) {}
// stand-in: replaced by the debug audio capture
void apu_debug_trace_enable(bool) {}

bool apu_psg_shadow_enabled(void) { return false; }  // stand-in: replaced by apu debug capture
