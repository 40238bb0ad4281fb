// Front-end state accessors that have no other home: the rewind figures,
// the menu's state and the debug server's way of opening it, and two small
// predicates of the overlays and the menu.
#include "frontend/accessors.h"

#include <cstring>

#include "frontend/input.h"
#include "frontend/settings_menu.h"
#include "frontend/prefs.h"
#include "state/rewind.h"
#include "state/save_state.h"

namespace {
// One-shot flag raised by ui_open_menu for "shaders". The next ui_open_menu call that names a page
// also clears it.
bool g_shader_page_requested = false;  // until the menu takes it
}

void runtime_get_rewind_info(runtime_rewind_info* out) {
    if (out) runtime_fill_rewind_info(out);
}

void runtime_fill_rewind_info(runtime_rewind_info* out) {
    if (!out) return;
    *out = runtime_rewind_info{};
    out->enabled = g_prefs.emulation_rewind;
    rewind_stats stats{};
    rewind_get_stats(&stats, active_context);
    out->states = stats.count;
    out->used_bytes = stats.bytes;
    out->byte_budget = stats.byte_limit;
    out->state_size = active_context ? state_size_bound(active_context) : 0;
}

void ui_get_menu_state(ui_menu_state* out) {
    if (!out) return;
    *out = ui_menu_state{};
    out->main_open = 0;
    out->settings_open = ui_settings_open();
    out->game_held = ui_menu_pauses_emulation();
    out->pause_in_menu = g_prefs.ui_pause_in_menu;
    out->dim_percent = g_prefs.ui_menu_dim;
    out->opacity_percent = g_prefs.ui_menu_opacity;
}

void ui_open_menu(const char* page, int pause_in_menu, int dim, int opacity) {
    // A negative value leaves the setting as it is. Dim and opacity outside 0-100 are ignored, not
    // clamped: 101 keeps the old value.
    if (pause_in_menu >= 0) ui_set_pause_in_menu(pause_in_menu != 0);
    if (dim >= 0 && dim <= 100) g_prefs.ui_menu_dim = dim;
    if (opacity >= 0 && opacity <= 100) g_prefs.ui_menu_opacity = opacity;
    if (page) {
        ui_close_settings();
        // Drops a request left by an earlier "shaders" call that was never taken, so that opening
        // "settings" now does not expand the preset section.
        g_shader_page_requested = false;
        if (std::strcmp(page, "settings") == 0 || std::strcmp(page, "main") == 0) {
            ui_open_settings();
        } else if (std::strcmp(page, "shaders") == 0) {
            ui_open_settings();
            g_shader_page_requested = true;
        }
    }
    // Runs for a null page too, when only the pause, dim or opacity setting may have changed.
    ui_menu_toggled();
}

// Reads and clears in one call. The flag is a plain bool without a lock, so this and ui_open_menu
// must run on the same thread.
bool ui_take_shader_page_request() {
    const bool requested = g_shader_page_requested;
    g_shader_page_requested = false;
    return requested;
}

// One nonzero counter of the three is enough.
bool ui_has_fallback_stats(const gb_context* ctx) {
    return ctx && (ctx->total_fallbacks != 0 || ctx->total_entries != 0 || ctx->coverage_gap != 0);
}

// A null list, or a count of zero or less, gives false.
bool ui_list_contains(const int* list, int count, int value) {
    if (!list) return false;
    for (int i = 0; i < count; ++i)
        if (list[i] == value) return true;
    return false;
}
