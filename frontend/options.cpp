#include "frontend/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/gb.h"
#include "devices/apu_debug.h"
#include "devices/ext_view.h"
#include "state/automation.h"

namespace {

uint64_t read_u64(const char* s) { return std::strtoull(s, nullptr, 10); }
uint32_t read_u32(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 10)); }

struct option_row {
    const char* name;
    bool takes_value;
    std::function<void(runtime_options&, const char*)> apply;
};

const std::vector<option_row>& option_table() {
    using O = runtime_options;
    static const std::vector<option_row> rows = {
        {"--trace", false,
         [](O&, const char*) {
             trace_enabled = 1;
             std::printf("Trace enabled\n");
         }},
        {"--trace-entries", true, [](O&, const char* v) { gb_set_entry_trace_path(v); }},
        {"--limit", true,
         [](O&, const char* v) {
             instruction_limit = read_u64(v);
             std::printf("Instruction limit: %llu\n", (unsigned long long)instruction_limit);
         }},
        {"--limit-frames", true,
         [](O& o, const char* v) {
             o.frame_limit = read_u64(v);
             std::printf("Frame limit: %llu\n", (unsigned long long)o.frame_limit);
         }},
        {"--input", true,
         [](O& o, const char* v) {
             o.input = v;
             o.have_input = true;
             auto_parse_input_tokens(v);
         }},
        {"--record-input", true, [](O&, const char* v) { auto_record_live_input(v); }},
        {"--record", true, [](O&, const char* v) { auto_open_recording(v); }},
        {"--script", true, [](O&, const char* v) { auto_load_script(v); }},
        {"--view-width", true,
         [](O&, const char* v) { ws_set_default_view_width(static_cast<int>(std::strtol(v, nullptr, 10))); }},
        {"--dump-frames", true, [](O&, const char* v) { auto_parse_dump_frames(v); }},
        {"--dump-present-frames", true, [](O&, const char* v) { auto_parse_present_frames(v); }},
        {"--dump-cycle-frames", true, [](O&, const char* v) { auto_parse_cycle_frames(v); }},
        {"--screenshot-prefix", true, [](O&, const char* v) { auto_set_screenshot_prefix(v); }},
        {"--debug-performance", false, [](O& o, const char*) { o.debug_performance = true; }},
        {"--debug-audio", false, [](O& o, const char*) { o.debug_audio = true; }},
        {"--debug-audio-seconds", true, [](O& o, const char* v) { o.debug_audio_seconds = read_u32(v); }},
        {"--debug-audio-trace", false, [](O& o, const char*) { o.debug_audio_trace = true; }},
        {"--audio-stats", false, [](O& o, const char*) { o.audio_stats = true; }},
        {"--log-slow-frames", true, [](O& o, const char* v) { o.slow_frame_ms = std::strtod(v, nullptr); }},
        {"--log-slow-vsync", true, [](O& o, const char* v) { o.slow_vsync_ms = std::strtod(v, nullptr); }},
        {"--log-frame-fallbacks", false, [](O& o, const char*) { o.log_frame_fallbacks = true; }},
        {"--log-lcd-transitions", false, [](O& o, const char*) { o.log_lcd_transitions = true; }},
        {"--report-interpreter-hotspots", false, [](O& o, const char*) { o.report_hotspots = true; }},
        {"--interpreter-hotspot-limit", true, [](O& o, const char* v) { o.hotspot_rows = read_u32(v); }},
        {"--smooth-lcd-transitions", false, [](O& o, const char*) { o.smooth_lcd = 1; }},
        {"--no-smooth-lcd-transitions", false, [](O& o, const char*) { o.smooth_lcd = 0; }},
        {"--model", true, [](O& o, const char* v) { o.model = v; }},
        // --differential takes its optional count in the parser below.
        {"--differential-frames", true, [](O& o, const char* v) { o.differential_frames = read_u64(v); }},
        {"--differential-log", true, [](O& o, const char* v) { o.differential_log = read_u64(v); }},
        {"--differential-no-memory", false, [](O& o, const char*) { o.differential_memory = false; }},
        {"--differential-log-fallbacks", false, [](O& o, const char*) { o.differential_log_fallbacks = true; }},
        {"--differential-fail-on-fallback", false,
         [](O& o, const char*) { o.differential_fail_on_fallback = true; }},
        {"--cosim", false, [](O& o, const char*) { o.cosim = true; }},
        {"--cosim-stride", true, [](O& o, const char* v) { o.cosim_stride = read_u64(v); }},
        {"--cosim-frames", true, [](O& o, const char* v) { o.cosim_frames = read_u64(v); }},
        {"--cosim-checkpoints", true, [](O& o, const char* v) { o.cosim_checkpoints = read_u64(v); }},
        {"--cosim-audit", true, [](O& o, const char* v) { o.cosim_audit = read_u64(v); }},
        {"--cosim-log", true, [](O& o, const char* v) { o.cosim_log = read_u64(v); }},
        {"--cosim-pair", true,
         [](O& o, const char* v) {
             if (!std::strcmp(v, "aa")) o.cosim_pair = 1;
             else if (!std::strcmp(v, "bb")) o.cosim_pair = 2;
         }},
        {"--cosim-inject", true,
         [](O& o, const char* v) {
             static const char* const kinds[] = {"wram", "ppu", "apu", "cpu", "timer"};
             o.cosim_inject = 0;
             for (int i = 0; i < 5; ++i)
                 if (!std::strcmp(v, kinds[i])) o.cosim_inject = i + 1;
         }},
        {"--cosim-inject-at", true, [](O& o, const char* v) { o.cosim_inject_at = read_u64(v); }},
        {"--boot-rom", true, [](O& o, const char* v) { o.boot_rom = v; }},
        {"--boot-gate", false, [](O& o, const char*) { o.boot_gate = true; }},
        {"--oracle-selfcheck", false, [](O& o, const char*) { o.oracle_selfcheck = true; }},
        {"--cosim-oracle", false, [](O& o, const char*) { o.cosim_oracle = true; }},
        {"--benchmark", false, [](O& o, const char*) { o.benchmark = true; }},
    };
    return rows;
}

}  // namespace

std::string options_log_file(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--log-file") && i + 1 < argc) {
            path = argv[i + 1];
            ++i;
        }
    }
    return path;
}

void options_parse(int argc, char** argv, runtime_options* out) {
    runtime_options& o = *out;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--log-file")) {
            if (i + 1 < argc) o.log_file = argv[++i];
            continue;
        }
        if (!std::strcmp(arg, "--differential")) {
            o.differential = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                o.differential_steps = read_u64(argv[++i]);
                o.differential_steps_given = true;
            }
            continue;
        }
        for (const option_row& row : option_table()) {
            if (std::strcmp(arg, row.name) != 0) continue;
            if (row.takes_value) {
                if (i + 1 >= argc) break;  // a value option standing last is ignored
                row.apply(o, argv[++i]);
            } else {
                row.apply(o, nullptr);
            }
            break;
        }
    }
}

run_mode options_run_mode(const runtime_options& o) {
    if (o.differential) return run_mode::differential;
    if (o.cosim) return run_mode::cosim;
    if (o.boot_gate) return run_mode::boot_gate;
    if (o.oracle_selfcheck || o.cosim_oracle) return run_mode::oracle_refused;
    return run_mode::normal;
}
