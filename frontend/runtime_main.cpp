// The game program's entry: log redirection, the command line, the machine
// configuration and the choice of run mode; for the normal run the start-up
// road, the frame loop and the shutdown order.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/gb.h"
#include "devices/apu_debug.h"
#include "frontend/audio.h"
#include "devices/ppu.h"
#include "frontend/frame_driver.h"
#include "frontend/options.h"
#include "frontend/shared/os.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/runtime_main.h"
#include "frontend/shared/bounded_file.h"
#include "guest/game_glue.h"
#include "guest/game_hooks.h"
#include "state/automation.h"
#include "state/bootgate.h"
#include "state/cosim.h"
#include "state/diff.h"

namespace {

// The context that before_immediate_exit saves. run_normal sets it once the context exists and
// clears it before each gb_destroy; the harness modes leave it null, so an immediate exit there
// writes no battery RAM.
gb_context* g_live_ctx = nullptr;

// The immediate exits end the process without the shutdown sequence; they
// still write battery RAM and the debug audio captures' buffered samples
// (auto_immediate_exit flushes and closes the rest).
void before_immediate_exit() {
    if (g_live_ctx) gb_save_battery(g_live_ctx);
    apu_debug_close();
}

// An empty path means no redirection and counts as success. Otherwise stdout is reopened on the
// file and stderr's descriptor is then made a duplicate of it, so both share one file position and
// neither overwrites the other's lines.
bool redirect_log(const std::string& path) {
    if (path.empty()) return true;
    if (!std::freopen(path.c_str(), "w", stdout)) {
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path.c_str());
        return false;
    }
    // If this fails, stdout already is the log file, so the message goes there and is flushed by
    // hand.
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        std::printf("Failed to open log file '%s' for stderr redirection\n", path.c_str());
        std::fflush(stdout);
        return false;
    }
    // Without buffers the lines of both streams land in the file in the order they were printed,
    // and an abrupt exit loses none of them.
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
        // Checked before the configuration is touched, so a refusal leaves it as it was.
        if (config->cgb_only) {
            std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            return false;
        }
        config->model = 0;
        config->cgb_compatibility_mode = 0;
    } else if (model == "cgb") {
        config->model = 1;
        // A forced cgb always gives model 1; an image without CGB support also gets compatibility
        // mode 1. The same image under "auto" gets model 0 and mode 0.
        config->cgb_compatibility_mode = config->cgb_supported ? 0 : 1;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", model.c_str());
        return false;
    }
    return true;
}

// Creates the two contexts of a harness mode from the configuration, gives
// both the save identifier and attaches the ROM to both; prints `failure`
// when a context cannot be made.
bool open_pair(const gb_config& config, const char* failure, gb_context** a, gb_context** b) {
    *a = gb_create(&config);
    *b = gb_create(&config);
    // One of the two may have been made, so both go to gb_destroy, which therefore has to accept
    // null.
    if (!*a || !*b) {
        gb_destroy(*a);
        gb_destroy(*b);
        std::fputs(failure, stderr);
        return false;
    }
    gb_set_save_name(*a, game_save_identifier());
    gb_set_save_name(*b, game_save_identifier());
    game_attach_rom(*a);
    game_attach_rom(*b);
    return true;
}

// Every path after a successful open_pair has to end here; open_pair cleans up after itself when
// it fails.
void close_pair(gb_context* a, gb_context* b) {
    gb_destroy(a);
    gb_destroy(b);
}

// Returns the process exit status: 0 when both contexts matched, 1 for a mismatch or when the
// contexts could not be made.
int run_differential(const runtime_options& o, const gb_config& config) {
    gb_context *a, *b;
    if (!open_pair(config, "Failed to create differential contexts\n", &a, &b)) return 1;
    diff_options opt;
    opt.steps = o.differential_steps;
    opt.frames = o.differential_frames;
    opt.log = o.differential_log;
    opt.compare_memory = o.differential_memory;
    opt.log_fallbacks = o.differential_log_fallbacks;
    opt.fail_on_fallback = o.differential_fail_on_fallback;
    // Borrowed from `o`, which outlives the run. Null says that no input was given, which is
    // distinct from an input that is empty.
    opt.input = o.have_input ? o.input.c_str() : nullptr;
    diff_result result;
    bool matched = diff_run(a, b, &opt, &result);
    close_pair(a, b);
    return matched ? 0 : 1;
}

