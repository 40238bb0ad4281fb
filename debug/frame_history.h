// The debug server's per-frame state: a history of the last 36000 frames,
// up to eight watched bytes that raise events when they change, an override
// of the emulated joypad, and the pause, step and run-to controls that hold
// the game between frames. The front end calls the two frame-end hooks and
// the pause loop; the joypad poll reads the override.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/gb_context.h"

enum : uint32_t { DEBUG_FRAME_RING_SIZE = 36000, DEBUG_MAX_WATCHPOINTS = 8 };

// One frame of the history, little-endian, filled at the frame's end.
struct debug_frame_record {
    uint32_t frame;                  // low 32 bits of the sync frame it describes
    uint8_t a, f, b, c, d, e, h, l;  // f: the packed flag byte
    uint16_t sp;
    uint16_t pc;
    uint8_t ime;
    uint8_t lcdc, stat, scy, scx, ly, wy, wx;  // FF40-FF44, FF4A, FF4B
    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t joypad;  // FF00 as stored
    uint32_t cycles;
    uint8_t game_data[16];  // zeroed, then filled by game_debug_frame_data
    char last_func[32];     // always NUL-terminated
};
static_assert(sizeof(debug_frame_record) == 80);
static_assert(std::is_trivially_copyable_v<debug_frame_record> && std::is_standard_layout_v<debug_frame_record>);
static_assert(offsetof(debug_frame_record, a) == 4 && offsetof(debug_frame_record, l) == 11);
static_assert(offsetof(debug_frame_record, sp) == 12 && offsetof(debug_frame_record, pc) == 14);
static_assert(offsetof(debug_frame_record, ime) == 16 && offsetof(debug_frame_record, lcdc) == 17);
static_assert(offsetof(debug_frame_record, wx) == 23 && offsetof(debug_frame_record, rom_bank) == 24);
static_assert(offsetof(debug_frame_record, ram_bank) == 26 && offsetof(debug_frame_record, joypad) == 27);
static_assert(offsetof(debug_frame_record, cycles) == 28 && offsetof(debug_frame_record, game_data) == 32);
static_assert(offsetof(debug_frame_record, last_func) == 48);

struct debug_watchpoint {
    uint16_t addr;
    uint8_t last;
    uint32_t active;
};

// Override button bits (a set bit is a held button).
enum : int32_t {
    DEBUG_BUTTON_RIGHT = 0x01,
    DEBUG_BUTTON_LEFT = 0x02,
    DEBUG_BUTTON_UP = 0x04,
    DEBUG_BUTTON_DOWN = 0x08,
    DEBUG_BUTTON_A = 0x10,
    DEBUG_BUTTON_B = 0x20,
    DEBUG_BUTTON_SELECT = 0x40,
    DEBUG_BUTTON_START = 0x80,
};

struct debug_control_state {
    uint64_t sync_frame = 0;   // frame ends counted since the program started
    uint64_t frame_count = 0;  // history length; 0 after debug_server_start
    char last_function[32] = "(none)";
    debug_watchpoint watchpoints[DEBUG_MAX_WATCHPOINTS] = {};
    int32_t override_mask = -1;   // -1: the player's input
    int32_t override_frames = 0;  // press countdown; 0: held until changed
    uint8_t paused = 0;
    int32_t step_frames = 0;     // 0: no step pending
    uint32_t run_to_target = 0;  // 0: none
};

extern debug_control_state debug_control;
extern debug_frame_record debug_frame_ring[DEBUG_FRAME_RING_SIZE];

// Frame end, first in runtime_end_frame: records the frame, counts down the
// press, the step and the run-to target.
void debug_frame_end();
// Right after debug_frame_end, while a client is connected: one event per
// watched byte that changed since the last poll.
void debug_watch_poll();
// The held buttons of the override, -1 when none (read by gb_joypad_update).
int32_t debug_input_override();
// Serves the connection and the window while the game is paused.
void debug_pause_loop();
// Game code reports the routine it is in; null gives "(none)".
void debug_set_last_function(const char* text);
// "" and "-" give 0; letters of RLUDABST (T select, S start) their bits;
// otherwise optional 0x and hex digits, cut to 8 bits; anything else -1.
int32_t debug_parse_buttons(const char* text);

// Empties the history and the watchpoints (debug_server_start).
void debug_history_reset();
// The receive side lost its client: the joypad goes back to the player and
// the game resumes. A pending step or run-to target stays.
void debug_release_client_controls();
