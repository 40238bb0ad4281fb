// Player input: bindings, held state, the published joypad bytes, shortcut
// actions, rebinding capture and the one open game controller.
#include "frontend/input.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gb.h"
#include "frontend/audio.h"
#include "frontend/frame_driver.h"
#include "frontend/settings_menu.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "state/state_files.h"

namespace {

// SDL's own numbers for scancodes, controller buttons and axes. The three maxima are the last
// codes input_binding_valid accepts, so a larger number in the preferences is refused.
enum : int {
    SCANCODE_ESCAPE = 41,
    SCANCODE_AC_BACK = 270,
    BUTTON_GUIDE = 5,
    KEY_CODE_MAX = 511,
    BUTTON_CODE_MAX = 20,
    AXIS_CODE_MAX = 5,
};

// One row per action: the name used in stored text, the name shown to the player, and the default
// bindings for both kinds of device.
struct action_info {
    const char* name;
    const char* display;
    input_binding keyboard[INPUT_SLOTS];
    input_binding controller[INPUT_SLOTS];
};

// Marks an empty slot. Two empty slots compare equal, so code that looks for duplicate bindings
// has to skip this value first.
constexpr input_binding NONE = {INPUT_BIND_NONE, 0};
constexpr input_binding key(int16_t sc) { return {INPUT_BIND_KEY, sc}; }
constexpr input_binding button(int16_t b) { return {INPUT_BIND_BUTTON, b}; }
constexpr input_binding axis_pos(int16_t a) { return {INPUT_BIND_AXIS_POSITIVE, a}; }
constexpr input_binding axis_neg(int16_t a) { return {INPUT_BIND_AXIS_NEGATIVE, a}; }

// Indexed by action number, so the row order must match the INPUT_ constants. The numbers are SDL
// codes: for "right", key 79 is the right arrow, button 14 the right side of the D-pad, and axis 0
// positive the left stick pushed right.
constexpr action_info ACTIONS[INPUT_ACTION_COUNT] = {
    {"right", "Right", {key(79), key(7)}, {button(14), axis_pos(0)}},
    {"left", "Left", {key(80), key(4)}, {button(13), axis_neg(0)}},
    {"up", "Up", {key(82), key(26)}, {button(11), axis_neg(1)}},
    {"down", "Down", {key(81), key(22)}, {button(12), axis_pos(1)}},
    {"a", "Game Boy A", {key(29), key(13)}, {button(1), button(10)}},
    {"b", "Game Boy B", {key(27), key(14)}, {button(0), button(9)}},
    {"select", "Select", {key(42), key(229)}, {button(4), NONE}},
    {"start", "Start", {key(40), NONE}, {button(6), NONE}},
    {"fast_forward", "Fast Forward (Hold)", {key(43), NONE}, {axis_pos(5), NONE}},
    {"toggle_max_speed", "Fast Forward", {key(53), NONE}, {axis_pos(4), NONE}},
    {"save_state", "Save State", {key(62), NONE}, {button(2), NONE}},
    {"load_state", "Load State", {key(65), NONE}, {button(3), NONE}},
    {"previous_state_slot", "Previous State Slot", {key(63), NONE}, {NONE, NONE}},
    {"next_state_slot", "Next State Slot", {key(64), NONE}, {NONE, NONE}},
    {"toggle_overlay", "Toggle Overlay", {key(58), NONE}, {NONE, NONE}},
    {"toggle_mute", "Toggle Mute", {key(16), NONE}, {NONE, NONE}},
    {"toggle_menu", "Toggle Menu", {key(67), NONE}, {button(7), button(8)}},
    {"rewind", "Rewind (Hold)", {key(21), NONE}, {NONE, NONE}},
    {"pause", "Pause", {key(19), NONE}, {NONE, NONE}},
    {"frame_advance", "Frame Advance", {key(18), NONE}, {NONE, NONE}},
};

// All state of the input code, reached through st(). Events fill the held arrays,
// input_update_joypad_bits turns those into the joypad bytes, and input_handle_shortcuts turns
// them into actions.
struct input_state {
    input_binding_table keyboard{};
    input_binding_table controller{};
    input_binding_table keyboard_defaults{};
    input_binding_table controller_defaults{};

    // Key, button and axis states are kept apart per slot, so releasing a key does not release an
    // action that a controller button still holds.
    uint8_t key_held[INPUT_ACTION_COUNT][INPUT_SLOTS]{};
    uint8_t button_held[INPUT_ACTION_COUNT][INPUT_SLOTS]{};
    uint8_t axis_held[INPUT_ACTION_COUNT][INPUT_SLOTS]{};
    // The latest raw position of each axis, kept so that bindings can be evaluated again without a
    // new motion event.
    int16_t axis_value[INPUT_AXIS_COUNT]{};
    // What was held at the last input_handle_shortcuts; a shortcut fires when an action is held
    // now and was not then.
    bool previous[INPUT_ACTION_COUNT]{};

    // Active low: a 0 bit is a pressed button. These are the player's own inputs; the published
    // pair below also carries the script masks and reads as all released while the menu is open.
    gb_joypad_lines live = {0xFF, 0xFF};
    gb_joypad_lines published = {0xFF, 0xFF};

