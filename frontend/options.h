// The game program's command line. Options are read in order and applied as
// they are read, so an option's immediate effect (a printed line, a parsed
// list) happens even when a later option changes the run mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct runtime_options {
    std::string log_file;
    std::string model = "auto";
    uint64_t frame_limit = 0;
    std::string input;  // --input text, also the lockstep harnesses' script
    bool have_input = false;
    bool debug_performance = false;
    double slow_frame_ms = 0;
    double slow_vsync_ms = 0;
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool report_hotspots = false;
    uint32_t hotspot_rows = 8;
    int32_t smooth_lcd = -1;  // -1 not given, 0 off, 1 on

    bool differential = false;
    bool differential_steps_given = false;
    uint64_t differential_steps = 10000;
    uint64_t differential_frames = 0;
    uint64_t differential_log = 1000;
    bool differential_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;

    bool cosim = false;
    uint64_t cosim_stride = 456;
    uint64_t cosim_frames = 0, cosim_checkpoints = 0, cosim_audit = 0, cosim_log = 0, cosim_inject_at = 0;
    int cosim_pair = 0;    // 0 default, 1 "aa", 2 "bb"
    int cosim_inject = 0;  // 0 none, 1 wram, 2 ppu, 3 apu, 4 cpu, 5 timer

    bool boot_gate = false;
    std::string boot_rom;
    bool oracle_selfcheck = false;
    bool cosim_oracle = false;
    bool benchmark = false;

    bool debug_audio = false;
    uint32_t debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;
};

// "--help" / "-h" or "--version" among the arguments (values of options that
// take one are skipped); the first one found wins. Nothing else is applied.
enum class options_request { none, help, version };
options_request options_info_request(int argc, char** argv);
// One line per option, from the same table the parser reads.
void options_print_help(std::FILE* out, const char* program);
// Every option name the parser accepts.
std::vector<std::string> options_names();

// The last "--log-file" path that has a following argument; empty when none.
std::string options_log_file(int argc, char** argv);

// Reads every option into `out`, applying immediate effects as it goes.
void options_parse(int argc, char** argv, runtime_options* out);

// The run mode the options choose, first match wins.
enum class run_mode { differential, cosim, boot_gate, oracle_refused, normal };
run_mode options_run_mode(const runtime_options& o);
