// Optional companions of the APU mixer: the float shadow render and the debug
// audio capture and trace. All of them run on the main thread inside the APU.
#pragma once

#include <cstdint>

#include "devices/apu.h"

// Whether the float shadow is switched on (KESTRELC_PSG_SHADOW).
bool apu_psg_shadow_enabled(void);
// Closes the capture files and the trace log and clears their counters.
void apu_debug_close(void);
// Resets the shadow analyser and its float filter state.
void apu_psg_shadow_reset(void);
// Per sample: writes the pair to output, replaced by the shadow render only
// while that is on and proven.
void apu_psg_shadow_mix(const apu_mix_info* info, int16_t left, int16_t right, int16_t* left_out,
                        int16_t* right_out);
// Appends one formatted line to the trace log while the trace is on.
void apu_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "[STATE]" trace line with the given reason.
void apu_trace_state(const gb_context* ctx, const apu_state* apu, const char* reason);
// Per sample: the capture and the trace see the channel levels and the pair.
void apu_debug_sample(const gb_context* ctx, const apu_state* apu, const int32_t levels[4], int16_t left,
                      int16_t right);
// Command-line switches of the debug capture and trace.
void apu_debug_capture_enable(bool on);
void apu_debug_capture_seconds(uint32_t seconds);
void apu_debug_trace_enable(bool on);
