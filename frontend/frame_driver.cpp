// Frame driver and frame loop of the normal run.
#include "frontend/frame_driver.h"
#include "frontend/shared/os.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/gb.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "devices/ext_view.h"
#include "devices/sgb.h"
#include "frontend/battery_files.h"
#include "frontend/cheats.h"
#include "frontend/game_profile.h"
#include "frontend/headless.h"
#include "frontend/audio.h"
#include "frontend/input.h"
#include "frontend/paths.h"
#include "frontend/settings_menu.h"
#include "state/automation.h"
#include "state/rewind.h"
#include "state/snapshots.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/printer_hook.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "guest/game_hooks.h"
#include "net/link.h"
#include "shaders/slang_chain.h"

// Set by runtime_start and left null until then; runtime_end_frame therefore checks it before the
// game hook and the rewind capture.
gb_context* active_context = nullptr;
uint8_t runtime_script_directions = 0xFF;
uint8_t runtime_script_buttons = 0xFF;
bool runtime_event_injected = false;

namespace {

gb_context* g_input_context = nullptr;  // the context of the latest runtime_update_input
// Megabytes given to the latest rewind_create. The start value has to match the 64ull << 20 in
// runtime_start, because runtime_end_frame recreates the buffer when this differs from the
// preference.
int32_t g_rewind_last_mb = 64;

enum : uint8_t { IO_P1 = 0x00, IO_LCDC = 0x40, LCDC_ON = 0x80 };

// A benchmark run that has a window leaves SDL's queue unread. An injected event lifts that for
// one pass, since both pumps clear the flag.
bool events_are_pumped() { return !(platform_is_benchmark() && !platform_is_headless()) || runtime_event_injected; }

// Replaces both script masks with those for the current cycle and frame, then compares old with
// new. A button mask going from 0xFF to 0xFE while P1 bit 5 is low counts as a press and requests
// the joypad interrupt. Held keys play no part in this comparison.
void apply_scripted_input(gb_context* ctx) {
    const uint8_t old_dir = runtime_script_directions, old_btn = runtime_script_buttons;
    uint8_t dir = 0xFF, btn = 0xFF;
    auto_scripted_masks(auto_cycles64(ctx), (uint64_t)(int64_t)presented_frames, &dir, &btn);
    runtime_script_directions = dir;
    runtime_script_buttons = btn;
    if (ctx && ctx->io && input_press_in_selected_group(ctx->io[IO_P1], {old_dir, old_btn}, {dir, btn}))
        gb_request_joypad_interrupt(ctx);
}

const uint32_t* frame_of(gb_context* ctx) { return ctx ? gb_framebuffer(ctx) : nullptr; }

// The game view's size for the window (for the desktop, when its configured
// width is negative and a window exists), as the presenter reads it.
void store_game_view_size() {
    int w = platform_window_width(), h = platform_window_height();
    if (SDL_Window* win = platform_window()) {
        SDL_DisplayMode desktop;
        // SDL returns a negative index on failure; the first display is used then.
        const int display = std::max(0, SDL_GetWindowDisplayIndex(win));
        if (ws_game_view_width_setting < 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0) {
            w = desktop.w;
            h = desktop.h;
        } else {
            SDL_GetWindowSize(win, &w, &h);
        }
    }
    int view_w = 160, view_h = 144;
    ws_view_size(w, h, g_prefs.video_scaling_mode == VIDEO_SCALE_INTEGER, &view_w, &view_h);
    video_set_game_view_size(view_w, view_h);
}

// The pump's ways out end the process at once. After a return to the
// launcher (the quit event that runtime_request_exit(1) pushed arrives here
// while the debug server holds the game) they leave as the frame loop
// would: exit code 64, and the launcher started again, once battery RAM is
// written, when no launcher waits for that code.
[[noreturn]] void end_process_from_pump() {
    if (runtime_exit_kind() == 1) auto_immediate_exit(RUNTIME_EXIT_LAUNCHER, platform_run_registered_relaunch);
    auto_immediate_exit(0);
}

}  // namespace

