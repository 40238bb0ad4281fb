// Frame pacing, speed and pause.
//
// Frame lengths are computed in 128-bit arithmetic: with a nanosecond
// performance counter, cycles x frequency x 100 no longer fits 64 bits once a
// call passes more than about 1.8e8 cycles (or a fast-forward frame's
// remainder grows), and a wrapped product would make pacing sleep for hours
// or not at all.
#include "frontend/pacing.h"

#include "frontend/shared/os.h"

#include <SDL2/SDL.h>

#include "backends/imgui_impl_sdl.h"
#include "core/gb.h"
#include "debug/debug_server.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/audio.h"
#include "frontend/input.h"
#include "frontend/shared/os.h"
#include "frontend/settings_menu.h"
#include "state/automation.h"
#include "state/rewind.h"
#include "state/snapshots.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"

runtime_frame_timing g_frame_timing;

namespace {

using u128 = unsigned __int128;

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }
uint64_t sdl_ticks() { return SDL_GetTicks64(); }
const pacing_clock k_sdl_clock = {sdl_counter, sdl_frequency, sdl_delay, sdl_ticks};
pacing_clock g_clock = k_sdl_clock;

// Speed, pause, pacing and frame skip share this one object. pacing_reset assigns a fresh one, so
// these initial values are also the reset state, and a new field needs a fitting one.
struct pacing_state {
    // speed
    int speed_percent = 100;
    bool ff_toggle = false;
    bool ff_action = false;
    bool ff_debug_override = false;
    // pause
    bool paused = false;
    int pending_advances = 0;
    uint8_t last_packed = 0xFF;
    uint32_t same_input_frames = 0;
    // pacing
    uint64_t target = 0;
    uint64_t remainder = 0;
    uint32_t paced_calls = 0;
    double total_wait_ms = 0;
    double last_redraw_ms = 0;
    // frame skip
    int skip_accumulator = 0;
    uint8_t skip_marker = 0;
    uint64_t skip_last_us = 0;
};
pacing_state g;

uint32_t cycles_or_frame(uint32_t cycles) { return cycles ? cycles : PACE_FRAME_CYCLES; }

uint64_t now_us() {
    const uint64_t f = g_clock.frequency();
    return f ? (uint64_t)((u128)g_clock.counter() * 1000000u / f) : 0;
}

void store_timing(uint32_t cycles, double wait_ms) {
    g_frame_timing.cycles = cycles_or_frame(cycles);
    g_frame_timing.wait_ms = wait_ms;
}

// Hands a quit on to the frame loop's next poll. SDL ends a poll cycle at a
// marker event that its pump appends, and a poll returns nothing once it
// meets the marker: an event pushed behind it would stay unseen by that
// poll, while the pause loop's wait, which skips the marker, would take it
// again and again. So the marker goes first.
void push_quit() {
    SDL_FlushEvent(SDL_POLLSENTINEL);
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
}

// Hands every pending event to the UI and the input handler. Returns whether
// any was handled; a handler that asks to quit pushes SDL_QUIT and stops.
bool take_pending_events(bool* quit) {
    bool handled = false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        handled = true;
        if (!platform_handle_event(&ev, active_context)) {
            push_quit();
            if (quit) *quit = true;
            break;
        }
    }
    return handled;
}

void after_events() {
    gb_joypad_update(active_context);
    input_log_update(auto_cycles64(active_context));
}

void redraw_paused() {
    if (video_last_frame_valid())
        video_present_frame(video_last_frame(), false);
    else if (active_context)
        video_present_frame(gb_framebuffer(active_context), false);
    else
        video_present_frame(video_last_frame(), false);
}

bool game_held() { return ui_menu_pauses_emulation() || (g.paused && g.pending_advances == 0 && !rewind_step_due()); }