    SDL_GameController* controller_handle = nullptr;
    int controller_type = 0;
    int controller_family = INPUT_FAMILY_GENERIC;
    std::string controller_name;

    input_capture_state capture{};
    // The menu state ui_menu_toggled last acted on, compared with the real one to notice a change.
    bool menu_seen_open = false;
};

// Built on first use and never freed, so it works from any initialisation order and stays valid
// during exit. The current and the default tables both start from ACTIONS.
input_state& st() {
    static input_state* s = [] {
        auto* fresh = new input_state;
        for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
            for (int s = 0; s < INPUT_SLOTS; ++s) {
                fresh->keyboard[a][s] = fresh->keyboard_defaults[a][s] = ACTIONS[a].keyboard[s];
                fresh->controller[a][s] = fresh->controller_defaults[a][s] = ACTIONS[a].controller[s];
            }
        return fresh;
    }();
    return *s;
}

bool valid_action(int action) { return action >= 0 && action < INPUT_ACTION_COUNT; }
bool valid_slot(int slot) { return slot >= 0 && slot < INPUT_SLOTS; }

const char* display_of(int action) { return valid_action(action) ? ACTIONS[action].display : ""; }

void joypad_interrupt_test(gb_context* ctx, gb_joypad_lines old_lines) {
    if (!ctx) return;
    // Without I/O registers 0xFF is assumed, which selects neither button group and so raises no
    // interrupt.
    const uint8_t p1 = ctx->io ? ctx->io[0x00] : 0xFF;
    if (input_press_in_selected_group(p1, old_lines, st().published)) gb_request_joypad_interrupt(ctx);
}

void toggle_settings_menu() {
    if (ui_settings_open()) ui_close_settings();
    else ui_open_settings();
}

// Needed whenever a slot loses its binding while the input is down: the later release event no
// longer matches the slot, and the action would stay held.
void zero_held(int action, int slot) {
    st().key_held[action][slot] = st().button_held[action][slot] = st().axis_held[action][slot] = 0;
}

bool matches_any_slot(const input_binding_table& table, int action, input_binding b) {
    return table[action][0] == b || table[action][1] == b;
}

// Events while a rebinding capture runs. Returns true when the event was
// taken; others go on to the general handling.
bool handle_capture(const SDL_Event& e) {
    const input_capture_state& c = st().capture;
    switch (e.type) {
    case SDL_KEYDOWN:
        // Auto-repeat is ignored, so a key still down from starting the capture does not bind
        // itself. Escape and the back key cancel and therefore cannot be bound here.
        if (!e.key.repeat && c.kind == INPUT_KIND_KEYBOARD) {
            const int sc = e.key.keysym.scancode;
            if (sc == SCANCODE_ESCAPE || sc == SCANCODE_AC_BACK) input_cancel_capture();
            else input_finish_capture({INPUT_BIND_KEY, int16_t(sc)});
        }
        // Taken even when a controller input is awaited, so the key does not also act on the menu
        // or the game.
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
        if (c.kind == INPUT_KIND_CONTROLLER) {
            if (e.cbutton.button == BUTTON_GUIDE) input_cancel_capture();
            else input_finish_capture({INPUT_BIND_BUTTON, int16_t(e.cbutton.button)});
        }
        return true;
    case SDL_CONTROLLERAXISMOTION:
        if (c.kind == INPUT_KIND_CONTROLLER) {
            // Movement within the threshold is swallowed without binding, so a stick slightly off
            // centre does not end the capture.
            if (e.caxis.value > INPUT_AXIS_THRESHOLD)
                input_finish_capture({INPUT_BIND_AXIS_POSITIVE, int16_t(e.caxis.axis)});
            else if (e.caxis.value < -INPUT_AXIS_THRESHOLD)
                input_finish_capture({INPUT_BIND_AXIS_NEGATIVE, int16_t(e.caxis.axis)});
        }
        return true;
    case SDL_KEYUP:
    case SDL_CONTROLLERBUTTONUP: return true;
    default: return false;
    }
}

// Events while the settings menu is open: the game gets none of them; only
// closing the menu is understood.
bool handle_menu_open(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
        // While a text field has the keyboard, key presses are swallowed but cannot close the
        // menu, so a letter bound to the menu action can be typed.
        if (!ui_text_input && !e.key.repeat) {
            const int sc = e.key.keysym.scancode;
            if (sc == SCANCODE_ESCAPE || sc == SCANCODE_AC_BACK) {
                // With a popup or an active widget, Escape is left to that item and the menu stays
                // open.
                if (!ui_popup_or_active) ui_close_settings();
            } else if (matches_any_slot(st().keyboard, INPUT_TOGGLE_MENU, {INPUT_BIND_KEY, int16_t(sc)})) {
                ui_close_settings();
            }
        }
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
        if (!ui_text_input && (e.cbutton.button == BUTTON_GUIDE ||
                               matches_any_slot(st().controller, INPUT_TOGGLE_MENU,
                                                {INPUT_BIND_BUTTON, int16_t(e.cbutton.button)})))
            ui_close_settings();
        return true;
    case SDL_KEYUP:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: return true;
    default: return false;
    }
}