// Attaches the front end to the context. The order matters: callbacks are set before the profile
// and cheats are loaded, and game_init runs before the game view hook is looked for.
void runtime_start(gb_context* ctx) {
    active_context = ctx;
    // Starts with 64 MB; a different size in the preferences takes effect at the first capture in
    // runtime_end_frame.
    rewind_create(ctx, 600, 64ull << 20);
    state_clear_boot_snapshot();
    first_frame_hook = state_capture_boot_snapshot;
    // Static, so the address handed over stays valid after this function returns.
    static const platform_callbacks callbacks = {
        nullptr,
        audio_sample_sink,
        nullptr,
        printer_serial_hook,
        platform_load_battery_file,
        platform_save_battery_file,
        platform_load_rtc_file,
        platform_save_rtc_file,
    };
    gb_set_platform_callbacks(ctx, &callbacks);
    char save_name[64] = {0};
    if (ctx) gb_save_name(ctx, save_name);
    prefs_apply_game_profile(ctx, save_name);
    // The profile has just loaded only the files matching the game's name. This second load zeroes
    // that table and fills it from every .cht file in the cheats folder as well as the game's own
    // folder.
    cheats_load(save_name, 1);
    printer_create_once();
    printer_reset_output_setup();
    if (ctx && ctx->sgb) {
        sgb_set_colors_enabled(ctx->sgb, g_prefs.sgb_colors);
        sgb_set_border_enabled(ctx->sgb, g_prefs.sgb_cart_border);
    }
    link_init_from_env(uint16_t(g_prefs.link_port));
    debug_set_context(ctx);
    debug_server_start(0);
    game_init(ctx);
    if (!ws_game_view_hook_installed()) ws_arm(ctx);
    // The hook is asked for again because ws_arm ran in between, so the size is stored whichever
    // call installed it.
    if (ws_game_view_hook_installed()) store_game_view_size();
    if (ws_view_width() != 160 || ws_game_view_hook_installed()) {
        video_create_screen_texture();
        video_apply_window_scale();
    }
}

// Services the host between run slices, and once per held rewind frame. False means quit, and the
// caller leaves its loop. RAM cheats come first, so they overwrite what the slice just stored.
bool runtime_update_input(gb_context* ctx) {
    g_input_context = ctx;
    if (os_termination_requested()) return false;  // as if the window were closed
    link_poll(ctx);
    cheats_apply_ram(ctx);
    debug_server_poll();
    debug_pause_loop();
    game_frame_input(ctx);
    if (events_are_pumped()) {
        runtime_event_injected = false;
        SDL_Event ev;
        while (SDL_PollEvent(&ev))
            if (!platform_handle_event(&ev, ctx)) return false;
        // While in the background no guest code runs. Waiting in steps of 100 ms keeps the
        // processor idle yet lets a termination request be noticed soon; the loop ends once an
        // event clears the paused flag.
        while (platform_background_paused()) {
            if (os_termination_requested()) return false;
            if (SDL_WaitEventTimeout(&ev, 100) && !platform_handle_event(&ev, ctx)) return false;
        }
    }
    state_restart_game();
    // The masks must be fresh before input_update_joypad_bits ANDs them into the published bytes,
    // and those must be ready before gb_joypad_update.
    apply_scripted_input(ctx);
    input_update_joypad_bits();
    gb_joypad_update(ctx);
    input_log_update(auto_cycles64(ctx));
    return true;
}

// A stamp of 0 in eram_dirty_frame means no save is pending. With the last write noticed at frame
// 1000, the save happens at frame 1301, the first whose distance exceeds 300. The unsigned
// subtraction keeps the distance right if the counter wraps.
void runtime_battery_flush(gb_context* ctx) {
    if (!ctx) return;
    if (ctx->eram_dirty) {
        ctx->eram_dirty = 0;
        ctx->eram_dirty_frame = (uint32_t)presented_frames;
    }
    if (ctx->eram_dirty_frame != 0 &&
        (uint32_t)presented_frames - ctx->eram_dirty_frame > (uint32_t)RUNTIME_BATTERY_QUIET_FRAMES) {
        gb_save_battery(ctx);
        ctx->eram_dirty_frame = 0;
    }
}

