// The settings menu's always-shown sections (Playback, Audio, Look,
// Savestates, Notifications) and its Cheats header.
#include <cstring>
#include <string>
#include <vector>

#include "core/gb_context.h"
#include "devices/ppu.h"
#include "devices/sgb.h"
#include "frontend/audio.h"
#include "frontend/borders.h"
#include "frontend/cheats.h"
#include "frontend/frame_driver.h"
#include "frontend/game_profile.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/screen_color.h"
#include "frontend/settings_logic.h"
#include "frontend/settings_menu.h"
#include "frontend/settings_widgets.h"
#include "frontend/shaders_builtin.h"
#include "imgui.h"
#include "shaders/slang_window.h"
#include "state/state_files.h"

namespace settings_ui {

namespace {

// Starts with a line break because it is appended to a tooltip's first sentence.
const std::string k_unlimited_note = "\nUnlimited runs the game as fast as this PC can.";

}  // namespace

// ---- Playback --------------------------------------------------------------------

void section_playback() {
    dimmed("Playback");
    // Both values are taken before a control can change the speed. The comparison after the
    // sliders needs the old speed, and audio_resync needs to know whether sound was playing then.
    const int effective_before = runtime_effective_speed_percent();
    const bool audio_before = audio_output_active();

    int speed = runtime_speed_percent();
    if (slider("Speed %", &speed, 10, 500)) runtime_set_speed_percent(speed);
    // Clears the fast-forward toggle as well, since 100% alone would leave it running. A held
    // shortcut isn't touched.
    if (button("Reset Speed")) {
        runtime_set_speed_percent(100);
        runtime_set_fast_forward_toggle(false);
    }
    ImGui::SameLine();
    // Read again after the slider and the reset, so the label shows the result of this frame's
    // input.
    const int effective = runtime_effective_speed_percent();
    dimmed(effective == SPEED_UNLIMITED ? std::string("Effective: Unlimited")
                                        : ui_format("Effective: %d%%", effective));
    if (runtime_fast_forward_held())
        dimmed("Fast Forward (Hold) is held.");
    else if (runtime_fast_forward_toggle())
        dimmed("Fast Forward is on.");

    ui_speed_slider("Fast Forward Speed %", &g_prefs.speed_max_percent);
    // The key's name is looked up whenever this is drawn, so the tooltip follows a changed
    // binding.
    tooltip(ui_format("Speed while Fast Forward is on; %s turns it on and off.",
                   input_binding_label(INPUT_TOGGLE_MAX_SPEED).c_str()) +
            k_unlimited_note);
    ui_speed_slider("Fast Forward (Hold) Speed %", &g_prefs.speed_fast_forward_percent);
    tooltip(ui_format("Speed while %s is held.", input_binding_label(INPUT_FAST_FORWARD).c_str()) + k_unlimited_note);
    // One check covers the speed controls above it. An edit that leaves the effective speed the
    // same causes no resync.
    if (runtime_effective_speed_percent() != effective_before) audio_resync(audio_before);

    checkbox_saved("Fast-Forward Frame Skip", &g_prefs.speed_fast_forward_frameskip);
    tooltip("Above 100%, draw only as many frames as the display shows,\nas RetroArch's Fast-Forward Frame Skip "
            "does. The game still\nruns every frame; the time goes to running it faster.");
    checkbox_saved("Show FPS", &g_prefs.diag_show_fps);

    // The pointers can be kept in a static table because ui_theme_name returns string literals.
    static const char* const themes[] = {ui_theme_name(0), ui_theme_name(1), ui_theme_name(2)};
    int theme = g_prefs.ui_theme;
    if (combo("Menu Theme", &theme, themes, 3, themes[0])) {
        // Stored, applied and saved in that order, so the menu changes colour without a restart.
        g_prefs.ui_theme = theme;
        ui_apply_theme(theme);
        prefs_save();
    }
    // Edits a copy, because the change has to go through ui_set_pause_in_menu and not straight
    // into the setting.
    bool pause = g_prefs.ui_pause_in_menu;
    if (checkbox("Pause Game in Menu", &pause)) {
        ui_set_pause_in_menu(pause);
        prefs_save();
    }
    tooltip("Hold the game (and its sound) while this or the Escape menu is open.\nOff, the game keeps running "
            "behind the menu, still without your input.");
    ui_percent_slider("Game Dimming %", &g_prefs.ui_menu_dim,
                      "How dark the game gets behind a menu. 0 leaves it as it is,\nso a shader preset's effect "
                      "shows while you tune it.");
    ui_percent_slider("Menu Opacity %", &g_prefs.ui_menu_opacity,
                      "How solid the menus' own backgrounds are. Lower it too to\nsee the game through the menu "
                      "itself.");
}

// ---- Audio -----------------------------------------------------------------------

void section_audio() {
    dimmed("Audio");
    if (checkbox("Mute", &g_prefs.audio_muted)) {
        audio_settings_changed();
        prefs_save();
    }
    int volume = g_prefs.audio_volume_percent;
    if (slider("Master Volume (%)", &volume, 0, 200)) {
        // The setting is written before audio_settings_changed, which takes no argument and so
        // can't be handed the new volume.
        g_prefs.audio_volume_percent = volume;
        audio_settings_changed();
        prefs_save();
    }
    // The order is the stored value: 0 Mute, 1 Normal Pitch, 2 Sped Up. Reordering the names would
    // change what saved files mean.
    static const char* const modes[] = {"Mute", "Normal Pitch", "Sped Up"};
    int mode = g_prefs.audio_fast_forward;
    if (combo("Fast-Forward Audio", &mode, modes, 3, modes[0])) {
        // Taken before the mode changes, because the resync is told whether output was active
        // under the old mode.
        const bool was_active = audio_output_active();
        g_prefs.audio_fast_forward = mode;
        audio_resync(was_active);
        prefs_save();
    }
    tooltip("Sound while the game runs faster than 100%, as RetroArch offers it:\nNormal Pitch drops what cannot "
            "be played in time, so it skips;\nSped Up plays all of it faster and higher. Below 100% the "
            "sound\nplays slower and lower unless this is Mute.");
}

// ---- Look ------------------------------------------------------------------------

namespace {

void hardware_mode_combo() {
    // The two tables run in parallel, with the mode one above the index: picking "CGB" is item 2,
    // sets mode 3 and stores "cgb". A mode outside 1 to 4 shows as "DMG".
    static const char* const names[] = {"DMG", "SGB", "CGB", "GBA"};
    static const char* const option[] = {"dmg", "sgb", "cgb", "gba"};
    const int32_t mode = profile_hardware_mode();
    int item = mode >= 1 && mode <= 4 ? mode - 1 : 0;
    if (combo("Hardware Mode", &item, names, 4)) {
        profile_set_hardware_mode(item + 1);
        prefs_set_game_option("hardware_mode", option[item]);
        prefs_save();
    }
    ImGui::SameLine();
    dimmed("(restart needed)");
}

void palette_combo() {
    // Filled on each call and used only until the combo returns, so a local array is enough.
    const char* names[SCREEN_PALETTE_COUNT];
    for (int i = 0; i < SCREEN_PALETTE_COUNT; ++i) names[i] = video_palette_name(i);
    int item = g_prefs.video_palette;
    if (combo("Palette", &item, names, SCREEN_PALETTE_COUNT, names[0])) {
        // The choice goes into the running settings and also into the game's own options, then
        // both are covered by one save.
        g_prefs.video_palette = item;
        prefs_set_game_int("palette", item);
        prefs_save();
    }
}

// Needs a context: section_look calls this only when menu_look_visible has seen one.
void cgb_palette_combo(gb_context* ctx) {
    static const char* const names[] = {
        "Auto", "Green (Right)", "Blue (Left)", "Brown (Up)", "Pastel Mix (Down)", "Dark Green (Right+A)",
        "Dark Blue (Left+A)", "Red (Up+A)", "Orange (Down+A)", "Inverted (Right+B)", "Grayscale (Left+B)",
        "Dark Brown (Up+B)", "Yellow (Down+B)",
    };
    const int32_t index = ctx->boot_palette_index;
    // The stored index is one below the list position, so that -1 means "Auto". "Red (Up+A)" is
    // item 7 and is stored as 6; an index outside -1 to 11 shows as "Auto".
    int item = index >= -1 && index <= 11 ? index + 1 : 0;
    if (combo("CGB BIOS Palette", &item, names, 13)) {
        ctx->boot_palette_index = item - 1;
        // The new index is already in the context when the PPU is asked to reapply its palettes. A
        // context without a PPU just keeps the index.
        if (ctx->ppu) ppu_reapply_compat_palettes(ctx->ppu, ctx);
        prefs_set_game_int("cgb_palette", item - 1);
        prefs_save();
    }
}

void correction_combo() {
    const char* names[SCREEN_CORRECTION_COUNT];
    for (int i = 0; i < SCREEN_CORRECTION_COUNT; ++i) names[i] = video_correction_name(i);
    int item = profile_color_correction();
    if (combo("Color Correction", &item, names, SCREEN_CORRECTION_COUNT, names[0])) {
        profile_set_color_correction(item);
        prefs_set_game_int("color_correction", item);
        prefs_save();
    }
}

// Draws its own list instead of using combo(), because a choice counts only when
// video_shaders_select accepts it. The set must not be null, which menu_look_visibility's shader
// flag ensures.
void shader_combo(builtin_shader_set* set) {
    const int current = video_shaders_current(set);
    // With no current shader the first name is shown as the preview, but no entry is marked as
    // selected.
    const bool open = ImGui::BeginCombo("Shader", video_shaders_name(set, current >= 0 ? current : 0));
    track("Shader");
    if (!open) return;
    for (int i = 0; i < video_shaders_count(set); ++i) {
        const char* name = video_shaders_name(set, i);
        // The preference and the game's option are written only after the switch succeeded, so a
        // failed one leaves the saved name alone.
        if (ImGui::Selectable(name, i == current) && video_shaders_select(set, i)) {
            g_prefs.shader_active = name;
            prefs_set_game_option("shader", name);
            prefs_save();
        }
        track(std::string("Shader/") + name);
    }
    ImGui::EndCombo();
}

void border_controls(gb_context* ctx, const menu_look_visibility& v) {
    // The visibility test comes first, so a hidden checkbox isn't drawn at all.
    if (v.sgb_colors && checkbox("SGB Colors", &g_prefs.sgb_colors)) {
        if (ctx && ctx->sgb) sgb_set_colors_enabled(ctx->sgb, g_prefs.sgb_colors);
        prefs_set_game_bool("sgb_colors", g_prefs.sgb_colors);
        prefs_save();
    }
    if (v.sgb_border) {
        if (v.sgb_border_same_line) ImGui::SameLine();
        if (checkbox("SGB Border", &g_prefs.sgb_cart_border)) {
            if (ctx && ctx->sgb) sgb_set_border_enabled(ctx->sgb, g_prefs.sgb_cart_border);
            // Runs after the border has been switched on or off, so the window scale is worked out
            // with the new choice.
            video_apply_window_scale();
            prefs_set_game_bool("sgb_border", g_prefs.sgb_cart_border);
            prefs_save();
        }
    }
    // Without border images the hint replaces both the checkbox and the list.
    if (!v.custom_border) {
        dimmed_wrapped("Drop 256x224 PNGs into a borders/ folder next to the executable or working directory, then "
                       "restart for a custom screen border.");
        return;
    }
    if (v.custom_border_same_line) ImGui::SameLine();
    if (checkbox("Custom Border", &g_prefs.border_enabled)) {
        // The checkbox has already changed border_enabled, so the load runs with the new setting.
        video_load_custom_border();
        prefs_set_game_bool("custom_border", g_prefs.border_enabled);
        prefs_save();
    }
    const std::vector<std::string>& list = platform_border_list();
    int selected = video_border_selected();
    // Keeps the index valid for the preview below: a selection outside the list shows the first
    // border.
    if (selected < 0 || selected >= int(list.size())) selected = 0;
    // Greys out the list while the custom border is off. EndDisabled has to run whether or not the
    // list is open.
    ImGui::BeginDisabled(!g_prefs.border_enabled);
    const bool open = ImGui::BeginCombo("Border", list.empty() ? "(none)" : list[size_t(selected)].c_str());
    track("Border");
    if (open) {
        for (size_t i = 0; i < list.size(); ++i) {
            const bool is_selected = int(i) == selected;
            if (ImGui::Selectable(list[i].c_str(), is_selected) && !is_selected) {
                video_select_border(int(i));
                // Saved by file name and not by index, so the choice doesn't depend on the order
                // of the list.
                prefs_set_game_option("custom_border_file", list[i].c_str());
                prefs_save();
            }
            track("Border/" + list[i]);
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

}  // namespace

void section_look() {
    dimmed("Look");
    gb_context* ctx = active_context;
    // Worked out once per frame and handed on to border_controls, so the rows and their same-line
    // flags come from one set of inputs.
    const menu_look_visibility v = menu_look_visible(menu_look_current(ctx));
    if (v.hardware_mode) hardware_mode_combo();
    if (v.palette) palette_combo();
    if (v.cgb_bios_palette) cgb_palette_combo(ctx);
    if (v.color_correction) correction_combo();
    if (v.shader) shader_combo(platform_shaders());
    // Called whatever the flags say, because the preset window doesn't depend on the built-in
    // shader set.
    slang_presets_window();
    border_controls(ctx, v);
}

// ---- Savestates ------------------------------------------------------------------

void section_savestates() {
    dimmed("Savestates");
    gb_context* ctx = active_context;
    // Slots are stored from 0 and shown from 1, so stored slot 0 reads as 1 and the slider's value
    // goes back minus one.
    int slot = g_prefs.savestate_slot + 1;
    if (slider("Active Slot", &slot, 1, STATE_SLOT_COUNT, false)) state_select_slot(slot - 1);
    // Read again after the slider, so the buttons below act on the slot as it now stands.
    const int current = g_prefs.savestate_slot;
    if (button("Save State (F5)")) state_save_slot(ctx, current);
    ImGui::SameLine();
    if (button("Load State (F8)")) state_load_slot(ctx, current);
    ImGui::SameLine();
    if (button("Delete Slot")) state_delete_slot(ctx, current);
    // Comes after the buttons, so a save or delete made in this frame already shows.
    dimmed(ui_format("Slot %d: %s", current + 1, state_slot_exists(ctx, current, nullptr) ? "Present" : "Empty"));
    if (state_status_line[0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(state_status_line);
        ImGui::PopTextWrapPos();
        // Tracked under a fixed key because the text itself changes with each message.
        track("status line");
    }
}

// ---- Notifications ---------------------------------------------------------------

void section_notifications() {
    dimmed("Notifications");
    struct row {
        const char* label;
        // A pointer to a member lets the table name a setting without holding its address; it is
        // joined with g_prefs where the checkbox is drawn.
        bool runtime_prefs::*setting;
        const char* tooltip;
    };
    static const row rows[] = {
        {"Save/Load", &runtime_prefs::notify_save_load,
         "Say on screen when a state is saved or loaded. A failed save or load always shows."},
        {"Slot Changes", &runtime_prefs::notify_slot,
         "Say on screen which state slot the Previous/Next Slot keys picked, and whether it holds a state."},
        {"Rewind", &runtime_prefs::notify_rewind,
         "Say on screen while rewinding, and when the rewind buffer runs out."},
        {"Fast Forward", &runtime_prefs::notify_fast_forward,
         "Say on screen while either Fast Forward shortcut is on, and at what speed."},
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    // Start of the second column: the first label, its check box (one frame height) and four gaps.
    // With 70, 30 and 10 that is 140. It is measured on the first row only, so a longer label in
    // the left column needs a new measure.
    const float column = ImGui::CalcTextSize(rows[0].label).x + ImGui::GetFrameHeight() + 4 * style.ItemSpacing.x;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        // Two checkboxes to a line: entries 0 and 2 start a line, 1 and 3 join it.
        if (i % 2 == 1) ImGui::SameLine(column);
        // "Rewind" is also a checkbox of the Advanced page: each keeps its own identity.
        ImGui::PushID("notify");
        if (ImGui::Checkbox(rows[i].label, &(g_prefs.*rows[i].setting))) prefs_save();
        ImGui::PopID();
        track(std::string("notify/") + rows[i].label);
        tooltip(rows[i].tooltip);
    }
}

// ---- Cheats ----------------------------------------------------------------------

namespace {

void cheat_editor(gb_context* ctx) {
    cheat_list_state& list = cheat_list();
    // Draws nothing unless the popup is open, so the caller can run it in every frame.
    if (!ImGui::BeginPopup("cheat_editor")) return;
    // The index was stored when the row's button was pressed. If it no longer names a cheat, the
    // popup shows just its Close button.
    const cheat_record* record = cheats_get(list.edit_index);
    if (record) {
        dimmed(record->description);
        // Bounded by the array size as well as the record's own count, so a larger count can't
        // read past the codes.
        for (int c = 0; c < record->code_count && c < CHEATS_MAX_CODES; ++c) {
            const cheat_code& code = record->codes[c];
            ImGui::PushID(c);
            char text[8];
            // The text is rebuilt from the stored value in each frame. While the field is being
            // edited ImGui keeps its own copy, so a half-typed number isn't overwritten.
            std::snprintf(text, sizeof text, "%02X", code.value);
            ImGui::SetNextItemWidth(60);
            if (ImGui::InputText("Value##op", text, sizeof text,
                                 ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase)) {
                uint8_t value = 0;
                // Applied with each edit that parses: typing "1" and then "F" sets 0x01 and then
                // 0x1F. An emptied field or a value above FF leaves the code as it was.
                if (menu_parse_cheat_value(text, &value)) cheats_set_value(ctx, list.edit_index, c, value);
            }
            track(ui_format("cheat_value#%d", c));
            ImGui::SameLine();
            dimmed(ui_format("at $%04X (%s)", code.address, code.type == CHEAT_CODE_RAM ? "RAM" : "ROM"));
            ImGui::PopID();
        }
    }
    if (button("Close##cheat_editor")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

void header_cheats() {
    const bool open = ImGui::CollapsingHeader("Cheats");
    track("Cheats");
    if (!open) return;
    gb_context* ctx = active_context;
    cheat_list_state& list = cheat_list();
    // With nothing loaded there is nothing to search or page through, so only the hint and the
    // reload button are drawn.
    if (cheats_count() == 0) {
        const char* game = cheats_game_name();
        if (game && *game)
            dimmed_wrapped(ui_format("No cheats found. Put a libretro-database .cht file in %s (or in its %s "
                                     "folder) and press Reload Cheats.",
                                     cheats_dir(), game));
        else
            dimmed_wrapped(ui_format(
                "No cheats found. Put a libretro-database .cht file in %s and press Reload Cheats.", cheats_dir()));
        if (button("Reload Cheats")) {
            cheats_reload(ctx);
            list.page = 0;
        }
        return;
    }
    dimmed_wrapped(ui_format("Loaded %d cheats from %s  (active: %d)", cheats_count(), cheats_dir(),
                          cheats_enabled_count()));
    // A new search starts on its first page, since the old page number belongs to a different
    // list.
    if (ImGui::InputText("Search##cheats", list.search, sizeof list.search)) list.page = 0;
    track("Search##cheats");
    if (button("Disable All##cheats")) cheats_disable_all(ctx);
    ImGui::SameLine();
    if (button("Reload Cheats")) {
        cheats_reload(ctx);
        list.page = 0;
    }
    tooltip("Turn every cheat off and read the .cht files again.");

    // Must come after the search field and the reload button, so the indices fit the table as it
    // is now.
    const menu_cheat_page page = menu_cheats_on_page(list.search, list.page);
    // The clamped page is written back, so the step buttons below start from the page that is
    // really shown.
    list.page = page.page;
    bool open_editor = false;
    for (int index : page.shown) {
        const cheat_record* record = cheats_get(index);
        if (!record) continue;
        // Each row has its own identity: the descriptions and the editor
        // button's label repeat from row to row.
        ImGui::PushID(index);
        bool on = record->enabled != 0;
        // The description is the file's text: it labels the checkbox, never names it.
        if (ImGui::Checkbox((std::string(record->description) + "###on").c_str(), &on))
            cheats_set_enabled(ctx, index, on);
        track(ui_format("cheat#%d", index));
        ImGui::SameLine();
        if (ImGui::Button("...##cheat_edit")) {
            // Kept in the shared list state because the editor stays open over many frames, while
            // this button is pressed in just one.
            list.edit_index = index;
            open_editor = true;
        }
        track(ui_format("cheat_edit#%d", index));
        ImGui::PopID();
    }
    // Opened and drawn outside the rows, so one popup serves every row.
    if (open_editor) ImGui::OpenPopup("cheat_editor");
    // Needs the same identity scope as the OpenPopup call; inside a row's PushID the two names
    // wouldn't match.
    cheat_editor(ctx);
    if (page.matches == 0) dimmed("(no matches)");
    ImGui::Separator();
    // Changes the page for the next frame. The rows and the page text of this frame still describe
    // the old one.
    if (button("< Prev##cheat_page")) list.page = menu_cheat_page_step(list.page, -1, page.matches);
    ImGui::SameLine();
    text(menu_cheat_page_text(page));
    ImGui::SameLine();
    if (button("Next >##cheat_page")) list.page = menu_cheat_page_step(list.page, +1, page.matches);
}

}  // namespace settings_ui