int run_cosim(const runtime_options& o, const gb_config& config) {
    gb_context *a, *b;
    if (!open_pair(config, "Failed to create co-sim contexts\n", &a, &b)) return 1;
    cosim_options opt;
    // cosim_pair 1 gives generated against generated, 2 interpreter against interpreter, and any
    // other value generated against interpreter.
    opt.mode_a = o.cosim_pair == 2 ? COSIM_MODE_INTERPRETER : COSIM_MODE_GENERATED;
    opt.mode_b = o.cosim_pair == 1 ? COSIM_MODE_GENERATED : COSIM_MODE_INTERPRETER;
    opt.stride = uint32_t(o.cosim_stride);
    opt.frames = o.cosim_frames;
    opt.checkpoints = o.cosim_checkpoints;
    opt.audit = o.cosim_audit;
    opt.log = o.cosim_log;
    opt.inject = o.cosim_inject;
    opt.inject_at = o.cosim_inject_at;
    opt.input = o.have_input ? o.input.c_str() : nullptr;
    verify_result result;
    // The verdict is taken from `result`, which also supplies the summary line; its message is
    // printed only on a mismatch.
    cosim_run(a, b, &opt, &result);
    std::fprintf(stderr, "[COSIM] result matched=%d checkpoints=%llu frames=%llu chain=%016llX%s%s\n",
                 result.matched, (unsigned long long)result.checkpoints, (unsigned long long)result.frames,
                 (unsigned long long)result.chain, result.matched ? "" : " msg=", result.matched ? "" : result.message);
    close_pair(a, b);
    return result.matched ? 0 : 1;
}

// Reads a boot ROM image whole. Its size is taken from the file first, so an
// oversize file is refused with its real size instead of passing as its first
// 2304 bytes, and a file that reads short is refused with the bytes it gave.
// False when the path cannot be opened or is not a regular file.
bool read_boot_image(const char* path, std::vector<uint8_t>* bytes, size_t* size) {
    file_read got;
    if (file_read_bounded(path, 2304, FILE_READ_PREFIX, &got) != FILE_READ_OK) return false;
    const uint64_t file_size = got.file_size;
    *size = size_t(file_size);
    // For a wrong size `bytes` stays empty while `size` keeps the real one: a 300-byte file gives
    // 0 bytes and size 300, which the caller recognises by comparing the two.
    bytes->clear();
    if (file_size == 256 || file_size == 2304) {
        bytes->assign(got.data, got.data + got.length);
        *size = got.length;
    }
    // The vector holds its own copy by now, so the read buffer can go.
    std::free(got.data);
    return true;
}

// The path and the file are checked before any context exists, so those failures have nothing to
// release. Only `lle` receives the boot image; `hle` goes into the comparison without one.
int run_boot_gate(const runtime_options& o, const gb_config& config) {
    if (o.boot_rom.empty()) {
        std::fprintf(stderr, "[BOOTGATE] --boot-gate requires --boot-rom PATH\n");
        return 1;
    }
    std::vector<uint8_t> image;
    size_t size = 0;
    if (!read_boot_image(o.boot_rom.c_str(), &image, &size)) {
        std::fprintf(stderr, "[BOOTGATE] cannot open boot ROM: %s\n", o.boot_rom.c_str());
        return 1;
    }
    gb_context *lle, *hle;
    if (!open_pair(config, "[BOOTGATE] context create failed\n", &lle, &hle)) return 1;
    // The first test catches a wrong size in a non-empty file. A short read or an empty file
    // passes it with equal sizes and is left to gb_load_boot_rom.
    if (image.size() != size || !gb_load_boot_rom(lle, image.data(), image.size())) {
        std::fprintf(stderr, "[BOOTGATE] bad boot ROM size %zu (need 256 or 2304)\n", size);
        close_pair(lle, hle);
        return 1;
    }
    // Follows the loading, so the reset happens with the boot image already in place.
    gb_reset(lle, false);
    verify_result result;
    const bool matched = bootgate_run(lle, hle, 0, &result);
    close_pair(lle, hle);
    return matched ? 0 : 1;
}

// Copies the switches into the modules that act on them. run_normal calls this before
// platform_init, so they are set by the time the devices start.
void hand_over_switches(const runtime_options& o) {
    ppu_lcd_transition_log = o.log_lcd_transitions;
    if (o.debug_audio) apu_debug_capture_enable(true);
    apu_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) apu_debug_trace_enable(true);
    audio_set_stats_report(o.audio_stats);
    auto_set_benchmark(o.benchmark);
}

// An atexit registration cannot be withdrawn, so this keeps it to one even if run_normal is
// entered again in the same process.
bool g_report_registered = false;