void runtime_end_frame(const uint32_t* frame) {
    debug_frame_end();
    debug_watch_poll();
    if (active_context) game_frame_end(active_context);
    runtime_battery_flush(active_context);
    video_present_frame(frame, true);
    // The granularity is tested for being above zero before it is used as a divisor. With a
    // granularity of 4, frames 4, 8 and 12 are captured; none are while a link is active.
    if (active_context && g_prefs.emulation_rewind && g_prefs.emulation_rewind_granularity > 0 &&
        presented_frames % g_prefs.emulation_rewind_granularity == 0 && !link_active()) {
        if (g_prefs.emulation_rewind_buffer_mb != g_rewind_last_mb) {
            // Widened to 64 bits before the shift, as 4096 MB would no longer fit in 32 bits of
            // bytes.
            rewind_create(active_context, 600, (uint64_t)g_prefs.emulation_rewind_buffer_mb << 20);
            g_rewind_last_mb = g_prefs.emulation_rewind_buffer_mb;
        }
        rewind_capture(active_context);
    }
}

// Takes no context, so events go to the one runtime_update_input saw last. Escape ends the process
// here, whereas in the normal event handling it toggles the menu.
void platform_pump_events() {
    if (os_termination_requested()) auto_immediate_exit(0);
    if (events_are_pumped()) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT || (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_ESCAPE))
                end_process_from_pump();
            if (!platform_handle_event(&ev, g_input_context)) end_process_from_pump();
        }
    }
    runtime_event_injected = false;
}

// Only files the request; runtime_update_input calls state_restart_game at a slice boundary.
// Without a valid boot snapshot nothing changes and the menu stays open.
bool runtime_request_restart() {
    if (!state_boot_snapshot_valid()) return false;
    ui_close_settings();
    state_request_restart();
    return true;
}

void runtime_reset_frame_timing(gb_context* ctx) {
    preempt_clear_snapshots();
    if (runtime_paused())
        for (int i = 0; i < preempt_frame_count(); ++i) runtime_add_frame_advance();
    audio_clear_buffer(true);
    slang_request_history_clear();
    video_reset_present_state();
    if (ctx) {
        // A frame that is done but not yet counted in guest_frame adds one: guest_frame 100 with
        // frame_done set gives 101 presented frames and 100 present calls.
        presented_frames = (int32_t)(ctx->guest_frame + (ctx->frame_done ? 1 : 0));
        present_calls = ctx->guest_frame;
    } else {
        presented_frames = 0;
        present_calls = 0;
    }
}

bool runtime_smooth_lcd_transitions() { return g_prefs.video_smooth_slow_frames; }

void runtime_set_smooth_lcd_transitions(bool on) { g_prefs.video_smooth_slow_frames = on; }

