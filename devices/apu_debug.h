// Optional companions of the APU mixer, both off by default, both run on the
// main thread inside the APU:
// - the float shadow render (KESTRELC_PSG_SHADOW): every sample is mixed a
//   second time in floating point; an analyser compares the envelopes of the
//   two mixes over windows, calibrates a gain and, once the shadow has proven
//   to follow the integer mix, the scaled float render replaces the output
//   until the comparison degrades;
// - the debug capture and trace (--debug-audio, --debug-audio-seconds,
//   --debug-audio-trace, KSRT_AUDIO_PCH): headerless raw sample files and a
//   text log of register writes, state lines and per-second statistics in
//   the working folder.
#pragma once

#include <cstdint>

#include "devices/apu.h"

// ---- shadow render -----------------------------------------------------------

enum : int32_t {
    APU_PSG_WINDOW_POINTS = 1024,  // smoothed points per analysis window
    APU_PSG_DECIMATION = 64,       // samples per window point
    APU_PSG_MAX_REQUIRED = 16,     // good windows a degraded shadow needs at most
};

struct apu_psg_analyser {
    float canon_left_level, canon_right_level, shadow_left_level, shadow_right_level;  // smoothed |x|
    float canon_points[APU_PSG_WINDOW_POINTS][2];
    float shadow_points[APU_PSG_WINDOW_POINTS][2];
    int32_t points;
    int32_t decimation;
    int32_t bad_windows;
    float gain;  // 1.0 after reset
    uint8_t calibrated;
    float calibration_ratios[3];
    int32_t calibration_count;
    uint8_t proven;
    int32_t required_good;  // 1 after reset
    int32_t good_streak;
    uint64_t degradations;
    char pending_message[160];
    float last_correlation;
    float last_level_ratio;
    uint8_t last_low_correlation;  // level good, correlation below 0.5
};

// The switch as read from KESTRELC_PSG_SHADOW (set, not empty, not "0"):
// -1 until the first apu_psg_shadow_enabled call reads it.
extern int8_t apu_psg_shadow_switch;
bool apu_psg_shadow_read_switch(void);
// Costs one predictable branch per sample while the shadow is off.
inline bool apu_psg_shadow_enabled(void) {
    const int8_t s = apu_psg_shadow_switch;
    return s < 0 ? apu_psg_shadow_read_switch() : s != 0;
}

// Resets the analyser and the float filter state and clears substitution.
void apu_psg_shadow_reset(void);
// Per sample: writes the canonical pair to the outputs, replaced by the float
// render x gain while the shadow is on and proven.
void apu_psg_shadow_mix(const apu_mix_info* info, int16_t left, int16_t right, int16_t* left_out,
                        int16_t* right_out);
void apu_psg_analyser_reset(apu_psg_analyser* analyser);
// One sample pair of each mix, scaled by 1/32768: 0 no verdict, 1 a good
// window, 2 a bad one.
int apu_psg_analyse(apu_psg_analyser* analyser, float canon_left, float canon_right, float shadow_left,
                    float shadow_right);
// The analyser behind apu_psg_shadow_mix.
apu_psg_analyser* apu_psg_shadow_analyser(void);

// ---- debug capture and trace -------------------------------------------------

// True while the capture or the trace is on: only then does the APU hand
// each sample to apu_debug_sample.
extern bool apu_debug_sampling;

// Flushes and closes the capture files and the trace log and clears their
// counters, buffers and statistics; the next capture starts its files afresh.
void apu_debug_close(void);
// Write the buffered sample pairs or channel levels to their files.
void apu_capture_flush(void);
void apu_capture_flush_channels(void);
// Appends one formatted line to the trace log while the trace is on.
void apu_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "[STATE]" trace line with the given reason.
void apu_trace_state(const gb_context* ctx, const apu_state* apu, const char* reason);
// Per sample: the capture and the trace see the channel levels and the pair.
void apu_debug_sample(const gb_context* ctx, const apu_state* apu, const int32_t levels[4], int16_t left,
                      int16_t right);
// Command-line switches of the debug capture and trace.
void apu_debug_capture_enable(bool on);
// Capture length: seconds x 44,100 samples (at most INT32_MAX); 0 gives ten
// seconds, as before any call.
void apu_debug_capture_seconds(uint32_t seconds);
// Samples a capture takes before it completes.
uint32_t apu_debug_capture_limit(void);
void apu_debug_trace_enable(bool on);