// Updates the slots bound to this key, publishes the joypad bytes, runs shortcuts, then tests for
// the interrupt. Publishing must come before the test, which compares old_lines with the new
// bytes.
void handle_key(const SDL_Event& e, gb_context* ctx, gb_joypad_lines old_lines) {
    const bool down = e.type == SDL_KEYDOWN;
    const int sc = e.key.keysym.scancode;
    // Handled ahead of the bindings, so a binding to either key has no effect.
    if (sc == SCANCODE_ESCAPE || sc == SCANCODE_AC_BACK) {
        if (down && !e.key.repeat) toggle_settings_menu();
        return;
    }
    const input_binding b = {INPUT_BIND_KEY, int16_t(sc)};
    input_state& s = st();
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot)
            if (s.keyboard[a][slot] == b) s.key_held[a][slot] = down;
    input_update_joypad_bits();
    input_handle_shortcuts(ctx);
    // Releases and auto-repeats cannot be new presses, so they skip the test.
    if (down && !e.key.repeat) joypad_interrupt_test(ctx, old_lines);
}

void handle_button(const SDL_Event& e, gb_context* ctx, gb_joypad_lines old_lines) {
    const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
    // The guide button only opens the menu here; closing is done by handle_menu_open, which sees
    // the event first while the menu is open.
    if (e.cbutton.button == BUTTON_GUIDE) {
        if (down) ui_open_settings();
        return;
    }
    const input_binding b = {INPUT_BIND_BUTTON, int16_t(e.cbutton.button)};
    input_state& s = st();
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot)
            if (s.controller[a][slot] == b) s.button_held[a][slot] = down;
    input_update_joypad_bits();
    input_handle_shortcuts(ctx);
    if (down) joypad_interrupt_test(ctx, old_lines);
}

// One motion event can press one direction and release another, so all axis bindings are evaluated
// again. The interrupt test runs each time but reacts only to lines that went from released to
// pressed.
void handle_axis(const SDL_Event& e, gb_context* ctx, gb_joypad_lines old_lines) {
    if (e.caxis.axis < INPUT_AXIS_COUNT) st().axis_value[e.caxis.axis] = e.caxis.value;
    input_eval_axis_bindings();
    input_update_joypad_bits();
    input_handle_shortcuts(ctx);
    joypad_interrupt_test(ctx, old_lines);
}

// SDL sends its quit event only when the last window closes, so closing the program's window while
// another is open has to be recognised by its window ID. With no program window, a close of any
// window counts.
bool is_program_window_close(const SDL_Event& e) {
    if (e.type != SDL_WINDOWEVENT || e.window.event != SDL_WINDOWEVENT_CLOSE) return false;
    SDL_Window* w = platform_window();
    return !w || e.window.windowID == SDL_GetWindowID(w);
}

// Offers an event to quitting, then to the capture, then to the open menu, and last to the game. A
// false result means quit; ignored events still return true.
bool handle(const SDL_Event& e, gb_context* ctx) {
    if (e.type == SDL_QUIT || is_program_window_close(e)) return false;
    if (st().capture.active && handle_capture(e)) return true;
    if (ui_settings_open() && handle_menu_open(e)) return true;

    // Saved before the handlers publish new bytes; taken later, it would equal the new state and
    // no press would be seen.
    const gb_joypad_lines old_lines = st().published;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_RESIZED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            // The size is remembered only in windowed mode, so the fullscreen size does not
            // replace the one to return to.
            if (platform_fullscreen() == 0) platform_set_window_size(e.window.data1, e.window.data2);
            video_compute_viewport();
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: handle_key(e, ctx, old_lines); break;
    case SDL_CONTROLLERAXISMOTION: handle_axis(e, ctx, old_lines); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: handle_button(e, ctx, old_lines); break;
    case SDL_CONTROLLERDEVICEADDED:
        // In an added event "which" is a device index, as input_open_controller expects; in the
        // removed and remapped events it is an instance ID. A further controller is ignored while
        // one is open.
        if (!st().controller_handle) input_open_controller(e.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (st().controller_handle && e.cdevice.which == input_controller_instance_id()) {
            input_close_controller();
            // Falls back to another connected controller, if there is one, so play can go on.
            input_open_first_controller();
        }
        break;
    case SDL_CONTROLLERDEVICEREMAPPED:
        if (st().controller_handle && e.cdevice.which == input_controller_instance_id())
            input_detect_controller_family();
        break;
    case SDL_AUDIODEVICEADDED:
        // Capture devices are microphones and the like, which do not matter for sound output.
        if (!e.adevice.iscapture) audio_list_devices();
        break;
    case SDL_AUDIODEVICEREMOVED:
        if (!e.adevice.iscapture) {
            audio_list_devices();
            // Reopens only when the device that vanished is the one in use; ID 0 means none is
            // open.
            if (audio_device_id() != 0 && e.adevice.which == audio_device_id()) audio_reopen_device(true);
        }
        break;
    case SDL_APP_WILLENTERBACKGROUND: platform_set_background_paused(true); break;
    case SDL_APP_DIDENTERFOREGROUND: platform_set_background_paused(false); break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        // A renderer reset loses texture contents or the textures themselves, so the screen
        // texture is made again and marked for a fresh upload.
        screen_texture_dirty = true;
        video_create_screen_texture();
        break;
    default: break;
    }
    return true;
}

