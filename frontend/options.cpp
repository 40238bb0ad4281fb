/*
 * Turns the command line into a runtime_options record, driven by one table that also supplies the
 * help text and the list of names. A row's handler either fills the record or acts at once on the
 * tracing, input, view or dump modules, so parsing has effects beyond the record. Two separate
 * scans, for help or version and for the log file, apply nothing and can therefore run before the
 * parser. Once the record is filled, options_run_mode reduces its mode flags to a single mode.
 */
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

// Decimal only, with strtoull's rules: "12abc" gives 12, text without a leading number gives 0,
// and a value too large gives the maximum.
uint64_t read_u64(const char* s) { return std::strtoull(s, nullptr, 10); }
uint32_t read_u32(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 10)); }

// One option. The table's readers depend on takes_value to know whether the next argument belongs
// to this one, so a wrong flag would shift everything after it.
struct option_row {
    // Compared as a whole, so a value must be its own argument: "--limit 5" matches, "--limit=5"
    // does not.
    const char* name;
    bool takes_value;
    const char* help;  // one line for --help; a value's name leads it
    // Receives the value's text, or null for an option without one; a handler that reads its
    // second parameter therefore needs takes_value set.
    std::function<void(runtime_options&, const char*)> apply;
};

const std::vector<option_row>& option_table() {
    using O = runtime_options;
    // Built on the first call and shared by reference afterwards. Names must be unique, because
    // the parser stops at the first match; the order here is the order in the help.
    static const std::vector<option_row> rows = {
        {"--trace", false, "global trace on",
         [](O&, const char*) {
             trace_enabled = 1;
             std::printf("Trace enabled\n");
         }},
        {"--trace-entries", true, "PATH: write the entry trace to this file", [](O&, const char* v) { gb_set_entry_trace_path(v); }},
        {"--limit", true, "N: end the run after N guest instructions",
         [](O&, const char* v) {
             // Goes to a global and not into the record, unlike the frame limit below.
             instruction_limit = read_u64(v);
             std::printf("Instruction limit: %llu\n", (unsigned long long)instruction_limit);
         }},
        {"--limit-frames", true, "N: end the run after N frames (0: never)",
         [](O& o, const char* v) {
             o.frame_limit = read_u64(v);
             std::printf("Frame limit: %llu\n", (unsigned long long)o.frame_limit);
         }},
        {"--input", true, "TOKENS: scripted input (frame or cycle anchored presses)",
         [](O& o, const char* v) {
             // The text is kept in the record and also parsed at once, so the scripted input is in
             // place when the parser moves on.
             o.input = v;
             o.have_input = true;
             auto_parse_input_tokens(v);
         }},
        {"--record-input", true, "PATH: record live input", [](O&, const char* v) { auto_record_live_input(v); }},
        {"--record", true, "PATH: open an input recording file", [](O&, const char* v) { auto_open_recording(v); }},
        {"--script", true, "PATH: load scripted input from a file", [](O&, const char* v) { auto_load_script(v); }},
        {"--view-width", true, "N: default width of the extended view",
         [](O&, const char* v) { ws_set_view_width_option(static_cast<int>(std::strtol(v, nullptr, 10))); }},
        {"--dump-frames", true, "LIST: dump these frames (comma list) as PPM", [](O&, const char* v) { auto_parse_dump_frames(v); }},
        {"--dump-present-frames", true, "LIST: dump these presented frames", [](O&, const char* v) { auto_parse_present_frames(v); }},
        {"--dump-cycle-frames", true, "LIST: dump frames anchored on the cycle count", [](O&, const char* v) { auto_parse_cycle_frames(v); }},
        {"--screenshot-prefix", true, "TEXT: file prefix of frame dumps", [](O&, const char* v) { auto_set_screenshot_prefix(v); }},
        {"--debug-performance", false, "slow-frame and slow-vsync lines, fallbacks, LCD transitions, audio statistics", [](O& o, const char*) { o.debug_performance = true; }},
        {"--debug-audio", false, "capture the sound processor's samples to files", [](O& o, const char*) { o.debug_audio = true; }},
        {"--debug-audio-seconds", true, "N: length of that capture in seconds (default 10)", [](O& o, const char* v) { o.debug_audio_seconds = read_u32(v); }},
        {"--debug-audio-trace", false, "sound processor trace log", [](O& o, const char*) { o.debug_audio_trace = true; }},
        {"--audio-stats", false, "periodic audio rate report", [](O& o, const char*) { o.audio_stats = true; }},
        {"--log-slow-frames", true, "MS: a line for frames at or over this many milliseconds", [](O& o, const char* v) { o.slow_frame_ms = std::strtod(v, nullptr); }},
        {"--log-slow-vsync", true, "MS: a line for end-of-frame waits at or over this many milliseconds", [](O& o, const char* v) { o.slow_vsync_ms = std::strtod(v, nullptr); }},
        {"--log-frame-fallbacks", false, "a line for every frame with interpreter fallbacks", [](O& o, const char*) { o.log_frame_fallbacks = true; }},
        {"--log-lcd-transitions", false, "log LCD on/off transitions", [](O& o, const char*) { o.log_lcd_transitions = true; }},
        {"--report-interpreter-hotspots", false, "interpreter report at the end of the run", [](O& o, const char*) { o.report_hotspots = true; }},
        {"--interpreter-hotspot-limit", true, "N: rows of that report (default 8)", [](O& o, const char* v) { o.hotspot_rows = read_u32(v); }},
        {"--smooth-lcd-transitions", false, "present slow frames in slices (overrides the preference)", [](O& o, const char*) { o.smooth_lcd = 1; }},
        {"--no-smooth-lcd-transitions", false, "no slice presenting", [](O& o, const char*) { o.smooth_lcd = 0; }},
        {"--model", true, "auto|dmg|cgb: hardware model", [](O& o, const char* v) { o.model = v; }},
        // --differential takes its optional count in the parser below.
        {"--differential-frames", true, "N: frame limit of the differential run", [](O& o, const char* v) { o.differential_frames = read_u64(v); }},
        {"--differential-log", true, "N: progress line interval of the differential run", [](O& o, const char* v) { o.differential_log = read_u64(v); }},
        {"--differential-no-memory", false, "differential run without the memory compare", [](O& o, const char*) { o.differential_memory = false; }},
        {"--differential-log-fallbacks", false, "log fallbacks in the differential run", [](O& o, const char*) { o.differential_log_fallbacks = true; }},
        {"--differential-fail-on-fallback", false, "a fallback fails the differential run",
         [](O& o, const char*) { o.differential_fail_on_fallback = true; }},
        {"--cosim", false, "co-simulation: two machines compared by state hash at checkpoints", [](O& o, const char*) { o.cosim = true; }},
        {"--cosim-stride", true, "N: cycles between checkpoints (default 456)", [](O& o, const char* v) { o.cosim_stride = read_u64(v); }},
        {"--cosim-frames", true, "N: frame limit", [](O& o, const char* v) { o.cosim_frames = read_u64(v); }},
        {"--cosim-checkpoints", true, "N: checkpoint limit", [](O& o, const char* v) { o.cosim_checkpoints = read_u64(v); }},
        {"--cosim-audit", true, "N: exact compare every N checkpoints", [](O& o, const char* v) { o.cosim_audit = read_u64(v); }},
        {"--cosim-log", true, "N: progress line every N checkpoints", [](O& o, const char* v) { o.cosim_log = read_u64(v); }},
        {"--cosim-pair", true, "aa|bb: both machines generated or both interpreted",
         [](O& o, const char* v) {
             // Any other text leaves the pair setting as it was.
             if (!std::strcmp(v, "aa")) o.cosim_pair = 1;
             else if (!std::strcmp(v, "bb")) o.cosim_pair = 2;
         }},
        {"--cosim-inject", true, "wram|ppu|apu|cpu|timer: inject a fault",
         [](O& o, const char* v) {
             // The position decides the stored number: "wram" gives 1 and "timer" gives 5, while
             // an unknown word leaves the 0 set below. A new kind belongs at the end and needs the
             // loop bound raised.
             static const char* const kinds[] = {"wram", "ppu", "apu", "cpu", "timer"};
             o.cosim_inject = 0;
             for (int i = 0; i < 5; ++i)
                 if (!std::strcmp(v, kinds[i])) o.cosim_inject = i + 1;
         }},
        {"--cosim-inject-at", true, "N: checkpoint of the injected fault", [](O& o, const char* v) { o.cosim_inject_at = read_u64(v); }},
        {"--boot-rom", true, "PATH: boot ROM image for the boot gate", [](O& o, const char* v) { o.boot_rom = v; }},
        {"--boot-gate", false, "compare a boot ROM's hand-off with the built-in post-boot state", [](O& o, const char*) { o.boot_gate = true; }},
        {"--oracle-selfcheck", false, "refused in this build", [](O& o, const char*) { o.oracle_selfcheck = true; }},
        {"--cosim-oracle", false, "refused in this build", [](O& o, const char*) { o.cosim_oracle = true; }},
        {"--benchmark", false, "no window or sound, no pacing; ends once the frame dumps are written", [](O& o, const char*) { o.benchmark = true; }},
    };
    return rows;
}

}  // namespace

