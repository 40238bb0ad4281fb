// Player input: twenty actions (the eight Game Boy buttons and twelve
// shortcuts), each driven by two keyboard and two controller bindings.
// SDL events come in through input_handle_event; the held actions become
// the two active-low joypad bytes that the bus reads for FF00, and rising
// edges of the shortcut actions trigger their effects. Also the one open
// game controller, rebinding capture and the binding conflict rules.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/gb_context.h"

union SDL_Event;

enum : int {
    INPUT_ACTION_COUNT = 20,
    INPUT_SLOTS = 2,
    INPUT_AXIS_COUNT = 6,
    INPUT_AXIS_THRESHOLD = 15999,  // an axis counts as held beyond this
};

enum input_action : int {
    INPUT_RIGHT = 0,
    INPUT_LEFT,
    INPUT_UP,
    INPUT_DOWN,
    INPUT_A,
    INPUT_B,
    INPUT_SELECT,
    INPUT_START,
    INPUT_FAST_FORWARD,
    INPUT_TOGGLE_MAX_SPEED,
    INPUT_SAVE_STATE,
    INPUT_LOAD_STATE,
    INPUT_PREVIOUS_STATE_SLOT,
    INPUT_NEXT_STATE_SLOT,
    INPUT_TOGGLE_OVERLAY,
    INPUT_TOGGLE_MUTE,
    INPUT_TOGGLE_MENU,
    INPUT_REWIND,
    INPUT_PAUSE,
    INPUT_FRAME_ADVANCE,
};

enum input_binding_type : int32_t {
    INPUT_BIND_NONE = 0,
    INPUT_BIND_KEY = 1,            // SDL scancode 1-511
    INPUT_BIND_BUTTON = 2,         // SDL game-controller button 0-20
    INPUT_BIND_AXIS_POSITIVE = 3,  // SDL game-controller axis 0-5
    INPUT_BIND_AXIS_NEGATIVE = 4,
};

// Which table a binding belongs to.
enum input_device_kind : int { INPUT_KIND_KEYBOARD = 1, INPUT_KIND_CONTROLLER = 2 };

// Controller families, for button names.
enum input_controller_family : int {
    INPUT_FAMILY_GENERIC = 0,
    INPUT_FAMILY_XBOX = 1,
    INPUT_FAMILY_PLAYSTATION = 2,
    INPUT_FAMILY_NINTENDO = 3,
};

struct input_binding {
    int32_t type;
    int16_t code;
    bool operator==(const input_binding&) const = default;
};

using input_binding_table = input_binding[INPUT_ACTION_COUNT][INPUT_SLOTS];

// The live tables and the defaults each was last reset to.
input_binding_table& input_keyboard_bindings();
input_binding_table& input_controller_bindings();
const input_binding_table& input_keyboard_defaults();
const input_binding_table& input_controller_defaults();

// ---- events and the joypad --------------------------------------------------
// Handles one SDL event; false only when the program should quit. With a
// context, a press that takes a line of the selected group from released
// to pressed requests the joypad interrupt.
bool input_handle_event(const SDL_Event* event, gb_context* ctx);
// Recomputes the live bytes from the held actions and publishes them: ANDed
// with the scripted-input masks, or 0xFF and 0xFF while the settings menu is
// open.
void input_update_joypad_bits();
// A line that went from released (1) to pressed (0) in a group that P1
// selects (bit 4 clear: directions, bit 5 clear: buttons): the condition of
// the joypad interrupt.
bool input_press_in_selected_group(uint8_t p1, gb_joypad_lines before, gb_joypad_lines after);
// What the player holds, before the script masks and the menu (active low).
gb_joypad_lines input_live_joypad();
// What the game sees (active low).
gb_joypad_lines input_published_joypad();
// Published directions in the low nibble, published buttons in the high one.
uint8_t input_packed_state();
bool input_action_held(int action);
void input_eval_axis_bindings();
void input_handle_shortcuts(gb_context* ctx);
// Every held flag, previous state, axis value and Fast Forward held to 0.
void input_reset_state();
// Called after every event and by the menu: reacts to the menu opening or
// closing.
void ui_menu_toggled();

// ---- bindings -------------------------------------------------------------
bool input_binding_valid(int32_t type, int16_t code);
// "key:N", "button:N", "axis:N:+", "axis:N:-" or "none"; at most 63 characters.
void input_binding_to_text(int32_t type, int16_t code, char out[64]);
// Reads the text form back. Keyboard text takes only "key:N"; controller
// text "button:N" and "axis:N:+" / "axis:N:-" (a missing sign field gives
// none). False when the text is not a binding of that kind or not valid.
bool input_binding_from_text(int kind, const char* text, input_binding* out);
std::string input_binding_display_name(input_binding binding);
// The display name of the action's first valid binding, else "Unbound".
std::string input_binding_label(int action);
const char* input_action_name(int action);
const char* input_action_display_name(int action);
bool input_action_from_name(const char* text, int* out_action);
// Binds (action, slot) of the keyboard (kind 1) or controller (2) table,
// clearing every other slot of the table that held the same valid binding,
// then saves the preferences. An invalid binding clears the slot.
void input_bind(int kind, int action, int slot, input_binding binding);
// After loading: keeps one slot per binding (a changed slot beats one that
// holds its default, then the lower slot, then the lower action) and clears
// the others. Returns how many were cleared.
int input_drop_conflicting_bindings(input_binding_table& table, const input_binding_table& defaults,
                                    const char* kind_text);
void input_reset_default_bindings();

// ---- rebinding capture ----------------------------------------------------
struct input_capture_state {
    bool active;
    int kind;    // 1 keyboard, 2 controller
    int action;
    int slot;
};
const input_capture_state& input_capture();
// Starts capturing the next key or controller input for (action, slot).
void input_begin_capture(int kind, int action, int slot);
void input_cancel_capture();
void input_finish_capture(input_binding binding);

// ---- controller -----------------------------------------------------------
bool input_open_controller(int joystick_index);
void input_open_first_controller();
void input_close_controller();
void input_detect_controller_family();
// The family SDL's controller type gives, else the one the name suggests.
int input_family_for(int sdl_type, const char* name);
const char* input_controller_type_name(int sdl_type);
int input_controller_instance_id();
int input_controller_family();
// SDL's type of the open controller (0 without one).
int input_controller_type();
// "Controller" when SDL gives no name; empty without a controller.
const char* input_controller_name();
bool input_name_contains_nocase(const char* text, const char* word);