// One pass of the outer loop is one guest frame. With smoothing on, the frame runs in slices of
// PACE_FRAME_CYCLES and a long one is shown and paced in between; with it off, one slice covers
// the whole frame.
uint64_t runtime_run_frames(gb_context* ctx, const runtime_loop_options& options) {
    uint64_t frame_number = 0;
    for (;;) {
        // A held rewind shows a picture and paces it without running a slice here. Such passes do
        // not count towards the frame limit or the returned number.
        if (rewind_hold_frame(ctx)) {
            if (!runtime_update_input(ctx)) break;
            video_present(frame_of(ctx));
            runtime_pace_frame(PACE_FRAME_CYCLES);
            continue;
        }
        gb_begin_frame(ctx);
        ctx->stopped = 0;
        double emu_ms = 0, render_ms = 0, upload_ms = 0, compose_ms = 0, present_ms = 0;
        // Cycles already waited for inside this frame. With 100000 frame cycles and 70000 paced,
        // only 30000 are left to wait for at the end.
        uint32_t paced = 0;
        bool quit = false;
        bool cap_reached = false;
        while (!ctx->frame_done) {
            // Read anew for each slice, since input handled in between can change the setting.
            const bool smooth = runtime_smooth_lcd_transitions();
            const double t0 = runtime_now_ms();
            const uint32_t ran = gb_run_cycles(ctx, smooth ? PACE_FRAME_CYCLES : 0xFFFFFFFFu);
            emu_ms += runtime_now_ms() - t0;
            auto_dump_cycle_frames(ctx);
            if (!runtime_update_input(ctx)) {
                // The unfinished frame is neither presented nor counted.
                quit = true;
                break;
            }
            if (!smooth) {
                // With the largest budget the run loop returns only at the end
                // of the frame or at its cap (LCD off, or no VBlank by 140000
                // cycles). Either way this frame is over: end it so that it is
                // presented, battery RAM is flushed and the frame limit counts.
                cap_reached = !ctx->frame_done;
                break;
            }
            // The guest frame outlasts a display frame, so the picture drawn so far is shown, or a
            // blank one while the LCD is off, to keep the window and the pacing moving.
            if (!ctx->frame_done && ran >= PACE_FRAME_CYCLES) {
                const bool lcd_on = !ctx->lcd_off && ctx->io && (ctx->io[IO_LCDC] & LCDC_ON);
                const uint32_t* fb = frame_of(ctx);
                if (lcd_on && fb)
                    video_present(fb);
                else
                    video_present_blank();
                paced += ran;
                runtime_frame_timing t{};
                runtime_get_frame_timing(&t);
                // Partial presents are summed so that the log line covers the whole guest frame.
                render_ms += t.render_ms;
                upload_ms += t.upload_ms;
                compose_ms += t.compose_ms;
                present_ms += t.present_ms;
                runtime_pace_frame(ran);
            }
        }
        if (quit) break;
        const uint32_t remaining = ctx->frame_cycles > paced ? ctx->frame_cycles - paced : 0;
        ++frame_number;
        // Blank only when the cap ended the frame with the LCD off. A frame that finished normally
        // shows its framebuffer, even if the LCD has been switched off since.
        const bool lcd_off_frame = cap_reached && (ctx->lcd_off || !ctx->io || !(ctx->io[IO_LCDC] & LCDC_ON));
        const uint32_t* fb = lcd_off_frame ? video_blank_frame() : frame_of(ctx);
        if (fb) runtime_end_frame(fb);
        runtime_frame_timing t{};
        runtime_get_frame_timing(&t);
        render_ms += t.render_ms;
        // Only emulation and render time count against the threshold: 9 ms plus 8 ms reaches a
        // limit of 16, while upload, compose and present times are merely printed.
        if ((options.slow_frame_ms > 0 && emu_ms + render_ms >= options.slow_frame_ms) ||
            (options.log_frame_fallbacks && ctx->frame_fallbacks != 0)) {
            std::fprintf(stderr,
                         "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms "
                         "cycles=%u fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X "
                         "last=%03X:%04X total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u "
                         "last_lcd_off_span=%u\n",
                         (unsigned long long)frame_number, emu_ms, render_ms, t.upload_ms + upload_ms,
                         t.compose_ms + compose_ms, t.present_ms + present_ms, ctx->frame_cycles,
                         ctx->frame_fallbacks, (unsigned long long)ctx->frame_interp_instructions,
                         (unsigned long long)ctx->frame_interp_cycles, ctx->frame_first_bank, ctx->frame_first_addr,
                         ctx->frame_last_bank, ctx->frame_last_addr, (unsigned long long)ctx->total_fallbacks,
                         ctx->frame_lcd_off_cycles, ctx->frame_lcd_transitions, ctx->frame_lcd_on_transitions,
                         ctx->lcd_off_span_cycles);
        }
        // The wait comes after presenting, and the timing is read again because wait_ms has to
        // describe this wait.
        if (remaining != 0) {
            runtime_pace_frame(remaining);
            runtime_get_frame_timing(&t);
            if (options.slow_vsync_ms > 0 && t.wait_ms >= options.slow_vsync_ms)
                std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", (unsigned long long)frame_number,
                             t.wait_ms, remaining);
        }
        if (options.frame_limit && frame_number >= options.frame_limit) {
            std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", (unsigned long long)options.frame_limit);
            break;
        }
    }
    return frame_number;
}
