// keybinds.ini: one keyboard key for each of nine Game Boy controls, read
// at start-up from the state directory or written there with the defaults
// when it does not exist. The live bindings of the game are those of
// runtime_prefs.ini; this record changes nothing else.
#pragma once

#include <cstdint>

enum input_keybind : int {
    KEYBIND_A = 0,
    KEYBIND_B,
    KEYBIND_SELECT,
    KEYBIND_START,
    KEYBIND_UP,
    KEYBIND_DOWN,
    KEYBIND_LEFT,
    KEYBIND_RIGHT,
    KEYBIND_TURBO,
    KEYBIND_COUNT,
};

// SDL scancodes in the order above; 0 means unbound.
struct input_keybinds_record {
    int32_t scancode[KEYBIND_COUNT];
};

// The file's key of a control ("a", "b", "select", ... "turbo").
const char* input_keybind_key(int index);
const input_keybinds_record& input_keybinds_defaults();

// With null the file is keybinds.ini in the state directory; with a path,
// keybinds.ini in that path's folder (or the bare name when the path has
// none). Reads it, starting from the defaults, and clears conflicting keys;
// or, when it does not exist, writes it with the current values.
void input_load_keybinds(const char* path = nullptr);
const input_keybinds_record& input_keybinds();
// Removes trailing and leading white space in place.
void input_trim_line(char* text);
