// The game hooks and the game's built-in machine configuration.
//
// Everything that belongs to one game reaches the runtime through these plain
// functions. The runtime calls them directly; each has a default body in
// guest/game_hooks.cpp. The defaults are weak symbols: a game layer replaces
// a default by defining the same function (a strong definition) in an object
// linked into its program. The generated layer of a translated test cartridge
// replaces `game_default_config`, `game_expected_sha256`, `game_translated_title`,
// `game_code_fingerprints` and, for an image other than the game's own, the
// save identifier and patch name of guest/game_glue.h this way.
#pragma once

#include <cstdint>

#include "core/gb_context.h"

struct debug_frame_record;

// One selectable set of generated code. The game owns the record for the
// whole process; the runtime keeps a pointer and reads only these fields.
struct game_body {
    const char* name;  // display name
    void* game_data;   // carried by the game; the runtime never reads it
    void (*dispatch)(gb_context* ctx, uint16_t addr);       // replaces gb_dispatch
    void (*call_dispatch)(gb_context* ctx, uint16_t addr);  // replaces gb_dispatch_call
};

// Hardware modes of gb_context::hardware_mode.
enum : int {
    GAME_HW_AUTOMATIC = 0,
    GAME_HW_DMG = 1,
    GAME_HW_SGB = 2,
    GAME_HW_CGB = 3,
    GAME_HW_GBA = 4,
};

// The game's configuration record; read-only, lives for the whole process.
const gb_config* game_default_config(void);

// SHA-256 of the cartridge image this build was made from, as 64 lower-case
// hexadecimal digits. The default (no image built in) matches no image.
const char* game_expected_sha256(void);
// Header title of that image ("" when no image is built in).
const char* game_translated_title(void);

// The fingerprints of the ROM bytes the program's generated code was
// translated from (guest/code_fingerprints.h); the game glue compares them
// with the image it attaches. The default (no translation built in) is null.
const gb_code_fingerprints* game_code_fingerprints(void);

// Machine core.
int game_hardware_mode(void);                                          // 0: no preference
int game_pre_dispatch(gb_context* ctx, uint16_t pc, uint16_t bank);    // nonzero: handled

// Picture processor and extended view.
uint16_t game_max_view_width(void);                                    // 160: no opt-in
void game_ext_view_armed(gb_context* ctx, int left_px, int right_px);
int game_ext_bg_tile(gb_context* ctx, int x, int ly, uint8_t* tile, uint8_t* attr);
void game_ext_frame_start(gb_context* ctx);

// Front end.
void game_init(gb_context* ctx);
void game_frame_input(gb_context* ctx);
void game_frame_end(gb_context* ctx);
const char* game_window_title(void);
void game_menu(gb_context* ctx);
const uint32_t* game_rom_crc32_list(int* count);
uint32_t game_rom_crc32(void);
int game_preempt_frames(void);

// Debug server.
void game_debug_frame_data(debug_frame_record* rec);
int game_handle_debug_cmd(const char* cmd, int id, const char* request_line);

// Game bodies.
game_body** game_bodies(int* count);
int game_select_body(game_body** list, int count);

// Selection of the active game body; runs once per process.
game_body* gb_body_active(void);
const char* gb_body_active_name(void);
game_body* gb_body_select(game_body* default_body);
