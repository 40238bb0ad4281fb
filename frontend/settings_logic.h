// What the settings menu decides, apart from drawing it: the speed slider's
// snapping, when a percent slider saves, the cheat list's pages, the rewind
// summary, the width of the binding rows, the leave dialog's states and
// which Look controls show. Nothing here touches the UI library, so each
// rule is tested on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gb_context;
struct runtime_rewind_info;

// ---- speed sliders -------------------------------------------------------------
enum : int { MENU_SPEED_MIN = 110, MENU_SPEED_MAX = 1010 };
// Where the slider sits for a stored percent: unlimited (and anything from
// 1010 up) at the right end.
int menu_speed_position(int32_t stored);
// The slider's text: "Unlimited" from 1010 up, else the number.
std::string menu_speed_text(int position);
// A moved slider's value as stored: the nearest multiple of 10, and
// unlimited from 1010 up.
int32_t menu_speed_snap(int position);

// ---- percent sliders -----------------------------------------------------------
// A percent slider saves when it was released after an edit, or when its
// value changed while the mouse is not dragging it (keyboard, controller).
bool menu_percent_slider_saves(bool changed, bool dragging, bool released_after_edit);

// ---- cheats ----------------------------------------------------------------------
// One page of the cheat list for a search text.
struct menu_cheat_page {
    std::vector<int> shown;  // table indices of this page's matches
    int page;                // clamped into range
    int pages;
    int matches;
};
menu_cheat_page menu_cheats_on_page(const char* search, int page);
// "Page %d / %d   (%d match%s)".
std::string menu_cheat_page_text(const menu_cheat_page& p);
// The page after "< Prev" (delta -1) or "Next >" (+1): never out of range.
int menu_cheat_page_step(int page, int delta, int matches);
// The value typed into a code's field: hexadecimal, at most 0xFF; anything
// else (empty, too large, not hexadecimal) is no value.
bool menu_parse_cheat_value(const char* text, uint8_t* out);

// ---- rewind ----------------------------------------------------------------------
// "Holds %.0f s", or with a filled history the room left in the budget.
std::string menu_rewind_summary(const runtime_rewind_info& info, int granularity, int buffer_mb);
// The Rewind Buffer slider's copy while it is not dragged: the setting,
// shown within the slider's 10-1024.
int menu_rewind_buffer_shown(int32_t stored_mb);

// ---- binding rows ----------------------------------------------------------------
struct menu_binding_layout {
    bool one_line;       // the name and both slots on one line
    float slots_x;       // where the slots start on that line (26% of the width)
    float button_width;  // each binding button
};
// `clear_width` is the width of a "Clear" button, `spacing` the item spacing.
menu_binding_layout menu_binding_widths(float content_width, float clear_width, float spacing);

// ---- leaving ---------------------------------------------------------------------
enum menu_leave : int32_t { LEAVE_NONE = 0, LEAVE_RESTART = 1, LEAVE_LAUNCHER = 2, LEAVE_QUIT = 3 };
enum class menu_leave_input {
    restart_button,   // "Restart Game"
    launcher_button,  // "Return to Launcher"
    quit_button,      // "Quit"
    confirm,          // the dialog's own button
    cancel,           // "Cancel", Escape or the controller's right face button
    dialog_closed,    // the dialog is not open this frame
};
// What a confirmed dialog asks for.
enum class menu_leave_action { none, restart, exit_to_launcher, quit };
struct menu_leave_step {
    int32_t state;
    menu_leave_action action;
};
// The leave state after an input; "Restart Game" counts only while a boot
// snapshot can be restored, "Return to Launcher" only while a launcher
// waits. A confirm acts on the state it confirms.
menu_leave_step menu_leave_next(int32_t state, menu_leave_input input, bool restart_possible, bool launcher);
// The dialog's title (with its fixed "###leave_game" identity), text and
// button for a leave state.
const char* menu_leave_title(int32_t state);
const char* menu_leave_text(int32_t state);
const char* menu_leave_button(int32_t state);

// ---- Look --------------------------------------------------------------------------
struct menu_look_inputs {
    bool has_game_id;          // a game identifier is set
    int32_t hardware_mode;     // the profile's choice, 0 none
    bool context;              // a machine context is active
    bool rom_supports_cgb;     // that context's cartridge supports colour
    bool shaders;              // the built-in shader set exists
    bool sgb_palettes_ready;   // the context's Super Game Boy has palettes
    bool sgb_border_texture;   // the SGB border texture exists
    bool borders;              // the custom border list is not empty
};
struct menu_look_visibility {
    bool hardware_mode, palette, cgb_bios_palette, color_correction, shader;
    bool sgb_colors, sgb_border, sgb_border_same_line;
    bool custom_border, custom_border_same_line, border_hint;
};
menu_look_visibility menu_look_visible(const menu_look_inputs& in);
menu_look_inputs menu_look_current(const gb_context* ctx);
// The cartridge's header says it runs on colour hardware (0x143 bit 7).
bool menu_rom_supports_cgb(const gb_context* ctx);

// ---- diagnostics ------------------------------------------------------------------
// The Advanced page's diagnostics lines after "FPS" and the window line:
// the active context's interpreter figures, when it has any.
std::vector<std::string> menu_fallback_lines(const gb_context* ctx);
