// The settings menu's window: the dim layer, the scrolling list of
// sections, the bottom buttons and the leave dialog; the controls the
// sections share; the theme; the open flag and the published input flags.
#include "frontend/settings_menu.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/accessors.h"
#include "frontend/frame_driver.h"
#include "frontend/network_page.h"
#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "frontend/settings_logic.h"
#include "frontend/settings_widgets.h"
#include "frontend/ui_compat.h"
#include "guest/game_hooks.h"
#include "imgui.h"
#include "shaders/slang_window.h"
#include "state/snapshots.h"

bool ui_text_input = false;
bool ui_popup_or_active = false;

namespace {

// One record made by track(). `visible` means the whole rectangle lay inside its window; a partly
// scrolled control counts as not visible.
struct item_rect {
    std::string key;
    ImVec2 min, max;
    bool visible;
};

// The two lists work as a double buffer: track() fills `drawing`, and the end of the frame swaps
// it into `items`. A lookup therefore sees a finished frame and not a half-drawn one.
struct menu_state {
    bool open = false;
    int32_t leave = LEAVE_NONE;
    std::vector<item_rect> items;  // what the last frame drew
    std::vector<item_rect> drawing;  // what this frame draws
};
menu_state g_menu;

// An empty search, the first page and -1 for no cheat chosen yet. ui_settings_reset repeats these
// values, so change both together.
settings_ui::cheat_list_state g_cheats{{}, 0, -1};
settings_ui::rewind_edit_state g_rewind{0, false};

// The one path by which an input changes the leave state. Whether a restart or a launcher return
// is possible is asked afresh for each input, and the new state is stored before the requested
// action runs.
void leave_step(menu_leave_input input) {
    const menu_leave_step step =
        menu_leave_next(g_menu.leave, input, state_boot_snapshot_valid(), ui_launcher_available());
    g_menu.leave = step.state;
    switch (step.action) {
    case menu_leave_action::restart: runtime_request_restart(); break;
    // The argument tells the two exits apart: 1 for the return to the launcher, 0 for quitting.
    case menu_leave_action::exit_to_launcher: runtime_request_exit(1); break;
    case menu_leave_action::quit: runtime_request_exit(0); break;
    case menu_leave_action::none: break;
    }
}

void bottom_buttons() {
    using settings_ui::button;
    const bool launcher = ui_launcher_available();
    const int n = launcher ? 4 : 3;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Shares the row evenly after taking out the gaps: 1000 wide with spacing 10 and four buttons
    // gives (1000 - 30) / 4 = 242.5. Height 0 leaves the height to ImGui.
    const ImVec2 size((ImGui::GetContentRegionAvail().x - float(n - 1) * spacing) / float(n), 0);
    // Clears the open flag but draws the rest of this frame as usual, so the ImGui calls stay
    // balanced.
    if (button("Resume", size)) ui_close_settings();
    ImGui::SameLine();
    // Greys the button out while there is no valid boot snapshot. menu_leave_next applies the same
    // condition to the input.
    ImGui::BeginDisabled(!state_boot_snapshot_valid());
    if (button("Restart Game", size)) leave_step(menu_leave_input::restart_button);
    ImGui::EndDisabled();
    if (launcher) {
        ImGui::SameLine();
        if (button("Return to Launcher", size)) leave_step(menu_leave_input::launcher_button);
    }
    ImGui::SameLine();
    if (button("Quit", size)) {
        leave_step(menu_leave_input::quit_button);
        ImGui::OpenPopup("###leave_game");
    }
    // Opens the dialog for a pending restart or launcher return as well. It must come before
    // leave_dialog, which takes a popup that isn't open as dismissed and would clear the state
    // just set.
    if (g_menu.leave != LEAVE_NONE && !ImGui::IsPopupOpen("###leave_game")) ImGui::OpenPopup("###leave_game");
}

void leave_dialog() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Centres the dialog through the 0.5 pivot. The position is set when the dialog appears, not
    // on later frames.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Title, text and button use this one copy, so they agree even if a step changes the stored
    // state further down.
    const int32_t state = g_menu.leave;
    // Also the normal path while no dialog is up: the step then turns LEAVE_NONE into LEAVE_NONE.
    // When ImGui has closed the popup itself, it drops the pending state. EndPopup must not be
    // called here.
    if (!ImGui::BeginPopupModal(menu_leave_title(state), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        leave_step(menu_leave_input::dialog_closed);
        return;
    }
    settings_ui::text(menu_leave_text(state));
    const bool confirm = ImGui::Button(menu_leave_button(state));
    settings_ui::track(std::string("leave/") + menu_leave_button(state));
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    settings_ui::track("leave/Cancel");
    // Both buttons are drawn before either is acted on, so the row is complete on the closing
    // frame. A confirm wins over a cancel or Escape in the same frame.
    if (confirm) {
        leave_step(menu_leave_input::confirm);
        ImGui::CloseCurrentPopup();
    } else if (cancel || ui_compat_escape_pressed() || ui_compat_gamepad_cancel_pressed()) {
        leave_step(menu_leave_input::cancel);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// ---- open flag -------------------------------------------------------------------

bool ui_settings_open() { return g_menu.open; }
void ui_open_settings() { g_menu.open = true; }
// The leave state, the cheat search and page and the recorded rectangles stay; ui_settings_reset
// clears those.
void ui_close_settings() { g_menu.open = false; }

// ---- theme -----------------------------------------------------------------------

void ui_apply_theme(int theme) {
    if (theme == 1)
        ImGui::StyleColorsLight();
    else if (theme == 2)
        ImGui::StyleColorsClassic();
    else
        ImGui::StyleColorsDark();
    // Must follow the colour set, because the StyleColors calls fill the entire colour table and
    // would overwrite this entry.
    ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0.45f, 0.65f, 0.95f, 0.65f);
}

const char* ui_theme_name(int theme) {
    // The names follow the colour sets the values give.
    static const char* const names[] = {"Dark", "Light", "Classic"};
    // A value out of range reads "Dark", matching the fallback in ui_apply_theme.
    return theme >= 0 && theme <= 2 ? names[theme] : names[0];
}

// ---- helpers ---------------------------------------------------------------------

namespace settings_ui {

// Reads the rectangle of ImGui's last item, so call it right after the widget and before another
// item is submitted. It adds no item itself, so a tooltip call may follow it.
void track(const std::string& key) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 window = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // Compares with the current window, which inside the scrolling list is the child and not the
    // full-screen window.
    const bool whole = min.x >= window.x && min.y >= window.y && max.x <= window.x + size.x &&
                       max.y <= window.y + size.y;
    g_menu.drawing.push_back({key, min, max, whole});
}

void text(const std::string& line) {
    // Unformatted, so a '%' in the text is shown as it is and not read as a conversion.
    ImGui::TextUnformatted(line.c_str());
    track(line);
}

void dimmed(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    track(text);
}

void dimmed_wrapped(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    // Position 0 wraps at the right edge of the window's content area.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    track(text);
}

void tooltip(const std::string& text) { ui_compat_item_tooltip(text.c_str()); }

bool button(const char* label, const ImVec2& size) {
    const bool pressed = ImGui::Button(label, size);
    track(label);
    return pressed;
}

bool checkbox(const char* label, bool* value) {
    const bool changed = ImGui::Checkbox(label, value);
    track(label);
    return changed;
}

// For settings that need nothing beyond the file written. A checkbox with a further effect uses
// checkbox() and saves after applying it.
bool checkbox_saved(const char* label, bool* setting) {
    const bool changed = checkbox(label, setting);
    if (changed) prefs_save();
    return changed;
}

bool slider(const char* label, int* value, int lo, int hi, bool no_input) {
    const bool changed =
        ImGui::SliderInt(label, value, lo, hi, "%d", no_input ? ImGuiSliderFlags_NoInput : ImGuiSliderFlags_None);
    track(label);
    return changed;
}

// Returns true only when a different entry was picked, and *item then holds it. An index outside
// the list shows `fallback` and marks no entry as selected.
bool combo(const char* label, int* item, const char* const* names, int count, const char* fallback) {
    const bool in_range = *item >= 0 && *item < count;
    bool chosen = false;
    const bool open = ImGui::BeginCombo(label, in_range ? names[*item] : fallback);
    track(label);
    if (open) {
        for (int i = 0; i < count; ++i) {
            const bool selected = i == *item;
            if (ImGui::Selectable(names[i], selected) && !selected) {
                *item = i;
                chosen = true;
            }
            track(std::string(label) + "/" + names[i]);
            // Puts keyboard and controller focus on the present choice when the list opens.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// These return references to the state kept in this file, so what a section writes there lasts
// from frame to frame.
cheat_list_state& cheat_list() { return g_cheats; }
rewind_edit_state& rewind_edit() { return g_rewind; }

}  // namespace settings_ui

// ---- shared controls ----------------------------------------------------------------

bool ui_percent_slider(const char* label, int32_t* setting, const char* tooltip) {
    int value = *setting;
    const bool changed = settings_ui::slider(label, &value, 0, 100);
    // A slider is also active while keys or a controller edit it, so the mouse button is needed to
    // recognise a drag. These questions concern the last item and must be asked before another one
    // is drawn.
    const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool released = ImGui::IsItemDeactivatedAfterEdit();
    if (tooltip) settings_ui::tooltip(tooltip);
    if (changed) *setting = value;
    // Comes after the assignment, so the file gets the new value. On the release frame `changed`
    // can be false although the drag's value still has to be saved.
    if (menu_percent_slider_saves(changed, dragging, released)) prefs_save();
    return changed;
}

bool ui_speed_slider(const char* label, int32_t* setting) {
    int position = menu_speed_position(*setting);
    const std::string text = menu_speed_text(position);
    const bool moved = ImGui::SliderInt(label, &position, MENU_SPEED_MIN, MENU_SPEED_MAX, text.c_str(),
                                        ImGuiSliderFlags_NoInput);
    settings_ui::track(label);
    if (!moved) return false;
    const int32_t snapped = menu_speed_snap(position);
    // A move within the same ten counts as no change: stored 200 with the slider at 203 snaps back
    // to 200 and writes nothing. A drag therefore saves once per step of ten, not once per frame.
    if (snapped == *setting) return false;
    *setting = snapped;
    prefs_save();
    return true;
}

// ---- the window ------------------------------------------------------------------

void ui_draw_settings_menu() {
    // Only the list being built is emptied; `items` keeps the previous frame for lookups until the
    // swap at the end.
    g_menu.drawing.clear();
    if (ui_take_shader_page_request()) slang_presets_window_request_open();
    ImGuiIO& io = ImGui::GetIO();
    const float s = io.FontGlobalScale;

    // Percent to an alpha byte, rounded: 0 gives 0, 50 gives 128 and 100 gives 255.
    const int dim = int(double(g_prefs.ui_menu_dim) / 100.0 * 255.0 + 0.5);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize, IM_COL32(0, 0, 0, dim));

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Full opacity gives 0.96, so a little of the game shows through even at 100%; 50 gives 0.48.
    ImGui::SetNextWindowBgAlpha(float(g_prefs.ui_menu_opacity) / 100.0f * 0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * s, 10 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * s, 10 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18 * s);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("Kestrel", &g_menu.open, flags);
    ImGui::TextUnformatted("Kestrel");
    settings_ui::dimmed("Settings");
    ImGui::Spacing();

    const float rows = ui_launcher_available() ? 3.8f : 3.0f;
    // A negative height leaves that much free below the list for the bottom buttons. With 40
    // pixels per row that is 120, or 152 when the launcher button is there.
    ui_compat_begin_flattened_child("SettingsScroll", ImVec2(0, -rows * ImGui::GetFrameHeightWithSpacing()));
    settings_ui::section_playback();
    ImGui::Separator();
    settings_ui::section_audio();
    ImGui::Separator();
    settings_ui::section_look();
    ImGui::Separator();
    settings_ui::section_savestates();
    ImGui::Separator();
    settings_ui::section_notifications();
    settings_ui::header_cheats();
    if (ImGui::CollapsingHeader("Network")) ui_network_page();
    settings_ui::track("Network");
    settings_ui::header_advanced();
    game_menu(active_context);
    ImGui::EndChild();

    // Drawn after EndChild, so the buttons don't scroll with the list. The dialog follows in the
    // same window because a popup's identity depends on where it is opened and begun.
    bottom_buttons();
    leave_dialog();
    ui_text_input = io.WantTextInput;
    // Asked after the sections and the dialog, so a popup opened during this frame already counts.
    ui_popup_or_active = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                         ImGui::IsAnyItemActive();
    ImGui::End();
    // Must equal the number of PushStyleVar calls above, which is six.
    ImGui::PopStyleVar(6);
    g_menu.items.swap(g_menu.drawing);
}

// ---- for tests ---------------------------------------------------------------------

bool ui_settings_item_rect(const char* key, float* x0, float* y0, float* x1, float* y1, bool* visible) {
    // A null key finds nothing. Null output pointers are skipped, and on false the outputs are
    // left untouched.
    if (!key) return false;
    // The last one of that key: a section's dimmed heading comes before a
    // control of the same name.
    for (auto r = g_menu.items.rbegin(); r != g_menu.items.rend(); ++r) {
        if (r->key != key) continue;
        if (x0) *x0 = r->min.x;
        if (y0) *y0 = r->min.y;
        if (x1) *x1 = r->max.x;
        if (y1) *y1 = r->max.y;
        if (visible) *visible = r->visible;
        return true;
    }
    return false;
}

int32_t ui_settings_leave_state() { return g_menu.leave; }
// Points into the live search buffer, so its text changes as the user types or the menu is reset.
const char* ui_settings_cheat_search() { return g_cheats.search; }
int32_t ui_settings_cheat_page() { return g_cheats.page; }

void ui_settings_reset() {
    g_menu.open = false;
    g_menu.leave = LEAVE_NONE;
    g_menu.items.clear();
    g_menu.drawing.clear();
    g_cheats = settings_ui::cheat_list_state{{}, 0, -1};
    g_rewind = settings_ui::rewind_edit_state{0, false};
}