// Clears only the controller's share of the held state; keys still down on the keyboard keep their
// actions.
void clear_controller_held() {
    input_state& s = st();
    std::memset(s.button_held, 0, sizeof s.button_held);
    std::memset(s.axis_held, 0, sizeof s.axis_held);
    std::memset(s.axis_value, 0, sizeof s.axis_value);
}

}  // namespace

// ---- tables -------------------------------------------------------------------

input_binding_table& input_keyboard_bindings() { return st().keyboard; }
input_binding_table& input_controller_bindings() { return st().controller; }
const input_binding_table& input_keyboard_defaults() { return st().keyboard_defaults; }
const input_binding_table& input_controller_defaults() { return st().controller_defaults; }

// ---- events and the joypad --------------------------------------------------

bool input_handle_event(const SDL_Event* event, gb_context* ctx) {
    // A null event keeps the program running but still lets a menu change be noticed below.
    const bool keep_running = event ? handle(*event, ctx) : true;
    // Called after the event, as that event may have opened or closed the menu.
    ui_menu_toggled();
    return keep_running;
}

// Builds active-low bytes from the held actions. Right, left, up and down take bits 0 to 3, and A,
// B, select and start take the same bits of the second byte. Holding left and up clears bits 1 and
// 2, giving 0xF9 for the directions.
void input_update_joypad_bits() {
    input_state& s = st();
    uint8_t dir = 0xFF, btn = 0xFF;
    for (int a = INPUT_RIGHT; a <= INPUT_DOWN; ++a)
        if (input_action_held(a)) dir &= uint8_t(~(1u << a));
    for (int a = INPUT_A; a <= INPUT_START; ++a)
        if (input_action_held(a)) btn &= uint8_t(~(1u << (a - INPUT_A)));
    s.live = {dir, btn};
    // With the menu open the game sees nothing pressed, script input included. Otherwise the AND
    // lets either the player or the script press a button.
    if (ui_settings_open()) s.published = {0xFF, 0xFF};
    else s.published = {uint8_t(dir & runtime_script_directions), uint8_t(btn & runtime_script_buttons)};
    gb_joypad_published = s.published;
}

// A press is a line falling from 1 to 0 in the low four bits, and it counts only if P1 selects its
// group with a low bit: bit 4 for directions, bit 5 for buttons. Directions going from 0xFF to
// 0xFE with P1 at 0x20 give true; with P1 at 0x10 they give false.
bool input_press_in_selected_group(uint8_t p1, gb_joypad_lines before, gb_joypad_lines after) {
    const bool dir_edge = (before.directions & ~after.directions & 0x0F) != 0;
    const bool btn_edge = (before.buttons & ~after.buttons & 0x0F) != 0;
    return (!(p1 & 0x10) && dir_edge) || (!(p1 & 0x20) && btn_edge);
}

gb_joypad_lines input_live_joypad() { return st().live; }
gb_joypad_lines input_published_joypad() { return st().published; }

// Directions in the low half, buttons in the high half, still active low: nothing pressed is 0xFF
// and A alone is 0xEF.
uint8_t input_packed_state() {
    const gb_joypad_lines p = st().published;
    return uint8_t((p.directions & 0x0F) | ((p.buttons & 0x0F) << 4));
}

// An action is held while any of its slots is down on any device; an invalid action number is
// simply not held.
bool input_action_held(int action) {
    if (!valid_action(action)) return false;
    const input_state& s = st();
    for (int slot = 0; slot < INPUT_SLOTS; ++slot)
        if (s.key_held[action][slot] || s.button_held[action][slot] || s.axis_held[action][slot]) return true;
    return false;
}

// Works from the stored axis positions, so it can also run right after a rebinding. Slots without
// an axis binding are cleared, which removes a held state left from an earlier axis binding.
void input_eval_axis_bindings() {
    input_state& s = st();
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot) {
            const input_binding b = s.controller[a][slot];
            if (b.type != INPUT_BIND_AXIS_POSITIVE && b.type != INPUT_BIND_AXIS_NEGATIVE) {
                s.axis_held[a][slot] = 0;
                continue;
            }
            // As an unsigned number a negative code becomes large and fails the range test: -1
            // turns into 65535. The axis then reads as centred.
            const uint16_t code = uint16_t(b.code);
            const int value = code <= AXIS_CODE_MAX ? s.axis_value[code] : 0;
            s.axis_held[a][slot] = b.type == INPUT_BIND_AXIS_POSITIVE ? value > INPUT_AXIS_THRESHOLD
                                                                       : value < -INPUT_AXIS_THRESHOLD;
        }
}