// Keeps the game still while events, the debug server and a redraw about every 16 ms go on. It
// leaves when game_held lets go or on a quit. The wait ends early when an event comes, so input is
// not delayed until the next redraw.
void pause_loop(uint32_t cycles) {
    bool quit = false;
    while (!quit && game_held()) {
        if (os_termination_requested()) {  // the frame loop ends the run
            quit = true;
            break;
        }
        const double now = platform_now_ms();
        const double due = g.last_redraw_ms + 16.0;
        // An overdue redraw must give 0, since SDL takes a timeout of -1 as waiting without end.
        // With the last redraw at 1000 and the time now 1005, the wait is 11 ms.
        const int wait = now >= due ? 0 : (int)(due - now);
        SDL_Event ev;
        bool handled = false;
        if (SDL_WaitEventTimeout(&ev, wait)) {
            handled = true;
            if (!platform_handle_event(&ev, active_context)) {
                push_quit();
                quit = true;
            }
            if (!quit && take_pending_events(&quit)) handled = true;
        }
        if (handled) after_events();
        debug_server_poll();
        if (platform_now_ms() - g.last_redraw_ms >= 16.0) {
            redraw_paused();
            g.last_redraw_ms = platform_now_ms();
        }
    }
    // One call uses up one advance: with 2 queued, this call leaves 1 and lets a frame run, the
    // next leaves 0, and the one after holds again. A release for a rewind step uses none.
    if (!quit && !ui_menu_pauses_emulation() && g.paused && g.pending_advances > 0) {
        --g.pending_advances;
        const uint8_t packed = input_packed_state();
        g.same_input_frames = packed == g.last_packed ? g.same_input_frames + 1 : 1;
        g.last_packed = packed;
    }
    // The schedule restarts from now, so time spent held is not counted as lateness to be made up.
    g.target = g_clock.counter();
    g.remainder = 0;
    audio_rate_reset();
    store_timing(cycles, 0);
}

}  // namespace

void pacing_set_clock(const pacing_clock* clock) { g_clock = clock ? *clock : k_sdl_clock; }
uint64_t runtime_ticks_ms() { return g_clock.ticks_ms(); }

runtime_frame_timing* runtime_get_frame_timing(runtime_frame_timing* out) {
    if (out) *out = g_frame_timing;
    return out;
}

double platform_now_ms() {
    const uint64_t f = g_clock.frequency();
    return f ? (double)g_clock.counter() * 1000.0 / (double)f : 0.0;
}
double runtime_now_ms() { return platform_now_ms(); }

// Fast forward can only raise the speed, and the highest wins: base 100 with the toggle at 300 and
// a hold at 200 gives 300. SPEED_UNLIMITED is the largest int32_t, so it wins by the same
// comparisons. A base of 0 or below counts as 100.
int runtime_effective_speed_percent() {
    int p = g.speed_percent > 0 ? g.speed_percent : 100;
    if (g.ff_toggle && g_prefs.speed_max_percent > p) p = g_prefs.speed_max_percent;
    if (runtime_fast_forward_held() && g_prefs.speed_fast_forward_percent > p) p = g_prefs.speed_fast_forward_percent;
    return p;
}

double runtime_speed_ratio() {
    const double r = runtime_effective_speed_percent() / 100.0;
    return r < 1.0 / 16 ? 1.0 / 16 : r > 16 ? 16 : r;
}

