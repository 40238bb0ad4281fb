// The debug command table and the handlers behind it.
//
// A handler receives the request id and the whole request line, reads its
// arguments with the JSON operations of debug/debug_server.h and sends
// exactly one reply line unless its command says otherwise. Handlers are
// named after their commands; a handler shared by two rows takes the name of
// the first.
#pragma once

#include <cstdint>

struct debug_command {
    const char* name;     // null ends the table
    const char* summary;  // sent verbatim by help
    void (*handler)(int32_t id, const char* line);
};

// Searched in order, exact and case-sensitive.
extern const debug_command DEBUG_COMMANDS[];
// The names that run while the pre-boot listener serves; null ends the list.
extern const char* const DEBUG_PREBOOT_COMMANDS[];

// The error every command that needs a machine sends without one; true when
// it was sent.
bool debug_reply_no_context(int32_t id);

// Status commands.
void debug_cmd_ping(int32_t id, const char* line);
void debug_cmd_capabilities(int32_t id, const char* line);
void debug_cmd_run_status(int32_t id, const char* line);
void debug_cmd_registers(int32_t id, const char* line);
void debug_cmd_counters(int32_t id, const char* line);
void debug_cmd_state_hash(int32_t id, const char* line);
void debug_cmd_misses(int32_t id, const char* line);
void debug_cmd_help(int32_t id, const char* line);
void debug_cmd_frame(int32_t id, const char* line);
void debug_cmd_get_registers(int32_t id, const char* line);
void debug_cmd_ppu_state(int32_t id, const char* line);
void debug_cmd_hw_state(int32_t id, const char* line);
void debug_cmd_mapper_state(int32_t id, const char* line);
void debug_cmd_dispatch_history(int32_t id, const char* line);

// Frame history, watchpoints, input override, pause and step.
void debug_cmd_set_keyinput(int32_t id, const char* line);
void debug_cmd_watch(int32_t id, const char* line);
void debug_cmd_unwatch(int32_t id, const char* line);
void debug_cmd_set_input(int32_t id, const char* line);
void debug_cmd_clear_input(int32_t id, const char* line);
void debug_cmd_press(int32_t id, const char* line);
void debug_cmd_hold(int32_t id, const char* line);
void debug_cmd_release(int32_t id, const char* line);
void debug_cmd_pause(int32_t id, const char* line);
void debug_cmd_continue(int32_t id, const char* line);
void debug_cmd_step(int32_t id, const char* line);
void debug_cmd_run_to_frame(int32_t id, const char* line);
void debug_cmd_history(int32_t id, const char* line);
void debug_cmd_get_frame(int32_t id, const char* line);
void debug_cmd_frame_range(int32_t id, const char* line);
void debug_cmd_frame_timeseries(int32_t id, const char* line);

// Memory.
void debug_cmd_read_mem(int32_t id, const char* line);
void debug_cmd_read_ram(int32_t id, const char* line);
void debug_cmd_dump_ram(int32_t id, const char* line);
void debug_cmd_peek(int32_t id, const char* line);
void debug_cmd_poke(int32_t id, const char* line);
void debug_cmd_write_ram(int32_t id, const char* line);
void debug_cmd_read_oam(int32_t id, const char* line);
void debug_cmd_read_vram(int32_t id, const char* line);
void debug_cmd_read_io(int32_t id, const char* line);

// Save states, rewind, speed, window, menu, screenshots, restart and quit.
void debug_cmd_savestate_save(int32_t id, const char* line);
void debug_cmd_savestate_load(int32_t id, const char* line);
void debug_cmd_save_slot_path(int32_t id, const char* line);
void debug_cmd_rewind_hold(int32_t id, const char* line);
void debug_cmd_rewind_info(int32_t id, const char* line);
void debug_cmd_rewind(int32_t id, const char* line);
void debug_cmd_speed(int32_t id, const char* line);
void debug_cmd_window(int32_t id, const char* line);
void debug_cmd_menu(int32_t id, const char* line);
void debug_cmd_window_screenshot(int32_t id, const char* line);
void debug_cmd_restart(int32_t id, const char* line);
void debug_cmd_screenshot(int32_t id, const char* line);
// Replies, flushes through debug_server_shutdown and ends the process with
// code 0 at once (battery RAM written first).
[[noreturn]] void debug_cmd_quit(int32_t id, const char* line);

// Synthetic SDL input.
void debug_cmd_sdl_event(int32_t id, const char* line);
void debug_cmd_key(int32_t id, const char* line);
void debug_cmd_mouse(int32_t id, const char* line);