// Runs each action that has just become held, then records the held states for the next call.
// Auto-repeat of a key that stays down therefore does not run its action again.
void input_handle_shortcuts(gb_context* ctx) {
    input_state& s = st();
    // Speed and audio activity are read before any action runs, because the end of the function
    // compares the speed and passes the earlier activity to audio_resync.
    const int speed_before = runtime_effective_speed_percent();
    const bool audio_was_active = audio_output_active();
    bool held[INPUT_ACTION_COUNT];
    // One snapshot for the whole pass, so an action that changes the held state does not disturb
    // the checks that follow it.
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a) held[a] = input_action_held(a);

    // Starts behind the eight joypad buttons, which reach the game through the published bytes
    // instead.
    for (int a = INPUT_FAST_FORWARD; a < INPUT_ACTION_COUNT; ++a) {
        if (!held[a] || s.previous[a]) continue;
        switch (a) {
        case INPUT_TOGGLE_MAX_SPEED: runtime_set_fast_forward_toggle(!runtime_fast_forward_toggle()); break;
        case INPUT_SAVE_STATE: state_save_slot(ctx, g_prefs.savestate_slot); break;
        case INPUT_LOAD_STATE: state_load_slot(ctx, g_prefs.savestate_slot); break;
        case INPUT_PREVIOUS_STATE_SLOT: state_select_slot(g_prefs.savestate_slot - 1); break;
        case INPUT_NEXT_STATE_SLOT: state_select_slot(g_prefs.savestate_slot + 1); break;
        case INPUT_TOGGLE_OVERLAY:
            g_prefs.diag_show_overlay = !g_prefs.diag_show_overlay;
            prefs_save();
            break;
        case INPUT_TOGGLE_MUTE:
            g_prefs.audio_muted = !g_prefs.audio_muted;
            audio_settings_changed();
            prefs_save();
            break;
        case INPUT_TOGGLE_MENU: toggle_settings_menu(); break;
        case INPUT_PAUSE: runtime_set_paused(!runtime_paused()); break;
        // The first press while running only pauses; each further press queues one frame.
        case INPUT_FRAME_ADVANCE:
            if (runtime_paused()) runtime_add_frame_advance();
            else runtime_set_paused(true);
            break;
        default: break;  // the two hold actions are read as held states
        }
    }
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a) s.previous[a] = held[a];
    // Set on every pass and not just on a press, so that letting go ends the fast forward.
    runtime_set_fast_forward_held(held[INPUT_FAST_FORWARD]);
    if (runtime_effective_speed_percent() != speed_before) audio_resync(audio_was_active);
}

// Forgets every held input on both devices. The published joypad bytes are not rebuilt here;
// ui_menu_toggled does that straight afterwards.
void input_reset_state() {
    input_state& s = st();
    std::memset(s.key_held, 0, sizeof s.key_held);
    std::memset(s.button_held, 0, sizeof s.button_held);
    std::memset(s.axis_held, 0, sizeof s.axis_held);
    std::memset(s.axis_value, 0, sizeof s.axis_value);
    std::memset(s.previous, 0, sizeof s.previous);
    runtime_set_fast_forward_held(false);
}

// Called after each event and returns at once unless the menu has opened or closed. The reset is
// needed because the menu takes the release of a key that was pressed in the game, which would
// otherwise stay held.
void ui_menu_toggled() {
    input_state& s = st();
    const bool open = ui_settings_open();
    if (open == s.menu_seen_open) return;
    // Stored before the calls below, so a nested call finds no change and returns.
    s.menu_seen_open = open;
    input_reset_state();
    input_update_joypad_bits();
    input_handle_shortcuts(active_context);
    if (g_prefs.ui_pause_in_menu) audio_clear_buffer(true);
    // handle_menu_open refuses to close the menu while these are set, so a leftover value must not
    // survive into the next opening.
    if (!open) ui_text_input = ui_popup_or_active = false;
}

// ---- bindings -------------------------------------------------------------

bool input_binding_valid(int32_t type, int16_t code) {
    // Unsigned, so negative codes fail the upper limits. Scancode 0 is SDL's "unknown" and is
    // refused, while button 0 and axis 0 are real inputs.
    const uint16_t c = uint16_t(code);
    switch (type) {
    case INPUT_BIND_KEY: return c >= 1 && c <= KEY_CODE_MAX;
    case INPUT_BIND_BUTTON: return c <= BUTTON_CODE_MAX;
    case INPUT_BIND_AXIS_POSITIVE:
    case INPUT_BIND_AXIS_NEGATIVE: return c <= AXIS_CODE_MAX;
    default: return false;
    }
}

// Writes the form input_binding_from_text reads back: "key:79", "button:14", "axis:0:+" or "none".
// The buffer must hold 64 characters.
void input_binding_to_text(int32_t type, int16_t code, char out[64]) {
    switch (type) {
    case INPUT_BIND_KEY: std::snprintf(out, 64, "key:%d", code); break;
    case INPUT_BIND_BUTTON: std::snprintf(out, 64, "button:%d", code); break;
    case INPUT_BIND_AXIS_POSITIVE: std::snprintf(out, 64, "axis:%d:+", code); break;
    case INPUT_BIND_AXIS_NEGATIVE: std::snprintf(out, 64, "axis:%d:-", code); break;
    default: std::snprintf(out, 64, "none"); break;
    }
}

namespace {

// A decimal code after `prefix`; `rest` is what follows the digits. Codes
// that do not fit 16 bits are refused rather than wrapped onto another input.
bool parse_code(const char* text, const char* prefix, int16_t* code, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    const char* digits = text + n;
    char* end = nullptr;
    const long v = std::strtol(digits, &end, 10);
    // Refuses text without digits, negative numbers and values above 65535. Cut to 16 bits, 65615
    // would become 79, the right arrow.
    if (end == digits || v < 0 || v > 0xFFFF) return false;
    *code = int16_t(uint16_t(v));
    *rest = end;
    return true;
}

}  // namespace