void runtime_pace_frame(uint32_t cycles) {
    const uint32_t frame_cycles = cycles_or_frame(cycles);
    if (platform_is_benchmark() || platform_background_paused()) {
        store_timing(cycles, 0);
        audio_rate_reset();
        return;
    }
    if (g.paused || ui_menu_pauses_emulation()) {
        pause_loop(cycles);
    } else {
        const uint64_t freq = g_clock.frequency();
        const int percent = runtime_effective_speed_percent();
        const bool unlimited = percent == SPEED_UNLIMITED;
        const double start_ms = platform_now_ms();
        // With a 1 GHz counter, 70224 cycles at 100% last about 16742706.3 ticks. The whole ticks
        // are used and the remainder, 125337600 of 419430400, goes into the next frame's
        // numerator, so rounding does not add up to drift. At 200% the divisor doubles and the
        // frame takes half as long.
        const u128 num = (u128)frame_cycles * freq * 100u + g.remainder;
        const u128 den = (u128)(uint32_t)percent * PACE_GUEST_HZ;
        uint64_t ticks = (uint64_t)(num / den);
        g.remainder = (uint64_t)(num % den);
        // At unlimited speed the divisor is so large that the same frame comes to 0 ticks; 1 keeps
        // the target moving.
        if (ticks == 0) ticks = 1;
        if (g.target == 0) g.target = g_clock.counter();
        g.target += ticks;

        // At exactly 100%, a ring below its low mark skips the wait, so the next frame can supply
        // sound sooner. The target has still moved on, so later frames wait the borrowed time
        // back.
        const bool starving = percent == 100 && audio_output_active() && audio_playback_started() &&
                              audio_ring_fill() < audio_low_mark();
        uint64_t now = g_clock.counter();
        if (!unlimited && !starving && now < g.target && freq) {
            // A sleep may overrun, so the wait gets finer towards its end: with 12000 us left it
            // sleeps 10 ms, from 4000 down to 1500 us it sleeps 1 ms at a time, and the last
            // stretch spins on the counter.
            while (now < g.target) {
                const uint64_t remaining_us = (uint64_t)((u128)(g.target - now) * 1000000u / freq);
                if (remaining_us > 4000)
                    g_clock.delay_ms((uint32_t)(remaining_us / 1000 - 2));
                else if (remaining_us > 1500)
                    g_clock.delay_ms(1);
                else
                    break;
                now = g_clock.counter();
            }
            while (now < g.target) now = g_clock.counter();
        }
        // Lateness of up to three frames is kept and made up by frames that do not wait; anything
        // beyond that is forgiven. Unlimited speed restarts the schedule each frame, so a return
        // to normal speed owes nothing.
        if (unlimited || now > g.target + 3 * (u128)ticks) {
            g.target = now;
            g.remainder = 0;
        }
        audio_update_stats();
        audio_stats_tick(g_clock.ticks_ms());
        audio_rate_update(cycles);
        const double wait = platform_now_ms() - start_ms;
        store_timing(cycles, wait);
        g.total_wait_ms += wait;
        ++g.paced_calls;
        // Events are taken after the wait, so input that came during it counts for the next frame.
        // Null is passed because the pushed SDL_QUIT stays queued for the frame loop's own poll.
        if (take_pending_events(nullptr)) after_events();
    }
    state_restart_game();
    preempt_frame();
}

void runtime_set_speed_percent(int percent) { g.speed_percent = percent; }
int runtime_speed_percent() { return g.speed_percent; }
void runtime_set_fast_forward_toggle(bool on) { g.ff_toggle = on; }
bool runtime_fast_forward_toggle() { return g.ff_toggle; }
void runtime_set_fast_forward_held(bool action_held) { g.ff_action = action_held; }
bool runtime_fast_forward_held() { return g.ff_action || g.ff_debug_override; }

void runtime_set_speed(int fast_forward, int max_speed, int vsync, int percent, int fast_forward_percent,
                       int max_percent) {
    const bool was_active = audio_output_active();
    const int before = runtime_effective_speed_percent();
    // A negative flag leaves its setting alone, and so does a percentage outside the accepted
    // range. For the two fast-forward speeds 0 means unlimited, while -1 or 50 changes nothing.
    if (fast_forward >= 0) g.ff_debug_override = fast_forward != 0;
    if (max_speed >= 0) g.ff_toggle = max_speed != 0;
    if (vsync >= 0) g_prefs.video_vsync = vsync != 0;
    if (percent >= 10 && percent <= 500) g.speed_percent = percent;
    auto take_ff = [](int value, int32_t& field) {
        if (value == 0)
            field = SPEED_UNLIMITED;
        else if (value >= 110 && value <= 1000)
            field = value;
    };
    take_ff(fast_forward_percent, g_prefs.speed_fast_forward_percent);
    take_ff(max_percent, g_prefs.speed_max_percent);
    // Only the effective speed counts: a new maximum set while the toggle is off changes no
    // playback and needs no resync.
    if (runtime_effective_speed_percent() != before) audio_resync(was_active);
}

