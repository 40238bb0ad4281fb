// The settings menu: one full-screen Dear ImGui window over the dimmed game,
// built in the UI step of every drawn present while the menu is open. Its
// sections read the front end through the accessors and change it through
// the same calls the shortcut keys and the debug server make; most controls
// write their runtime_prefs.ini key and save the file at once. Also the
// menu's colour theme and the two flags the UI frame publishes for the
// event handler. The rules the menu follows without drawing live in
// frontend/settings_logic.h.
#pragma once

#include <cstdint>

#include "frontend/input.h"

// The open flag (the debug server's `main_open`). Opening and closing are
// the event handler's and the menu-toggle logic's; "Resume" only clears it.
bool ui_settings_open();
void ui_open_settings();
void ui_close_settings();

// Published after the menu window of every UI frame (cleared at the frame's
// start): a text field has keyboard focus; a popup is open or an item is
// active. The event handler reads them between frames.
extern bool ui_text_input;
extern bool ui_popup_or_active;

// The menu window, inside a UI frame.
void ui_draw_settings_menu();

// 1 the library's light colours, 2 its classic ones, anything else its dark
// ones; then the navigation highlight.
void ui_apply_theme(int theme);
// The "Menu Theme" list: "Dark", "Light", "Classic" for the stored 0, 1, 2.
const char* ui_theme_name(int theme);

// ---- controls shared by the sections (inside the menu window) ---------------------
// 0-100 without text entry; saves when released after an edit or when the
// value changed without the mouse (keyboard, controller).
bool ui_percent_slider(const char* label, int32_t* setting, const char* tooltip);
// 110-1010 without text entry, "Unlimited" at the right end; a move is
// snapped (menu_speed_snap) and, when it differs, stored and saved.
bool ui_speed_slider(const char* label, int32_t* setting);
// The binding rows of actions [first_action, end_action) of the keyboard
// (device 1) or controller (2) table.
void ui_binding_rows(const char* title, int device, input_binding_table& table, int first_action, int end_action);

// ---- for tests ---------------------------------------------------------------------
// Where the menu drew a control or a text in its last frame, in display
// pixels, and whether it lay whole within its window (a control scrolled
// out of the list's view is laid out but not shown). Keyed by the label or
// the text; where two share one, the later wins. An entry of an open combo
// list is "<combo>/<entry>", a Notifications checkbox "notify/<label>", the
// leave dialog's buttons "leave/<label>", a cheat's checkbox and editor
// button "cheat#<index>" and "cheat_edit#<index>", a code's value field
// "cheat_value#<code>", a binding slot's button "<title>/<action>/<slot>"
// and its Clear button the same with "/clear". False when the last frame
// drew nothing under the key.
bool ui_settings_item_rect(const char* key, float* x0, float* y0, float* x1, float* y1, bool* visible = nullptr);
// The leave state: 0 none, 1 restart, 2 return to the launcher, 3 quit.
int32_t ui_settings_leave_state();
// The cheat list's search text and page, and the rewind-buffer copy.
const char* ui_settings_cheat_search();
int32_t ui_settings_cheat_page();
// Back to the state of a fresh run: closed, no leave state, empty search,
// page 0, the rewind copy following its setting again.
void ui_settings_reset();
