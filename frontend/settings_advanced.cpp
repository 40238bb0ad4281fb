// The settings menu's "Advanced" header: display, rewind, audio output,
// controls and diagnostics; and the binding rows the controls use.
#include <SDL2/SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/gb_context.h"
#include "frontend/accessors.h"
#include "frontend/audio.h"
#include "frontend/frame_driver.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/settings_logic.h"
#include "frontend/settings_menu.h"
#include "frontend/settings_widgets.h"
#include "frontend/video.h"
#include "imgui.h"
#include "state/save_state.h"
#include "state/rewind.h"
#include "state/snapshots.h"

namespace settings_ui {

namespace {

// Most rows edit a local copy of a preference, and only a reported change is applied and then
// saved. This runs again for each drawn frame, so the copies are refreshed from g_prefs every
// time.
void display_settings() {
    dimmed("Display");
    static const char* const fullscreen[] = {"Off", "Borderless", "Exclusive"};
    // A stored value above 2 has no label and is shown as Off.
    int mode = g_prefs.video_fullscreen > 2 ? 0 : g_prefs.video_fullscreen;
    if (combo("Fullscreen", &mode, fullscreen, 3, fullscreen[0])) {
        platform_set_fullscreen(mode);
        prefs_save();
    }
    static const char* const scaling[] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
    int scale_mode = g_prefs.video_scaling_mode;
    if (combo("Scaling Mode", &scale_mode, scaling, 4, scaling[0])) {
        platform_set_window(0, 0, scale_mode);
        prefs_save();
    }
    static const char* const filters[] = {"Nearest", "Linear"};
    // Any stored value other than 1 shows as Nearest, which keeps the index within the two labels.
    int filter = g_prefs.video_linear_filter == 1 ? 1 : 0;
    if (combo("Scale Filter", &filter, filters, 2)) {
        g_prefs.video_linear_filter = filter;
        prefs_save();
    }
    if (platform_fullscreen() != 0) {
        dimmed("Window Size disabled while fullscreen.");
    } else {
        static const char* const sizes[] = {"1x (160x144)", "2x (320x288)",  "3x (480x432)",  "4x (640x576)",
                                            "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};
        // The preference counts from 1 and the list from 0, so 5x is stored as 5 and shown as item
        // 4.
        int size = g_prefs.window_scale - 1;
        if (combo("Window Size", &size, sizes, 8, sizes[4])) {
            g_prefs.window_scale = size + 1;
            platform_set_window_scale(size + 1);
            video_apply_window_scale();
            prefs_save();
        }
    }
    checkbox_saved("V-Sync", &g_prefs.video_vsync);
    tooltip("Off while the game runs faster than 100%, so fast forward is not\nheld to the display's refresh rate.");
    checkbox_saved("Show Overlay", &g_prefs.diag_show_overlay);
    checkbox_saved("Smooth Slow Frames", &g_prefs.video_smooth_slow_frames);

    const bool extension = state_has_extension();
    int frames = preempt_frame_count();
    // The slider stays visible but inactive while an extension is present. BeginDisabled and
    // EndDisabled must stay paired around it, even when the argument is false.
    ImGui::BeginDisabled(extension);
    if (slider("Preemptive Frames", &frames, 0, 4, false)) {
        g_prefs.emulation_preemptive_frames = frames;
        prefs_save();
    }
    ImGui::EndDisabled();
    tooltip("Replays each input change into this many past frames, as RetroArch\ndoes, so the game responds that "
            "many frames sooner. Set it no\nhigher than the game's own delay, or the first frames of a\nresponse "
            "are skipped.");
    if (extension) dimmed("Unavailable for this game's current module.");
}

void rewind_settings() {
    dimmed("Rewind");
    if (checkbox("Rewind", &g_prefs.emulation_rewind)) {
        // The checkbox has already changed the preference by now, so this branch runs only when
        // rewind was just switched off. The recorded frames are dropped then.
        if (!g_prefs.emulation_rewind) rewind_clear_active();
        prefs_save();
    }
    // The string from input_binding_label is a temporary that lives until the end of this
    // statement, so its c_str() must be used within it.
    tooltip(ui_format("Hold %s to run the game backwards, as in RetroArch. Recent frames\nare kept in memory as the "
                   "game runs; holding the key goes back\nthrough them, and letting go plays on from there.",
                   input_binding_label(INPUT_REWIND).c_str()));
    // The remaining controls are left out while rewind is off.
    if (!g_prefs.emulation_rewind) return;
    int granularity = g_prefs.emulation_rewind_granularity;
    if (slider("Rewind Frames", &granularity, 1, 32, false)) {
        g_prefs.emulation_rewind_granularity = granularity;
        prefs_save();
    }
    tooltip("Keeps one frame in this many: the buffer reaches back further,\nand rewinding goes back that many "
            "frames at a time.");
    rewind_edit_state& edit = rewind_edit();
    // edit outlives the frame. Outside a drag it follows the preference; during one it must keep
    // the user's value, or the slider would jump back on every frame.
    if (!edit.dragging) edit.value = menu_rewind_buffer_shown(g_prefs.emulation_rewind_buffer_mb);
    slider("Rewind Buffer (MB)", &edit.value, 10, 1024);
    // ImGui answers for the last item drawn, so this line and the next test must stay directly
    // after the slider. The flag is read on the following frame.
    edit.dragging = ImGui::IsItemActive();
    // The size is committed on release because a new one clears the rewind history. Dragging from
    // 100 to 300 clears it once, at 300, and not at each value between. Ending on the stored value
    // changes nothing.
    if (ImGui::IsItemDeactivatedAfterEdit() && edit.value != g_prefs.emulation_rewind_buffer_mb) {
        g_prefs.emulation_rewind_buffer_mb = edit.value;
        rewind_clear_active();
        prefs_save();
    }
    runtime_rewind_info info{};
    runtime_fill_rewind_info(&info);
    dimmed(menu_rewind_summary(info, g_prefs.emulation_rewind_granularity, g_prefs.emulation_rewind_buffer_mb));
}

// Device changes, buffer handling and status lines share one section. The status lines come after
// the controls, so they query the audio state once any change made above in the same frame has
// been carried out.
void audio_settings() {
    dimmed("Audio");
    if (checkbox("Enable Audio Output", &g_prefs.audio_enabled)) {
        audio_clear_buffer(true);
        prefs_save();
    }
    const std::vector<std::string>& devices = audio_device_names();
    // A reference, not a copy: after a new choice is stored below, the check for an unavailable
    // device already sees the new name. An empty name stands for the system default.
    const std::string& wanted = g_prefs.audio_device_name;
    const bool open = ImGui::BeginCombo("Output Device", wanted.empty() ? "System Default" : wanted.c_str());
    track("Output Device");
    if (open) {
        bool changed = false;
        // The choice is collected in a copy and stored after the loop. Writing to the preference
        // at once would change wanted while the remaining names are still being compared with it.
        std::string choice = wanted;
        if (ImGui::Selectable("System Default", wanted.empty())) {
            choice.clear();
            changed = true;
        }
        track("Output Device/System Default");
        for (const std::string& name : devices) {
            if (ImGui::Selectable(name.c_str(), name == wanted)) {
                choice = name;
                changed = true;
            }
            track("Output Device/" + name);
        }
        // ImGui requires EndCombo only when BeginCombo returned true, so it belongs inside this
        // branch.
        ImGui::EndCombo();
        if (changed) {
            // The name is stored before the device is reopened, so the reopening can use the new
            // preference.
            g_prefs.audio_device_name = choice;
            prefs_save();
            audio_reopen_device(true);
        }
    }
    int latency = g_prefs.audio_latency_ms;
    if (slider("Target Audio Latency (ms)", &latency, 20, 250)) {
        // The new latency must be in place before the queue sizes are updated, and the buffer is
        // cleared after that, so it is not refilled under the old sizes.
        g_prefs.audio_latency_ms = latency;
        audio_update_queue_sizes();
        audio_clear_buffer(true);
        prefs_save();
    }
    if (button("Refresh Devices")) audio_list_devices();
    ImGui::SameLine();
    if (button("Reconnect Audio")) audio_reopen_device(true);
    ImGui::SameLine();
    if (button("Clear Audio Buffer")) audio_clear_buffer(false);
    // A device id of 0 counts as no open device, and the label is then not asked for.
    dimmed(ui_format("Active: %s", audio_device_id() != 0 ? audio_device_label().c_str() : "Unavailable"));
    // The chosen name stays in the preferences while its device is absent from the list. With the
    // system default chosen there is nothing to look up.
    if (!wanted.empty() && std::find(devices.begin(), devices.end(), wanted) == devices.end())
        dimmed("Requested device unavailable; using default.");
    // The casts match the %u conversions, which variadic arguments do not check. The \x escapes
    // spell a middle dot in UTF-8; the space after them also ends the escape, which would
    // otherwise absorb a following hex digit.
    dimmed(ui_format("Ring %u / %u  \xC2\xB7  %u Hz buf %u", audio_ring_fill(), unsigned(AUDIO_RING_FRAMES),
                  unsigned(audio_obtained_rate()), unsigned(audio_obtained_buffer_frames())));
    // Both conditions are needed: at another speed with a different fast-forward choice the note
    // stays hidden.
    if (runtime_effective_speed_percent() != 100 && g_prefs.audio_fast_forward == AUDIO_FF_MUTE)
        dimmed("Audio paused while Speed % != 100 (Fast-Forward Audio: Mute).");
    if (button("Reset Audio")) {
        // Defaults come first, so that the device is reopened with them, and saving comes last.
        audio_reset_settings();
        audio_list_devices();
        audio_reopen_device(false);
        prefs_save();
    }
}

void controls_settings() {
    dimmed("Controls");
    const char* name = input_controller_name();
    // A null name and an empty one both count as no controller.
    if (name && *name) {
        text(ui_format("Controller: %s", name));
        dimmed(ui_format("Profile: %s", input_controller_type_name(input_controller_type())));
    } else {
        dimmed("No controller detected.");
    }
    // Actions 0 to 7 are the gameplay inputs and those from 8 on are shortcuts, so the same tables
    // serve two lists each. Reordering the actions would move rows between the lists. The four
    // titles must differ, since ui_binding_rows uses them to keep widget IDs apart.
    ui_binding_rows("Keyboard Gameplay", INPUT_KIND_KEYBOARD, input_keyboard_bindings(), 0, 8);
    ImGui::Separator();
    ui_binding_rows("Controller Gameplay", INPUT_KIND_CONTROLLER, input_controller_bindings(), 0, 8);
    ImGui::Separator();
    ui_binding_rows("Keyboard Shortcuts", INPUT_KIND_KEYBOARD, input_keyboard_bindings(), 8, INPUT_ACTION_COUNT);
    ImGui::Separator();
    ui_binding_rows("Controller Shortcuts", INPUT_KIND_CONTROLLER, input_controller_bindings(), 8,
                    INPUT_ACTION_COUNT);
    const input_capture_state& capture = input_capture();
    if (capture.active) {
        // Slots count from 0 inside and from 1 on screen.
        dimmed(ui_format("Waiting for %s input for %s slot %d",
                      capture.kind == INPUT_KIND_CONTROLLER ? "controller" : "keyboard",
                      input_action_display_name(capture.action), capture.slot + 1));
        if (button("Cancel Capture")) input_cancel_capture();
    }
    if (button("Reset Controls")) {
        input_reset_default_bindings();
        // Runs after the reset so that the joypad bits are worked out under the restored bindings.
        input_update_joypad_bits();
        prefs_save();
    }
    dimmed("Shortcuts: fast forward, rewind, savestates, overlay, mute, menu, pause.");
}

void diagnostics() {
    dimmed("Diagnostics");
    text(ui_format("FPS: %.1f", double(ImGui::GetIO().Framerate)));
    platform_window_info window{};
    platform_get_window_info(&window);
    // The factor comes from the width alone: a game area 800 pixels wide shows as 800 / 160 =
    // 5.00x.
    text(ui_format("Window: %d x %d  \xC2\xB7  Viewport: %d x %d (%.2fx)", window.window_width, window.window_height,
                g_viewport.game_width, g_viewport.game_height, double(g_viewport.game_width) / 160.0));
    for (const std::string& line : menu_fallback_lines(active_context)) text(line);
    ImGui::Separator();
    dimmed("Toggle menu: Guide / Home: Settings Menu");
    dimmed("Escape also opens or closes the menu.");
}

}  // namespace

void header_advanced() {
    const bool open = ImGui::CollapsingHeader("Advanced");
    // Comes before the early return, so the header is tracked when closed as well as when open.
    track("Advanced");
    if (!open) return;
    display_settings();
    ImGui::Separator();
    rewind_settings();
    ImGui::Separator();
    audio_settings();
    ImGui::Separator();
    controls_settings();
    ImGui::Separator();
    diagnostics();
}

}  // namespace settings_ui

// ---- binding rows ----------------------------------------------------------------

void ui_binding_rows(const char* title, int device, input_binding_table& table, int first_action, int end_action) {
    using namespace settings_ui;
    dimmed(title);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Text width plus the frame padding on both sides and 12 pixels to spare. The layout needs
    // this width before any button is drawn.
    const float clear_width = ImGui::CalcTextSize("Clear").x + 2 * style.FramePadding.x + 12;
    const float width = ImGui::GetContentRegionAvail().x;
    const menu_binding_layout layout = menu_binding_widths(width, clear_width, style.ItemSpacing.x);
    // A reference, so a capture begun by a button below is visible to the rows drawn after it.
    const input_capture_state& capture = input_capture();
    // IDs nest as title, action, slot. Without them the many Clear buttons, and the bind buttons
    // with their shared ID, would collide. Each PushID needs its PopID at the same level.
    ImGui::PushID(title);
    // The range is clipped to valid actions, because action indexes the binding table directly.
    for (int action = std::max(0, first_action); action < end_action && action < INPUT_ACTION_COUNT; ++action) {
        ImGui::PushID(action);
        const char* name = input_action_display_name(action);
        ImGui::TextUnformatted(name);
        for (int slot = 0; slot < INPUT_SLOTS; ++slot) {
            ImGui::PushID(slot);
            if (layout.one_line)
                ImGui::SameLine(slot == 0 ? layout.slots_x : 0);
            // All four values must match, so the prompt appears on just the one button that waits
            // for input.
            const bool capturing =
                capture.active && capture.kind == device && capture.action == action && capture.slot == slot;
            const std::string text = capturing ? "Press Input..." : input_binding_display_name(table[action][slot]);
            // Gives each button its own tracking name, such as "Keyboard Gameplay/0/1", with
            // "/clear" added for its neighbour.
            const std::string key = ui_format("%s/%d/%d", title, action, slot);
            // ImGui takes the ID only from the part starting at ###, so the button stays the same
            // widget when its label changes to the prompt or to a new key.
            if (ImGui::Button((text + "###bind").c_str(), ImVec2(layout.button_width, 0)))
                input_begin_capture(device, action, slot);
            track(key);
            ImGui::SameLine();
            if (ImGui::Button("Clear", ImVec2(clear_width, 0))) input_bind(device, action, slot, {INPUT_BIND_NONE, 0});
            track(key + "/clear");
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::PopID();
}