void runtime_set_paused(bool on) {
    // Repeating the present state must not drop queued advances or the frame count.
    if (on == g.paused) return;
    g.paused = on;
    g.pending_advances = 0;
    g.last_packed = input_packed_state();
    g.same_input_frames = 0;
    audio_clear_buffer(true);
}
bool runtime_paused() { return g.paused; }
void runtime_add_frame_advance() { ++g.pending_advances; }
int runtime_pending_frame_advances() { return g.pending_advances; }
uint32_t runtime_same_input_frames() { return g.same_input_frames; }
uint8_t runtime_paused_input() { return g.last_packed; }

bool ui_menu_pauses_emulation() { return ui_settings_open() && g_prefs.ui_pause_in_menu; }

void ui_set_pause_in_menu(bool on) {
    if (g_prefs.ui_pause_in_menu == on) return;
    g_prefs.ui_pause_in_menu = on;
    audio_clear_buffer(true);
}

bool video_frameskip_should_draw() {
    const uint64_t now = now_us();
    if (!g_prefs.speed_fast_forward_frameskip || runtime_effective_speed_percent() <= 100 || ui_settings_open() ||
        g.paused) {
        // Outside fast forward the measurement is cleared, so skipping starts afresh; the first
        // call after that has no earlier one to measure from and returns false.
        g.skip_accumulator = 0;
        g.skip_marker = 0;
        g.skip_last_us = now;
        return true;
    }
    const int rate = platform_display_refresh_rate();
    const int interval = (int)(1000000 / (rate > 0 ? rate : 60));
    uint64_t dt64 = now - g.skip_last_us;
    const int dt = dt64 > 65535 ? 65535 : (int)dt64;
    if (g.skip_marker == 0) {
        g.skip_marker = 0xFF;
    } else {
        g.skip_marker = 1;
        g.skip_accumulator += dt;
    }
    // At 60 Hz the interval is 16666 us. With calls 5600 us apart the sum reaches 16800 on the
    // third measured one, which draws; taking off 16666 and then 5600 goes below 0 and is set to
    // 0, so one call in three draws.
    const bool draw = g.skip_accumulator >= interval;
    if (draw) {
        g.skip_accumulator -= interval;
        if (dt <= interval / 2) g.skip_accumulator -= dt;
    }
    // A long gap is not saved up: 40000 us leaves 23334 after the draw, more than an interval, and
    // is dropped rather than paid out as extra draws.
    if (g.skip_accumulator < 0 || g.skip_accumulator > interval) g.skip_accumulator = 0;
    g.skip_last_us = now;
    return draw;
}

void runtime_get_speed_info(runtime_speed_info* out) {
    if (!out) return;
    auto reported = [](int32_t percent) { return percent == SPEED_UNLIMITED ? 0 : percent; };
    *out = runtime_speed_info{};
    out->effective_percent = reported(runtime_effective_speed_percent());
    out->fast_forward_percent = reported(g_prefs.speed_fast_forward_percent);
    out->max_percent = reported(g_prefs.speed_max_percent);
    out->guest_fps = guest_fps;
    out->fast_forward = runtime_fast_forward_held();
    out->max_speed = g.ff_toggle;
    out->vsync = g_prefs.video_vsync;
    out->swap_interval = swap_interval;
    out->audio_mode = g_prefs.audio_fast_forward;
    out->audio_step = audio_rate_step();
    out->present_ms = g_frame_timing.present_ms;
    out->frameskip = g_prefs.speed_fast_forward_frameskip;
    out->frames_skipped = frames_skipped;
}

pacing_stats pacing_get_stats() { return {g.target, g.remainder, g.paced_calls, g.total_wait_ms}; }

// The clock installed by pacing_set_clock and the settings in g_prefs are left as they are.
void pacing_reset() {
    g = pacing_state{};
    g_frame_timing = runtime_frame_timing{};
}
