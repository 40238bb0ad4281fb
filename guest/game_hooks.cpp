// Default bodies of the game hooks and the game's machine configuration.
//
// Every definition here is weak, so that a game layer (or a translated test
// cartridge's generated layer) replaces one by defining the same function.
// With the defaults the window title is "Kestrel", the ROM check uses the
// SHA-256 digest, the view stays 160 pixels wide and no game body is offered.
#include "guest/game_hooks.h"

#define GAME_DEFAULT __attribute__((weak))

namespace {

// Colour-only cartridge without Super Game Boy support; serial transfers on;
// a step with the HALT bug pending runs in the interpreter.
constexpr gb_config kGameConfig = {
    .model = 1,
    .cgb_compatibility_mode = 0,
    .cgb_supported = 1,
    .cgb_only = 1,
    .sgb_supported = 0,
    .reserved0 = 0,
    .reserved1 = 1,
    .serial_enabled = 1,
    .native_halt_bug = 0,
    .reserved2 = 100,
};

// No image is built into a program without a translated cartridge: a text
// that is not a digest of lower-case hexadecimal digits matches no image.
constexpr const char* kNoImageDigest = "no-image-built-in";

}  // namespace

GAME_DEFAULT const gb_config* game_default_config(void) { return &kGameConfig; }
GAME_DEFAULT const char* game_expected_sha256(void) { return kNoImageDigest; }
GAME_DEFAULT const char* game_translated_title(void) { return ""; }
GAME_DEFAULT const gb_code_fingerprints* game_code_fingerprints(void) { return nullptr; }

GAME_DEFAULT int game_hardware_mode(void) { return GAME_HW_AUTOMATIC; }
GAME_DEFAULT int game_pre_dispatch(gb_context*, uint16_t, uint16_t) { return 0; }

GAME_DEFAULT uint16_t game_max_view_width(void) { return 160; }
GAME_DEFAULT void game_ext_view_armed(gb_context*, int, int) {}
GAME_DEFAULT int game_ext_bg_tile(gb_context*, int, int, uint8_t*, uint8_t*) { return 0; }
GAME_DEFAULT void game_ext_frame_start(gb_context*) {}

GAME_DEFAULT void game_init(gb_context*) {}
GAME_DEFAULT void game_frame_input(gb_context*) {}
GAME_DEFAULT void game_frame_end(gb_context*) {}
GAME_DEFAULT const char* game_window_title(void) { return "Kestrel"; }
GAME_DEFAULT void game_menu(gb_context*) {}

GAME_DEFAULT const uint32_t* game_rom_crc32_list(int* count) {
    if (count) *count = 0;
    return nullptr;
}

GAME_DEFAULT uint32_t game_rom_crc32(void) { return 0; }
GAME_DEFAULT int game_preempt_frames(void) { return 0; }

GAME_DEFAULT void game_debug_frame_data(debug_frame_record*) {}
GAME_DEFAULT int game_handle_debug_cmd(const char*, int, const char*) { return 0; }

GAME_DEFAULT game_body** game_bodies(int* count) {
    if (count) *count = 0;
    return nullptr;
}

GAME_DEFAULT int game_select_body(game_body**, int) { return 0; }
