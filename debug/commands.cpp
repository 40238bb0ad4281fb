// The debug command table, in the order it is searched and listed by help.
#include "debug/commands.h"

#include "debug/debug_server.h"

const debug_command DEBUG_COMMANDS[] = {
    {"ping", "connectivity check; returns the current frame", debug_cmd_ping},
    {"capabilities", "shared debug protocol, phase, CPU and backend capabilities", debug_cmd_capabilities},
    {"run_status", "running state and monotonic observation/guest timeline frame numbers", debug_cmd_run_status},
    {"registers", "numeric CPU-specific register fields, shared command name", debug_cmd_registers},
    {"counters", "live machine and process coverage counters", debug_cmd_counters},
    {"state_hash", "canonical guest-state subhashes plus PC; read-only", debug_cmd_state_hash},
    {"set_keyinput", "ecosystem active-low KEYINPUT mask (A B Select Start Right Left Up Down)",
     debug_cmd_set_keyinput},
    {"misses", "always-on interpreter sites and lifetime counters", debug_cmd_misses},
    {"help", "list every built-in command with a one-line summary", debug_cmd_help},
    {"frame", "current frame number and last reported function", debug_cmd_frame},
    {"get_registers", "SM83 register + flag state, bank and frame", debug_cmd_get_registers},
    {"ppu_state", "LCDC/STAT/scroll/window/palette registers", debug_cmd_ppu_state},
    {"hw_state", "model, CGB mode, active body, MBC and CGB palette RAM", debug_cmd_hw_state},
    {"interp_fallbacks", "always-on interpreter-fallback ring: totals and per-site counts", debug_cmd_misses},
    {"mapper_state", "current banks, MBC type, RAM enable and mode", debug_cmd_mapper_state},
    {"watch", "watch a byte; changes arrive as watchpoint events (max 8)", debug_cmd_watch},
    {"unwatch", "drop a watchpoint", debug_cmd_unwatch},
    {"set_input", "set the held button mask absolutely (letters RLUDABST or hex)", debug_cmd_set_input},
    {"clear_input", "drop the override and hand the joypad back to the user", debug_cmd_clear_input},
    {"press", "hold buttons for N guest frames (default 1), then auto-release", debug_cmd_press},
    {"hold", "add buttons to the held mask", debug_cmd_hold},
    {"release", "remove buttons from the held mask", debug_cmd_release},
    {"pause", "pause at the next frame boundary", debug_cmd_pause},
    {"continue", "resume; also cancels a pending step / run_to_frame", debug_cmd_continue},
    {"step", "run N frames then re-pause; emits step_done", debug_cmd_step},
    {"run_to_frame", "resume and pause at an absolute frame; emits run_to_done", debug_cmd_run_to_frame},
    {"history", "frame-ring window: count, oldest, newest", debug_cmd_history},
    {"dispatch_history", "always-on native dispatch ring, oldest to newest", debug_cmd_dispatch_history},
    {"get_frame", "one historical frame record (CPU + PPU + banks + game data)", debug_cmd_get_frame},
    {"frame_range", "a span of historical frames, max 200", debug_cmd_frame_range},
    {"frame_timeseries", "compact per-frame timeseries over a span, max 200", debug_cmd_frame_timeseries},
    {nullptr, nullptr, nullptr},
};

const char* const DEBUG_PREBOOT_COMMANDS[] = {
    "ping", "help", "frame", "sdl_event", "key", "mouse", "quit", "capabilities", "run_status", nullptr,
};

bool debug_reply_no_context(int32_t id) {
    if (debug_context()) return false;
    debug_reply_error(id, "no context");
    return true;
}
