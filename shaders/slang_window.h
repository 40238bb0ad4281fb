// The presets window: the "Shader Presets (librashader)" section of the
// settings menu. The player picks a preset from the shader folder or their
// saved ones (with a word filter), reloads or turns it off, deletes saved
// presets (to the trash where there is one), sets the shader folder and the
// whole-window option, sees the test and error state, tunes the runtime
// parameters and opens the preset builder.
#pragma once

#include <string>
#include <vector>

// Draws the section (inside the menu's window).
void slang_presets_window();
// The next draw shows the section expanded, once (the menu's "shaders" page).
void slang_presets_window_request_open();

// The lists the scan builds.
void slang_scan_presets();
void slang_list_preset_paths();
const std::vector<std::string>& slang_found_presets();
const std::vector<std::string>& slang_found_shaders();
const std::vector<std::string>& slang_saved_presets();
const std::vector<std::string>& slang_preset_list();  // the combined list
// Adds a reference to the saved list (kept sorted) and rebuilds the combined list.
void slang_add_saved_preset(const std::string& reference);

// Case-insensitive order: characters compared lower-cased, a prefix first.
bool slang_less_nocase(const std::string& a, const std::string& b);
bool slang_ends_with_nocase(const std::string& text, const std::string& suffix);
// True when every space-separated word of `filter` occurs in `name`, in any case.
bool slang_filter_matches(const char* filter, const std::string& name);
// The slider value `v` snapped to minimum + step x n (n the nearest whole number) when step > 0.
float slang_snap_to_step(float v, float minimum, float step);

// Deletes saved presets (the modal's "Delete"); the notice tells what happened.
void slang_delete_presets(const std::vector<std::string>& references);
const std::string& slang_deletion_notice();
void slang_clear_deletion_notice();

// The combo box of presets or shaders: -1 nothing chosen, -2 "Off", else
// the index of the chosen entry of `list`.
int slang_preset_picker(const char* label, const char* preview, char* filter, size_t filter_size,
                        const std::vector<std::string>& list, const std::string& current,
                        std::string (*display_name)(const std::string&), bool offer_off, bool flag_failed);
std::string slang_picker_name_identity(const std::string& text);
