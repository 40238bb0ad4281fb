// Front-end state accessors: the small records and setters through which the
// debug server, runtime_main and the settings menu read and steer the front
// end. Each older one lives beside the state it reads and is gathered here:
// frame timing and speed (pacing.h), the window (platform.h), the screenshot
// source (video.h), exit requests and the launcher flag (paths.h), restart
// and smooth slow frames (frame_driver.h). The records' field order is what
// the debug server reports; keep it.
#pragma once

#include <cstdint>

#include "core/gb_context.h"
#include "frontend/frame_driver.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/video.h"

// The rewind history of the active context, as the debug server and the
// menu's rewind summary read it.
struct runtime_rewind_info {
    uint8_t enabled;       // emulation.rewind
    uint32_t states;       // states held
    uint64_t used_bytes;   // bytes they take
    uint64_t byte_budget;  // the history's byte limit
    uint64_t state_size;   // state_size_bound of the active context, 0 without one
};
// Fills `out` through runtime_fill_rewind_info; nothing for null.
void runtime_get_rewind_info(runtime_rewind_info* out);
// Zeroes `out`, then fills it.
void runtime_fill_rewind_info(runtime_rewind_info* out);

struct ui_menu_state {
    uint8_t main_open;      // always 0: there is no separate main menu
    uint8_t settings_open;  // the settings menu is open
    uint8_t game_held;      // ui_menu_pauses_emulation
    uint8_t pause_in_menu;  // ui.pause_in_menu
    int32_t dim_percent;    // ui.menu_dim
    int32_t opacity_percent;  // ui.menu_opacity
};
// Zeroes and fills `out`; nothing for null.
void ui_get_menu_state(ui_menu_state* out);

// The debug server's menu command. pause_in_menu 0 or more sets
// ui.pause_in_menu to (value != 0); dim and opacity are taken within 0-100.
// With a page the menu is closed first, then "settings" and "main" open it
// and "shaders" opens it on the shader-preset section; any other page
// leaves it closed. Last the menu-toggle logic runs (ui_menu_toggled).
void ui_open_menu(const char* page, int pause_in_menu, int dim, int opacity);
// True once after the menu was opened on the "shaders" page: the menu then
// draws its shader-preset section expanded, this one time.
bool ui_take_shader_page_request();

// A context whose dispatch ever fell back to the interpreter, entered it, or
// recorded a coverage gap; false without a context.
bool ui_has_fallback_stats(const gb_context* ctx);
// Whether one of the first `count` entries of `list` equals `value`.
bool ui_list_contains(const int* list, int count, int value);
