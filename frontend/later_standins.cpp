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