// Reads one stored binding; the kind decides which prefixes are accepted, so "key:" fails for a
// controller. On false the output is unchanged, while "none" succeeds and empties the slot.
// "axis:1:-" becomes axis 1 negative, the left stick pushed up.
bool input_binding_from_text(int kind, const char* text, input_binding* out) {
    if (!text || !out) return false;
    if (std::strcmp(text, "none") == 0) {
        *out = NONE;
        return true;
    }
    int16_t code = 0;
    const char* rest = nullptr;
    input_binding b = NONE;
    if (kind == INPUT_KIND_KEYBOARD) {
        if (!parse_code(text, "key:", &code, &rest)) return false;
        b = {INPUT_BIND_KEY, code};
    } else if (parse_code(text, "button:", &code, &rest)) {
        b = {INPUT_BIND_BUTTON, code};
    } else if (parse_code(text, "axis:", &code, &rest)) {
        if (*rest != ':') {
            *out = NONE;  // no sign field
            return true;
        }
        b = {std::strcmp(rest + 1, "+") == 0 ? INPUT_BIND_AXIS_POSITIVE : INPUT_BIND_AXIS_NEGATIVE, code};
    } else {
        return false;
    }
    // The text was well formed but the code may still lie outside the device's range, as in
    // "button:21".
    if (!input_binding_valid(b.type, b.code)) return false;
    *out = b;
    return true;
}

