// The debug command table, in the order it is searched and listed by help.
#include "debug/commands.h"

#include "debug/debug_server.h"

// Maps the command name of a request to its handler and to the summary that help sends. A search
// stops at the first equal name, so a second row with the same name would not be reached. Some
// handlers serve two names: savestate_save and save_state share one, as do savestate_load and
// load_state, and misses and interp_fallbacks. A new command needs a row here and, if it is to run
// before a machine exists, an entry in DEBUG_PREBOOT_COMMANDS too. The row of nulls has to stay
// last, because the table carries no count.
const debug_command DEBUG_COMMANDS[] = {
    {"ping", "connectivity check; returns the current frame", debug_cmd_ping},
    {"capabilities", "shared debug protocol, phase, CPU and backend capabilities", debug_cmd_capabilities},
    {"run_status", "running state and monotonic observation/guest timeline frame numbers", debug_cmd_run_status},
    {"registers", "numeric CPU-specific register fields, shared command name", debug_cmd_registers},
    {"counters", "live machine and process coverage counters", debug_cmd_counters},
    {"state_hash", "canonical guest-state subhashes plus PC; read-only", debug_cmd_state_hash},
    {"read_mem", "side-effect-free memory; numeric or 0x-prefixed addr, len up to 4096", debug_cmd_read_mem},
    {"set_keyinput", "ecosystem active-low KEYINPUT mask (A B Select Start Right Left Up Down)",
     debug_cmd_set_keyinput},
    {"savestate_save", "shared save command; path or slot", debug_cmd_savestate_save},
    {"savestate_load", "shared load command; path or slot", debug_cmd_savestate_load},
    {"misses", "always-on interpreter sites and lifetime counters", debug_cmd_misses},
    {"help", "list every built-in command with a one-line summary", debug_cmd_help},
    {"frame", "current frame number and last reported function", debug_cmd_frame},
    {"get_registers", "SM83 register + flag state, bank and frame", debug_cmd_get_registers},
    {"read_ram", "read up to 256 bytes through gb_read8 (live banks, side effects)", debug_cmd_read_ram},
    {"dump_ram", "streamed hex dump through gb_read8, 256 bytes per line", debug_cmd_dump_ram},
    {"peek", "read backing arrays directly with explicit ROM/ERAM/WRAM/VRAM banks", debug_cmd_peek},
    {"poke", "write RAM's backing arrays directly with explicit ERAM/WRAM/VRAM banks", debug_cmd_poke},
    {"write_ram", "debug poke: one byte (val) or a run (hex)", debug_cmd_write_ram},
    {"read_oam", "one decoded sprite (index) or all 160 OAM bytes", debug_cmd_read_oam},
    {"read_vram", "read 0x8000-0x9FFF from the current VRAM bank", debug_cmd_read_vram},
    {"read_io", "read 0xFF00-0xFF7F I/O registers", debug_cmd_read_io},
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
    {"save_state", "save state to {path} or the runtime's own {slot:N} file", debug_cmd_savestate_save},
    {"load_state", "load state from {path} or {slot:N}, with the in-game post-load hooks", debug_cmd_savestate_load},
    {"save_slot_path", "resolve the <save_id>.stateN file for a slot without touching it", debug_cmd_save_slot_path},
    {"rewind_hold", "hold Rewind for N frames", debug_cmd_rewind_hold},
    {"rewind_info", "rb-engine history depth, bytes and lifetime capture/restore counters", debug_cmd_rewind_info},
    {"rewind", "restore N stored snapshots and discard the abandoned future", debug_cmd_rewind},
    {"speed",
     "hold Fast Forward (Hold), set the Fast Forward toggle {max_speed} / V-Sync {0|1}, Speed % {percent}, shortcut "
     "speeds {fast_forward_percent,max_percent} (0 = Unlimited); reports it",
     debug_cmd_speed},
    {"window", "resize a windowed window {width,height}, set {scaling_mode}; reports it and the presented size",
     debug_cmd_window},
    {"menu",
     "open a menu {open: main|settings|shaders|none}, set {pause_in_menu} / {dim_percent} / {opacity_percent}, "
     "{leave: quit|launcher}; reports them and whether the game is held",
     debug_cmd_menu},
    {"window_screenshot", "write the next presented window (menus, shader) to {path} as PNG",
     debug_cmd_window_screenshot},
    {"restart", "Restart Game: back to before the first frame at the next frame boundary, battery RAM kept",
     debug_cmd_restart},
    {"screenshot", "write the presented frame; .png gives PNG, anything else PPM", debug_cmd_screenshot},
    {"pause", "pause at the next frame boundary", debug_cmd_pause},
    {"continue", "resume; also cancels a pending step / run_to_frame", debug_cmd_continue},
    {"step", "run N frames then re-pause; emits step_done", debug_cmd_step},
    {"run_to_frame", "resume and pause at an absolute frame; emits run_to_done", debug_cmd_run_to_frame},
    {"history", "frame-ring window: count, oldest, newest", debug_cmd_history},
    {"dispatch_history", "always-on native dispatch ring, oldest to newest", debug_cmd_dispatch_history},
    {"get_frame", "one historical frame record (CPU + PPU + banks + game data)", debug_cmd_get_frame},
    {"frame_range", "a span of historical frames, max 200", debug_cmd_frame_range},
    {"frame_timeseries", "compact per-frame timeseries over a span, max 200", debug_cmd_frame_timeseries},
    {"sdl_event", "synthesize an SDL event (key/mouse/text) into the real event queue", debug_cmd_sdl_event},
    {"key", "sdl_event shorthand: {scancode|key, down, repeat}", debug_cmd_key},
    {"mouse", "sdl_event shorthand: {x,y} moves and {button,down} clicks", debug_cmd_mouse},
    {"quit", "reply, flush, and exit the runner", debug_cmd_quit},
    {nullptr, nullptr, nullptr},
};

// Names allowed before a machine exists, when the pre-boot listener serves them from its own
// thread. Each one also has a row in DEBUG_COMMANDS, which supplies the handler; a name listed
// here alone would have nothing to run. A handler added here must manage with a null
// debug_context() and must not count on running on the main thread. The order differs from that of
// the table, so the two cannot be matched by position.
const char* const DEBUG_PREBOOT_COMMANDS[] = {
    "ping", "help", "frame", "sdl_event", "key", "mouse", "quit", "capabilities", "run_status", nullptr,
};

// Guard for the start of a handler: on true the caller returns at once, as debug_cmd_watch does,
// because the request has then had its one reply. On false nothing has been sent and the handler
// goes on to send its own. Calling it after a reply could give one request two answers. It tests
// the context at the moment of the call, so the answer must not be kept from one request to the
// next.
bool debug_reply_no_context(int32_t id) {
    if (debug_context()) return false;
    // Passes on the id of the request, so the error belongs to the command that was refused.
    debug_reply_error(id, "no context");
    return true;
}