int run_normal(const runtime_options& o, const gb_config& config) {
    gb_context* ctx = gb_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_set_save_name(ctx, game_save_identifier());
    // From here on an immediate exit saves this context's battery RAM, so each return below must
    // clear the pointer before destroying the context.
    g_live_ctx = ctx;
    hand_over_switches(o);
    if (!platform_init(5)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        g_live_ctx = nullptr;
        gb_destroy(ctx);
        return 1;
    }
    runtime_start(ctx);
    // A negative value means the option was not given and leaves the runtime's own setting alone.
    if (o.smooth_lcd >= 0) runtime_set_smooth_lcd_transitions(o.smooth_lcd == 1);
    game_attach_rom(ctx);
    if (!gb_boot_hle(ctx)) {
        g_live_ctx = nullptr;
        gb_destroy(ctx);
        return 1;
    }
    if (o.report_hotspots) {
        gb_interp_report_arm(ctx, o.hotspot_rows);
        // The report can be triggered from the limit hook, from process exit or from the normal
        // shutdown below, whichever comes first.
        limit_hook = gb_interp_report;
        if (!g_report_registered) {
            std::atexit(gb_interp_report);
            g_report_registered = true;
        }
    }
    // More than 323 bytes means that offset 0x143 exists, so the 15 bytes from 0x134 to 0x142 can
    // be read. The 16th element of `title` stays 0 and ends the string.
    if (ctx->rom && ctx->rom_size > 323) {
        char title[16] = {};
        std::memcpy(title, ctx->rom + 0x134, 15);
        // An unprintable byte becomes a terminator, so "ABC", 0x80, "DEF" shows as "ABC"; if the
        // first byte is one, no title is set.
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
        // Must run while the context is alive. Arming with null afterwards keeps the atexit
        // handler from reaching a destroyed context.
        gb_interp_report();  // prints and disarms itself
        gb_interp_report_arm(nullptr, 0);
    }
    // Reads the context, so it has to come before gb_destroy.
    gb_write_regs_log(ctx);
    g_live_ctx = nullptr;
    gb_destroy(ctx);
    // Only exit kind 1 asks for the launcher; every other way out of the loop is reported as
    // success.
    return exit_kind == 1 ? RUNTIME_EXIT_LAUNCHER : 0;
}

// The program, the image it was translated from (title and digest) and
// whether its code is generated or left to the interpreter.
void print_version() {
    const char* title = game_translated_title();
    std::printf("Quorvell (Kestrel runtime)\n");
    std::printf("translated image: %s\n", title && *title ? title : "(none built in)");
    std::printf("sha256: %s\n", game_expected_sha256());
}

}  // namespace

// Returns the exit status. The log is redirected before the options are parsed, so that parsing
// messages reach it too, and the model is settled before a run mode creates any context.
int runtime_main(int argc, char** argv) {
    // Answered before anything starts: no log redirection, no SDL, no ROM.
    switch (options_info_request(argc, argv)) {
        case options_request::help:
            options_print_help(stdout, argc > 0 && argv[0] ? argv[0] : "Quorvell");
            return 0;
        case options_request::version:
            print_version();
            return 0;
        case options_request::none:
            break;
    }
    if (!redirect_log(options_log_file(argc, argv))) return 1;
    // Installed ahead of every run mode; until run_normal has a context, the hook only closes the
    // audio captures.
    auto_before_exit_hook = before_immediate_exit;

    runtime_options o;
    options_parse(argc, argv, &o);

    if (o.debug_performance) {
        // Written as a negation so that zero, negative values and NaN all take the default, while
        // a threshold given by the user, say 5 ms, is kept.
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

    // A copy, so that --model does not alter the game's own defaults.
    gb_config config = *game_default_config();
    if (!apply_model(o.model, &config)) return 1;

    // With a frame count but no explicit step count, the default step count is dropped so that it
    // cannot end the run before those frames are done.
    if (o.differential && o.differential_frames && !o.differential_steps_given) o.differential_steps = 0;

    switch (options_run_mode(o)) {
        case run_mode::differential:
            return run_differential(o, config);
        case run_mode::cosim:
            return run_cosim(o, config);
        case run_mode::boot_gate:
            return run_boot_gate(o, config);
        case run_mode::oracle_refused:
            std::fprintf(stderr, "[SBORACLE] built without the reference oracle\n");
            return 1;
        case run_mode::normal:
            break;
    }
    return run_normal(o, config);
}
