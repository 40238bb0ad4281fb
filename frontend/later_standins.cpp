// Stand-ins for front-end parts that are not built yet. Each keeps its final
// name and signature and does nothing (or the least that keeps the frame
// loop usable); whoever builds the real one deletes its stand-in here.
#include <SDL2/SDL.h>

#include "frontend/later.h"

namespace {
bool standin_settings_open = false;  // stand-in: replaced by the settings menu
}
// stand-in: replaced by the settings menu (only the open flag)
bool ui_settings_open() { return standin_settings_open; }
// stand-in: replaced by the settings menu (only the open flag)
void ui_open_settings() { standin_settings_open = true; }
// stand-in: replaced by the settings menu (only the open flag)
void ui_close_settings() { standin_settings_open = false; }
// stand-in: replaced by the settings menu
bool ui_text_input = false;
// stand-in: replaced by the settings menu
bool ui_popup_or_active = false;
// stand-in: replaced by the settings menu
void ui_draw_settings_menu() {}
// stand-in: replaced by the settings menu
void ui_apply_theme(int) {}

// stand-in: replaced by shader presets
void slang_select_from_env() {}
// stand-in: replaced by shader presets
void slang_request_history_clear() {}
// stand-in: replaced by shader presets
void slang_test_gate() {}
// stand-in: replaced by shader presets
bool slang_chain_loaded() { return false; }
// stand-in: replaced by shader presets
unsigned slang_chain_draw(unsigned, int, int, int, int) { return 0; }
// stand-in: replaced by shader presets
void slang_unload_chain() {}
// stand-in: replaced by shader presets (probe child)
void shader_probe_run_if_requested() {}
