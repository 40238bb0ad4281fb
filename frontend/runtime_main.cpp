// The game program's entry: log redirection, the command line, the machine
// configuration and the choice of run mode; for the normal run the start-up
// road, the frame loop and the shutdown order.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gb.h"
#include "devices/apu_debug.h"
#include "frontend/audio.h"
#include "devices/ppu.h"
#include "frontend/frame_driver.h"
#include "frontend/options.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/runtime_main.h"
#include "guest/game_glue.h"
#include "guest/game_hooks.h"
#include "state/automation.h"
#include "state/diff.h"

namespace {

gb_context* g_live_ctx = nullptr;

// The immediate exits end the process without the shutdown sequence; they
// still write battery RAM (auto_immediate_exit flushes and closes the rest).
void before_immediate_exit() {
    if (g_live_ctx) gb_save_battery(g_live_ctx);
}

bool redirect_log(const std::string& path) {
    if (path.empty()) return true;
    if (!std::freopen(path.c_str(), "w", stdout)) {
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path.c_str());
        return false;
    }
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        std::printf("Failed to open log file '%s' for stderr redirection\n", path.c_str());
        std::fflush(stdout);
        return false;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path.c_str());
    return true;
}

// Applies --model to the configuration; false (after its message) when refused.
bool apply_model(const std::string& model, gb_config* config) {
    if (model == "auto") {
        config->model = config->cgb_supported ? 1 : 0;
        config->cgb_compatibility_mode = 0;
    } else if (model == "dmg") {
        if (config->cgb_only) {
            std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            return false;
        }
        config->model = 0;
        config->cgb_compatibility_mode = 0;
    } else if (model == "cgb") {
        config->model = 1;
        config->cgb_compatibility_mode = config->cgb_supported ? 0 : 1;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", model.c_str());
        return false;
    }
    return true;
}

bool create_pair(const gb_config& config, gb_context** a, gb_context** b) {
    *a = gb_create(&config);
    *b = gb_create(&config);
    if (*a && *b) return true;
    gb_destroy(*a);
    gb_destroy(*b);
    *a = *b = nullptr;
    return false;
}

void attach_pair(gb_context* a, gb_context* b) {
    gb_set_save_name(a, game_save_identifier());
    gb_set_save_name(b, game_save_identifier());
    game_attach_rom(a);
    game_attach_rom(b);
}

int run_differential(const runtime_options& o, const gb_config& config) {
    gb_context *a, *b;
    if (!create_pair(config, &a, &b)) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        return 1;
    }
    attach_pair(a, b);
    diff_options opt;
    opt.steps = o.differential_steps;
    opt.frames = o.differential_frames;
    opt.log = o.differential_log;
    opt.compare_memory = o.differential_memory;
    opt.log_fallbacks = o.differential_log_fallbacks;
    opt.fail_on_fallback = o.differential_fail_on_fallback;
    opt.input = o.have_input ? o.input.c_str() : nullptr;
    diff_result result;
    bool matched = diff_run(a, b, &opt, &result);
    gb_destroy(a);
    gb_destroy(b);
    return matched ? 0 : 1;
}

void hand_over_switches(const runtime_options& o) {
    ppu_lcd_transition_log = o.log_lcd_transitions;
    if (o.debug_audio) apu_debug_capture_enable(true);
    apu_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) apu_debug_trace_enable(true);
    audio_set_stats_report(o.audio_stats);
    auto_set_benchmark(o.benchmark);
}

bool g_report_registered = false;

int run_normal(const runtime_options& o, const gb_config& config) {
    gb_context* ctx = gb_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_set_save_name(ctx, game_save_identifier());
    g_live_ctx = ctx;
    hand_over_switches(o);
    if (!platform_init(5)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        g_live_ctx = nullptr;
        gb_destroy(ctx);
        return 1;
    }
    runtime_start(ctx);
    if (o.smooth_lcd >= 0) runtime_set_smooth_lcd_transitions(o.smooth_lcd == 1);
    game_attach_rom(ctx);
    if (!gb_boot_hle(ctx)) {
        g_live_ctx = nullptr;
        gb_destroy(ctx);
        return 1;
    }
    if (o.report_hotspots) {
        gb_interp_report_arm(ctx, o.hotspot_rows);
        limit_hook = gb_interp_report;
        if (!g_report_registered) {
            std::atexit(gb_interp_report);
            g_report_registered = true;
        }
    }
    if (ctx->rom && ctx->rom_size > 323) {
        char title[16] = {};
        std::memcpy(title, ctx->rom + 0x134, 15);
        for (char& ch : title)
            if (uint8_t(ch) < 0x20 || uint8_t(ch) > 0x7E) ch = 0;
        if (title[0]) platform_set_title(title);
    }

    runtime_loop_options loop;
    loop.frame_limit = o.frame_limit;
    loop.slow_frame_ms = o.slow_frame_ms;
    loop.slow_vsync_ms = o.slow_vsync_ms;
    loop.log_frame_fallbacks = o.log_frame_fallbacks;
    runtime_run_frames(ctx, loop);

    int exit_kind = runtime_exit_kind();
    platform_shutdown();
    if (o.report_hotspots) {
        gb_interp_report();  // prints and disarms itself
        gb_interp_report_arm(nullptr, 0);
    }
    gb_write_regs_log(ctx);
    g_live_ctx = nullptr;
    gb_destroy(ctx);
    return exit_kind == 1 ? 64 : 0;
}

}  // namespace

int runtime_main(int argc, char** argv) {
    if (!redirect_log(options_log_file(argc, argv))) return 1;
    auto_before_exit_hook = before_immediate_exit;

    runtime_options o;
    options_parse(argc, argv, &o);

    if (o.debug_performance) {
        if (!(o.slow_frame_ms > 0)) o.slow_frame_ms = 1.0;
        if (!(o.slow_vsync_ms > 0)) o.slow_vsync_ms = 0.1;
        std::fprintf(stderr,
                     "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD "
                     "transitions, audio stats)\n",
                     o.slow_frame_ms, o.slow_vsync_ms);
        o.log_frame_fallbacks = true;
        o.log_lcd_transitions = true;
        o.audio_stats = true;
        o.report_hotspots = true;
    }

    gb_config config = *game_default_config();
    if (!apply_model(o.model, &config)) return 1;

    if (o.differential && o.differential_frames && !o.differential_steps_given) o.differential_steps = 0;

    switch (options_run_mode(o)) {
        case run_mode::differential:
            return run_differential(o, config);
        case run_mode::cosim:
            std::fprintf(stderr, "[COSIM] co-simulation is not available in this build\n");
            return 1;
        case run_mode::boot_gate:
            std::fprintf(stderr, "[BOOTGATE] the boot gate is not available in this build\n");
            return 1;
        case run_mode::oracle_refused:
            std::fprintf(stderr, "[SBORACLE] built without the reference oracle\n");
            return 1;
        case run_mode::normal:
            break;
    }
    return run_normal(o, config);
}
