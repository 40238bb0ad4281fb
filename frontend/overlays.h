// Overlays and on-screen notices: the small Dear ImGui windows drawn over the
// game in the UI step of every drawn present (the diagnostics overlay, the
// FPS counter, the pause overlay, the rewind and fast-forward notices and the
// short-lived state notice that save, load and slot changes post).
//
// What each overlay says is decided by the ui_*_lines functions, which need
// no UI; the ui_draw_* functions only draw it. None of the windows is
// decorated, saved to imgui.ini, focused or reached by keyboard or controller
// navigation, and all but the diagnostics overlay let the mouse through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : uint64_t {
    UI_NOTICE_MS = 3000,      // a state notice shows this long ...
    UI_NOTICE_FADE_MS = 500,  // ... fading out over its last half second
};

// The UI step of a present, in this order: the settings menu when it is
// open, else the diagnostics overlay when diag.show_overlay is on; the FPS
// counter when diag.show_fps is on; the pause overlay while the game is
// paused and the menu closed; the status overlays while the menu is closed.
void ui_draw_menu_and_overlays();

// ---- the state notice --------------------------------------------------------
// With `wanted` and the menu closed, `text` becomes the state notice, posted
// now (runtime_ticks_ms); otherwise it is dropped, not kept for later.
void ui_post_notice(const char* text, bool wanted);
struct ui_notice {
    std::string text;  // empty: none
    uint64_t posted_ms;
};
const ui_notice& ui_state_notice();
void ui_clear_notice();

// ---- what the overlays say -------------------------------------------------------
// One status overlay: its window name, text and opacity.
struct ui_status_line {
    const char* window;
    std::string text;
    float alpha;
};
// What the status overlays are made from.
struct ui_status_inputs {
    bool rewinding;          // rewind_active
    uint32_t rewind_states;  // states in the active context's history
    bool fast_forward;       // the Fast Forward toggle on or Fast Forward (Hold) held
    int32_t effective_percent;
    uint64_t now_ms;
};
ui_status_inputs ui_current_status_inputs();
// The status overlays, bottom first: the rewind notice, the fast-forward
// notice and the state notice, each when it applies and its notify setting
// is on. A state notice whose time is up is cleared here.
std::vector<ui_status_line> ui_status_lines(const ui_status_inputs& in);
// The pause overlay's lines: the keys, what is held, the frames run with it.
std::vector<std::string> ui_pause_lines();
// The pressed lines of a packed joypad state (directions in the low nibble,
// buttons in the high one, active low) joined with " + ", or "nothing".
std::string ui_held_input_text(uint8_t packed);
// The diagnostics overlay's lines after its frame-rate line (`ui_fps` is the
// UI library's figure); an empty line stands for a line of space.
std::vector<std::string> ui_diagnostics_lines(float ui_fps);

// ---- drawing (inside a UI frame) ------------------------------------------------
// One notice window with its bottom left corner `offset` above the bottom
// left of the display; returns the offset for the next notice above it.
float ui_overlay_notice(const char* window, const char* text, float alpha, float offset);
void ui_draw_status_overlays();
void ui_draw_pause_overlay();
void ui_draw_fps_overlay();
void ui_draw_diagnostics_overlay();
