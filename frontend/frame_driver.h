// The frame driver: attaches the front end to the machine context that is
// run and shown, services the host between run slices, finishes every guest
// frame (battery flush, present, rewind capture), and runs the frame loop.
#pragma once

#include <cstdint>

#include "core/gb_context.h"

extern gb_context* active_context;

// Scripted-input masks (active low, 0xFF when no scripted event is active),
// ANDed into the published joypad bytes.
extern uint8_t runtime_script_directions;
extern uint8_t runtime_script_buttons;
// Set when the debug server pushes a synthetic SDL event.
extern bool runtime_event_injected;

void runtime_start(gb_context* ctx);
bool runtime_update_input(gb_context* ctx);
void runtime_end_frame(const uint32_t* frame);
// Pumps host events outside the frame loop (the debug server's pause loop).
// A quit ends the process at once: with RUNTIME_EXIT_LAUNCHER after a
// return to the launcher was requested, else with 0.
void platform_pump_events();
bool runtime_request_restart();
void runtime_reset_frame_timing(gb_context* ctx);

// The battery flush of the end of a frame: a write noticed in a frame
// starts (or moves) a 300-frame quiet period, after which battery RAM is
// saved once.
enum : int32_t { RUNTIME_BATTERY_QUIET_FRAMES = 300 };

// Exit code of a run that ended with the return to the launcher.
enum : int { RUNTIME_EXIT_LAUNCHER = 64 };
void runtime_battery_flush(gb_context* ctx);

// Smoothing of slow frames and LCD transitions (video.smooth_slow_frames,
// or the command line's override).
bool runtime_smooth_lcd_transitions();
void runtime_set_smooth_lcd_transitions(bool on);

// The frame loop of the normal run.
struct runtime_loop_options {
    uint64_t frame_limit = 0;        // 0: none
    double slow_frame_ms = 0;        // "[FRAME]" line at or over this (0: off)
    double slow_vsync_ms = 0;        // "[VSYNC]" line at or over this (0: off)
    bool log_frame_fallbacks = false;
};
// Runs frames until input asks to quit or the frame limit is reached.
// Returns the number of frames completed.
uint64_t runtime_run_frames(gb_context* ctx, const runtime_loop_options& options);
