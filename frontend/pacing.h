// Frame pacing, the speed model and pause. Guest cycles become real time at
// the chosen speed on the performance counter; the same clock serves the
// fast-forward frame skip. Tests swap in a clock of their own.
#pragma once

#include <cstdint>

enum : uint32_t { PACE_GUEST_HZ = 4194304, PACE_FRAME_CYCLES = 70224 };
enum : int32_t { SPEED_UNLIMITED = 0x7FFFFFFF };

// The last present's timings (written by the presenter) and the last pacing
// call's wait and cycles.
struct runtime_frame_timing {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double wait_ms;
    uint32_t cycles;
};
extern runtime_frame_timing g_frame_timing;
runtime_frame_timing* runtime_get_frame_timing(runtime_frame_timing* out);

// The clock behind pacing: SDL's performance counter, delay and tick
// functions unless a test installs its own (null restores SDL's).
struct pacing_clock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*delay_ms)(uint32_t ms);
    uint64_t (*ticks_ms)();
};
void pacing_set_clock(const pacing_clock* clock);
// The clock's millisecond tick (SDL_GetTicks64 unless a test's clock is in).
uint64_t runtime_ticks_ms();

void runtime_pace_frame(uint32_t cycles);
int runtime_effective_speed_percent();
double runtime_speed_ratio();
double platform_now_ms();
double runtime_now_ms();

// Speed model.
void runtime_set_speed_percent(int percent);
int runtime_speed_percent();
void runtime_set_fast_forward_toggle(bool on);
bool runtime_fast_forward_toggle();
void runtime_set_fast_forward_held(bool action_held);  // from the fast_forward action
bool runtime_fast_forward_held();
void runtime_set_speed(int fast_forward, int max_speed, int vsync, int percent, int fast_forward_percent,
                       int max_percent);

// Pause and frame advance.
void runtime_set_paused(bool on);
bool runtime_paused();
void runtime_add_frame_advance();
int runtime_pending_frame_advances();
uint32_t runtime_same_input_frames();
// The packed input (input_packed_state) remembered at pausing and at each
// frame advance; runtime_same_input_frames counts the frames run with it.
uint8_t runtime_paused_input();
bool ui_menu_pauses_emulation();
void ui_set_pause_in_menu(bool on);

// Fast-forward frame skip, asked once per present.
bool video_frameskip_should_draw();

// The speed figures reported to the debug server (0 means unlimited).
struct runtime_speed_info {
    int32_t effective_percent;
    int32_t fast_forward_percent;
    int32_t max_percent;
    double guest_fps;
    uint8_t fast_forward;
    uint8_t max_speed;
    uint8_t vsync;
    int32_t swap_interval;
    int32_t audio_mode;
    double audio_step;
    double present_ms;
    uint8_t frameskip;
    uint64_t frames_skipped;
};
void runtime_get_speed_info(runtime_speed_info* out);

// Counters of the pacing state, for the overlays and tests.
struct pacing_stats {
    uint64_t target;
    uint64_t remainder;
    uint32_t paced_calls;
    double total_wait_ms;
};
pacing_stats pacing_get_stats();
// Back to the start-of-process pacing, speed and pause state.
void pacing_reset();