// Returns the first help or version request in command-line order. Values are stepped over, so
// "--input --help" is an input text and not a call for help.
options_request options_info_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return options_request::help;
        if (!std::strcmp(arg, "--version")) return options_request::version;
        // Has no row in the table, so its value must be skipped here. The count after
        // --differential needs no such step, since the parser does not accept one beginning with a
        // dash.
        if (!std::strcmp(arg, "--log-file")) {
            ++i;
            continue;
        }
        for (const option_row& row : option_table())
            if (row.takes_value && !std::strcmp(arg, row.name)) {
                // If the option stands last, this moves past the end and the outer loop simply
                // finishes.
                ++i;  // a value is never an option of its own
                break;
            }
    }
    return options_request::none;
}

void options_print_help(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [options]\n\nOptions:\n", program);
    // A value option's text begins with the value's name and a colon.
    auto line = [out](const char* name, bool takes_value, const char* help) {
        std::string left = name;
        // Only value options are split. The text of --cosim also contains a colon and a blank, but
        // belongs to the description and must stay whole.
        const char* colon = takes_value ? std::strstr(help, ": ") : nullptr;
        if (colon) {
            // For "--limit" and "N: end the run", the left column becomes "--limit N" and the text
            // starts after the colon and blank, at "end the run".
            left += " " + std::string(help, colon);
            help = colon + 2;
        }
        // The left column is padded to 34 characters; a longer one is not cut but pushes its text
        // to the right.
        std::fprintf(out, "  %-34s %s\n", left.c_str(), help);
    };
    // These four are handled outside the table and have to be listed by hand.
    line("-h, --help", false, "print this list and exit");
    line("--version", false, "print the program, the translated image and its SHA-256, and exit");
    line("--log-file", true, "PATH: standard output and standard error go to this file");
    line("--differential", true, "[N]: differential run of generated code against the interpreter, N steps");
    for (const option_row& row : option_table()) line(row.name, row.takes_value, row.help);
}

