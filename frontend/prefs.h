// The front end's settings as kept in runtime_prefs.ini: one field per key,
// holding the start-up defaults. `g_prefs` is the one live copy; readers use
// it directly, and a change is followed by `prefs_save`.
#pragma once

#include <cstdint>
#include <map>
#include <string>

enum : int32_t { PREFS_PERCENT_UNLIMITED = 0x7FFFFFFF };

struct runtime_prefs {
    bool audio_enabled = true;
    bool audio_muted = false;
    int32_t audio_latency_ms = 80;
    int32_t audio_volume_percent = 100;
    std::string audio_device_name;
    int32_t audio_fast_forward = 1;  // 0 Mute, 1 Normal Pitch, 2 Sped Up
    int32_t speed_fast_forward_percent = 250;                    // 110-1000 or unlimited
    int32_t speed_max_percent = PREFS_PERCENT_UNLIMITED;         // Fast Forward toggle
    bool speed_fast_forward_frameskip = true;
    int32_t window_scale = 5;
    int32_t video_fullscreen = 0;  // 0 windowed, 1 borderless desktop, 2 exclusive
    int32_t video_linear_filter = 0;
    int32_t video_scaling_mode = 0;  // 0 Pixel Perfect, 1 Aspect Fit, 2 Aspect Fill, 3 Stretch
    bool video_vsync = false;
    bool video_smooth_slow_frames = true;
    int32_t video_palette = 0;
    bool video_widescreen = false;
    int32_t emulation_preemptive_frames = -1;  // -1: unset (the game's default)
    bool emulation_rewind = true;
    int32_t emulation_rewind_granularity = 1;
    int32_t emulation_rewind_buffer_mb = 20;
    int32_t ui_theme = 0;
    bool ui_pause_in_menu = true;
    int32_t ui_menu_dim = 60;
    int32_t ui_menu_opacity = 100;
    int32_t savestate_slot = 0;
    bool notify_save_load = true;
    bool notify_slot = true;
    bool notify_rewind = true;
    bool notify_fast_forward = true;
    bool border_enabled = false;
    bool sgb_colors = true;
    bool sgb_cart_border = true;
    bool diag_show_fps = false;
    bool diag_show_overlay = false;
    int32_t launcher_skip = -1;  // -1: unset
    std::string shader_active;
    std::string shader_slang;
    std::string shader_slang_dir;
    std::string shader_slang_builder_origin;
    bool shader_slang_fill_window = false;
    bool shader_slang_wanted = false;  // set when shader.slang was read
    std::map<std::string, float> shader_slang_params;
    bool lan_enabled = false;
    std::string lan_uuid;
    std::string lan_nickname;
    int32_t link_port = 1989;
    std::string relay_url;
    std::string relay_code;
    std::string border_file;
    // game identifier -> key -> text
    std::map<std::string, std::map<std::string, std::string>> game_options;
    // The key bindings ("keyboard.<action>.<slot>", "controller.<action>.<slot>")
    // live in the input tables (frontend/input.h).
};

inline runtime_prefs g_prefs;

// Restores the defaults that a load resets (the default bindings too), then
// reads runtime_prefs.ini. A missing or unreadable file leaves the defaults.
// Bindings that the file gives to more than one slot are cleaned up, and
// then the binding lines of the file are rewritten; last the joypad bytes
// are computed again.
void prefs_load();
// Rewrites the whole file (through a temporary file and a rename). On
// failure prints "[SDL] Failed to save runtime prefs to <path>" and returns
// false; the settings stay in memory.
bool prefs_save();
// The state directory's runtime_prefs.ini, lexically normalised.
std::string prefs_path();

// The game the per-game options belong to (empty: none). Options are
// recorded only while it is set.
void prefs_set_game_identifier(const char* id);
const char* prefs_game_identifier();
// game.<current id>.<key> = text in memory (the file is not written). Keys
// that could not be read back (empty, or holding "=" or a line break) are
// refused.
void prefs_set_game_option(const char* key, const char* text);
void prefs_set_game_int(const char* key, int value);
void prefs_set_game_bool(const char* key, bool value);

// Skips leading and cuts trailing white space in place; null stays null.
char* prefs_trim(char* text);
