// Operations of front-end parts that are not built yet (the settings
// menu). The frame driver and the presenter call them by their
// final names; until each part lands, frontend/later_standins.cpp holds a
// stand-in that does nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gb_context.h"

// Settings menu.
bool ui_settings_open();
void ui_open_settings();
void ui_close_settings();
// Written by the menu every UI frame: a text field has keyboard focus; a
// popup is open or an item is active.
extern bool ui_text_input;
extern bool ui_popup_or_active;
// The settings menu's window, drawn by the UI step while the menu is open.
void ui_draw_settings_menu();
void ui_apply_theme(int theme);