std::string input_binding_display_name(input_binding b) {
    const uint16_t c = uint16_t(b.code);
    switch (b.type) {
    case INPUT_BIND_KEY: {
        const char* name = SDL_GetScancodeName(SDL_Scancode(c));
        // SDL gives an empty string for scancodes without a name, so the number is shown instead.
        return (name && *name) ? std::string(name) : "Scancode " + std::to_string(b.code);
    }
    case INPUT_BIND_BUTTON: {
        // The open controller's family picks the column, so button 0 reads "A (Bottom)" in column
        // 1 and "Cross (Bottom)" in column 2. A family outside 0 to 3 uses the neutral names of
        // column 0.
        const int f = st().controller_family;
        static const char* const family_names[][4] = {
            {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
            {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
            {"West Face", "West Face", "West Face", "West Face"},
            {"North Face", "North Face", "North Face", "North Face"},
            {"Back / Select", "View / Back", "Create / Share", "-"},
            {"Guide / Home", "Xbox / Guide", "PS", "Home"},
            {"Start", "Menu / Start", "Options", "+"},
            {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
            {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
            {"Left Shoulder", "LB", "L1", "L"},
            {"Right Shoulder", "RB", "R1", "R"},
        };
        static const char* const dpad[] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
        // Codes 0 to 10 are rows of the table and 11 to 14 the D-pad, so code 14 gives dpad[3],
        // "D-Pad Right". Higher codes share one general name.
        if (c <= 10) return family_names[c][(f >= 0 && f <= 3) ? f : 0];
        if (c <= 14) return dpad[c - 11];
        return "Controller Button";
    }
    case INPUT_BIND_AXIS_POSITIVE: {
        static const char* const names[] = {"Left Stick Right", "Left Stick Down", "Right Stick Right",
                                            "Right Stick Down", "Left Trigger",    "Right Trigger"};
        return c <= AXIS_CODE_MAX ? names[c] : "Axis +";
    }
    case INPUT_BIND_AXIS_NEGATIVE: {
        static const char* const names[] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                            "Right Stick Up",  "Left Trigger",  "Right Trigger"};
        return c <= AXIS_CODE_MAX ? names[c] : "Axis -";
    }
    default: return "Unbound";
    }
}

std::string input_binding_label(int action) {
    if (!valid_action(action)) return "Unbound";
    const input_state& s = st();
    // The first valid binding in this order names the action, so a keyboard binding is shown ahead
    // of a controller one.
    const input_binding order[] = {s.keyboard[action][0], s.keyboard[action][1], s.controller[action][0],
                                   s.controller[action][1]};
    for (const input_binding& b : order)
        if (input_binding_valid(b.type, b.code)) return input_binding_display_name(b);
    return "Unbound";
}

const char* input_action_name(int action) {
    // An invalid action yields the first row's name, so the result is never null.
    return (action >= 1 && action < INPUT_ACTION_COUNT) ? ACTIONS[action].name : ACTIONS[0].name;
}

const char* input_action_display_name(int action) { return display_of(action); }

bool input_action_from_name(const char* text, int* out_action) {
    if (!text) return false;
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        if (std::strcmp(text, ACTIONS[a].name) == 0) {
            if (out_action) *out_action = a;
            return true;
        }
    return false;
}

// Keeps each input on at most one slot of its table: the new binding wins and other slots holding
// it are emptied. The joypad bytes are rebuilt and the preferences saved afterwards.
void input_bind(int kind, int action, int slot, input_binding binding) {
    if (!valid_slot(slot)) return;
    if ((kind == INPUT_KIND_KEYBOARD || kind == INPUT_KIND_CONTROLLER) && valid_action(action)) {
        input_state& s = st();
        input_binding_table& table = kind == INPUT_KIND_KEYBOARD ? s.keyboard : s.controller;
        // Emptying a slot skips the search, since an empty binding equals every other empty slot
        // and would report false conflicts.
        if (input_binding_valid(binding.type, binding.code)) {
            for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
                for (int o = 0; o < INPUT_SLOTS; ++o) {
                    if ((a == action && o == slot) || !(table[a][o] == binding)) continue;
                    table[a][o] = NONE;
                    zero_held(a, o);
                    std::fprintf(stderr,
                                 "[SDL] Input conflict: %s \"%s\" was also bound to %s slot %d; cleared it (it "
                                 "now drives %s only)\n",
                                 kind == INPUT_KIND_KEYBOARD ? "key" : "controller input",
                                 input_binding_display_name(binding).c_str(), display_of(a), o + 1, display_of(action));
                }
        }
        table[action][slot] = binding;
        zero_held(action, slot);
        // Lets a stick or trigger that is already pushed count for the new binding at once,
        // without waiting for another motion event.
        if (kind == INPUT_KIND_CONTROLLER) input_eval_axis_bindings();
    }
    input_update_joypad_bits();
    prefs_save();
}

// Cleans a table in which one input sits in several slots: the slot with the lowest rank keeps it,
// the others are emptied, and the number emptied is returned.
int input_drop_conflicting_bindings(input_binding_table& table, const input_binding_table& defaults,
                                    const char* kind_text) {
    // Rank of a slot as keeper: changed slots first, then the lower slot,
    // then the lower action.
    auto rank = [&](int a, int slot) { return (table[a][slot] == defaults[a][slot] ? 1000 : 0) + slot * 100 + a; };
    int dropped = 0;
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot) {
            const input_binding b = table[a][slot];
            // Empty slots all compare equal and are not conflicts.
            if (!input_binding_valid(b.type, b.code)) continue;
            int keep_a = a, keep_s = slot;
            for (int oa = 0; oa < INPUT_ACTION_COUNT; ++oa)
                for (int os = 0; os < INPUT_SLOTS; ++os)
                    if (table[oa][os] == b && rank(oa, os) < rank(keep_a, keep_s)) {
                        keep_a = oa;
                        keep_s = os;
                    }
            for (int oa = 0; oa < INPUT_ACTION_COUNT; ++oa)
                for (int os = 0; os < INPUT_SLOTS; ++os) {
                    if ((oa == keep_a && os == keep_s) || !(table[oa][os] == b)) continue;
                    table[oa][os] = NONE;
                    ++dropped;
                    std::fprintf(stderr,
                                 "[SDL] Input conflict in saved prefs: %s \"%s\" drove both %s slot %d and %s slot "
                                 "%d; kept %s slot %d, dropped the other\n",
                                 kind_text ? kind_text : "", input_binding_display_name(b).c_str(), display_of(keep_a),
                                 keep_s + 1, display_of(oa), os + 1, display_of(keep_a), keep_s + 1);
                }
        }
    return dropped;
}

// Restores both tables from ACTIONS and forgets held inputs, because a release may no longer match
// the slot its press had set.
void input_reset_default_bindings() {
    input_state& s = st();
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot) {
            s.keyboard[a][slot] = s.keyboard_defaults[a][slot] = ACTIONS[a].keyboard[slot];
            s.controller[a][slot] = s.controller_defaults[a][slot] = ACTIONS[a].controller[slot];
        }
    input_reset_state();
}

// ---- rebinding capture ----------------------------------------------------

const input_capture_state& input_capture() { return st().capture; }

void input_begin_capture(int kind, int action, int slot) {
    // Invalid arguments leave a capture that is already running untouched.
    if ((kind != INPUT_KIND_KEYBOARD && kind != INPUT_KIND_CONTROLLER) || !valid_action(action) ||
        !valid_slot(slot))
        return;
    st().capture = {true, kind, action, slot};
}

// Ends the capture but keeps its action number; the other fields go back to zero.
void input_cancel_capture() { st().capture = {false, 0, st().capture.action, 0}; }

void input_finish_capture(input_binding binding) {
    // A copy, so the target stays fixed while input_bind runs. Without an active capture nothing
    // is bound.
    const input_capture_state c = st().capture;
    if (c.active && valid_slot(c.slot)) input_bind(c.kind, c.action, c.slot, binding);
    input_cancel_capture();
}

// ---- controller -----------------------------------------------------------

bool input_name_contains_nocase(const char* text, const char* word) {
    // An empty word would otherwise match at the first character of any text.
    if (!text || !*text || !word || !*word) return false;
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        // The casts matter because tolower is undefined for negative values, which plain char can
        // hold for letters outside ASCII.
        while (i < n && p[i] &&
               std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(word[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// Takes SDL's device index, not an instance ID. Returns false without touching the current
// controller if the device cannot be opened or is rejected.
bool input_open_controller(int joystick_index) {
    if (joystick_index < 0 || joystick_index >= SDL_NumJoysticks() || !SDL_IsGameController(joystick_index))
        return false;
    SDL_GameController* gc = SDL_GameControllerOpen(joystick_index);
    if (!gc) return false;
    const char* name = SDL_GameControllerName(gc);
    // Some keyboards present themselves as game controllers; opening one would take the place of a
    // real controller, so they are turned away by name.
    for (const char* word : {"qwerty", "keyboard", "keypad"})
        if (input_name_contains_nocase(name, word)) {
            SDL_GameControllerClose(gc);
            return false;
        }
    // The old controller is closed only after the new one has passed every check.
    if (st().controller_handle) input_close_controller();
    st().controller_handle = gc;
    input_detect_controller_family();
    return true;
}

void input_open_first_controller() {
    if (st().controller_handle) return;
    const int count = SDL_NumJoysticks();
    // Devices that are refused are skipped; the first one that opens is kept.
    for (int i = 0; i < count; ++i)
        if (input_open_controller(i)) return;
}

void input_close_controller() {
    input_state& s = st();
    if (s.controller_handle) SDL_GameControllerClose(s.controller_handle);
    s.controller_handle = nullptr;
    // No release events will come from a closed device, so its held inputs are dropped here, and
    // the joypad bytes are rebuilt at the end.
    clear_controller_held();
    s.controller_name.clear();
    s.controller_type = 0;
    s.controller_family = INPUT_FAMILY_GENERIC;
    input_update_joypad_bits();
}

// The type reported by SDL decides if it is listed; otherwise the name is searched for known
// words, the first match in table order winning. An unknown type named "XInput Pad" matches
// "xinput" and gets the Xbox family.
int input_family_for(int sdl_type, const char* name) {
    switch (sdl_type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE:
    case SDL_CONTROLLER_TYPE_AMAZON_LUNA:
    case SDL_CONTROLLER_TYPE_GOOGLE_STADIA:
    case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return INPUT_FAMILY_XBOX;
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5: return INPUT_FAMILY_PLAYSTATION;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return INPUT_FAMILY_NINTENDO;
    default: break;
    }
    struct word_family {
        const char* word;
        int family;
    };
    static const word_family words[] = {
        {"xbox", INPUT_FAMILY_XBOX},
        {"xinput", INPUT_FAMILY_XBOX},
        {"stadia", INPUT_FAMILY_XBOX},
        {"luna", INPUT_FAMILY_XBOX},
        {"shield", INPUT_FAMILY_XBOX},
        {"kishi", INPUT_FAMILY_XBOX},
        {"odin", INPUT_FAMILY_XBOX},
        {"retroid", INPUT_FAMILY_XBOX},
        {"playstation", INPUT_FAMILY_PLAYSTATION},
        {"dualshock", INPUT_FAMILY_PLAYSTATION},
        {"dualsense", INPUT_FAMILY_PLAYSTATION},
        {"ps3", INPUT_FAMILY_PLAYSTATION},
        {"ps4", INPUT_FAMILY_PLAYSTATION},
        {"ps5", INPUT_FAMILY_PLAYSTATION},
        {"switch", INPUT_FAMILY_NINTENDO},
        {"joy-con", INPUT_FAMILY_NINTENDO},
        {"joycon", INPUT_FAMILY_NINTENDO},
        {"nintendo", INPUT_FAMILY_NINTENDO},
    };
    for (const word_family& w : words)
        if (input_name_contains_nocase(name, w.word)) return w.family;
    return INPUT_FAMILY_GENERIC;
}

// Refreshes type, name and family from the open controller, both after opening and after SDL
// reports a new mapping. With none open, all three return to their neutral values.
void input_detect_controller_family() {
    input_state& s = st();
    if (!s.controller_handle) {
        s.controller_type = 0;
        s.controller_family = INPUT_FAMILY_GENERIC;
        s.controller_name.clear();
        return;
    }
    s.controller_type = SDL_GameControllerGetType(s.controller_handle);
    const char* name = SDL_GameControllerName(s.controller_handle);
    // A nameless controller gets a general name, so the name is empty only when none is open.
    s.controller_name = (name && *name) ? name : "Controller";
    s.controller_family = input_family_for(s.controller_type, s.controller_name.c_str());
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", s.controller_name.c_str(),
                 input_controller_type_name(s.controller_type));
}

const char* input_controller_type_name(int sdl_type) {
    // The order follows SDL's controller type numbers, so 7 is "PlayStation 5". Types outside 1 to
    // 13 are shown as "Unknown".
    static const char* const names[] = {"Unknown",       "Xbox 360",           "Xbox One",     "PlayStation 3",
                                        "PlayStation 4", "Nintendo Switch Pro", "Virtual",      "PlayStation 5",
                                        "Luna",          "Stadia",             "NVIDIA Shield", "Joy-Con Left",
                                        "Joy-Con Right", "Joy-Con Pair"};
    return (sdl_type >= 1 && sdl_type <= 13) ? names[sdl_type] : "Unknown";
}

// The instance ID stays the same while the device is connected, unlike its index, so device events
// are compared with it. Without a controller it is -1, which SDL gives to no device.
int input_controller_instance_id() {
    SDL_GameController* gc = st().controller_handle;
    return gc ? int(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc))) : -1;
}

int input_controller_family() { return st().controller_family; }
int input_controller_type() { return st().controller_type; }
// The pointer refers to the stored name and holds only until the controller is closed or detected
// again.
const char* input_controller_name() { return st().controller_name.c_str(); }