std::vector<std::string> options_names() {
    // The two options that the parser handles without a row come first. The help and version
    // requests are left out, as the parser does not act on them.
    std::vector<std::string> names = {"--log-file", "--differential"};
    for (const option_row& row : option_table()) names.push_back(row.name);
    return names;
}

// The last --log-file with a value wins; without one the result is empty.
std::string options_log_file(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--log-file") && i + 1 < argc) {
            path = argv[i + 1];
            // Steps over the file name, so a file that is itself called "--log-file" is not read
            // as another option.
            ++i;
        }
    }
    return path;
}

// Writes only the fields whose options appear, so the caller's defaults survive for the rest.
// Arguments are applied from left to right, and a later plain value replaces an earlier one. An
// argument that matches nothing is passed over silently.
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
            // The count is optional: "--differential 200" takes 200, while "--differential
            // --cosim" takes none and leaves --cosim for the next turn.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                o.differential_steps = read_u64(argv[++i]);
                // Lets a reader of the record tell a typed count from the default, even when both
                // are equal.
                o.differential_steps_given = true;
            }
            continue;
        }
        for (const option_row& row : option_table()) {
            if (std::strcmp(arg, row.name) != 0) continue;
            if (row.takes_value) {
                if (i + 1 >= argc) break;  // a value option standing last is ignored
                // The next argument is taken whatever it looks like, so a value may begin with a
                // dash, unlike the optional count above.
                row.apply(o, argv[++i]);
            } else {
                row.apply(o, nullptr);
            }
            break;
        }
    }
}

// The order settles conflicts: a differential run outranks co-simulation, which outranks the boot
// gate, so --cosim with --boot-gate gives co-simulation. The oracle options are refused only when
// none of these was asked for.
run_mode options_run_mode(const runtime_options& o) {
    if (o.differential) return run_mode::differential;
    if (o.cosim) return run_mode::cosim;
    if (o.boot_gate) return run_mode::boot_gate;
    if (o.oracle_selfcheck || o.cosim_oracle) return run_mode::oracle_refused;
    return run_mode::normal;
}
